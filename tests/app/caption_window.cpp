// A window as wide as a caption could ever need, with the editor's title bar, for
// tst_waylandboxcaptions: the caption as that title bar draws it whole. Its face is
// pure green, so that the test finds it on the screen; it says "active" once the
// compositor has given it the keyboard, as a new box has it.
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
    QPalette face = window.palette();
    face.setColor(QPalette::Window, QColor(0, 255, 0));
    window.setPalette(face);
    window.setAutoFillBackground(true);
    QObject::connect(&application, &QGuiApplication::focusWindowChanged, [](QWindow *focused) {
        if (focused) {
            std::puts("active");
            std::fflush(stdout);
        }
    });
    window.show();
    return application.exec();
}
