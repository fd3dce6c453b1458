#include "components/TFileDialog.h"

#include "components/HandlerGuard.h"
#include "components/LayoutScaling.h"
#include "components/Monitors.h"
#include "components/TForm.h"
#include "components/Waiting.h"
#include "script/ScriptError.h"
#include "storage/FolderProbe.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>

#include <memory>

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

// How long a dialog waits to learn whether its folder answers before it opens
// elsewhere.
constexpr int kFolderAnswersMs = 300;

// What a name typed into the dialog turned out to be, looked at on the file
// worker as Qt's dialog looks at it.
struct Typed
{
    enum Kind { Refused, Folder, File };
    Kind kind = Refused;
    QString path;
};

// Qt's rules for a name typed into a dialog that takes any file: a name that
// is there in the dialog's folder as typed is taken so, else "~" stands for a
// home; one without a "." and that is no folder gets the default extension; a
// folder is entered; a new name longer than its folder takes is refused.
Typed lookAt(const QString &folder, const QString &text, const QString &suffix)
{
    QString name = text;
    if (name.startsWith(u'~') && !QFileInfo::exists(folder + u'/' + name)) {
        const qsizetype slash = name.indexOf(u'/');
        const QString user = name.mid(1, slash < 0 ? -1 : slash - 1);
        const QString home = user.isEmpty() ? QDir::homePath() : HomeFolderOf(user);
        if (!home.isEmpty())
            name = home + (slash < 0 ? QString() : name.mid(slash));
    }
    QString path = QFileInfo(name).isAbsolute() ? name : folder + u'/' + name;
    if (!suffix.isEmpty() && !QFileInfo(path).isDir() && !QFileInfo(path).fileName().contains(u'.'))
        path += u'.' + suffix;
    const QFileInfo info(path);
    if (info.isDir())
        return {Typed::Folder, info.absoluteFilePath()};
    if (!info.exists()) {
        const long longest = LongestNameIn(info.path());
        if (longest >= 0 && info.fileName().toLocal8Bit().size() > longest)
            return {};
    }
    return {Typed::File, path};
}

// Qt's own dialog, with the few things it does differently mended. None of its
// own looks at the name field is made: those run on the window's thread and
// would wait there on a file system that does not answer (a proposed file on a
// stalled mount). What it typed is looked at on the file worker instead, when it
// is taken.
class FileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    // Once the dialog is set up and before it is shown.
    const QtFileDialogParts &findParts()
    {
        m_parts = qtFileDialogParts(*this);
        QLineEdit *edit = m_parts.fileNameEdit;
        // Qt's completion and its checks of the typed name, and its follow-up of
        // the list's selection, all look at the name's file.
        edit->setCompleter(nullptr);
        disconnect(edit, &QLineEdit::textChanged, this, nullptr);
        if (QItemSelectionModel *selection = list()->selectionModel()) {
            disconnect(selection, nullptr, this, nullptr);
            connect(selection, &QItemSelectionModel::selectionChanged, this,
                    &FileDialog::selectionChanged);
            connect(selection, &QItemSelectionModel::currentChanged, this,
                    &FileDialog::updateAcceptButton);
        }
        connect(edit, &QLineEdit::textChanged, this, &FileDialog::updateAcceptButton);
        // Whether the list of the folder shown is still being read: until it is,
        // Qt's reader may be waiting on the folder's file system.
        m_listing = m_parts.files->rootPath();
        connect(m_parts.files, &QFileSystemModel::rootPathChanged, this,
                [this](const QString &path) {
                    // A folder listed before is not read again.
                    const bool listed = m_parts.files->rowCount(m_parts.files->index(path)) > 0;
                    m_listing = listed ? QString() : path;
                });
        connect(m_parts.files, &QFileSystemModel::directoryLoaded, this,
                [this](const QString &path) {
                    if (path == m_listing)
                        m_listing.clear();
                });
        return m_parts;
    }

    // Whether Qt's reader of the folder may still be at work: a dialog destroyed
    // meanwhile would wait for it, on the window's thread.
    bool stillListing() const { return !m_listing.isEmpty(); }

    // The name proposed whole, as it stands, without a look at its file.
    void propose(const QString &name)
    {
        {
            const QSignalBlocker quiet(m_parts.fileNameEdit);
            m_parts.fileNameEdit->setText(name);
        }
        updateAcceptButton();
    }

    // The file taken, once accepted.
    const QString &chosen() const { return m_chosen; }

    // The folder the dialog should have started in answers after all: it goes
    // there, unless the user has gone elsewhere meanwhile or something is waited for.
    void folderAnswered(const QString &folder, const QString &startedIn)
    {
        if (!isVisible() || WaitingForFile() || directory().absolutePath() != startedIn)
            return;
        setDirectory(folder);
    }

    // Called from Qt's frames: a failure is reported here, and the dialog stays.
    void accept() override
    {
        if (m_taking || !isVisible())
            return;
        m_taking = true;
        const auto done = qScopeGuard([this] { m_taking = false; });
        RunGuarded([this] { takeTyped(); });
    }

protected:
    // Placed once its size is final: centred across, a third of the free height above it.
    void showEvent(QShowEvent *event) override
    {
        Monitors::placeOnMainWindowsMonitor(this, 3);
        QFileDialog::showEvent(event);
    }

