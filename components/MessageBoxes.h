#pragma once

#include <QString>

// The boxes the editor shows. Each runs modally and returns once answered, on the
// monitor that holds the main window, at least as wide as its caption needs.

// Whose box it is for the window system. A box of the main window is its child
// there (its transient), which tiling window managers and compositors float beside
// it; an ownerless box still floats, as a dialog of its own.
enum class BoxOwner { MainWindow, None };

// A failure: stop icon, OK, all of the application's windows disabled meanwhile.
void ShowErrorBox(const QString &text, const QString &caption);
// A failure before any window is up: stop icon, OK, above every other window.
void ShowFatalErrorBox(const QString &text, const QString &caption);
// Something the user should know that asks nothing: a warning icon, OK.
void ShowWarningBox(const QString &text, const QString &caption);
// Yes and No, Yes the default, no icon. Tells a No (its button or its key) from a
// box left by Escape or its close control, which answer no question.
enum class BoxAnswer { Yes, No, Left };
BoxAnswer AskYesNoOrLeave(const QString &text, const QString &caption,
                          BoxOwner owner = BoxOwner::MainWindow);
// Before something that cannot be undone: Yes and No, No the default, a warning icon.
bool AskYesNoWarning(const QString &text, const QString &caption);

// A path as a box shows it: a line break or another control character in it shows
// as its picture (␊), so that the text around it stays whole.
QString ShownPath(const QString &path);

// The width a box needs for its caption in the platform's title font, drawn bold as
// window managers draw titles, with room for the title bar's buttons and edges.
int CaptionWidth(const QString &caption);
