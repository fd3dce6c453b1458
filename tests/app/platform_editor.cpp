// The editor through the program's own start-up, for tst_displayplatform: once its
// window is on the screen it prints what it runs on and closes the window.
//   platform_editor   (prints "PLATFORM RATIO EXPOSED WIDTHxHEIGHT")
#include "app/DisplayPlatform.h"
#include "app/Startup.h"
#include "tests/support/EditorWindow.h"
#include "tests/support/FixedClock.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    ChooseDisplayPlatform();
    QApplication app(argc, argv);
    QTimer::singleShot(0, [] {
        const bool exposed = QTest::qWaitForWindowExposed(Form1, 10000);
        std::printf("%s %g %d %dx%d\n", qPrintable(QGuiApplication::platformName()),
                    Form1->devicePixelRatio(), exposed ? 1 : 0, Form1->width(), Form1->height());
        std::fflush(stdout);
        Form1->close();
    });
    const FixedClock clock(QDate(1997, 3, 7), QTime(14, 5, 9));
    return RunEditor(app, editorWindowOn(clock));
}
