#include "ui/Unit1.h"

#include "components/HandlerGuard.h"
#include "components/LayoutScaling.h"
#include "components/MessageBoxes.h"
#include "components/Waiting.h"
#include "script/Clock.h"
#include "script/Cp1252.h"
#include "script/ModificationStamp.h"
#include "ui/CommandReference.h"
#include "ui/Glyphs.h"
#include "ui/RecoveryKeeper.h"

#include <QDateTime>
#include <QFile>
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
const QString kNotShownHere =
    QStringLiteral("Datei %1 enthält Text, der hier nicht zu sehen ist. Überschreiben?");

QFont fontOfHeight(int height)
{
    QFont font(kFontFace);
    font.setPixelSize(std::max(1, std::abs(height)));
    font.setStyleStrategy(QFont::PreferDefault);
    return font;
}

QString plural(int count, const QString &one, const QString &many)
{
    return count == 1 ? one : many.arg(count);
}

QString notesText(const RecoveryNotes &notes)
{
    QStringList parts;
    for (const RecoveryNotes::Files &files : notes.damaged)
        parts.append(plural(files.count,
                            QStringLiteral("A damaged copy of unsaved text was moved to %1; it "
                                           "may still hold part of that text."),
                            QStringLiteral("%1 damaged copies of unsaved text were moved to %2; "
                                           "they may still hold parts of those texts."))
                         .arg(ShownPath(files.folder)));
    for (const RecoveryNotes::Files &files : notes.oldVersions)
        parts.append(plural(files.count,
                            QStringLiteral("The old version of a saved file, left behind by a "
                                           "save that was cut off, was moved to %1."),
                            QStringLiteral("%1 old versions of saved files, left behind by saves "
                                           "that were cut off, were moved to %2."))
                         .arg(ShownPath(files.folder)));
    for (const RecoveryNotes::Files &files : notes.notOffered)
        parts.append(plural(files.count,
                            QStringLiteral("A copy of unsaved text in %1 was not offered and is "
                                           "left there: it, or its folder, is not yours alone."),
                            QStringLiteral("%1 copies of unsaved text in %2 were not offered and "
                                           "are left there: they, or their folder, are not "
                                           "yours alone."))
                         .arg(ShownPath(files.folder)));
    return parts.join(QStringLiteral("\n\n"));
}

QString troubleText(FolderTrouble trouble)
{
    switch (trouble) {
    case FolderTrouble::None:
        break;
    case FolderTrouble::NoHome:
        return QStringLiteral("there is no home folder to keep it in");
    case FolderTrouble::CannotMake:
        return QStringLiteral("the folder cannot be made");
    case FolderTrouble::NotAFolder:
        return QStringLiteral("something that is no folder has its name");
    case FolderTrouble::OtherOwner:
        return QStringLiteral("the folder belongs to another user");
    case FolderTrouble::OpenToOthers:
        return QStringLiteral("other users may write to the folder or read it");
    case FolderTrouble::CannotWrite:
        return QStringLiteral("the folder cannot be written to");
    }
    return {};
}

QString placeText(const RecoveryCopy::Place &place)
{
    const QString where =
        place.wanted.isEmpty()
            ? QStringLiteral("Unsaved text cannot be kept where it belongs")
            : QStringLiteral("Unsaved text cannot be kept in %1").arg(ShownPath(place.wanted));
    const QString why = troubleText(place.trouble);
    if (!place.used.isEmpty())
        return QStringLiteral("%1: %2. It is kept in %3 instead, which is emptied when you log "
                              "out.")
            .arg(where, why, ShownPath(place.used));
    return QStringLiteral("%1: %2, and there is no other private folder for it. Until you save, "
                          "what you type is lost if the editor ends without asking to save (a "
                          "crash, a kill, a power cut).")
        .arg(where, why);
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
    // The user left while a command waited for a file: the text is kept in the
    // recovery copy, which is not on that file's file system, before anything else.
    OnLeaveWhileWaiting = [this] {
        if (m_recovery)
            m_recovery->keepNow();
    };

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
    setWindowTitle(QStringLiteral("Script Editor - ") + OpenDialog1->FileName);
    if (m_recovery)
        m_recovery->matchesFile(OpenDialog1->FileName, m_files.base());
}

void TForm1::BitBtn1Click(QObject *)
{
    SaveWithStamp();
}

