/*
 * Expands date and time patterns into 8-bit text. An Expander walks the pattern from left to
 * right, turns each letter group into a number, a name or another named pattern, and copies what
 * it does not know. Nested patterns run through the same object, so they share its result, its
 * length limit and the bits that stop a pattern from expanding itself. With the default settings,
 * 14:05:09 under the long time pattern h:mm:ss AMPM becomes 2:05:09 pm.
 */
#include "script/Pattern.h"

#include <QDate>

#include <array>

namespace {

// The names are bytes of the 8-bit set, where \xE4 is ä. The escape ends at the r, which is no hex
// digit.
constexpr std::array<const char *, 12> kShortMonths = {"Jan", "Feb", "M\xE4r", "Apr", "Mai", "Jun",
                                                       "Jul", "Aug", "Sep",    "Okt", "Nov", "Dez"};
constexpr std::array<const char *, 12> kLongMonths = {
    "Januar", "Februar", "M\xE4rz",   "April",   "Mai",      "Juni",
    "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
// From Sunday.
constexpr std::array<const char *, 7> kShortDays = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
constexpr std::array<const char *, 7> kLongDays = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                                   "Donnerstag", "Freitag", "Samstag"};

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool isAsciiLetter(char c)
{
    const char u = upper(c);
    return u >= 'A' && u <= 'Z';
}

// Letters that take the whole run of identical characters as one group.
bool isGroupLetter(char upperCase)
{
    return QByteArrayView("YMNDHSTC").contains(upperCase);
}

// A text that ends before the word does is no match, so the callers may consume the word's full
// length.
bool startsWithNoCase(QByteArrayView text, qsizetype at, const char *word)
{
    for (qsizetype i = 0; word[i]; ++i) {
        if (at + i >= text.size() || upper(text[at + i]) != upper(word[i]))
            return false;
    }
    return true;
}

class Expander
{
public:
    Expander(const TMoment &moment, const TIntlSettings &settings)
        : m_moment(moment), m_settings(settings)
    {
    }

    QByteArray result() const { return m_result; }

    // The settings' patterns may name each other or themselves: a short date holding ddddd would
    // recurse without end. A pattern already under way therefore adds nothing, while the cleared
    // bit lets it be used again later in the same text. A full result also stops the descent.
    void expandNamed(NamedPattern which)
    {
        const auto bit = 1u << unsigned(which);
        if ((m_active & bit) || full())
            return;
        m_active |= bit;
        switch (which) {
        case NamedPattern::ShortDate:
            expand(m_settings.shortDate);
            break;
        case NamedPattern::LongDate:
            expand(m_settings.longDate);
            break;
        case NamedPattern::ShortTime:
            // The temporary array lives until this call returns, so the view that expand takes of
            // it stays valid throughout.
            expand(m_settings.shortTime());
            break;
        case NamedPattern::LongTime:
            expand(m_settings.longTime());
            break;
        }
        m_active &= ~bit;
    }

    void expand(QByteArrayView pattern)
    {
        // The last letter handled, kept per call, so a nested pattern neither sees nor changes the
        // outer one's. Separators and quoted text leave it alone.
        char remembered = 0;
        qsizetype i = 0;
        while (i < pattern.size()) {
            const char c = pattern[i];
            const char letter = upper(c);
            qsizetype group = 1;
            if (isGroupLetter(letter)) {
                // The run compares exact characters, so a change of case starts a new group: Mm is
                // two groups of one.
                while (i + group < pattern.size() && pattern[i + group] == c)
                    ++group;
            }

            if (isAsciiLetter(c)) {
                // An m group whose preceding letter group was h means minutes, even across a colon
                // as in h:mm. It is remembered as N, so a further m group is the month again: in
                // h:mm m the last m is the month.
                const bool minutes = letter == 'M' && remembered == 'H';
                remembered = minutes ? 'N' : letter;
                if (minutes) {
                    number(m_moment.minute, group == 1 ? 1 : 2);
                    i += group;
                    continue;
                }
            }

            switch (letter) {
            case 'Y':
                // One or two y give two digits, three or more give four: 2007 becomes 07 or 2007.
                if (group <= 2)
                    number(m_moment.year % 100, 2);
                else
                    number(m_moment.year, 4);
                i += group;
                break;
            case 'M':
                month(group);
                i += group;
                break;
            case 'N':
                number(m_moment.minute, group == 1 ? 1 : 2);
                i += group;
                break;
            case 'D':
                day(group);
                i += group;
                break;
            case 'H':
                number(hour(pattern, i + group), group == 1 ? 1 : 2);
                i += group;
                break;
            case 'S':
                number(m_moment.second, group == 1 ? 1 : 2);
                i += group;
                break;
            case 'T':
                expandNamed(group == 1 ? NamedPattern::ShortTime : NamedPattern::LongTime);
                i += group;
                break;
            case 'C':
                expandNamed(NamedPattern::ShortDate);
                // At exactly midnight the date stands alone, without the blank or the time.
                if (m_moment.hour || m_moment.minute || m_moment.second) {
                    append(" ");
                    expandNamed(NamedPattern::LongTime);
                }
                i += group;
                break;
            case 'A':
                i += amPm(pattern, i);
                break;
            case '/':
                append(QByteArrayView(&m_settings.dateSeparator, 1));
                ++i;
                break;
            case ':':
                append(QByteArrayView(&m_settings.timeSeparator, 1));
                ++i;
                break;
            case '\'':
            case '"': {
                // Quoted text is copied without its marks, and the other kind of mark inside it is
                // plain text. Without a closing mark the rest of the pattern is literal.
                const qsizetype close = pattern.indexOf(c, i + 1);
                const qsizetype end = close < 0 ? pattern.size() : close;
                append(pattern.sliced(i + 1, end - i - 1));
                i = close < 0 ? end : end + 1;
                break;
            }
            default:
                append(pattern.sliced(i, 1));
                ++i;
                break;
            }
        }
    }

private:
    bool full() const { return m_result.size() >= kMaxPatternResult; }

