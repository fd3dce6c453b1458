#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QUrl>

#include <iterator>

#ifndef DORVALE_VERSION
#error "DORVALE_VERSION names the version that --version prints"
#endif

namespace {

// The options that Qt's application object and its X11 and Wayland plugins take
// themselves. The parser must know them, or it would call them unknown.
struct QtOption
{
    const char *name;
    const char *valueName; // null for a flag
    const char *description;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "name[:options]", "Qt's platform plugin, such as xcb or wayland."},
    {"platformpluginpath", "path", "Where Qt looks for platform plugins."},
    {"platformtheme", "name", "Qt's platform theme."},
    {"plugin", "name", "Loads one more Qt plugin, such as an input device."},
    {"display", "display", "The X display to show the window on."},
    {"geometry", "geometry", "Same as -qwindowgeometry (X11)."},
    {"qwindowgeometry", "geometry", "The main window's geometry, such as 600x400+10+10."},
    {"title", "title", "Same as -qwindowtitle (X11)."},
    {"qwindowtitle", "title", "The main window's title."},
    {"icon", "icon", "Same as -qwindowicon (X11)."},
    {"qwindowicon", "icon", "The main window's icon."},
    {"name", "name", "The application's resource name (X11)."},
    {"visual", "id", "The X visual to use."},
    {"style", "style", "The widget style, such as Fusion."},
    {"stylesheet", "file", "A Qt style sheet for the widgets."},
    {"session", "id", "The session that the session manager restores."},
    {"qmljsdebugger", "port:number", "Qt's QML debugger (given as -qmljsdebugger=...)."},
    {"reverse", nullptr, "Lays the window out right to left."},
    {"nograb", nullptr, "Never grabs the mouse or the keyboard (X11)."},
    {"dograb", nullptr, "Grabs even under a debugger (X11)."},
    {"widgetcount", nullptr, "Prints how many widgets were left at the end."},
    {"testability", nullptr, "Loads Qt's testability plugin."},
};

const QString kHint = QStringLiteral("Try '%1 --help' for more information.").arg(kProgramName);

void addOptions(QCommandLineParser &parser, bool showQtOptions)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Edits Dorvale scripts (.scr); loads FILE when one is named."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const QtOption &qt : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name),
                                  QString::fromLatin1(qt.description));
        if (qt.valueName)
            option.setValueName(QString::fromLatin1(qt.valueName));
        if (!showQtOptions)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("The script to load: a path, or a file:// URI. Put -- before a name "
                       "that begins with -."),
        QStringLiteral("[FILE]"));
}

QString helpText(bool showQtOptions)
{
    QCommandLineParser parser;
    addOptions(parser, showQtOptions);
    // Qt names the program by how it was called, or without an application object
    // not at all; the help names it as it is installed.
    QString text = parser.helpText();
    text = QStringLiteral("Usage: ") + kProgramName +
           text.mid(text.indexOf(QLatin1String(" [options]")));
    if (!showQtOptions)
        text += QStringLiteral("\nQt's own options (-platform, -display, -style, ...) work too;\n"
                               "--help-all lists them.\n");
    return text;
}

CommandLine usageError(const QString &problem)
{
    CommandLine result;
    result.action = CommandLine::UsageError;
    result.text = QStringLiteral("%1: %2 %3\n").arg(kProgramName, problem, kHint);
    return result;
}

// "." segments and doubled slashes go; ".." stays, since a link may stand before it.
QString fullPath(const QString &path, const QString &workingFolder)
{
    if (path.startsWith(u'/') || workingFolder.isEmpty())
        return path;
    QStringList parts;
    for (const QString &part : path.split(u'/')) {
        if (!part.isEmpty() && part != u'.')
            parts.append(part);
    }
    QString folder = workingFolder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // A name that ends in "/" still names a folder, and loading says so.
    const bool folderNamed = path.endsWith(u'/') && !parts.isEmpty();
    return folder + parts.join(u'/') + (folderNamed ? QStringLiteral("/") : QString());
}

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments, const QString &workingFolder)
{
    QCommandLineParser parser;
    addOptions(parser, false);
    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    CommandLine result;
    if (parser.isSet(QStringLiteral("help-all"))) {
        result.action = CommandLine::PrintHelp;
        result.text = helpText(true);
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        result.action = CommandLine::PrintHelp;
        result.text = helpText(false);
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.action = CommandLine::PrintVersion;
        result.text = QStringLiteral("%1 %2\n").arg(kProgramName, QStringLiteral(DORVALE_VERSION));
        return result;
    }

    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return usageError(QStringLiteral("one file at most, not %1.").arg(files.size()));
    if (!files.isEmpty()) {
        QString path = files.first();
        if (path.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
            const QUrl url(path, QUrl::StrictMode);
            const QString host = url.host();
            if (!url.isValid() || !(host.isEmpty() || host == QLatin1String("localhost")))
                return usageError(QStringLiteral("'%1' is no file on this computer.").arg(path));
            path = url.path(QUrl::FullyDecoded);
        }
        if (path.isEmpty())
            return usageError(QStringLiteral("the file name is empty."));
        result.file = fullPath(path, workingFolder);
    }

    for (const QtOption &qt : kQtOptions) {
        const QString name = QString::fromLatin1(qt.name);
        if (!parser.isSet(name))
            continue;
        const QString option = u'-' + name;
        if (!qt.valueName) {
            result.qtArguments.append(option);
            continue;
        }
        for (const QString &value : parser.values(name)) {
            // Qt reads its debugger's settings only in this one form.
            if (name == QLatin1String("qmljsdebugger"))
                result.qtArguments.append(option + u'=' + value);
            else
                result.qtArguments << option << value;
        }
    }
    result.display = parser.value(QStringLiteral("display"));
    return result;
}
