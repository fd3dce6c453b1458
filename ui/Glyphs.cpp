/*
 * Builds three small pictures from character art held in the source, so that no image file has to
 * be loaded. Each public function passes one table of rows, its size and its own key of characters
 * to colours to a shared painter, which returns an opaque image. The two glyphs are handed out
 * like that, with their background still a plain colour, while the icon goes through a second pass
 * that turns its background into real transparency. Nothing is cached: each call paints anew.
 */
#include "ui/Glyphs.h"

namespace {

// A picture from rows of characters, one a pixel, through a table of colours.
QImage GlyphFromRows(const char *const *rows, int width, int height,
                     const std::initializer_list<std::pair<char, QRgb>> &colours)
{
    // The constructor leaves the pixels uninitialised, which is harmless only because the loops
    // below set each one.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A character absent from the table comes out black, without any error.
            QRgb rgb = qRgb(0, 0, 0);
            for (const auto &[key, value] : colours) {
                // The search doesn't stop at a match, so if a key were listed twice the later
                // colour would win.
                if (rows[y][x] == key)
                    rgb = value;
            }
            image.setPixel(x, y, rgb);
        }
    }
    return image;
}

// One character a pixel, top row first. Left half: the enabled image; right half:
// the disabled one. The full stop is the bitmap's transparent colour.
const char *const kSaveRows[] = {
    "Y......Y.......YD......D.......D", ".Y.....YY.....Y..D.....DD.....D.",
    ".YY....YY....YY..DD....DDH...DDH", "..YY...YY...YY....DD...DDH..DDHH",
    "...KKKKKKKKKY......DDDDDDDDDDHH.", "..KLKDHHHHHLK.....D.DHHHHHHHDH..",
    "..KLLLKHHHHHHK....DH.DD......D..", ".YKHKLDKKKKKKKKY.DDHD.HDDDDDDDDD",
    "YYKHHHLHHHHKYYY.DDDH.H..HHHDDDDH", "..KHKKHKKKHK.....HDHDD.DDD.DHHHH",
    "..KHHHHHHHHK......DH.HH.HHHDH...", "..KKKKKKKKKKY.....DDDDDDDDDDD...",
    "..YYDDDYYDDDYY....DDHHHDDHHHDD..", ".YY....YY....YY..DDHH..DDH...DD.",
    ".Y.....YY.....Y..DHH...DDH....DH", "........Y......Y..H.....DH.....D",
};

// Laid out like the rows above: columns 0 to 15 enabled, 16 to 31 disabled, the latter drawn with
// D and H alone. The height is passed separately from the table, so a lost comma, which joins two
// rows into one string, would make the painter read past the end of the array.
const char *const kLoadRows[] = {
    "................................", "................................",
    "..DKKKKD...........DDDD.........", "..KYHYHK..........D.HHHD........",
    ".KYHYHYHKKK......D.H....DDD.....", ".KHYHYHYHYHK.....DH......HHD....",
    ".KYHYHYHYHYK.....DH........DH...", ".KHYHKKKKKKKKKK..DH..DDDDDDDDDD.",
    ".KYHKYLYLYLYLYK..DH.D.HHHHHHHHDH", ".KHKYLYLYLYLYK...DHD.H.......D.H",
    ".KKYLYLYLYLYK....DD.H.......D.H.", "..KKKKKKKKKK......DDDDDDDDDD.H..",
    "...................HHHHHHHHHH...", "................................",
    "................................", "................................",
};

// MAINICON, 32 x 32: the full stop is transparent.
const char *const kIconRows[] = {
    "................................", "...W.........KKKKKK.........W...",
    "....W......KKCCCCCCKK......W....", "....W....KKCCCCCCCCCCKK....W....",
    "..W..W..KCCCCCCCCCCCCCCK..W..W..", "...W....KCCCCCCCCCCCCCCK....W...",
    ".......KCCCCCCCCCCCCCCCCK.......", ".......KCCCCCCCCCCCCCCCCK.......",
    "......KCCKKCCCCCCCCCCKKCCK......", "......KCCCCKKCCCCCCKKCCCCK......",
    "......KCCCCCCKCCCCKCCCCCCK......", "......KCCCCCCCCCCCCCCCCCCK......",
    ".....KCCCCCCCCCKKCCCCCCCCCK.....", "......KCCCCCCCCCKCCCCCCCCK......",
    "......KCCCCCCCCCCCCCCCCCCK......", "......KCCCCCCCKKKKCCCCCCCK......",
    ".......KCCCCCKKKKKKCCCCCK.......", "........KCCCCKKKKKKCCCCK........",
    "........KCCCCKKKKKKCCCCK........", ".........KCCCKKKKKKCCCK.........",
    "..........KCCCKKKKCCCK..........", "...........KCCCCCCCCK...........",
    "............KKCCCCKK............", ".........KKKKKKKKKKKKKK.........",
    "........KOOOOOOOOOOOOOOK........", ".......KOOOOOOOOOOOOOOOOK.......",
    ".....KKOOOOOOOOOOOOOOOOOOKK.....", "....KOOOOOOOOOOOOOOOOOOOOOOK....",
    "...KOOOOOOOOOOOOOOOOOOOOOOOOK...", "..KOOOOOOOOOOOOOOOOOOOOOOOOOOK..",
    ".KOOOOOOOOOOOOOOOOOOOOOOOOOOOOK.", "KOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOK",
};

constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kYellow = qRgb(255, 255, 0);
constexpr QRgb kDarkGrey = qRgb(127, 127, 127);
constexpr QRgb kLightGrey = qRgb(191, 191, 191);

} // namespace

// The background stays opaque (128, 128, 0), a colour no other key here uses, so it can be told
// apart from the drawing. At the top left, 'Y' gives yellow; column 16 of that row, 'D', starts
// the disabled half in dark grey.
QImage SaveGlyph()
{
    return GlyphFromRows(kSaveRows, 32, 16,
                         {{'K', kBlack},
                          {'H', kWhite},
                          {'Y', kYellow},
                          {'D', kDarkGrey},
                          {'L', kLightGrey},
                          {'.', qRgb(128, 128, 0)}});
}

// The background colour differs from the save glyph's, so code that masks by colour can't use one
// fixed value for both.
QImage LoadGlyph()
{
    return GlyphFromRows(kLoadRows, 32, 16,
                         {{'K', kBlack},
                          {'H', kWhite},
                          {'Y', kYellow},
                          {'D', kDarkGrey},
                          {'L', kLightGrey},
                          {'.', qRgb(128, 0, 128)}});
}

QImage MainIcon()
{
    // The painter's RGB32 has no usable alpha; converting to ARGB32 makes each pixel fully opaque
    // and lets the loop below clear some of them.
    QImage icon = GlyphFromRows(kIconRows, 32, 32,
                                {{'K', kBlack},
                                 {'W', kWhite},
                                 {'C', qRgb(0, 255, 255)},
                                 {'O', qRgb(128, 128, 0)},
                                 {'.', qRgb(255, 0, 255)}})
                      .convertToFormat(QImage::Format_ARGB32);
    // The mask: everything around the figure.
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            // Tests the character, not the painted colour. Row 0 is all full stops and vanishes
            // entirely; row 31 has none and stays opaque throughout.
            if (kIconRows[y][x] == '.')
                icon.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    return icon;
}
