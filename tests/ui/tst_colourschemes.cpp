#include "app/DisplayPlatform.h"
#include "app/Startup.h"
#include "tests/support/FixedClock.h"
#include "tests/support/StepProblems.h"
#include "tests/support/TextContrast.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QTest>

// The window under colour schemes whose window and view colours lie far apart, as a
// desktop's scheme may have them: every text stays readable on what is around it.
namespace {

// Each scheme sets the pairs a desktop sets: face and its text, view and its text.
QPalette scheme(QColor face, QColor faceText, QColor view, QColor viewText)
{
    QPalette palette(faceText, face, face.lighter(150), face.darker(200), face.darker(130),
                     viewText, face.lighter(200), view, face);
    palette.setColor(QPalette::ButtonText, faceText);
    palette.setColor(QPalette::WindowText, faceText);
    return palette;
}

using Scheme = QPalette (*)();

} // namespace

Q_DECLARE_METATYPE(Scheme)

class TestColourSchemes : public QObject
{
    Q_OBJECT

public:
    static void initMain() { PrepareScreenScaling(); }

private slots:
    void everyTextIsReadable_data()
    {
        QTest::addColumn<Scheme>("makeScheme");
        // A dark desktop scheme with light views, as KDE's kdeglobals can set it.
        QTest::newRow("dark window, light view") << Scheme([] {
            return scheme(QColor(49, 54, 59), QColor(239, 240, 241), QColor(252, 252, 252),
                          QColor(35, 38, 41));
        });
        QTest::newRow("light window, dark view") << Scheme([] {
            return scheme(QColor(239, 240, 241), QColor(35, 38, 41), QColor(35, 38, 41),
                          QColor(239, 240, 241));
        });
        // Buttons and window of two colours: the window's face is the button face.
        QTest::newRow("dark window, light buttons, light view") << Scheme([] {
            QPalette palette = scheme(QColor(230, 230, 220), QColor(20, 20, 20),
                                      QColor(255, 255, 255), QColor(0, 0, 0));
            palette.setColor(QPalette::Window, QColor(20, 24, 28));
            palette.setColor(QPalette::WindowText, QColor(240, 240, 240));
            return palette;
        });
    }
    void everyTextIsReadable()
    {
        QFETCH(Scheme, makeScheme);
        const QPalette desktop = QApplication::palette();
        QApplication::setPalette(makeScheme());
        const QPalette chosen = QApplication::palette();
        TForm1 form(m_clock, TIntlSettings());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QImage shot = form.grab().toImage();
        QApplication::setPalette(desktop);
        TRY(everyTextReadable(shot, form, chosen));
        TRY(editingAreaKeepsItsColours(shot, form));
    }

private:
    FixedClock m_clock{QDate(1997, 3, 7), QTime(14, 5, 9)};
};

QTEST_MAIN(TestColourSchemes)
#include "tst_colourschemes.moc"
