#include "TFileDialog.h"

#include <QDir>
#include <QGuiApplication>
#include <QLayout>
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

    void accept() override
    {
        // A typed wildcard filters the file list; the dialog stays open.
        if (QLineEdit *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
            const QString typed = edit->text().trimmed();
            if (isWildcard(typed)) {
                setNameFilter(typed);
                edit->setText(typed);
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

TFileDialog::TFileDialog(QFileDialog::AcceptMode mode, QObject *parent)
    : QObject(parent), m_mode(mode)
{
}

bool TFileDialog::Execute()
{
    FileDialog dialog(nullptr, QString(), QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(m_mode);
    // Also for opening: a name that does not exist is returned, and the load reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(qtNameFilter(Filter));
    dialog.setDefaultSuffix(DefaultExt);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (QLineEdit *edit = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        edit->setText(FileName);
    if (!isWildcard(FileName))
        dialog.selectFile(FileName);

    // Centred across, a third of the free height above it.
    if (dialog.layout())
        dialog.layout()->activate();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const QSize size = dialog.size();
        dialog.move(area.x() + std::max(0, (area.width() - size.width()) / 2),
                    area.y() + std::max(0, (area.height() - size.height()) / 3));
    }

    m_dialog = &dialog;
    const bool confirmed = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    m_dialog = nullptr;
    if (!confirmed)
        return false;
    FileName = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    QDir::setCurrent(QFileInfo(FileName).absolutePath());
    return true;
}
