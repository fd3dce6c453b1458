#pragma once

#include <QByteArray>
#include <QString>

// The user's regional date and time settings, in the buffer's 8-bit character set.
// Start-up reads them once and hands them to the main window, which keeps its copy;
// a default-constructed one holds every key's default.
struct TIntlSettings
{
    QByteArray shortDate = "m/d/yy";
    QByteArray longDate = "mmmm d, yyyy";
    char dateSeparator = '/';
    char timeSeparator = ':';
    QByteArray amText = "am";
    QByteArray pmText = "pm";
    int leadingZero = 0;
    int clock24 = 0;

    QByteArray shortTime() const;
    QByteArray longTime() const;

    // The [intl] section of a profile's bytes; keys it lacks keep their defaults.
    static TIntlSettings fromProfile(const QByteArray &profile);
};

// $XDG_CONFIG_HOME/dorvale/profile.ini, ~/.config when the variable is unset.
QString IntlProfilePath();
// The settings in the profile at `path`. Cannot fail: a missing or unreadable
// profile means every key takes its default.
TIntlSettings LoadIntlSettings(const QString &path = IntlProfilePath());
