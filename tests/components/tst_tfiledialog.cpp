#include "components/TFileDialog.h"
#include "script/ScriptError.h"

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

        // What is typed into the field is what the dialog returns.
        parts.fileNameEdit->setText(QStringLiteral("typed.scr"));
        QVERIFY(QMetaObject::invokeMethod(&dialog, "accept"));
        QCOMPARE(dialog.selectedFiles(), QStringList{dir.filePath("typed.scr")});
        // The list shows the dialog's folder.
        QCOMPARE(parts.files->rootPath(), dir.path());
    }

    void aMissingPartFailsBeforeTheDialogShows()
    {
        QFileDialog dialog;
        setUp(dialog);
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->setObjectName(QStringLiteral("renamedByAnotherQt"));
        try {
            qtFileDialogParts(dialog);
            QFAIL("no failure");
        } catch (const EOutOfResources &failure) {
            QCOMPARE(failure.message(), QStringLiteral("Dateidialog ohne Namensfeld fileNameEdit"));
        }
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestTFileDialog)
#include "tst_tfiledialog.moc"
