#include "ui/Unit1.h"

#include "components/HandlerGuard.h"
#include "components/LayoutScaling.h"
#include "components/MessageBoxes.h"
#include "script/Clock.h"
#include "script/ModificationStamp.h"
#include "ui/CommandReference.h"
#include "ui/Glyphs.h"
#include "ui/RecoveryKeeper.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

TForm1 *Form1 = nullptr;

namespace {

const QString kFontFace = QStringLiteral("DejaVu Sans");
constexpr int kDesignFontHeight = -17;
const QString kWildcard = QStringLiteral("*.scr");
const QString kDesignCaption = QStringLiteral("Dorvale - Script Editor v1.0");
const QString kChangedOnDisk =
    QStringLiteral("Datei %1 wurde inzwischen von einem anderen Programm geändert. Überschreiben?");

QFont fontOfHeight(int height)
{
    QFont font(kFontFace);
    font.setPixelSize(std::max(1, std::abs(height)));
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

int screenDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : LayoutScaling::kDesignDpi;
}

} // namespace

TForm1::TForm1(const Clock &clock, const TIntlSettings &settings)
    : m_clock(clock), m_settings(settings)
{
    // The handlers reach the window by this name, as soon as it exists.
    Form1 = this;
    setWindowTitle(kDesignCaption);
    move(275, 132);
    // The window's face is the button face; its text is the one that belongs with it.
    QPalette colours = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Window, colours.color(group, QPalette::Button));
        colours.setColor(group, QPalette::WindowText, colours.color(group, QPalette::ButtonText));
    }
    setPalette(colours);

    Label1 = new TLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setText(QStringLiteral("< Command >  < Parameter >"));
    place(Label1, QRect(0, 16, 305, 20));

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    place(Panel1, QRect(304, 0, 257, 57));

    BitBtn1 = new TBitBtn(Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setText(QStringLiteral("&Save"));
    BitBtn1->setGlyph(SaveGlyph());
    BitBtn1->OnClick = [this](QObject *sender) { BitBtn1Click(sender); };
    place(BitBtn1, QRect(8, 8, 121, 41));

    BitBtn2 = new TBitBtn(Panel1);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setText(QStringLiteral("&Load"));
    BitBtn2->setGlyph(LoadGlyph());
    BitBtn2->OnClick = [this](QObject *sender) { BitBtn2Click(sender); };
    place(BitBtn2, QRect(136, 8, 113, 41));

    Memo1 = new TMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setColours(QColor(255, 0, 255), QColor(255, 255, 0));
    Memo1->setCapacity(ScriptBuffer::kCapacity);
    Memo1->setLines({"; Created using DV-Script Editor 1.0"});
    place(Memo1, QRect(0, 56, 305, 293));
    // For a screen reader: what the area holds, and the header above it as its
    // description. As its label the header would be read in place of the name.
    Memo1->setAccessibleName(QStringLiteral("Script"));
    Memo1->setAccessibleDescription(Label1->text());

    Memo3 = new TMemo(this);
    Memo3->setObjectName(QStringLiteral("Memo3"));
    Memo3->setReadOnlyText(true);
    Memo3->setWordWrap(true);
    Memo3->setCentred(true);
    Memo3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view's text on the view's ground: both halves from the desktop's scheme.
    Memo3->setColours(palette().color(QPalette::Base), palette().color(QPalette::Text));
    Memo3->setLines(CommandReferenceLines());
    place(Memo3, QRect(312, 56, 249, 289));
    Memo3->setAccessibleName(QStringLiteral("Command reference"));

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->FileName = kWildcard;

    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->FileName = kWildcard;

    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, Memo1);
    setTabOrder(Memo1, Memo3);

    OnCloseQuery = [this](QObject *sender, bool &canClose) { FormCloseQuery(sender, canClose); };

    setDesignClientSize(QSize(564, 349));
    applyScreenScaling();
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::applyScreenScaling()
{
    const int dpi = screenDpi();
    const QFont windowFont =
        fontOfHeight(LayoutScaling::fontHeightForScreen(kDesignFontHeight, dpi));
    setFont(windowFont);
    const int measured = QFontMetrics(windowFont).height();

    int memoFontHeight = kDesignFontHeight;
    if (measured != LayoutScaling::kDesignTextHeight) {
        ScaleBy(measured, LayoutScaling::kDesignTextHeight);
        memoFontHeight = LayoutScaling::scaleOwnFontHeight(kDesignFontHeight, dpi, measured,
                                                           LayoutScaling::kDesignTextHeight);
    }
    Memo1->setFont(fontOfHeight(memoFontHeight));
}

