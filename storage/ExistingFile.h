#pragma once

#include "storage/FileDescriptor.h"
#include "storage/Folder.h"

#include <sys/stat.h>

// The file already at the name, opened for the save without changing it.
struct ExistingFile
{
    FileDescriptor fd;
    struct stat info = {};
    bool readable = false; // its old bytes can be read, and so kept
};

enum class Found {
    Nothing,     // no file at the name: the save makes a new one
    RegularFile, // opened, and the same file that the name showed
    Refused,     // anything else: a FIFO, device, socket, folder, no right to write, or
                 // another user's file planted in a sticky folder that everyone may write
};

// Only a regular file is ever opened for writing, so a FIFO cannot block the
// save and a device node is never written.
Found OpenRegularFile(const Folder &folder, const QByteArray &name, ExistingFile *file);

// Whether the name still leads to the opened file; info is read afresh, as
// another writer may have changed the file while this one waited for it.
bool StillNamed(const Folder &folder, const QByteArray &name, ExistingFile *file);
