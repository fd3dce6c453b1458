#include "ui/RecoveryKeeper.h"

#include "components/TMemo.h"
#include "components/Waiting.h"

#include <QDateTime>

RecoveryKeeper::RecoveryKeeper(TMemo &memo, const QString &folder, QObject *parent)
    : QObject(parent), m_memo(memo), m_folder(folder), m_copy(folder)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RecoveryKeeper::timerEnded);
    connect(memo.document(), &QTextDocument::contentsChange, this,
            [this](int, int removed, int added) {
                if (removed || added)
                    changed();
            });
}

RecoveryKeeper::~RecoveryKeeper()
{
    if (m_waiting)
        handOver();
}

void RecoveryKeeper::changed()
{
    // Per keystroke only two clock readings; the timer is not touched while it
    // runs, and the text is taken when it ends.
    m_changedMs = QDateTime::currentMSecsSinceEpoch();
    m_discarded = false;
    if (!m_waiting) {
        m_waiting = true;
        m_clock.start();
    }
    m_lastChange = m_clock.elapsed();
    if (!m_timer.isActive())
        m_timer.start(kQuietMs);
}

void RecoveryKeeper::timerEnded()
{
    const qint64 now = m_clock.elapsed();
    const qint64 quiet = now - m_lastChange;
    const qint64 waited = now; // since the first change not yet handed over
    if (quiet >= kQuietMs || waited >= kLongestWaitMs)
        handOver();
    else
        m_timer.start(int(std::min(kQuietMs - quiet, kLongestWaitMs - waited)));
}

std::optional<RecoveryText> RecoveryKeeper::unsaved() const
{
    RecoveryText now{m_path, m_changedMs, m_memo.text(), m_base};
    if (m_fileText && now.text == *m_fileText)
        return std::nullopt;
    return now;
}

void RecoveryKeeper::handOver()
{
    m_timer.stop();
    m_waiting = false;
    if (m_discarded)
        return;
    // From the timer, inside Qt's frames: nothing may leave here.
    bool handedOver = false;
    try {
        if (std::optional<RecoveryText> now = unsaved())
            handedOver = m_copy.write(std::move(*now));
        else
            handedOver = m_copy.remove();
    } catch (...) {
        // Out of memory, mostly; as a copy with no thread to write it.
    }
    if (handedOver)
        return;
    // No box while typing: the next try comes by itself.
    m_waiting = true;
    m_clock.start();
    m_lastChange = 0;
    m_timer.start(kLongestWaitMs);
}

void RecoveryKeeper::matchesFile(const QString &path, const FileBase &base)
{
    m_path = path;
    m_base = base;
    m_fileText = m_memo.text();
    m_timer.stop();
    m_waiting = false;
    m_copy.remove();
}

void RecoveryKeeper::restored(LeftRecoveryCopy &&left)
{
    m_timer.stop();
    m_waiting = false;
    m_path = left.content().path;
    m_base = left.content().base;
    m_fileText.reset();
    m_changedMs = left.content().changedMs;
    const QString file = left.filePath();
    RunWaiting(file, [&] { m_copy.adopt(std::move(left)); });
}

void RecoveryKeeper::discard()
{
    m_timer.stop();
    m_waiting = false;
    m_discarded = true;
    m_copy.remove();
}

void RecoveryKeeper::keepNow()
{
    if (!m_discarded)
        handOver();
}

void RecoveryKeeper::writeNow()
{
    m_timer.stop();
    m_waiting = false;
    if (m_discarded)
        return;
    try {
        if (std::optional<RecoveryText> now = unsaved())
            m_copy.writeNow(std::move(*now));
        else
            m_copy.removeNow();
    } catch (...) {
        // Out of memory, mostly: the copy written last stays.
    }
}
