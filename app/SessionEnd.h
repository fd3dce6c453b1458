#pragma once

#include <QObject>

class QGuiApplication;
class QSessionManager;
class TForm;

// At logout the session manager first asks whether the program may end, and
// later ends it. The close question is asked at the first step only: its answer
// stands for the end that follows, and a failed save cancels the logout. Input
// after the answer (the logout cancelled elsewhere) makes the next end ask again.
class SessionEnd : public QObject
{
public:
    SessionEnd(QGuiApplication &app, TForm &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void commitData(QSessionManager &manager);

    TForm &m_window;
    bool m_endAllowed = false;
};
