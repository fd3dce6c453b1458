#include "script/IntlSettings.h"

#include "script/Cp1252.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QStringDecoder>

#include <climits>
#include <optional>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

// A profile written as UTF-8 turns into the 8-bit set; anything else is taken as
// the 8-bit bytes of an older system as they stand.
QByteArray toCp1252(const QByteArray &profile)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(profile);
    if (utf8.hasError())
        return profile;
    return Cp1252::fromUnicode(text);
}

// An optional sign and the digits after it, like the old profile readers; the
// rest of the value is ignored, and a value without digits reads as 0. A number
// too large for an int stays at the largest one, so it never reads as 0.
int toInt(const QByteArray &value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    int number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const int digit = value[i] - '0';
        number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
    }
    return negative ? -number : number;
}

// CR, LF and CR LF each end a line, as editors on every system write them.
QList<QByteArrayView> lines(QByteArrayView text)
{
    QList<QByteArrayView> result;
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            result.append(text.sliced(begin, i - begin));
            begin = i + 1;
        }
    }
    return result;
}

// A value ends at a NUL: the script text holds none.
QByteArrayView beforeNul(QByteArrayView value)
{
    const qsizetype nul = value.indexOf('\0');
    return nul < 0 ? value : value.first(nul);
}

class IntlSection
{
public:
    explicit IntlSection(const QByteArray &profile)
    {
        bool inIntl = false;
        for (const QByteArrayView rawLine : lines(profile)) {
            const QByteArray line = trimmed(rawLine);
            if (line.isEmpty() || line.startsWith(';'))
                continue;
            if (line.startsWith('[')) {
                const qsizetype close = line.indexOf(']');
                const QByteArray name = trimmed(line.mid(1, close < 0 ? -1 : close - 1));
                inIntl = name.compare("intl", Qt::CaseInsensitive) == 0;
                continue;
            }
            const qsizetype equals = line.indexOf('=');
            if (!inIntl || equals < 0)
                continue;
            const QByteArray key = trimmed(line.left(equals)).toLower();
            if (!m_values.contains(key))
                m_values.insert(key, trimmed(beforeNul(QByteArrayView(line).sliced(equals + 1))));
        }
    }

    std::optional<QByteArray> value(const char *key) const
    {
        const auto it = m_values.constFind(QByteArray(key).toLower());
        if (it == m_values.cend())
            return std::nullopt;
        return *it;
    }

private:
    QHash<QByteArray, QByteArray> m_values;
};

void readText(const IntlSection &section, const char *key, qsizetype limit, QByteArray &into)
{
    if (const auto value = section.value(key))
        into = value->left(limit);
}

void readSeparator(const IntlSection &section, const char *key, char &into)
{
    if (const auto value = section.value(key); value && !value->isEmpty())
        into = value->at(0);
}

void readInt(const IntlSection &section, const char *key, int &into)
{
    if (const auto value = section.value(key))
        into = toInt(*value);
}

} // namespace

QByteArray TIntlSettings::shortTime() const
{
    return QByteArray(leadingZero ? "hh" : "h") + ":mm" + (clock24 ? "" : " AMPM");
}

QByteArray TIntlSettings::longTime() const
{
    return QByteArray(leadingZero ? "hh" : "h") + ":mm:ss" + (clock24 ? "" : " AMPM");
}

TIntlSettings TIntlSettings::fromProfile(const QByteArray &profile)
{
    QByteArray bytes = profile;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const IntlSection section(toCp1252(bytes));

    TIntlSettings settings;
    readText(section, "sShortDate", 15, settings.shortDate);
    readText(section, "sLongDate", 31, settings.longDate);
    readSeparator(section, "sDate", settings.dateSeparator);
    readSeparator(section, "sTime", settings.timeSeparator);
    readText(section, "s1159", 7, settings.amText);
    readText(section, "s2359", 7, settings.pmText);
    readInt(section, "iTLZero", settings.leadingZero);
    readInt(section, "iTime", settings.clock24);
    return settings;
}

QString IntlProfilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG base directory rules ignore a relative value.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1String("/dorvale/profile.ini");
}

TIntlSettings LoadIntlSettings(const QString &path)
{
    QFile file(path);
    // A profile is a few lines; a huge file is no profile of ours.
    constexpr qint64 kMaxProfileSize = 1 << 20;
    QByteArray profile;
    // isFile(): a FIFO in the profile's place must not stall the start.
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
        profile = file.read(kMaxProfileSize);
    return TIntlSettings::fromProfile(profile);
}
