#pragma once

#include "storage/FileIdentity.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <sys/types.h>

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

// A copy's header alone, read from its first bytes.
struct RecoveryHeader
{
    RecoveryText content; // all but the text
    quint64 serial = 0;
    qsizetype textAt = 0;
    QByteArray check; // empty for the first version

    // Whether the text is the one the header was written for.
    bool matches(QByteArrayView text) const;
};
// The header of a copy of `fileSize` bytes, of which `bytes` holds at least the
// header; nothing where it is not one of ours or does not fit the size.
std::optional<RecoveryHeader> DecodeRecoveryHeader(QByteArrayView bytes, qint64 fileSize);

// Far above the largest text a save can write; a bigger file is no copy of ours.
constexpr off_t kLargestRecoveryCopy = 1 << 20;
// The header, a path of PATH_MAX bytes percent-encoded included.
constexpr qsizetype kLongestRecoveryHeader = 16 * 1024;

// A time a copy may truly have been changed at: not before 1970, nor more than a
// year ahead of now. A copy's time can be anything its file says.
bool IsPlausibleChangeTime(qint64 changedMs);

// The names of an editor's files in its folder: ID.lock, which it holds while it
// runs; ID.fresh and ID.copy, the text; ID.tmp-XXXXXXXXXXXXXXXX, a write under way.
namespace RecoveryNames {
inline const QByteArray kCopySuffix = ".copy";
inline const QByteArray kFreshSuffix = ".fresh";
inline const QByteArray kLockSuffix = ".lock";
inline const QByteArray kTemporaryMark = ".tmp-";
constexpr qsizetype kIdLength = 16;

bool IsId(QByteArrayView name);
QByteArray NewId();
} // namespace RecoveryNames
