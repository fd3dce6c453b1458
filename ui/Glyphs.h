#pragma once

#include <QImage>

// The buttons' glyphs (two 16 x 16 images side by side) and the application icon.
QImage SaveGlyph();
QImage LoadGlyph();
QImage MainIcon();
