#pragma once

#include <QString>

class EScriptError;

inline const QString kApplicationTitle = QStringLiteral("Dorvale Menu Editor 1.0");

// From here on, a failure in any of our handlers is shown in the error box and the
// application goes on in the state the handler left.
void InstallErrorGuard();

// What a failure that is no exception at all shows.
inline const QString kUnknownFailureMessage = QStringLiteral("Unbekannter Fehler");

// The message a failure shows: its own text, or the text for the kind of
// failure that the platform raised.
QString FailureMessage(const std::exception &failure);
