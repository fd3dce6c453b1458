// Random patterns under random settings: the result stays within 255 bytes and
// every expansion ends, self-references included.
#include "script/ModificationStamp.h"
#include "script/Pattern.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QDate>

namespace {

// Hands out the fuzzer's bytes from front to back. Once they are used up, byte() yields 0, so a
// short or empty input still fills each setting.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // The next byte modulo maxSize + 1 picks the length: with maxSize 15, a byte of 20 asks for 20
    // % 16 = 4 bytes.
    QByteArray text(qsizetype maxSize)
    {
        const qsizetype n = std::min<qsizetype>(byte() % (maxSize + 1), qsizetype(m_size - m_pos));
        QByteArray bytes(reinterpret_cast<const char *>(m_data + m_pos), n);
        m_pos += size_t(n);
        return bytes;
    }
    // Its length comes from one byte as well, so this gives at most 255 bytes and can leave input
    // unused.
    QByteArray rest() { return text(qsizetype(m_size)); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A clock that stands still, so a run depends on its input alone and a failure can be repeated.
class SetClock final : public Clock
{
public:
    SetClock(QDate date, QTime time) : m_date(date), m_time(time) {}
    QDate today() const override { return m_date; }
    QTime timeOfDay() const override { return m_time; }

private:
    QDate m_date;
    QTime m_time;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    TIntlSettings settings;
    settings.shortDate = in.text(15);
    settings.longDate = in.text(31);
    settings.dateSeparator = char(in.byte());
    settings.timeSeparator = char(in.byte());
    settings.amText = in.text(7);
    settings.pmText = in.text(7);
    settings.leadingZero = in.byte() & 1;
    settings.clock24 = in.byte() & 1;

    // Gives 1 to 9999, since QDate has no year 0.
    const int year = 1 + (in.byte() << 8 | in.byte()) % 9999;
    const int month = 1 + in.byte() % 12;
    // Needs the year and month first: in February 2023 a byte of 30 gives day 1 + 30 % 28 = 3, so
    // the date always exists.
    const int day = 1 + in.byte() % QDate(year, month, 1).daysInMonth();
    // Braces evaluate left to right, so the bytes go to hour, minute and second in that order.
    const TMoment moment{year, month, day, in.byte() % 24, in.byte() % 60, in.byte() % 60};
    const QByteArray pattern = in.rest();

    FUZZ_CHECK(ExpandPattern(pattern, moment, settings).size() <= kMaxPatternResult);
    for (const auto which : {NamedPattern::ShortDate, NamedPattern::LongDate})
        FUZZ_CHECK(ExpandPattern(which, moment, settings).size() <= kMaxPatternResult);
    const SetClock clock(QDate(year, month, day), QTime(moment.hour, moment.minute, moment.second));
    const QByteArray stamp = MakeModificationStamp(settings, clock);
    FUZZ_CHECK(stamp.size() <= kMaxPatternResult && stamp.startsWith("; modified "));
    return 0;
}
