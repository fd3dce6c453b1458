#pragma once

#include <QString>

// The application's title: the error box's caption and the main window's icon text.
// Menus name the program by its desktop entry, and its messages by kProgramName.
inline const QString kApplicationTitle = QStringLiteral("Dorvale Menu Editor 1.0");
