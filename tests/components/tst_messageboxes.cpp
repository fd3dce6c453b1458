#include "components/MessageBoxes.h"
#include "components/TForm.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

// Every box the editor shows, as the window system gets it: whose child it is, on
// which monitor, and how wide for its caption. The main window stands on the second
// of two monitors (tests/screens/two-monitors-*.json), away from Qt's primary one.
namespace {

const QString kLongCaption = QStringLiteral("quorren error - gabbagabbahey! did you modify it?");

struct SeenBox
{
    QPointer<QWidget> parent;
    QWindow *transientParent = nullptr;
    QScreen *screen = nullptr;
    QRect geometry;
    bool fixedSize = false;
};

// Notes the box once it shows, then closes it.
SeenBox answer(const std::function<void()> &ask)
{
    SeenBox seen;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen.parent = box->parentWidget();
        seen.transientParent = box->windowHandle()->transientParent();
        seen.screen = box->screen();
        seen.geometry = box->geometry();
        seen.fixedSize = box->minimumSize() == box->maximumSize();
        box->done(QMessageBox::No);
    });
    poll.start();
    ask();
    return seen;
}

} // namespace

class TestMessageBoxes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        m_form.setFixedSize(451, 279);
        m_form.setWindowTitle(QStringLiteral("Dorvale - Script Editor v1.0"));
        m_form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_form));
        m_form.move(QGuiApplication::screens().at(1)->geometry().center());
        QTRY_COMPARE(QGuiApplication::screenAt(m_form.frameGeometry().center()),
                     QGuiApplication::screens().at(1));
    }

    void boxes_data()
    {
        QTest::addColumn<std::function<void()>>("ask");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("owned");
        const QString title = QStringLiteral("Dorvale Menu Editor 1.0");
        QTest::newRow("error box") << std::function<void()>([title] {
            ShowErrorBox(QStringLiteral("Kann Datei /x.scr nicht öffnen."), title);
        }) << title << true;
        QTest::newRow("warning box") << std::function<void()>([title] {
            ShowWarningBox(QStringLiteral("Unsaved text could not be kept."), title);
        }) << title << true;
        QTest::newRow("change question") << std::function<void()>([title] {
            AskYesNoWarning(QStringLiteral("Datei /x.scr wurde inzwischen von einem anderen "
                                           "Programm geändert. Überschreiben?"),
                            title);
        }) << title << true;
        QTest::newRow("recovery offer") << std::function<void()>([title] {
            AskYesNoOrLeave(QStringLiteral("Unsaved text of a new script, last changed "
                                           "07.03.1997 14:05:09. Restore now?"),
                            title);
        }) << title << true;
        QTest::newRow("Save now?") << std::function<void()>([] {
            AskYesNoOrLeave(QStringLiteral("Save now?"), kLongCaption, BoxOwner::None);
        }) << kLongCaption << false;
    }
    void boxes()
    {
        QFETCH(std::function<void()>, ask);
        QFETCH(QString, caption);
        QFETCH(bool, owned);
        const SeenBox seen = answer(ask);
        QVERIFY2(seen.screen, "no box");
        // The main window's child for the window system, but for the ownerless box.
        QCOMPARE(seen.parent.data(), owned ? static_cast<QWidget *>(&m_form) : nullptr);
        QCOMPARE(seen.transientParent != nullptr, owned);
        if (owned)
            QCOMPARE(seen.transientParent, m_form.windowHandle());
        // A fixed size: tiling managers float it also without an owner.
        QVERIFY(seen.fixedSize);
        // On the monitor that holds the main window, not Qt's primary one.
        QCOMPARE(seen.screen, QGuiApplication::screens().at(1));
        QVERIFY2(seen.screen->geometry().contains(seen.geometry.center()),
                 qPrintable(QStringLiteral("%1,%2").arg(seen.geometry.x()).arg(seen.geometry.y())));
        // Its caption whole in the title font, bold, with the title bar's buttons beside.
        QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        title.setBold(true);
        const QFontMetrics metrics(title);
        QVERIFY2(seen.geometry.width() >= CaptionWidth(caption),
                 qPrintable(QString::number(seen.geometry.width())));
        QVERIFY(CaptionWidth(caption) >= metrics.horizontalAdvance(caption) + 4 * metrics.height());
    }

private:
    TForm m_form;
};

QTEST_MAIN(TestMessageBoxes)
#include "tst_messageboxes.moc"
