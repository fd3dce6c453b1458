#pragma once

#include "script/TextStore.h"

// The text interface without a widget: a plain byte array and a flag.
class MemoryTextStore final : public TextStore
{
public:
    explicit MemoryTextStore(QByteArray text = {}) : m_text(std::move(text)) {}

    QByteArray text() const override { return m_text; }
    qsizetype byteCount() const override { return m_text.size(); }
    void setText(QByteArrayView bytes) override
    {
        m_text = bytes.toByteArray();
        m_modified = false;
        ++setTextCalls;
    }
    bool insertAtEnd(QByteArrayView bytes) override
    {
        const qsizetype taken = std::min(bytes.size(), takeAtMost);
        m_text.append(bytes.first(taken));
        m_modified = true;
        return taken == bytes.size();
    }
    bool isModified() const override { return m_modified; }

    void setModified(bool modified) { m_modified = modified; }

    // Lets a test play a widget that takes only part of an insertion.
    qsizetype takeAtMost = std::numeric_limits<qsizetype>::max();
    int setTextCalls = 0;

private:
    QByteArray m_text;
    bool m_modified = false;
};
