#pragma once

#include "storage/RecoveryCopy.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

class TMemo;

// Keeps the recovery copy of the editing area in step with its text: a change
// starts a short wait, and when it ends the text is taken here, on the window's
// thread, and handed to the copy's worker. What would wait on the folder here
// (taking over a copy left behind) is done on the file worker (RunWaiting). Typing
// on does not push the write further out than kLongestWaitMs after the first change
// not yet written.
class RecoveryKeeper : public QObject
{
public:
    static constexpr int kQuietMs = 500;
    static constexpr int kLongestWaitMs = 1000;

    RecoveryKeeper(TMemo &memo, const QString &folder, QObject *parent = nullptr);
    // Hands over what is still waiting; the copy stays unless thrown away.
    ~RecoveryKeeper() override;

    // The text now in the area is what the file at `path` holds (a Load or a
    // Save), whose bytes the base tells; an empty path is the new script's first
    // text.
    void matchesFile(const QString &path, const FileBase &base = {});
    // The text came from a copy: it matches no file until the next Save or Load.
    void restored(LeftRecoveryCopy &&left);
    // The user threw the text away; the next change makes a copy again.
    void discard();
    // On this thread and at once, for an end that leaves no time.
    void writeNow();
    // Handed to the copy's threads at once, for an end that goes on meanwhile
    // (the user left while a save waits).
    void keepNow();

    RecoveryCopy &copy() { return m_copy; }
    // The folder asked for, as given: nothing looked at.
    const QString &folder() const { return m_folder; }

private:
    void changed();
    void timerEnded();
    void handOver();
    // The text as the copy should hold it; nothing when it is the file's own.
    std::optional<RecoveryText> unsaved() const;

    TMemo &m_memo;
    const QString m_folder;
    RecoveryCopy m_copy;
    QTimer m_timer;
    QElapsedTimer m_clock;   // from the first change not yet handed over
    qint64 m_lastChange = 0; // by m_clock
    bool m_waiting = false;
    bool m_discarded = false;
    qint64 m_changedMs = 0;
    QString m_path;
    FileBase m_base;
    // The file's text; nothing when it is not known (a restored text).
    std::optional<QByteArray> m_fileText;
};
