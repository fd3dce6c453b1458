/*
 * Turns the process's arguments into one CommandLine value and leaves all printing and exiting to
 * the caller. ParseCommandLine and helpText both fill their parser through addOptions, so the
 * kQtOptions table decides what is accepted, what the help lists and what is handed on to Qt. Help
 * and version requests return before the file name is looked at. A file name that is a file: URI
 * goes through localPath first, then fullPath makes it absolute. Failures after parsing come back
 * through usageError as an ordinary result.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSysInfo>

#include <iterator>
#include <optional>

#ifndef DORVALE_VERSION
#error "DORVALE_VERSION names the version that --version prints"
#endif

namespace {

// The options that Qt's application object and its X11 and Wayland plugins take
// themselves. The parser must know them, or it would call them unknown.
struct QtOption
{
    // Spelled without its dash; ParseCommandLine puts one back when it rebuilds Qt's arguments.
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

// kProgramName is an inline constant defined earlier in this translation unit, so it is
// initialized before this one uses it.
const QString kHint = QStringLiteral("Try '%1 --help' for more information.").arg(kProgramName);

void addOptions(QCommandLineParser &parser, bool showQtOptions)
{
    // Without this mode "-platform" would be read as a bundle of one-letter options, -p -l -a and
    // so on, and be refused.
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
        // Hidden options are still parsed and accepted; the flag only keeps them off the plain
        // --help page.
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
    // Everything before " [options]" is replaced, so "Usage: /usr/bin/x [options] [FILE]" keeps
    // only its tail. The marker is there because addOptions has always added options by now.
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
    // One arg call with all three values fills the places in a single pass, so a "%1" inside a
    // file name quoted in the problem is left as it is.
    result.text = QStringLiteral("%1: %2 %3\n").arg(kProgramName, problem, kHint);
    return result;
}

// "." segments and doubled slashes go; ".." stays, since a link may stand before it.
QString fullPath(const QString &path, const QString &workingFolder)
{
    // An absolute path is returned untouched, "." segments included; so is a relative one when
    // there is no folder to put before it.
    if (path.startsWith(u'/') || workingFolder.isEmpty())
        return path;
    QStringList parts;
    // With the folder "/home/u", "./a//../b.scr" leaves the parts "a", ".." and "b.scr" and
    // becomes "/home/u/a/../b.scr".
    for (const QString &part : path.split(u'/')) {
        if (!part.isEmpty() && part != u'.')
            parts.append(part);
    }
    QString folder = workingFolder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // A name that ends in "/" still names a folder, and loading says so.
    const bool folderNamed = path.endsWith(u'/') && !parts.isEmpty();
    // For "./" no parts are left and the folder already ends in a slash, so the check on parts
    // above keeps a second one from being added.
    return folder + parts.join(u'/') + (folderNamed ? QStringLiteral("/") : QString());
}

// The value 0 to 15 of a hex digit in either case, so 'b' and 'B' are both 11; -1 for any other
// character, which callers tell apart by testing for >= 0.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local path that a file: URI names; nothing for a file of another computer. Launchers pass it
// escaped or not ("file:///a%20b.scr", "file:///a b.scr"), so everything after the host is the
// path, "#" and "?" too; "%XX" is a byte.
std::optional<QString> localPath(const QString &uri)
{
    // Only the length of the prefix counts here: the caller has matched it without regard to case,
    // so "FILE:/" loses the same five characters.
    QString rest = uri.mid(int(qstrlen("file:")));
    if (rest.startsWith(QLatin1String("//"))) {
        // The search starts after the two slashes. "//localhost/a.scr" has its slash at 11, which
        // gives the host "localhost" and the path "/a.scr"; "///a.scr" has it at 2, which gives an
        // empty host, taken as this computer.
        const qsizetype slash = rest.indexOf(u'/', 2);
        const QString host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
            host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        // A host with no slash after it leaves an empty path, which the caller reports as an empty
        // file name.
        rest = slash < 0 ? QString() : rest.mid(slash);
    }
    // QByteArray::fromPercentEncoding would take any two characters after a "%".
    const QByteArray bytes = rest.toLocal8Bit();
    QByteArray path;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Both digits must be there: a "%" near the end, as in "a%2", or one before other
        // characters, as in "%zz", stays a plain percent sign.
        const int high = bytes[i] == '%' && i + 2 < bytes.size() ? hexDigit(bytes[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(bytes[i + 2]) : -1;
        if (low >= 0) {
            // "%20" gives 2 * 16 + 0 = 32, a space. The two digits are skipped here and the "%" by
            // the loop's own step.
            path.append(char(high * 16 + low));
            i += 2;
        } else {
            path.append(bytes[i]);
        }
    }
    // Decoded only once all bytes are together, since one character may be spread over several
    // escapes: in a UTF-8 locale "%C3%A4" is a single letter.
    return QString::fromLocal8Bit(path);
}

} // namespace

CommandLine ParseCommandLine(const QStringList &arguments, const QString &workingFolder)
{
    QCommandLineParser parser;
    addOptions(parser, false);
    // parse() reports a failure by its result, where process() would print the message and end the
    // program itself.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    CommandLine result;
    // The order sets the precedence: --help-all, then --help, then --version. Each returns before
    // the files are counted, so "--help a b" prints the help and no error.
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
        // "file:/..." names a local file; any other "SCHEME://..." a thing elsewhere
        // ("./http://..." is the file of that name).
        static const QRegularExpression otherUri(QStringLiteral("^[a-z][a-z0-9+.-]*://"),
                                                 QRegularExpression::CaseInsensitiveOption);
        if (path.startsWith(QLatin1String("file:/"), Qt::CaseInsensitive)) {
            const std::optional<QString> local = localPath(path);
            if (!local)
                return usageError(QStringLiteral("'%1' is no file on this computer.").arg(path));
            path = *local;
        } else if (otherUri.match(path).hasMatch()) {
            return usageError(
                QStringLiteral("'%1' is no local file; only file: URIs name one.").arg(path));
        }
        // Catches an empty argument as well as a URI without a path. fullPath would turn an empty
        // name into the working folder itself.
        if (path.isEmpty())
            return usageError(QStringLiteral("the file name is empty."));
        result.file = fullPath(path, workingFolder);
    }

    // Arguments are rebuilt in the table's order, not in the order given; the repeated values of
    // one option keep theirs.
    for (const QtOption &qt : kQtOptions) {
        const QString name = QString::fromLatin1(qt.name);
        if (!parser.isSet(name))
            continue;
        const QString option = u'-' + name;
        // A flag is passed on once, however often it was given.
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
    // These three stay in qtArguments too. When an option was repeated, value() returns the last
    // one given.
    result.display = parser.value(QStringLiteral("display"));
    result.platform = parser.value(QStringLiteral("platform"));
    result.platformPluginPath = parser.value(QStringLiteral("platformpluginpath"));
    return result;
}
