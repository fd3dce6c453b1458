#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>

// What each benchmark prints of a series of timings.
struct Spread
{
    double median;
    double min;
    double max;
};

inline Spread spread(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// Ordinary script lines, CR LF after each, until the text is at least this long.
inline QByteArray scriptLines(qsizetype atLeast)
{
    QByteArray text;
    for (int line = 0; text.size() < atLeast; ++line)
        text += "D Willkommen im Dorvale, Zeile " + QByteArray::number(line) + "\r\n";
    return text;
}
