#include "components/TFileDialog.h"
#include "script/ScriptError.h"
#include "tests/support/ExpectFailure.h"

#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {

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
