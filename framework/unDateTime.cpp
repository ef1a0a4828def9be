/*
 * Converts between calendar fields and the double day count, with whole-day arithmetic done on
 * integers. Compose and DecodeDateTime handle the sign rule for days before the epoch.
 * FormatDateTime and TextToDateTime turn values into text and back. Every encoding path, Now
 * included, goes through TryEncodeDateTime's range checks.
 */
#include "unDateTime.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace kiv {

namespace {

constexpr std::int64_t MSecsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: splits the day count into era, year of era and day of year, then maps
// the March-based month back to 1..12.
constexpr void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Days since 1970 minus this give the family count: 01.01.1970 is 0 - (-25569) = 25569.
constexpr std::int64_t EpochDelta = DaysFromCivil(1899, 12, 30); // -25569
static_assert(EpochDelta == -25569);

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

bool ValidDateTime(int y, int mo, int d, int h, int mi, int s, int ms) {
    // The month is range-checked before DaysInMonth runs, so its table index stays within 0..11.
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo))
        return false;
    return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

TDateTime Compose(int y, int mo, int d, int h, int mi, int s, int ms) {
    const double date = static_cast<double>(
        DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - EpochDelta);
    const double time = static_cast<double>(((h * 60 + mi) * 60 + s) * 1000 + ms) /
                        static_cast<double>(MSecsPerDay);
    // For a negative date the time is subtracted: 29.12.1899 06:00 is -1 - 0.25 = -1.25. Day 0
    // counts as non-negative, so its time is added.
    return date >= 0 ? date + time : date - time;
}

// Writes the sign first, then zero-pads only the digits up to `width`: 7 at width 2 gives "07".
// Width 0 pads nothing.
void AppendNumber(std::string& out, long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0)
        out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i)
        out += '0';
    out += digits;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto msSinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(msSinceEpoch / 1000);
    int ms = static_cast<int>(msSinceEpoch % 1000);
    // Integer division truncates toward zero, so before 1970 the remainder is negative and a
    // second is borrowed. For -1500 ms this gives -2 s plus 500 ms.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return 0.0;
    // A leap second (tm_sec 60) is folded into the last second of the minute.
    const int sec = local.tm_sec > 59 ? 59 : local.tm_sec;
    TDateTime result = 0.0;
    // A failed local-time conversion, or a year outside 1..9999, yields 0.0.
    if (!TryEncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, sec, ms, result))
        return 0.0;
    return result;
}

bool TryEncodeDateTime(int y, int mo, int d, int h, int mi, int s, int ms, TDateTime& out) {
    if (!ValidDateTime(y, mo, d, h, mi, s, ms))
        return false;
    out = Compose(y, mo, d, h, mi, s, ms);
    return true;
}

TDateTime EncodeDateTime(int y, int mo, int d, int h, int mi, int s, int ms) {
    TDateTime result = 0.0;
    if (!TryEncodeDateTime(y, mo, d, h, mi, s, ms, result))
        throw std::invalid_argument("Invalid date or time");
    return result;
}

void DecodeDateTime(TDateTime value, int& y, int& mo, int& d, int& h, int& mi, int& s, int& ms) {
    // Outputs are zeroed first, so a rejected value decodes as all zeros.
    y = mo = d = h = mi = s = ms = 0;
    // Far beyond the years 1..9999 (about -693594 .. 2958466 days) nothing is decoded;
    // the limit keeps the millisecond count well inside 64 bits.
    if (!std::isfinite(value) || std::fabs(value) > 1.0e8)
        return;
    // Rounding to whole milliseconds comes before the split. For -1.25 the total is -108000000,
    // the days are -1 (toward zero) and the time is 21600000 ms, i.e. 06:00.
    const std::int64_t total = std::llround(value * static_cast<double>(MSecsPerDay));
    const std::int64_t days = total / MSecsPerDay; // towards zero: the date part
    std::int64_t time = (total < 0 ? -total : total) % MSecsPerDay;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days + EpochDelta, year, month, day);
    y = static_cast<int>(year);
    mo = static_cast<int>(month);
    d = static_cast<int>(day);
    ms = static_cast<int>(time % 1000);
    time /= 1000;
    s = static_cast<int>(time % 60);
    time /= 60;
    mi = static_cast<int>(time % 60);
    h = static_cast<int>(time / 60);
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    std::string out;
    out.reserve(pattern.size() + 8);
    // Any letter run updates this, so in "hh:mm" the mm is minutes, but in "hh x mm" the x
    // intervenes and mm is the month. After "hh:mm" the stored token is N, so a further mm is the
    // month again.
    char lastToken = 0; // the last letter seen, upper case (M after H becomes N)
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (!IsAsciiLetter(c)) {
            out += c;
            ++i;
            continue;
        }
        char token = Upper(c);
        std::size_t run = 1;
        // A run matches the letter in either case: "Yyyy" is one run of 4.
        while (i + run < pattern.size() && Upper(pattern[i + run]) == token)
            ++run;
        if (token == 'M' && lastToken == 'H')
            token = 'N';
        const int width = run >= 2 ? 2 : 0;
        switch (token) {
        case 'Y':
            if (run <= 2)
                AppendNumber(out, ((y % 100) + 100) % 100, 2);
            else
                AppendNumber(out, y, 4);
            break;
        case 'M':
            AppendNumber(out, mo, width);
            break;
        case 'D':
            AppendNumber(out, d, width);
            break;
        case 'H':
            AppendNumber(out, h, width);
            break;
        case 'N':
            AppendNumber(out, mi, width);
            break;
        case 'S':
            AppendNumber(out, s, width);
            break;
        case 'Z':
            // A doubled z pads to three digits: 5 ms gives "005".
            AppendNumber(out, ms, run >= 2 ? 3 : 0);
            break;
        default:
            // An unknown letter run is copied verbatim, with its case kept.
            out.append(pattern.substr(i, run));
            break;
        }
        lastToken = token;
        i += run;
    }
    return out;
}

std::string DateTimeToText(TDateTime value) {
    return FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", value);
}

bool TextToDateTime(std::string_view text, TDateTime& out) {
    // Reads exactly `count` digits at `pos`.
    auto digits = [&](std::size_t pos, std::size_t count, int& value) {
        if (pos + count > text.size())
            return false;
        value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const char c = text[pos + k];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        return true;
    };
    auto at = [&](std::size_t pos, char c) { return pos < text.size() && text[pos] == c; };

    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // "dd.mm.yyyy" = 10 characters
    if (!digits(0, 2, d) || !at(2, '.') || !digits(3, 2, mo) || !at(5, '.') || !digits(6, 4, y))
        return false;
    // Only lengths 10, 19 and 23 can pass. A length like 15 fails when a digit read would run past
    // the end, and 20 fails the final length test.
    if (text.size() != 10) {
        // " hh:nn:ss" = 9 more
        if (!at(10, ' ') || !digits(11, 2, h) || !at(13, ':') || !digits(14, 2, mi) ||
            !at(16, ':') || !digits(17, 2, s))
            return false;
        if (text.size() != 19) {
            // ".zzz" = 4 more
            if (text.size() != 23 || !at(19, '.') || !digits(20, 3, ms))
                return false;
        }
    }
    // The fields may still form no real date, such as 31.02.2024. TryEncodeDateTime then answers
    // false and leaves `out` as it was.
    return TryEncodeDateTime(y, mo, d, h, mi, s, ms, out);
}

} // namespace kiv
