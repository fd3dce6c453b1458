#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What a recovery copy holds: the unsaved text, byte for byte as a save writes it,
// the path of the file it was loaded from or last saved to (empty for a new
// script) and when it last changed.
struct RecoveryText
{
    QString path;
    qint64 changedMs = 0; // milliseconds since 1970, UTC
    QByteArray text;

    bool operator==(const RecoveryText &) const = default;
};

// The file's bytes: four header lines, an empty line, then the text.
//   DORVALE-RECOVERY 1
//   path <the path's bytes, percent-encoded>
//   changed <milliseconds since 1970, UTC>
//   length <bytes of text>
QByteArray EncodeRecoveryText(const RecoveryText &copy);
// Nothing for bytes that are not a whole copy.
std::optional<RecoveryText> DecodeRecoveryText(QByteArrayView bytes);

// $XDG_STATE_HOME/dorvale, else $HOME/.local/state/dorvale, else below the home
// that the password database names. Not created here.
QString RecoveryFolder();

class FileDescriptor;

// A copy left by an editor that is no longer running, locked by this process
// while it is offered so that no other editor offers it at the same time.
class LeftRecoveryCopy
{
public:
    LeftRecoveryCopy(LeftRecoveryCopy &&) noexcept;
    LeftRecoveryCopy &operator=(LeftRecoveryCopy &&) noexcept;
    ~LeftRecoveryCopy();

    const RecoveryText &content() const { return m_content; }
    QString filePath() const;
    // The user threw the text away: the copy goes, durably.
    void discard();

private:
    friend class RecoveryCopy;
    friend std::vector<LeftRecoveryCopy> FindLeftRecoveryCopies(const QString &, const QString &);
    LeftRecoveryCopy();

    QByteArray m_folder;
    QByteArray m_id;
    std::unique_ptr<FileDescriptor> m_lock;
    RecoveryText m_content;
};

// Copies in the folder whose editor has ended, newest change first; a damaged
// copy is left where it is and not offered. `ownId` is skipped.
std::vector<LeftRecoveryCopy> FindLeftRecoveryCopies(const QString &folder,
                                                     const QString &ownId = {});

// The running editor's own copy. Writes and removals are handed to a worker
// thread and return at once; a copy that cannot be written is tried again every
// second until a newer text or a removal takes its place. The editor holds a lock
// on its copy from the first write to its end, which tells other editors that
// the copy is not theirs to offer.
class RecoveryCopy
{
public:
    explicit RecoveryCopy(const QString &folder);
    // One last try of what is still waiting, then the lock goes; a copy stays.
    ~RecoveryCopy();
    RecoveryCopy(const RecoveryCopy &) = delete;
    RecoveryCopy &operator=(const RecoveryCopy &) = delete;

    void write(RecoveryText content);
    void remove();
    // On the calling thread, for the last moment before the process ends.
    bool writeNow(RecoveryText content);
    bool removeNow();
    // Takes over a left copy as this editor's own; its own copy, if any, goes.
    void adopt(LeftRecoveryCopy &&left);

    QString id() const;
    QString filePath() const;
    // Until everything handed over is done or has failed once; for tests.
    bool waitUntilIdle(int timeoutMs);

private:
    struct Job
    {
        bool write = false;
        RecoveryText content;
        quint64 number = 0;
    };

    void run();
    bool perform(const Job &job);
    bool openFolder();
    bool takeLock();
    bool writeFile(const QByteArray &bytes);
    bool removeFile();
    void submit(Job job);

    const QByteArray m_folder;

    std::mutex m_jobsMutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Job> m_job;
    bool m_busy = false;
    bool m_retrying = false;
    bool m_stop = false;
    quint64 m_numbered = 0;

    // Held while the files change; by the worker or by a last write.
    mutable std::mutex m_filesMutex;
    quint64 m_done = 0;
    QByteArray m_id;
    std::unique_ptr<FileDescriptor> m_folderFd;
    std::unique_ptr<FileDescriptor> m_lock;

    // Started and ended on the thread that owns the copy.
    std::thread m_worker;
};
