#include "tests/support/StackingCompositor.h"
#include "tests/support/StepProblems.h"

#include <QTest>

// The fixed window enlarged by a Wayland compositor itself, as its key binding or a
// script does: weston's Super+Shift+F, KWin's fullscreen. The window takes the
// state back and the compositor shows it where it was, at its own size. (Qt's own maximize control:
// tst_displayplatform.)
namespace {

const QString kCaption = QStringLiteral("Dorvale - Script Editor v1.0");

using Kind = StackingCompositor::Kind;

QString describe(const StackingCompositor::Shown &shown)
{
    return ::describe(shown.rect) +
           (shown.enlarged ? QStringLiteral(" fullscreen") : QStringLiteral(" normal"));
}

} // namespace

Q_DECLARE_METATYPE(StackingCompositor::Kind)

class TestWaylandStates : public QObject
{
    Q_OBJECT

private slots:
    void backWhereItWas_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("fullscreen");
        QTest::newRow("weston, fullscreen key") << Kind::Weston << true;
        // weston's maximize key leaves a window of one size alone.
        QTest::newRow("KWin, fullscreen script") << Kind::KWin << true;
        // KWin (5.27, 6.3) takes a window of one size for not maximizable: no row for it.
    }
    void backWhereItWas()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, fullscreen);
        StackingCompositor compositor(kind);
        TRY(compositor.start());
        QVERIFY(compositor.startClient(QStringLiteral(DORVALE_EDITOR)));
        const auto before = compositor.settled(kCaption);
        QVERIFY2(before, "the window never settled");
        const qsizetype configuresBefore = compositor.configuredSizes().size();

        TRY(compositor.enlarge(kCaption, fullscreen));
        if (kind == Kind::KWin)
            QTRY_VERIFY_WITH_TIMEOUT(compositor.log().contains(QStringLiteral("ENLARGED")), 10000);
        if (fullscreen) {
            // The compositor did ask: a configure as wide as its output.
            const auto asked = [&] {
                for (const QSize &size : compositor.configuredSizes().mid(configuresBefore)) {
                    if (size.width() == 1280)
                        return true;
                }
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(asked(), 10000);
        }
        std::optional<StackingCompositor::Shown> after;
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired();) {
            after = compositor.settled(kCaption, int(deadline.remainingTime()));
            if (after && *after == *before)
                break;
        }
        QVERIFY2(after && *after == *before,
                 qPrintable(QStringLiteral("%1 after, %2 before")
                                .arg(after ? describe(*after) : QStringLiteral("nothing"),
                                     describe(*before))));
        QVERIFY2(compositor.clientRuns(), qPrintable(compositor.log()));
    }
};

QTEST_MAIN(TestWaylandStates)
#include "tst_waylandstates.moc"
