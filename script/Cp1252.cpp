/*
 * Converts between bytes and UTF-16 one unit at a time, with kHigh serving both directions: toChar
 * indexes it, toByte searches it. The string functions apply these two to each element, so bytes
 * taken through toUnicode come back unchanged from fromUnicode.
 */
#include "script/Cp1252.h"

#include <array>

namespace {

// 0x80..0x9F; the rest of the set is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

QChar Cp1252::toChar(uchar byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(kHigh[byte - 0x80]);
    return QChar(byte);
}

bool Cp1252::toByte(QChar ch, char *byte)
{
    const char16_t u = ch.unicode();
    // These units equal their byte. U+0080 to U+009F go through the table instead, where only the
    // five C1 values it lists match: U+0081 gives 0x81, U+0080 fails.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        *byte = char(u);
        return true;
    }
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == u) {
            *byte = char(0x80 + i);
            return true;
        }
    }
    // *byte stays unwritten here, so a caller must check the result before reading it.
    return false;
}

QString Cp1252::toUnicode(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes)
        *out++ = toChar(uchar(c));
    return text;
}

QByteArray Cp1252::fromUnicode(QStringView text, char replacement)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char byte;
        if (!toByte(text[i], &byte)) {
            byte = replacement;
            // One character outside the BMP is one replacement, not two.
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
        }
        bytes.append(byte);
    }
    return bytes;
}
