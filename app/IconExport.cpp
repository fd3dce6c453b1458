// Writes the application icon as a PNG for the desktop's icon theme, at 32
// pixels or a whole-number multiple of that: every picture pixel becomes a
// square block, so the large sizes stay as crisp as the small one.
#include "ui/Glyphs.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const QImage icon = MainIcon();
    const int size = argc == 3 ? std::atoi(argv[2]) : icon.width();
    if ((argc != 2 && argc != 3) || size <= 0 || size % icon.width() != 0 ||
        !icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
             .save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "usage: dorvale-icon-export FILE.png [SIZE, a multiple of %d]\n",
                     icon.width());
        return 1;
    }
    return 0;
}
