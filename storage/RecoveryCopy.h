#pragma once

#include "storage/FileDescriptor.h"
#include "storage/FileIdentity.h"
#include "storage/StateFolder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

// What a recovery copy holds: the unsaved text, byte for byte as a save writes it,
// the path of the file it was loaded from or last saved to (empty for a new
// script), what was known of that file's bytes then, and when the text last
// changed.
struct RecoveryText
{
    QString path;
    qint64 changedMs = 0; // milliseconds since 1970, UTC
    QByteArray text;
    FileBase base = {};

    bool operator==(const RecoveryText &) const = default;
};

// The file's bytes: header lines, an empty line, then the text.
//   DORVALE-RECOVERY 2
//   path <the path's bytes, percent-encoded>
//   file <device> <inode>      (or "-": no file, or none known)
//   size <bytes of the file>   (or "-")
//   digest <SHA-256 of the file's bytes, hex>   (or "-": not seen whole)
//   changed <milliseconds since 1970, UTC>
//   serial <the writer's count, to tell the newer of two copies>
//   check <SHA-256 of the text, hex>
//   length <bytes of text>
// A copy of the first version (path, changed, length) reads back with nothing
// known of its file's bytes.
QByteArray EncodeRecoveryText(const RecoveryText &copy, quint64 serial = 0);
// Nothing for bytes that are not a whole copy.
std::optional<RecoveryText> DecodeRecoveryText(QByteArrayView bytes, quint64 *serial = nullptr);

// $XDG_STATE_HOME/dorvale, else $HOME/.local/state/dorvale, else below the home
// that the password database names. Not created here.
QString RecoveryFolder();

// A time a copy may truly have been changed at: not before 1970, nor more than a
// year ahead of now. A copy's time can be anything its file says.
bool IsPlausibleChangeTime(qint64 changedMs);

// A copy left by an editor that has ended, as a look through the folders found
// it: nothing of it is held open.
struct LeftCopyFound
{
    QByteArray folder;
    QByteArray id;
    RecoveryText header; // all but the text
};

// What a look through the folders did besides finding copies to offer: each
// entry a folder and how many files.
struct RecoveryNotes
{
    struct Files
    {
        QString folder;
        int count = 0;
    };
    QList<Files> damaged;     // copies that are no whole copy, moved into `folder`
    QList<Files> oldVersions; // old bytes of an in-place save that was cut off, moved there
    QList<Files> notOffered; // copies left alone in `folder`: it, or they, are not the user's alone

    bool isEmpty() const
    {
        return damaged.isEmpty() && oldVersions.isEmpty() && notOffered.isEmpty();
    }
};

// Copies whose editors have ended, in the folders, newest change first; `ownId`
// is skipped. Only a folder of the user's own that others may not write to is
// looked into, and only copies of the user's own are offered. A damaged copy,
// and an in-place save's old bytes that nobody is at work on, are moved out of
// the way (into "damaged" and "old-versions" of their folder); `notes` gets what
// was moved and what was left alone.
std::vector<LeftCopyFound> FindLeftRecoveryCopies(const QList<QByteArray> &folders,
                                                  const QString &ownId = {},
                                                  RecoveryNotes *notes = nullptr);

// A left copy taken by this process, locked while it is offered so that no other
// editor offers it meanwhile: one descriptor, whatever else was found.
class LeftRecoveryCopy
{
public:
    LeftRecoveryCopy(LeftRecoveryCopy &&) noexcept = default;
    LeftRecoveryCopy &operator=(LeftRecoveryCopy &&) noexcept = default;

    const RecoveryText &content() const { return m_content; }
    QString filePath() const;
    // The user threw the text away: the copy goes, durably.
    void discard();

private:
    friend class RecoveryCopy;
    friend std::optional<LeftRecoveryCopy> TakeLeftRecoveryCopy(const LeftCopyFound &,
                                                                RecoveryNotes *);
    LeftRecoveryCopy() = default;

    QByteArray m_folder;
    QByteArray m_id;
    FileDescriptor m_lock;
    RecoveryText m_content;
    quint64 m_serial = 0;
};

// Locks a copy that was found and reads it whole; nothing where another editor
// has taken it meanwhile or it is gone. One that turns out damaged is moved out
// of the way and noted.
std::optional<LeftRecoveryCopy> TakeLeftRecoveryCopy(const LeftCopyFound &found,
                                                     RecoveryNotes *notes = nullptr);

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

    explicit RecoveryCopy(const QString &folder);
    // One last try of what is still waiting, for a bounded time; then the lock
    // goes. A copy stays.
    ~RecoveryCopy();
    RecoveryCopy(const RecoveryCopy &) = delete;
    RecoveryCopy &operator=(const RecoveryCopy &) = delete;

    void write(RecoveryText content);
    void remove();
    // For the last moment before the process ends: the text is in place (ID.fresh)
    // before the disk is asked to keep it, and the wait for the disk ends after
    // kLastWriteMs whatever it does. True when the text has its name.
    bool writeNow(RecoveryText content);
    bool removeNow();
    // Takes over a left copy as this editor's own; its own copy, if any, goes.
    void adopt(LeftRecoveryCopy &&left);

    QString id() const;
    // The copy synced to disk; ID.fresh beside it may be newer.
    QString filePath() const;
    const Place &place() const { return m_place; }
    // Where a start looks for copies that ended editors left.
    QList<QByteArray> searchedFolders() const;
    // Until everything handed over is done or has failed once; for tests.
    bool waitUntilIdle(int timeoutMs);

    struct Shared;

private:
    void submit(bool write, RecoveryText content);
    bool last(bool write, RecoveryText content);
    void startWorkers();

    Place m_place;
    std::shared_ptr<Shared> m_shared;
    // Started and ended on the thread that owns the copy.
    std::thread m_quick;
    std::thread m_durable;
};
