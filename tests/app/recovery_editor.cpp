// The editor for tst_recovery_x11, wired as the program is (the signals, the
// recovery copy in the state folder) and answering the test on standard input.
//   recovery_editor
#include "app/Signals.h"
#include "app/Startup.h"
#include "script/Clock.h"
#include "script/IntlSettings.h"
#include "storage/RecoveryCopy.h"
#include "tests/support/ModalUser.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTextCursor>

#include <cstdio>
#include <memory>
#include <unistd.h>

// The editor's side. On standard input: "dump" prints the editing area's text
// (hex), the caption, the open and save paths and the modified flag; "load PATH"
// loads that file through the Load button and its dialog; "type TEXT" puts it at
// the end of the editing area as an edit of the widget's own.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    InstallSessionSignals([] {
        if (Form1)
            Form1->WriteRecoveryCopyNow();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char line[4096] = {};
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        const QByteArray command = QByteArray(line, got).trimmed();
        if (!Form1)
            return;
        if (command == "dump") {
            std::printf(
                "text %s\ncaption %s\nopen %s\nsave %s\nmodified %d\nend\n",
                Form1->Memo1->text().toHex().constData(), Form1->windowTitle().toUtf8().constData(),
                Form1->OpenDialog1->FileName.toUtf8().constData(),
                Form1->SaveDialog1->FileName.toUtf8().constData(), int(Form1->Memo1->isModified()));
        } else if (command.startsWith("type ")) {
            // Where no XTest reaches: weston's headless output has no seat, and Qt's
            // key events without one crash in its text input.
            Form1->Memo1->moveCursor(QTextCursor::End);
            Form1->Memo1->textCursor().insertText(QString::fromUtf8(command.mid(5)));
            std::printf("typed\n");
        } else if (command.startsWith("load ")) {
            ModalUser user;
            // Set whole: the name completer's list, shown as a name is typed, would
            // take the Enter.
            user.expectDialog([path = QString::fromUtf8(command.mid(5))](QFileDialog *dialog) {
                QLineEdit *edit = ModalUser::fileNameEdit(dialog);
                edit->setText(path);
                QTest::keyClick(edit, Qt::Key_Return);
            });
            Form1->BitBtn2->click();
            std::printf("loaded %s\n", qPrintable(user.problems()));
        }
        std::fflush(stdout);
    });
    const SystemClock clock;
    return RunEditor(app, [&clock](const TIntlSettings &settings) {
        auto window = std::make_unique<TForm1>(clock, settings);
        window->KeepRecoveryCopies(RecoveryFolder());
        return window;
    });
}