private:
    void takeTyped()
    {
        const QString text = m_parts.fileNameEdit->text();
        const QString typed = text.trimmed();
        const QString folder = directory().absolutePath();
        if (typed.isEmpty()) {
            // A folder picked in the list is entered, a file taken as if typed.
            const QModelIndex current = list()->currentIndex();
            if (!list()->selectionModel()->isSelected(current))
                return;
            if (m_parts.files->isDir(current)) {
                setDirectory(m_parts.files->filePath(current));
                return;
            }
            take(m_parts.files->filePath(current), folder);
            return;
        }
        if (typed == QLatin1String("..")) {
            setDirectory(QFileInfo(folder).absolutePath());
            m_parts.fileNameEdit->selectAll();
            return;
        }
        // A typed wildcard filters the file list, in the folder typed before it if
        // any; the dialog stays open and its list of file types stays as it was.
        const QFileInfo typedPath(directory(), typed);
        const QString pattern = typedPath.fileName();
        if (isWildcard(pattern)) {
            if (typed.contains(u'/')) {
                const QString into = typedPath.absolutePath();
                if (!RunWaiting<bool>(into, [&] { return QFileInfo(into).isDir(); }))
                    return;
                setDirectory(into);
            }
            m_parts.files->setNameFilters(pattern.split(u';', Qt::SkipEmptyParts));
            m_parts.fileNameEdit->setText(pattern);
            return;
        }
        take(text, folder);
    }

    QListView *list() const { return findChild<QListView *>(QStringLiteral("listView")); }

    QPushButton *acceptButton() const
    {
        const auto *buttons = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (!buttons)
            return nullptr;
        return buttons->button(acceptMode() == AcceptOpen ? QDialogButtonBox::Open
                                                          : QDialogButtonBox::Save);
    }

    void updateAcceptButton()
    {
        if (QPushButton *button = acceptButton())
            button->setEnabled(!m_parts.fileNameEdit->text().trimmed().isEmpty() ||
                               list()->selectionModel()->hasSelection());
    }

    // As Qt's own: the files picked in the list go into the name field, unless the
    // user is typing there.
    void selectionChanged()
    {
        QStringList names;
        for (const QModelIndex &index : list()->selectionModel()->selectedRows()) {
            if (!m_parts.files->isDir(index))
                names.append(index.data().toString());
        }
        if (names.size() > 1) {
            for (QString &name : names)
                name = u'"' + name + u'"';
        }
        const QString shown = names.join(u' ');
        if (!shown.isEmpty() && !m_parts.fileNameEdit->hasFocus() &&
            m_parts.fileNameEdit->isVisible())
            m_parts.fileNameEdit->setText(shown);
        updateAcceptButton();
    }

    // The name looked at on the file worker, where waiting is harmless; a file
    // taken becomes the process's current folder's, there too.
    void take(const QString &name, const QString &folder)
    {
        const QString suffix = defaultSuffix();
        const Typed typed = RunWaiting<Typed>(name, [&] {
            Typed found = lookAt(folder, name, suffix);
            if (found.kind == Typed::File)
                QDir::setCurrent(QFileInfo(found.path).absolutePath());
            return found;
        });
        switch (typed.kind) {
        case Typed::Refused:
            return;
        case Typed::Folder:
            setDirectory(typed.path);
            m_parts.fileNameEdit->clear();
            return;
        case Typed::File:
            m_chosen = typed.path;
            QDialog::accept();
            return;
        }
    }

    QtFileDialogParts m_parts{};
    QString m_chosen;
    QString m_listing;
    bool m_taking = false;
};

// Dialogs closed while their folder's list was still being read, kept (hidden)
// until it has been read: destroyed before, each would wait for its reader. Where
// that never comes, they go with the process.
QList<FileDialog *> &keptDialogs()
{
    static QList<FileDialog *> *const kept = new QList<FileDialog *>;
    return *kept;
}

void retire(FileDialog *dialog)
{
    if (!dialog->stillListing()) {
        delete dialog;
        return;
    }
    // Nor does it go with the main window: that would wait for the reader too.
    dialog->setParent(nullptr, dialog->windowFlags());
    keptDialogs().append(dialog);
    QObject::connect(qtFileDialogParts(*dialog).files, &QFileSystemModel::directoryLoaded, dialog,
                     [dialog] {
                         if (dialog->stillListing())
                             return;
                         keptDialogs().removeOne(dialog);
                         dialog->deleteLater();
                     });
}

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
    // Once the user has left, nothing more is asked.
    if (LeftWithoutQuestions())
        return false;
    // The dialog starts in the current folder. Where that does not answer now, it
    // opens at once in one that does, and goes there once it answers.
    const QString current = QDir::currentPath();
    struct Late
    {
        QPointer<FileDialog> dialog;
        QString startedIn;
    };
    const auto late = std::make_shared<Late>();
    QString start = current;
    const bool answers = AnswersWithin(current, kFolderAnswersMs, [late, current] {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [late, current] {
                    if (late->dialog)
                        late->dialog->folderAnswered(current, late->startedIn);
                },
                Qt::QueuedConnection);
    });
    if (!answers) {
        const QString home = QDir::homePath();
        start =
            home != current && AnswersWithin(home, kFolderAnswersMs) ? home : QStringLiteral("/");
        // Qt's dialog looks at the process's current folder as it is built (its list
        // starts there), so that goes to the one that answers too.
        QDir::setCurrent(start);
    }

    // The main window's child for the window system: a tiling manager floats it.
    const std::unique_ptr<FileDialog, void (*)(FileDialog *)> owned(
        new FileDialog(TForm::mainWindow(), QString(), start), retire);
    FileDialog &dialog = *owned;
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
    dialog.findParts();
    dialog.propose(FileName);
    late->dialog = &dialog;
    late->startedIn = dialog.directory().absolutePath();

    if (dialog.exec() != QDialog::Accepted || dialog.chosen().isEmpty())
        return false;
    FileName = QDir::toNativeSeparators(dialog.chosen());
    return true;
}
