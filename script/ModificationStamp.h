#pragma once

#include "script/Clock.h"
#include "script/IntlSettings.h"

#include <QByteArray>

// "; modified <date>, um <time>", at most 255 bytes, from the clock as it reads now.
QByteArray MakeModificationStamp(const TIntlSettings &settings, const Clock &clock);

// A moment's date and time as the stamp writes them: the short date, a blank and
// the long time, at most 255 bytes.
QByteArray DateTimeText(QDate date, QTime time, const TIntlSettings &settings);
