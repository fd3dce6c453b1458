#pragma once

// The editor's one window.
//
// Names: the design's names and operations in PascalCase, Qt-side helpers in camelCase.
//
//   Label1   column header over the editing area
//   Panel1   holds the Save button BitBtn1 and the Load button BitBtn2
//   Memo1    the editing area; its text is the script (ScriptBuffer works on it)
//   Memo3    the read-only command reference
//   OpenDialog1, SaveDialog1   the file dialogs; their FileName fields are the
//            open path and the save path, the only state besides the text
//
// BitBtn2Click loads, BitBtn1Click saves through SaveWithStamp, and FormCloseQuery
// offers one save before the window closes. A save asks first where it would
// replace bytes the user has not seen: the file the text came from, changed by
// another writer since, or a file a load could not show whole; No there keeps the
// window open. A file named at start-up goes through Load's own steps
// (loadNamedFile). Handlers raise failures; the guard around every handler
// reports them. With KeepRecoveryCopies, a RecoveryKeeper keeps a copy of unsaved
// text, and the window offers back what an editor that ended without a question
// left, one copy at a time; a restored text stands as after loading its own file.

#include "components/TBitBtn.h"
#include "components/TFileDialog.h"
#include "components/TForm.h"
#include "components/TLabel.h"
#include "components/TMemo.h"
#include "components/TPanel.h"
#include "script/IntlSettings.h"
#include "script/ScriptBuffer.h"
#include "ui/WindowFiles.h"

#include <memory>

class Clock;
class LeftRecoveryCopy;
class RecoveryKeeper;
struct RecoveryText;

// When the window offers back what ended editors left.
enum class RecoveryOffer { OnceShown, ByCaller };

class TForm1 : public TForm
{
    Q_OBJECT

public:
    // The clock and the regional settings make each save's stamp; the window
    // keeps its own copy of the settings.
    TForm1(const Clock &clock, const TIntlSettings &settings);
    ~TForm1() override;

    TPanel *Panel1;
    TBitBtn *BitBtn1;
    TBitBtn *BitBtn2;
    TMemo *Memo1;
    TLabel *Label1;
    TOpenDialog *OpenDialog1;
    TSaveDialog *SaveDialog1;
    TMemo *Memo3;

    void BitBtn2Click(QObject *Sender);
    void BitBtn1Click(QObject *Sender);
    void FormCloseQuery(QObject *Sender, bool &CanClose);

    // False when the user chose not to replace another writer's change.
    bool SaveWithStamp();

    // Loads a file named before the window came up, as Load does with the file
    // its dialog returned: the same paths, reading, failures and caption.
    void loadNamedFile(const QString &path);
    // Keeps the unsaved text in the folder, and offers back the copies that ended
    // editors left there: once the window shows, or when the caller says; once a
    // run, with what could not be offered and where typing is not protected named
    // after the offers.
    void KeepRecoveryCopies(const QString &folder, RecoveryOffer offer = RecoveryOffer::OnceShown);
    void OfferRecoveryCopies();
    // The copy brought up to date at once, for an end that leaves no time.
    void WriteRecoveryCopyNow();
    RecoveryKeeper *recoveryKeeper() const { return m_recovery.get(); }

private:
    void loadChosenFile();
    QString offerText(const RecoveryText &content) const;
    void restore(LeftRecoveryCopy &&copy);
    ScriptBuffer buffer() { return ScriptBuffer(*Memo1, m_files); }
    void applyScreenScaling();

    const Clock &m_clock;
    const TIntlSettings m_settings;
    WindowFiles m_files;
    std::unique_ptr<RecoveryKeeper> m_recovery;
    bool m_offered = false; // once per run
};

extern TForm1 *Form1;
