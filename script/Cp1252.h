#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The one single-byte character set through which the editor shows script bytes.
// Windows-1252, with its five unassigned bytes mapped to the C1 controls of the
// same value, so that every byte has its own character and back.
namespace Cp1252 {

QChar toChar(uchar byte);
// Returns false when the character has no byte in the set.
bool toByte(QChar ch, char *byte);
QString toUnicode(QByteArrayView bytes);
// Characters without a byte become `replacement`.
QByteArray fromUnicode(QStringView text, char replacement = '?');

} // namespace Cp1252