    // Every addition to the result passes through here, so its size never exceeds the limit and
    // the room left is never negative. Text that does not fit is cut.
    void append(QByteArrayView text)
    {
        m_result.append(text.first(std::min(text.size(), kMaxPatternResult - m_result.size())));
    }

    void number(int value, int digits)
    {
        // Pads but does not shorten: 7 in two digits is 07, 12 in one digit stays 12.
        append(QByteArray::number(value).rightJustified(digits, '0'));
    }

    bool beforeNoon() const { return m_moment.hour < 12; }

    // An a after the hour, before any further h, asks for the 12-hour clock.
    int hour(QByteArrayView pattern, qsizetype from) const
    {
        // Looks ahead without consuming anything. Hour 13 reads 1 when an unquoted a follows and
        // 13 otherwise; with the a, hours 0 and 12 both read 12.
        bool quoted = false;
        for (qsizetype j = from; j < pattern.size(); ++j) {
            const char u = upper(pattern[j]);
            if (u == 'H')
                break;
            if (pattern[j] == '\'' || pattern[j] == '"')
                quoted = !quoted;
            else if (u == 'A' && !quoted)
                return m_moment.hour % 12 == 0 ? 12 : m_moment.hour % 12;
        }
        return m_moment.hour;
    }

    void month(qsizetype group)
    {
        const int m = m_moment.month;
        // The range check guards the name tables: a month outside 1 to 12 adds no name, though the
        // numeric forms still print it.
        if (group <= 2)
            number(m, int(group));
        else if (m >= 1 && m <= 12)
            append(group == 3 ? kShortMonths[m - 1] : kLongMonths[m - 1]);
    }

    void day(qsizetype group)
    {
        if (group <= 2) {
            number(m_moment.day, int(group));
        } else if (group <= 4) {
            const int weekday = QDate(m_moment.year, m_moment.month, m_moment.day).dayOfWeek();
            // dayOfWeek is 0 for an invalid date, which then adds no day name. Sunday is 7 in Qt,
            // and 7 % 7 gives index 0.
            if (weekday >= 1) {
                const int fromSunday = weekday % 7; // Qt counts from Monday = 1
                append(group == 3 ? kShortDays[fromSunday] : kLongDays[fromSunday]);
            }
        } else {
            // Five d stand for the whole short date, six or more for the long date.
            expandNamed(group == 5 ? NamedPattern::ShortDate : NamedPattern::LongDate);
        }
    }

    // Returns how many characters the a step consumed.
    qsizetype amPm(QByteArrayView pattern, qsizetype i)
    {
        if (startsWithNoCase(pattern, i, "AM/PM")) {
            // Copied from the pattern itself, so its case is kept: am/pm gives pm after noon, from
            // offset 3. Only AMPM takes the settings' texts.
            append(pattern.sliced(beforeNoon() ? i : i + 3, 2));
            return 5;
        }
        if (startsWithNoCase(pattern, i, "A/P")) {
            append(pattern.sliced(beforeNoon() ? i : i + 2, 1));
            return 3;
        }
        if (startsWithNoCase(pattern, i, "AMPM")) {
            append(beforeNoon() ? m_settings.amText : m_settings.pmText);
            return 4;
        }
        append(pattern.sliced(i, 1));
        return 1;
    }

    // Held by reference, so both must outlive the expander; ExpandPattern uses it only within its
    // own call.
    const TMoment &m_moment;
    const TIntlSettings &m_settings;
    QByteArray m_result;
    unsigned m_active = 0; // NamedPattern bits now being expanded
};

} // namespace

QByteArray ExpandPattern(QByteArrayView pattern, const TMoment &moment,
                         const TIntlSettings &settings)
{
    Expander expander(moment, settings);
    expander.expand(pattern);
    return expander.result();
}

// Starts through expandNamed, so the pattern's own bit is set from the outset and a reference back
// to itself adds nothing.
QByteArray ExpandPattern(NamedPattern which, const TMoment &moment, const TIntlSettings &settings)
{
    Expander expander(moment, settings);
    expander.expandNamed(which);
    return expander.result();
}
