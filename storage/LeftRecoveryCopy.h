#pragma once

#include "storage/FileDescriptor.h"
#include "storage/RecoveryFormat.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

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