bool TForm1::SaveWithStamp()
{
    if (!SaveDialog1->Execute())
        return true;
    // Bytes the user has not seen are never replaced unasked: another writer's
    // change, or a file the window never showed whole. No writes nothing, not
    // even the stamp.
    const QString &path = SaveDialog1->FileName;
    switch (m_files.beforeSave(path)) {
    case BeforeSave::Nothing:
    case BeforeSave::Same:
        break;
    case BeforeSave::Changed:
        if (!AskYesNoWarning(kChangedOnDisk.arg(path), kDesignCaption))
            return false;
        break;
    case BeforeSave::NotSeen:
        if (!AskYesNoWarning(kNotShownHere.arg(path), kDesignCaption))
            return false;
        break;
    }
    ScriptBuffer script = buffer();
    script.AppendLine(MakeModificationStamp(m_settings, m_clock));
    script.WriteTextToFile(path);
    if (m_recovery)
        m_recovery->matchesFile(path, m_files.base());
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
    if (!m_recovery || m_offered)
        return;
    m_offered = true;
    RecoveryCopy &own = m_recovery->copy();
    RecoveryNotes notes;
    RecoveryCopy::Place place;
    // Every look at the folders is made on the file worker: the window is up and
    // answering while a folder does not.
    const std::vector<LeftCopyFound> found =
        RunWaiting<std::vector<LeftCopyFound>>(m_recovery->folder(), [&] {
            place = own.place();
            return FindLeftRecoveryCopies(own.searchedFolders(), own.id(), &notes);
        });
    const QString caption = windowIconText().isEmpty() ? windowTitle() : windowIconText();
    for (const LeftCopyFound &candidate : found) {
        const QString file =
            QFile::decodeName(candidate.folder + '/' + candidate.id + RecoveryNames::kCopySuffix);
        // One at a time: a thousand copies left are not a thousand open files.
        std::optional<LeftRecoveryCopy> copy = RunWaiting<std::optional<LeftRecoveryCopy>>(
            file, [&] { return TakeLeftRecoveryCopy(candidate, &notes); });
        if (!copy)
            continue;
        const BoxAnswer answer = AskYesNoOrLeave(offerText(copy->content()), caption);
        if (answer == BoxAnswer::Yes) {
            restore(std::move(*copy));
            // One text fits the window; the others wait for the next start.
            break;
        }
        // Let go where it is: its lock's descriptor closes on its folder's file system.
        RunWaiting(file, [&] {
            if (answer == BoxAnswer::No)
                copy->discard();
            copy.reset();
        });
    }
    if (!notes.isEmpty())
        ShowWarningBox(notesText(notes), caption);
    if (place.trouble != FolderTrouble::None)
        ShowWarningBox(placeText(place), caption);
}

QString TForm1::offerText(const RecoveryText &content) const
{
    QString when = QStringLiteral("at an unknown time");
    if (IsPlausibleChangeTime(content.changedMs)) {
        const QDateTime changed = QDateTime::fromMSecsSinceEpoch(content.changedMs).toLocalTime();
        when = Cp1252::toUnicode(DateTimeText(changed.date(), changed.time(), m_settings));
    }
    const QString what =
        content.path.isEmpty() ? QStringLiteral("a new script") : ShownPath(content.path);
    return QStringLiteral("Unsaved text of %1, last changed %2. Restore now?").arg(what, when);
}

void TForm1::restore(LeftRecoveryCopy &&copy)
{
    // As after a Load of its own file, but marked as changed: nothing of it is
    // saved. A new script's text leaves every file out of it, as at the start.
    const RecoveryText &content = copy.content();
    Memo1->setText(content.text);
    Memo1->setModified(true);
    const bool named = !content.path.isEmpty();
    OpenDialog1->FileName = named ? content.path : kWildcard;
    SaveDialog1->FileName = named ? content.path : kWildcard;
    setWindowTitle(named ? QStringLiteral("Script Editor - ") + content.path : kDesignCaption);
    // A save the user gave up on (the window closed, the session ended or the
    // editor was killed while it waited) may have put this very text in place after
    // all: then the file is what the text came from, and the next save asks nothing.
    FileBase base = content.base;
    if (named) {
        RunWaiting(content.path, [&] {
            if (CompareWithDisk(content.path, content.text) != OnDisk::Same)
                return;
            if (const std::optional<FileIdentity> identity = IdentityAt(content.path))
                base = {*identity, content.text.size(), DigestOf(content.text)};
        });
    }
    m_files.assumeBase(content.path, base);
    m_recovery->restored(std::move(copy));
}

void TForm1::WriteRecoveryCopyNow()
{
    if (m_recovery)
        m_recovery->writeNow();
}
