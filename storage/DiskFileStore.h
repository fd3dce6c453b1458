#pragma once

#include "script/FileStore.h"
#include "storage/ChangeCheck.h"

// The script files on disk: the load's reading and the durable save. It keeps
// what it knows of the file the window's text came from (the file last read or
// saved: who it is and a digest of its bytes), and of the last file a load was
// asked for but could not show whole, so that no save replaces bytes the user has
// not seen without a question.
class DiskFileStore final : public FileStore
{
public:
    QByteArray readWholeFile(const QString &path, qsizetype maxSize) override;
    void saveWholeFile(const QString &path, QByteArrayView bytes) override;

    // What a save to the path would replace unseen. Only the file the text came
    // from (by its name or, under another name, by its identity) and the file a
    // load could not show whole are looked at; for a file the user picks that is
    // neither, Nothing: it is replaced as always.
    BeforeSave beforeSave(const QString &path) const;
    bool changedOnDisk(const QString &path) const
    {
        const BeforeSave now = beforeSave(path);
        return now == BeforeSave::Changed || now == BeforeSave::NotSeen;
    }

    // The file the text came from; empty for a new script.
    const QString &basePath() const { return m_base.path; }
    const FileBase &base() const { return m_baseBytes; }
    // A text restored from its copy comes from the file and the bytes its copy
    // recorded; an empty path is a new script's. Any earlier file is forgotten.
    void assumeBase(const QString &path, const FileBase &base);

private:
    // A file as the window met it: the name it came by, and who the file was
    // then, so that another name of it (a link, a second hard link) is known too.
    struct KnownFile
    {
        QString path; // empty: none
        std::optional<FileIdentity> identity;

        bool reachedBy(const QString &other) const;
    };

    KnownFile m_base;
    FileBase m_baseBytes; // its identity is m_base's
    KnownFile m_unseen;
};
