#include "components/TFileDialog.h"
#include "script/ScriptError.h"
#include "tests/support/ExpectFailure.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Another Qt, as far as the dialog's name field goes: every file dialog built while
// it lives has the field under another name. Notes each file dialog shown, and
// closes it, so that a test never waits on one.
class QtWithoutNameField : public QObject
{
public:
    QtWithoutNameField() { qApp->installEventFilter(this); }
    ~QtWithoutNameField() override { qApp->removeEventFilter(this); }

    int dialogsShown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Met half built: the name comes later, from Qt's own set-up of the dialog.
        if (event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            connect(child, &QObject::objectNameChanged, this, [child](const QString &name) {
                if (name == QLatin1String("fileNameEdit") && qobject_cast<QLineEdit *>(child))
                    child->setObjectName(QStringLiteral("renamedByAnotherQt"));
            });
        }
        if (event->type() == QEvent::Show && qobject_cast<QFileDialog *>(watched)) {
            ++dialogsShown;
            QTimer::singleShot(0, watched,
                               [dialog = QPointer(static_cast<QFileDialog *>(watched))] {
                                   if (dialog)
                                       dialog->reject();
                               });
        }
        return false;
    }
};

// Qt's widget dialog as TFileDialog sets it up.
void setUp(QFileDialog &dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile);
}

} // namespace

class TestTFileDialog : public QObject
{
    Q_OBJECT

private slots:
    void partsAreTheOnesTheDialogReads()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFileDialog dialog(nullptr, QString(), dir.path());
        setUp(dialog);
        const QtFileDialogParts parts = qtFileDialogParts(dialog);
        QVERIFY(parts.fileNameEdit && parts.files);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // What is typed into the field is what the dialog returns once Enter closes it.
        parts.fileNameEdit->setFocus();
        QTest::keyClicks(parts.fileNameEdit, QStringLiteral("typed.scr"));
        QTest::keyClick(parts.fileNameEdit, Qt::Key_Return);
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedFiles(), QStringList{dir.filePath("typed.scr")});
        // The list shows the dialog's folder.
        QCOMPARE(parts.files->rootPath(), dir.path());
    }

    // The command's dialog, built by a Qt without the name field: the failure comes
    // before the dialog shows, and leaves no dialog behind.
    void aMissingPartFailsBeforeTheDialogShows()
    {
        QtWithoutNameField otherQt;
        TOpenDialog dialog;
        dialog.FileName = QStringLiteral("*.scr");
        const auto failure = failureOf<EOutOfResources>([&] { dialog.Execute(); });
        QVERIFY2(failure, "no failure");
        QCOMPARE(failure->message(), QStringLiteral("Dateidialog ohne Namensfeld fileNameEdit"));
        QCOMPARE(otherQt.dialogsShown, 0);
        for (const QWidget *window : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<const QFileDialog *>(window));
    }

    void aMissingPartFails()
    {
        QFileDialog dialog;
        setUp(dialog);
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->setObjectName(QStringLiteral("renamedByAnotherQt"));
        const auto failure = failureOf<EOutOfResources>([&] { qtFileDialogParts(dialog); });
        QVERIFY2(failure, "no failure");
        QCOMPARE(failure->message(), QStringLiteral("Dateidialog ohne Namensfeld fileNameEdit"));
    }
};

QTEST_MAIN(TestTFileDialog)
#include "tst_tfiledialog.moc"
