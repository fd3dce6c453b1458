#pragma once

#include <QFileDialog>
#include <QObject>
#include <QString>

class QFileSystemModel;
class QLineEdit;

// A file dialog as the editor's commands use it: it proposes FileName, returns
// the chosen path whole, and leaves the chosen file's folder the current one.
class TFileDialog : public QObject
{
    Q_OBJECT

public:
    QString FileName;
    QString Filter = QStringLiteral("Scriptdateien|*.scr");
    QString DefaultExt = QStringLiteral("TXT");

    // Runs the dialog modally; true when the user confirmed a file name, which
    // FileName then holds.
    bool Execute();

protected:
    explicit TFileDialog(QFileDialog::AcceptMode mode, QObject *parent);

private:
    QFileDialog::AcceptMode m_mode;
};

class TOpenDialog : public TFileDialog
{
    Q_OBJECT

public:
    explicit TOpenDialog(QObject *parent = nullptr) : TFileDialog(QFileDialog::AcceptOpen, parent)
    {
    }
};

class TSaveDialog : public TFileDialog
{
    Q_OBJECT

public:
    explicit TSaveDialog(QObject *parent = nullptr) : TFileDialog(QFileDialog::AcceptSave, parent)
    {
    }
};

// The parts of Qt's own dialog that TFileDialog reaches directly, found by the
// object name and type Qt gives them. Throws EOutOfResources when this Qt lacks one.
struct QtFileDialogParts
{
    QLineEdit *fileNameEdit;
    QFileSystemModel *files;
};
QtFileDialogParts qtFileDialogParts(const QFileDialog &dialog);
