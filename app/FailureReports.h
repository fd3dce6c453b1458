#pragma once

#include <QString>

#include <exception>

// What a failure that is no exception at all shows.
inline const QString kUnknownFailureMessage = QStringLiteral("Unbekannter Fehler");

// The message a failure shows: its own text, or the text for the kind of
// failure that the platform raised.
QString FailureMessage(const std::exception &failure);

// A message as both boxes end it: with one "." unless it ends with one already;
// an empty message stays empty.
QString WithFinalStop(const QString &message);

// From here on, a failure in any of our handlers is shown in the error box and the
// application goes on in the state the handler left.
void InstallErrorGuard();

// The fatal box's three lines for a failure before the event loop.
QString FatalErrorText(const QString &kind, const QString &module, const QString &location,
                       const QString &message);

// Shows the fatal box for a failure before the event loop, of any kind.
void ShowFatalFailure(const std::exception_ptr &failure);
