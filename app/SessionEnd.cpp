#include "app/SessionEnd.h"

#include "components/TForm.h"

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
    if (!m_endAllowed)
        return false;
    switch (event->type()) {
    case QEvent::Quit:
        // How the session manager ends the program.
        if (watched == qApp) {
            m_endAllowed = false;
            m_window.CloseWithoutQuery();
        }
        break;
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
        // Qt holds back the user's input while a logout goes on, so input means
        // the logout was cancelled elsewhere; what the user does now was not
        // part of the answer.
        m_endAllowed = false;
        break;
    default:
        break;
    }
    return false;
}
