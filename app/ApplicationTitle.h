#pragma once

#include <QString>

// The application's title: the error box's caption, the main window's icon text and
// the prefix of the line a start without a display prints.
inline const QString kApplicationTitle = QStringLiteral("Dorvale Menu Editor 1.0");
