// One start for the start-up benchmark: "editor" starts the editor as the
// program does (recovery copies kept, none there to offer), "bare" shows a plain Qt window with the
// same widgets. Either prints "painted" once its window has been painted the first time, and ends.

#include "app/Signals.h"
#include "app/Startup.h"
#include "script/Clock.h"
#include "script/IntlSettings.h"
#include "storage/RecoveryCopy.h"
#include "ui/CommandReference.h"
#include "ui/Glyphs.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

class FirstPaint : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            // Ends once the paint and its flush to the screen are done.
            QTimer::singleShot(0, [] {
                std::fputs("painted\n", stdout);
                std::fflush(stdout);
                ::_exit(0);
            });
        }
        return false;
    }
};

QPixmap glyphPixmap(const QImage &pair)
{
    return QPixmap::fromImage(pair.copy(0, 0, pair.width() / 2, pair.height()));
}

int runBare(QApplication &app)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Dorvale - Script Editor v1.0"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(17);
    window.setFont(font);
    window.setFixedSize(564, 349);

    auto *label = new QLabel(QStringLiteral("< Command >  < Parameter >"), &window);
    label->setGeometry(0, 16, 305, 20);
    auto *panel = new QFrame(&window);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(304, 0, 257, 57);
    auto *save = new QPushButton(glyphPixmap(SaveGlyph()), QStringLiteral("&Save"), panel);
    save->setGeometry(8, 8, 121, 41);
    auto *load = new QPushButton(glyphPixmap(LoadGlyph()), QStringLiteral("&Load"), panel);
    load->setGeometry(136, 8, 113, 41);
    auto *memo =
        new QPlainTextEdit(QStringLiteral("; Created using DV-Script Editor 1.0\n"), &window);
    memo->setGeometry(0, 56, 305, 293);
    QString reference;
    for (const QByteArray &line : CommandReferenceLines())
        reference += QString::fromLatin1(line) + u'\n';
    auto *commands = new QPlainTextEdit(reference, &window);
    commands->setReadOnly(true);
    commands->setGeometry(312, 56, 249, 289);

    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    QApplication app(argc, argv);
    FirstPaint firstPaint;
    app.installEventFilter(&firstPaint);
    if (bare)
        return runBare(app);
    const SystemClock clock;
    InstallSessionSignals([] {
        if (Form1)
            Form1->WriteRecoveryCopyNow();
    });
    return RunEditor(app, [&clock](const TIntlSettings &settings) {
        auto window = std::make_unique<TForm1>(clock, settings);
        window->KeepRecoveryCopies(RecoveryFolder());
        return window;
    });
}
