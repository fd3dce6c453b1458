#include "app/DisplayPlatform.h"
#include "app/Startup.h"
#include "tests/support/FixedClock.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QHash>
#include <QTest>

#include <cmath>

// The window under colour schemes whose window and view colours lie far apart, as a
// desktop's scheme may have them: every text stays readable on what is around it.
namespace {

double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// The contrast ratio as readability guidelines define it, 1 to 21.
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Ink
{
    QRgb background = 0;
    QRgb strongest = 0;
    double contrast = 1;
};

// The area's commonest colour is what the text stands on; its ink at full cover is
// the pixel that differs most from it.
Ink inkIn(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    Ink ink;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ink.background = it.key();
        }
    }
    ink.strongest = ink.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double c = contrast(it.key(), ink.background);
        if (c > ink.contrast) {
            ink.contrast = c;
            ink.strongest = it.key();
        }
    }
    return ink;
}

QString describe(QRgb rgb)
{
    return QStringLiteral("%1,%2,%3").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb));
}

// Each scheme sets the pairs a desktop sets: face and its text, view and its text.
QPalette scheme(QColor face, QColor faceText, QColor view, QColor viewText)
{
    QPalette palette(faceText, face, face.lighter(150), face.darker(200), face.darker(130),
                     viewText, face.lighter(200), view, face);
    palette.setColor(QPalette::ButtonText, faceText);
    palette.setColor(QPalette::WindowText, faceText);
    return palette;
}

// Where the caption of a glyph button stands: as the button lays it out.
QRect captionRect(const TBitBtn *button)
{
    QString plain = button->text();
    plain.remove(u'&');
    const QFontMetrics metrics = button->fontMetrics();
    const int width = metrics.horizontalAdvance(plain);
    const int glyph = TBitBtn::kGlyphSize + TBitBtn::kSpacing;
    const int left = (button->width() - glyph - width) / 2 + glyph;
    return QRect(left, (button->height() - metrics.height()) / 2, width, metrics.height());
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
        const int r = qRound(shot.devicePixelRatio());
        const auto inForm = [&](const QWidget *w, const QRect &area) {
            const QRect logical(w->mapTo(&form, area.topLeft()), area.size());
            return QRect(logical.topLeft() * r, logical.size() * r);
        };

        const struct
        {
            const char *text;
            QRect area;
            QPalette::ColorRole ground;
        } texts[] = {
            {"Label1", inForm(form.Label1, form.Label1->rect()), QPalette::Button},
            {"BitBtn1", inForm(form.BitBtn1, captionRect(form.BitBtn1)), QPalette::NoRole},
            {"BitBtn2", inForm(form.BitBtn2, captionRect(form.BitBtn2)), QPalette::NoRole},
            {"Memo3", inForm(form.Memo3->viewport(), form.Memo3->viewport()->rect()),
             QPalette::Base},
        };
        for (const auto &text : texts) {
            const Ink ink = inkIn(shot, text.area);
            QVERIFY2(
                ink.contrast >= 4.5,
                qPrintable(QStringLiteral("%1: text %2 on %3, contrast %4")
                               .arg(text.text, describe(ink.strongest), describe(ink.background))
                               .arg(ink.contrast, 0, 'f', 2)));
            // The ground is the scheme's own, where the window fixes its role.
            if (text.ground != QPalette::NoRole)
                QCOMPARE(describe(ink.background), describe(chosen.color(text.ground).rgb()));
        }

        // The editing area keeps its own yellow on magenta.
        const QRect editing = inForm(form.Memo1->viewport(), form.Memo1->viewport()->rect());
        const Ink ink = inkIn(shot, editing);
        QCOMPARE(describe(ink.background), describe(qRgb(255, 0, 255)));
        QCOMPARE(describe(ink.strongest), describe(qRgb(255, 255, 0)));
    }

private:
    FixedClock m_clock{QDate(1997, 3, 7), QTime(14, 5, 9)};
};

QTEST_MAIN(TestColourSchemes)
#include "tst_colourschemes.moc"
