/*
 * Turns an unsaved text into the bytes of a recovery copy and back, and refuses bytes that do not
 * form a whole one. The encoder writes its header lines in a fixed order, and the decoder walks
 * the same order. The header can be judged from the first bytes and the file's size alone;
 * decoding the text runs that check first, then compares the text with its digest. The remaining
 * helpers judge change times and make and recognise the ids used in file names.
 */
#include "storage/RecoveryFormat.h"

#include "storage/ChangeCheck.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMap>
#include <QRandomGenerator>

#include <algorithm>

namespace {

const QByteArray kMagicPrefix = "DORVALE-RECOVERY ";

QByteArray dash(const QByteArray &value)
{
    return value.isEmpty() ? QByteArray("-") : value;
}

} // namespace

QByteArray EncodeRecoveryText(const RecoveryText &copy, quint64 serial)
{
    const FileBase &base = copy.base;
    QByteArray bytes = kMagicPrefix + "2\n";
    // Percent-encoding keeps a newline in the path from ending the header line early.
    bytes += "path " + QFile::encodeName(copy.path).toPercentEncoding() + '\n';
    bytes += "file " +
             (base.identity ? QByteArray::number(base.identity->device) + ' ' +
                                  QByteArray::number(base.identity->inode)
                            : QByteArray("-")) +
             '\n';
    bytes += "size " + (base.size >= 0 ? QByteArray::number(base.size) : QByteArray("-")) + '\n';
    bytes += "digest " + dash(base.digest.toHex()) + '\n';
    bytes += "changed " + QByteArray::number(copy.changedMs) + '\n';
    bytes += "serial " + QByteArray::number(serial) + '\n';
    bytes += "check " + DigestOf(copy.text).toHex() + '\n';
    bytes += "length " + QByteArray::number(copy.text.size()) + "\n\n";
    bytes += copy.text;
    return bytes;
}

std::optional<RecoveryHeader> DecodeRecoveryHeader(QByteArrayView bytes, qint64 fileSize)
{
    if (!bytes.startsWith(kMagicPrefix))
        return std::nullopt;
    const qsizetype firstEnd = bytes.indexOf('\n');
    if (firstEnd < 0)
        return std::nullopt;
    const QByteArrayView version =
        bytes.sliced(kMagicPrefix.size(), firstEnd - kMagicPrefix.size());
    // These lists give the order as well as the names: a line missing, added or moved makes the
    // header unreadable, so a change to the encoder's lines needs a new version and list.
    static const QList<QByteArray> kFirst = {"path", "changed", "length"};
    static const QList<QByteArray> kSecond = {"path",    "file",   "size",  "digest",
                                              "changed", "serial", "check", "length"};
    const QList<QByteArray> *keys = version == "1" ? &kFirst : version == "2" ? &kSecond : nullptr;
    if (!keys)
        return std::nullopt;
    QMap<QByteArray, QByteArray> fields;
    qsizetype at = firstEnd + 1;
    for (const QByteArray &key : *keys) {
        const qsizetype end = bytes.indexOf('\n', at);
        const QByteArrayView line = end < 0 ? QByteArrayView() : bytes.sliced(at, end - at);
        if (end < 0 || !line.startsWith(key + ' '))
            return std::nullopt;
        fields.insert(key, line.sliced(key.size() + 1).toByteArray());
        at = end + 1;
    }
    if (at >= bytes.size() || bytes[at] != '\n')
        return std::nullopt;
    RecoveryHeader decoded;
    decoded.textAt = at + 1;
    bool changedOk = false;
    bool lengthOk = false;
    decoded.content.changedMs = fields["changed"].toLongLong(&changedOk);
    const qint64 textLength = fields["length"].toLongLong(&lengthOk);
    // The sizes must add up exactly: with the text starting at byte 200 and a length of 50, only a
    // file of 250 bytes passes, so a cut or lengthened one is refused.
    if (!changedOk || !lengthOk || textLength < 0 || decoded.textAt + textLength != fileSize)
        return std::nullopt;
    decoded.content.path = QFile::decodeName(QByteArray::fromPercentEncoding(fields["path"]));
    if (version == "1")
        return decoded;

    bool ok = true;
    // One bad or negative number clears `ok` for good, so the fields can be read in a row and
    // judged once at the end.
    const auto number = [&ok](const QByteArray &text) {
        bool good = false;
        const qint64 value = text.toLongLong(&good);
        ok = ok && good && value >= 0;
        return value;
    };
    const QByteArray file = fields["file"];
    if (file != "-") {
        const QList<QByteArray> parts = file.split(' ');
        // This assigns `ok` outright, so it must stay ahead of the calls to number(), whose
        // failures it would otherwise wipe out.
        ok = parts.size() == 2;
        if (ok)
            decoded.content.base.identity =
                FileIdentity{quint64(number(parts[0])), quint64(number(parts[1]))};
    }
    if (fields["size"] != "-")
        decoded.content.base.size = number(fields["size"]);
    if (fields["digest"] != "-")
        decoded.content.base.digest = QByteArray::fromHex(fields["digest"]);
    decoded.serial = quint64(number(fields["serial"]));
    decoded.check = QByteArray::fromHex(fields["check"]);
    // An empty check would make matches() accept whatever text follows, which is meant for the
    // first version alone.
    if (!ok || decoded.check.isEmpty())
        return std::nullopt;
    return decoded;
}

bool RecoveryHeader::matches(QByteArrayView text) const
{
    return check.isEmpty() || DigestOf(text) == check;
}

std::optional<RecoveryText> DecodeRecoveryText(QByteArrayView bytes, quint64 *serial)
{
    std::optional<RecoveryHeader> decoded = DecodeRecoveryHeader(bytes, bytes.size());
    if (!decoded)
        return std::nullopt;
    const QByteArrayView text = bytes.sliced(decoded->textAt);
    if (!decoded->matches(text))
        return std::nullopt;
    decoded->content.text = text.toByteArray();
    if (serial)
        *serial = decoded->serial;
    return std::move(decoded->content);
}

bool IsPlausibleChangeTime(qint64 changedMs)
{
    // The LL matters: 366 days are 31,622,400,000 ms, more than a 32-bit int holds.
    constexpr qint64 kYearMs = 366LL * 24 * 3600 * 1000;
    return changedMs >= 0 && changedMs <= QDateTime::currentMSecsSinceEpoch() + kYearMs;
}

namespace RecoveryNames {

bool IsId(QByteArrayView name)
{
    // Upper-case digits are refused, as NewId() writes lower case only.
    return name.size() == kIdLength && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

QByteArray NewId()
{
    // 64 bits need at most 16 hex digits; smaller values are padded, so 0x2a becomes
    // 000000000000002a and still passes IsId().
    return QByteArray::number(QRandomGenerator::system()->generate64(), 16)
        .rightJustified(kIdLength, '0');
}

} // namespace RecoveryNames
