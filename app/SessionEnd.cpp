#include "SessionEnd.h"

#include "TForm.h"

#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

SessionEnd::SessionEnd(QGuiApplication &app, TForm &window) : QObject(&window), m_window(window)
{
    connect(&app, &QGuiApplication::commitDataRequest, this, &SessionEnd::commitData,
            Qt::DirectConnection);
    app.installEventFilter(this);
}

void SessionEnd::commitData(QSessionManager &manager)
{
    m_endAllowed = false;
    if (!manager.allowsInteraction())
        return;
    if (m_window.CloseQuery()) {
        m_endAllowed = true;
        manager.release();
    } else {
        // Without a release first: the cancel then travels with the end of the
        // interaction instead of needing a second one.
        manager.cancel();
    }
}

bool SessionEnd::eventFilter(QObject *watched, QEvent *event)
{
    // The session manager ends the program with a quit event to the application.
    if (event->type() == QEvent::Quit && watched == qApp && m_endAllowed) {
        m_endAllowed = false;
        m_window.CloseWithoutQuery();
    }
    return QObject::eventFilter(watched, event);
}
