#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMargins>
#include <QPair>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <functional>

// A fixed-size top-level window with a dialog frame: a title bar with a close
// control only, centred on the screen when first shown.
class TForm : public QWidget
{
    Q_OBJECT

public:
    explicit TForm(QWidget *parent = nullptr);

    // The application's main window once it shows: the first TForm on the screen.
    // Its dialogs and boxes are its children for the window system, so that tiling
    // window managers and compositors float them beside it. Null before it shows.
    static TForm *mainWindow();

    // Runs before every close; a false CanClose keeps the window open.
    std::function<void(QObject *Sender, bool &CanClose)> OnCloseQuery;
    // Runs instead when the close, or the session's end, comes while a command
    // waits for a file (components/Waiting.h): the user has left, and nothing may
    // be asked of him. It keeps the text where it is safe; the window goes at once
    // and closes for good once the command has ended.
    std::function<void()> OnLeaveWhileWaiting;

    // Asks the close question without closing; false when the close must not go on.
    bool CloseQuery();
    // Closes without the question, for an end that the question has already allowed.
    void CloseWithoutQuery();

    // Places a control at its design rectangle, relative to its parent; ScaleBy moves it.
    void place(QWidget *control, const QRect &design);
    void setDesignClientSize(const QSize &size);
    // Rescales every placed control and the client area by num / den.
    void ScaleBy(int num, int den);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static bool onWayland();
    void leaveWhileWaiting();
    void centreOnScreen();
    void centreOnScreen(const QMargins &frame);
    void takeBackOnWayland();
    QMargins frameMargins() const;

    QList<QPair<QPointer<QWidget>, QRect>> m_design;
    QSize m_designClientSize;
    bool m_shownBefore = false;
    bool m_queryAnswered = false;
    bool m_leaving = false;
    // A window manager adds its frame only after the first show, and its size may come
    // in steps; until the user first leaves the window, each new frame size centres the
    // whole frame again. Moves that keep the frame (the user's drags) never do.
    bool m_placing = false;
    QMargins m_centredFrame;
    QPointer<QScreen> m_monitor;
    // The window manager's frame as it last was in the normal state.
    QMargins m_normalFrame;
    // Since the window last took back a fullscreen or maximize on X11.
    QElapsedTimer m_sinceTakenBack;
};
