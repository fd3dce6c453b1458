#include "app/DisplayPlatform.h"
#include "tests/support/CannotRunHere.h"
#include "tests/support/FixedClock.h"
#include "tests/support/StepProblems.h"
#include "tests/support/TextContrast.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTest>

// The window under Plasma's own Qt 6 platform theme (KDE's plasma-integration) with
// the Breeze Dark scheme in kdeglobals, as Plasma writes it: the theme gives the
// scheme's colours, and every text the window takes from them is readable on its
// ground. Debian 12 has no such theme for Qt 6; there the row skips, and says so;
// elsewhere a missing theme fails the row unless the run allows the skip ("plasma").
namespace {

// Breeze Dark's groups as plasma-apply-colorscheme copies them into kdeglobals.
const char kBreezeDark[] = R"([General]
ColorScheme=BreezeDark

[Colors:Button]
BackgroundAlternate=30,87,116
BackgroundNormal=41,44,48
DecorationFocus=61,174,233
DecorationHover=61,174,233
ForegroundActive=61,174,233
ForegroundInactive=161,169,177
ForegroundLink=29,153,243
ForegroundNegative=218,68,83
ForegroundNeutral=246,116,0
ForegroundNormal=252,252,252
ForegroundPositive=39,174,96
ForegroundVisited=155,89,182

[Colors:Selection]
BackgroundAlternate=30,87,116
BackgroundNormal=61,174,233
DecorationFocus=61,174,233
DecorationHover=61,174,233
ForegroundActive=252,252,252
ForegroundInactive=161,169,177
ForegroundLink=253,188,75
ForegroundNegative=176,55,69
ForegroundNeutral=198,92,0
ForegroundNormal=252,252,252
ForegroundPositive=23,104,57
ForegroundVisited=155,89,182

[Colors:View]
BackgroundAlternate=29,31,34
BackgroundNormal=20,22,24
DecorationFocus=61,174,233
DecorationHover=61,174,233
ForegroundActive=61,174,233
ForegroundInactive=161,169,177
ForegroundLink=29,153,243
ForegroundNegative=218,68,83
ForegroundNeutral=246,116,0
ForegroundNormal=252,252,252
ForegroundPositive=39,174,96
ForegroundVisited=155,89,182

[Colors:Window]
BackgroundAlternate=41,44,48
BackgroundNormal=32,35,38
DecorationFocus=61,174,233
DecorationHover=61,174,233
ForegroundActive=61,174,233
ForegroundInactive=161,169,177
ForegroundLink=29,153,243
ForegroundNegative=218,68,83
ForegroundNeutral=246,116,0
ForegroundNormal=252,252,252
ForegroundPositive=39,174,96
ForegroundVisited=155,89,182
)";

// The Qt 6 platform theme plugin that answers to "kde", as its metadata names it;
// empty if none is installed. Not loaded here.
QString plasmaTheme()
{
    const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                      QStringLiteral("/platformthemes"));
    for (const QString &file : folder.entryList({QStringLiteral("*.so")}, QDir::Files)) {
        const QJsonArray keys = QPluginLoader(folder.filePath(file))
                                    .metaData()
                                    .value(QLatin1String("MetaData"))
                                    .toObject()
                                    .value(QLatin1String("Keys"))
                                    .toArray();
        for (const QJsonValue &key : keys) {
            if (key.toString().compare(QLatin1String("kde"), Qt::CaseInsensitive) == 0)
                return folder.filePath(file);
        }
    }
    return {};
}

// The Debian release, as /etc/os-release names it ("bookworm", "trixie").
QByteArray releaseCodename()
{
    QFile release(QStringLiteral("/etc/os-release"));
    if (!release.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : release.readAll().split('\n')) {
        if (line.startsWith("VERSION_CODENAME="))
            return line.mid(int(qstrlen("VERSION_CODENAME="))).trimmed();
    }
    return {};
}

QTemporaryDir *configHome()
{
    static QTemporaryDir folder;
    return &folder;
}

} // namespace

class TestPlasmaScheme : public QObject
{
    Q_OBJECT

public:
    // Before the application object: the theme is chosen and read as it starts.
    static void initMain()
    {
        PrepareScreenScaling();
        if (plasmaTheme().isEmpty() || !configHome()->isValid())
            return;
        QFile globals(configHome()->filePath(QStringLiteral("kdeglobals")));
        if (!globals.open(QIODevice::WriteOnly) || globals.write(kBreezeDark) < 0)
            return;
        globals.close();
        // As a user outside Plasma asks for it; inside, Qt chooses it by itself.
        qputenv("QT_QPA_PLATFORMTHEME", "kde");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()->path()));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(configHome()->path()));
    }

private slots:
    void breezeDarkIsFollowedAndReadable()
    {
        if (plasmaTheme().isEmpty()) {
            // Debian 12 has none to install (its plasma-integration is for Qt 5): the
            // row does not run there, and the run's list of skipped rows says so.
            if (releaseCodename() == "bookworm") {
                NOT_IN_THIS_RELEASE("plasma",
                                    QStringLiteral("no Qt 6 platform theme for Plasma exists for "
                                                   "Debian 12; on Debian 13 it is package "
                                                   "plasma-integration"));
            }
            CANNOT_RUN_HERE("plasma", QStringLiteral("no Qt 6 platform theme for Plasma is "
                                                     "installed (package plasma-integration)"));
        }
        const QPalette desktop = QApplication::palette();
        // The theme's own: Breeze Dark's window and view, not Qt's light default.
        QCOMPARE(describe(desktop.color(QPalette::Window).rgb()), QStringLiteral("32,35,38"));
        QCOMPARE(describe(desktop.color(QPalette::Base).rgb()), QStringLiteral("20,22,24"));
        QCOMPARE(describe(desktop.color(QPalette::Button).rgb()), QStringLiteral("41,44,48"));

        TForm1 form(m_clock, TIntlSettings());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage shot = form.grab().toImage();
        TRY(everyTextReadable(shot, form, desktop));
        TRY(editingAreaKeepsItsColours(shot, form));
    }

private:
    FixedClock m_clock{QDate(1997, 3, 7), QTime(14, 5, 9)};
};

QTEST_MAIN(TestPlasmaScheme)
#include "tst_plasmascheme.moc"
