#pragma once

#include <QString>
#include <QStringList>

// What the program was asked on its command line. It is read before the
// application object exists, so that --help and --version answer without a display.
struct CommandLine
{
    enum Action { Start, PrintHelp, PrintVersion, UsageError };

    Action action = Start;
    // Help or version text for standard output, or the one error line for standard error.
    QString text;
    // The script to load once the window is up, as a full path; empty for none.
    QString file;
    // Qt's own options (-platform, -style, ...), as the application object takes them;
    // the file and everything after "--" are never among them.
    QStringList qtArguments;
    // The X display that -display names; empty when none.
    QString display;
    // The platform that -platform names and the folder -platformpluginpath names, as
    // Qt takes them; empty when not given.
    QString platform;
    QString platformPluginPath;
};

// `arguments` as the process got them, the program's name first; a relative file
// name is taken from `workingFolder`.
CommandLine ParseCommandLine(const QStringList &arguments, const QString &workingFolder);

inline const QString kProgramName = QStringLiteral("dorvale-script-editor");
