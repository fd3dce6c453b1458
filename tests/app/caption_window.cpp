// A window as wide as a caption could ever need, with the editor's title bar, for
// tst_waylandboxcaptions: the caption as that title bar draws it whole, as on a window
// that has the keyboard, as a new box has it. Its face turns pure green, so that the
// test finds it on the screen, only once the compositor has given it the keyboard: the
// title bar is drawn into the same frame, so a green face on the screen has the active
// caption above it, not the inactive one of the frames before (grey on a busy machine
// for longer than two reads of the screen). It says "active" then too.
//   caption_window CAPTION
#include "app/WaylandTitleBar.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <QWindow>

#include <cstdio>

int main(int argc, char **argv)
{
    UseOwnWaylandTitleBar();
    QApplication application(argc, argv);
    if (argc != 2)
        return 2;
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    window.setFixedSize(900, 120);
    const auto paintFace = [&window](QColor colour) {
        QPalette face = window.palette();
        face.setColor(QPalette::Window, colour);
        window.setPalette(face);
    };
    paintFace(QColor(0, 0, 255));
    window.setAutoFillBackground(true);
    QObject::connect(&application, &QGuiApplication::focusWindowChanged, [&](QWindow *focused) {
        if (focused) {
            paintFace(QColor(0, 255, 0));
            std::puts("active");
            std::fflush(stdout);
        }
    });
    window.show();
    return application.exec();
}
