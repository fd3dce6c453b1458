// Writes the application icon as a PNG for the desktop's icon theme.
#include "Glyphs.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2 || !MainIcon().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "usage: dorvale-icon-export FILE.png\n");
        return 1;
    }
    return 0;
}