void TForm1::BitBtn2Click(QObject *)
{
    OpenDialog1->FileName = kWildcard;
    if (!OpenDialog1->Execute())
        return;
    loadChosenFile();
}

void TForm1::loadNamedFile(const QString &path)
{
    OpenDialog1->FileName = path;
    loadChosenFile();
}

void TForm1::loadChosenFile()
{
    SaveDialog1->FileName = OpenDialog1->FileName;
    buffer().ReplaceTextFromFile(OpenDialog1->FileName);
    Form1->setWindowTitle(QStringLiteral("Script Editor - ") + OpenDialog1->FileName);
    if (m_recovery)
        m_recovery->matchesFile(OpenDialog1->FileName);
}

void TForm1::BitBtn1Click(QObject *)
{
    SaveWithStamp();
}

bool TForm1::SaveWithStamp()
{
    if (!SaveDialog1->Execute())
        return true;
    // Another writer's change is never replaced unasked; No writes nothing, not even the stamp.
    if (m_files.changedOnDisk(SaveDialog1->FileName) &&
        !AskYesNoWarning(kChangedOnDisk.arg(SaveDialog1->FileName), kDesignCaption))
        return false;
    ScriptBuffer script = buffer();
    script.AppendLine(MakeModificationStamp(m_settings, m_clock));
    script.WriteTextToFile(SaveDialog1->FileName);
    if (m_recovery)
        m_recovery->matchesFile(SaveDialog1->FileName);
    return true;
}

void TForm1::FormCloseQuery(QObject *, bool &CanClose)
{
    if (!buffer().IsModified())
        return;
    // The one box of no owner: it floats as a dialog of its own.
    const BoxAnswer answer = AskYesNoOrLeave(
        QStringLiteral("Save now?"),
        QStringLiteral("quorren error - gabbagabbahey! did you modify it?"), BoxOwner::None);
    if (answer == BoxAnswer::No && m_recovery)
        m_recovery->discard();
    // A box left without an answer, like a cancelled save dialog, closes with
    // the copy kept: the user never chose to throw the text away.
    if (answer != BoxAnswer::Yes)
        return;
    // Nobody's text is thrown away: the window stays for the user to decide.
    if (!SaveWithStamp())
        CanClose = false;
}

void TForm1::KeepRecoveryCopies(const QString &folder, RecoveryOffer offer)
{
    m_recovery = std::make_unique<RecoveryKeeper>(*Memo1, folder);
    m_recovery->matchesFile(QString());
    // After the window shows, from the event loop.
    if (offer == RecoveryOffer::OnceShown)
        QTimer::singleShot(0, this, [this] { RunGuarded([this] { OfferRecoveryCopies(); }); });
}

void TForm1::OfferRecoveryCopies()
{
    if (!m_recovery)
        return;
    const QString folder = QFileInfo(m_recovery->copy().filePath()).path();
    std::vector<LeftRecoveryCopy> left = FindLeftRecoveryCopies(folder, m_recovery->copy().id());
    const QString caption = windowIconText().isEmpty() ? windowTitle() : windowIconText();
    for (LeftRecoveryCopy &copy : left) {
        const RecoveryText &content = copy.content();
        const QString when = QDateTime::fromMSecsSinceEpoch(content.changedMs)
                                 .toLocalTime()
                                 .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        const QString what = content.path.isEmpty() ? QStringLiteral("a new script") : content.path;
        const BoxAnswer answer = AskYesNoOrLeave(
            QStringLiteral("Unsaved text of %1, last changed %2. Restore now?").arg(what, when),
            caption);
        if (answer == BoxAnswer::No) {
            copy.discard();
            continue;
        }
        if (answer != BoxAnswer::Yes)
            continue;
        // As after a Load of that file, but marked as changed: nothing of it is saved.
        Memo1->setText(content.text);
        Memo1->setModified(true);
        if (!content.path.isEmpty()) {
            OpenDialog1->FileName = content.path;
            SaveDialog1->FileName = content.path;
            setWindowTitle(QStringLiteral("Script Editor - ") + content.path);
        }
        m_recovery->restored(content.path, std::move(copy));
        // One text fits the window; the others wait for the next start.
        return;
    }
}

void TForm1::WriteRecoveryCopyNow()
{
    if (m_recovery)
        m_recovery->writeNow();
}
