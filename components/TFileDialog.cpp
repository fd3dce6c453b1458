#include "components/TFileDialog.h"

#include "components/LayoutScaling.h"
#include "components/Monitors.h"
#include "components/TForm.h"
#include "script/ScriptError.h"

#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QScreen>

namespace {

// "Description|pattern;pattern" as Qt writes it: "Description (pattern pattern)".
QString qtNameFilter(const QString &filter)
{
    const qsizetype bar = filter.indexOf(u'|');
    if (bar < 0)
        return filter;
    QString patterns = filter.mid(bar + 1);
    patterns.replace(u';', u' ');
    return filter.left(bar) + QLatin1String(" (") + patterns + u')';
}

bool isWildcard(const QString &name)
{
    return name.contains(u'*') || name.contains(u'?');
}

// Qt's own dialog, with the few things it does differently mended.
class FileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    // Once the dialog is set up and before it is shown.
    const QtFileDialogParts &findParts()
    {
        m_parts = qtFileDialogParts(*this);
        return m_parts;
    }

    void accept() override
    {
        // A typed wildcard filters the file list, in the folder typed before it if
        // any; the dialog stays open and its list of file types stays as it was.
        const QString typed = m_parts.fileNameEdit->text().trimmed();
        const QFileInfo typedPath(directory(), typed);
        const QString pattern = typedPath.fileName();
        if (isWildcard(pattern)) {
            if (typed.contains(u'/'))
                setDirectory(typedPath.absolutePath());
            m_parts.files->setNameFilters(pattern.split(u';', Qt::SkipEmptyParts));
            m_parts.fileNameEdit->setText(pattern);
            return;
        }
        QFileDialog::accept();
    }

protected:
    // Placed once its size is final: centred across, a third of the free height above it.
    void showEvent(QShowEvent *event) override
    {
        Monitors::placeOnMainWindowsMonitor(this, 3);
        QFileDialog::showEvent(event);
    }

private:
    QtFileDialogParts m_parts{};
};

} // namespace

// Qt offers no call for what the commands need here. selectFile() splits a path:
// the field shows only its last part and the dialog moves to its folder, but the
// name is proposed whole and the dialog starts in the current folder. And
// setNameFilter() for a typed wildcard would replace the list of file types. A Qt
// without these parts fails here, before the dialog shows, not by proposing nothing.
QtFileDialogParts qtFileDialogParts(const QFileDialog &dialog)
{
    const QtFileDialogParts parts{dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")),
                                  dialog.findChild<QFileSystemModel *>()};
    if (!parts.fileNameEdit)
        throw EOutOfResources(QStringLiteral("Dateidialog ohne Namensfeld fileNameEdit"));
    if (!parts.files)
        throw EOutOfResources(QStringLiteral("Dateidialog ohne Dateiliste"));
    return parts;
}

TFileDialog::TFileDialog(QFileDialog::AcceptMode mode, QObject *parent)
    : QObject(parent), m_mode(mode)
{
}

bool TFileDialog::Execute()
{
    // The main window's child for the window system: a tiling manager floats it.
    FileDialog dialog(TForm::mainWindow(), QString(), QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(m_mode);
    // Also for opening: a name that does not exist is returned, and the load reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(qtNameFilter(Filter));
    dialog.setDefaultSuffix(DefaultExt);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setScreen(Monitors::ofMainWindow());
    // The name is proposed whole, as it stands; the dialog still starts in the
    // current folder.
    dialog.findParts().fileNameEdit->setText(FileName);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    QDir::setCurrent(QFileInfo(FileName).absolutePath());
    return true;
}
