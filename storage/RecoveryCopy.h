#pragma once

#include "storage/FileDescriptor.h"
#include "storage/LeftRecoveryCopy.h"
#include "storage/RecoveryFormat.h"
#include "storage/StateFolder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <thread>

// $XDG_STATE_HOME/dorvale, else $HOME/.local/state/dorvale, else below the home
// that the password database names. Not created here.
QString RecoveryFolder();

// The running editor's own copy, in the folder asked for where that is a private
// place, else in the spare one (SpareFolderPath), else nowhere; place() tells.
//
// Writes and removals are handed to worker threads and return at once. Each text
// is put in place twice: first as ID.fresh, written without waiting for the
// disk, which a kill cannot take; then as ID.copy, synced before it takes its
// name, which a power cut cannot take either. A slow disk holds up only the
// second. A copy that cannot be written is tried again every second until a newer
// text or a removal takes its place. The editor holds a lock on ID.lock from the
// first write to its end, which tells other editors that the copy is not theirs.
class RecoveryCopy
{
public:
    struct Place
    {
        QString wanted;
        FolderTrouble trouble = FolderTrouble::None; // why not there
        QString used;                                // where instead; empty: nowhere
    };

    // The longest the last write waits for the disk at the process's end.
    static constexpr int kLastWriteMs = 1000;

    // Looks at no folder: the first write, or place(), finds out where the copy goes.
    explicit RecoveryCopy(const QString &folder);
    // One last try of what is still waiting, for a bounded time; then the lock
    // goes. A copy stays.
    ~RecoveryCopy();
    RecoveryCopy(const RecoveryCopy &) = delete;
    RecoveryCopy &operator=(const RecoveryCopy &) = delete;

    // False where no worker could be started (the process has used up its
    // threads): the text waits for the next call, which tries again.
    bool write(RecoveryText content);
    bool remove();
    // For the last moment before the process ends: the text is in place (ID.fresh)
    // before the disk is asked to keep it, and the wait for the disk ends after
    // kLastWriteMs whatever it does. True when the text has its name.
    bool writeNow(RecoveryText content);
    bool removeNow();
    // Takes over a left copy as this editor's own; its own copy, if any, goes.
    void adopt(LeftRecoveryCopy &&left);

    QString id() const;
    // These three look at the folders the first time: never on the window's thread
    // before a worker has.
    // The copy synced to disk; ID.fresh beside it may be newer.
    QString filePath() const;
    Place place() const;
    // Where a start looks for copies that ended editors left.
    QList<QByteArray> searchedFolders() const;
    // Until everything handed over is done or has failed once; for tests.
    bool waitUntilIdle(int timeoutMs);

    struct Shared;

private:
    bool submit(bool write, RecoveryText content);
    bool last(bool write, RecoveryText content);
    bool startWorkers();

    std::shared_ptr<Shared> m_shared;
    // Started and ended on the thread that owns the copy.
    std::thread m_quick;
    std::thread m_durable;
};
