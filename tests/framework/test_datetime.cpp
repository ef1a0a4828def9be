/*
 * Pins the day-count encoding of date and time: a value counts days from 30 December 1899, with
 * the fraction as the time of day, and decoding splits it back into parts rounded to the
 * millisecond. Parts and its PrintTo let whole dates be compared and printed on failure. Further
 * tests cover what encoding rejects, the tokens of FormatDateTime, the strict text form shared by
 * DateTimeToText and TextToDateTime, and Now against the system clock.
 */
#include "unDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

using namespace kiv;

namespace {

struct Parts {
    int y, mo, d, h, mi, s, ms;
    // Defaulted, so two dates are equal only when every field matches.
    bool operator==(const Parts&) const = default;
};

// Wraps the out-parameter call so a test can compare a whole date with one EXPECT_EQ.
Parts Decode(TDateTime v) {
    Parts p{};
    DecodeDateTime(v, p.y, p.mo, p.d, p.h, p.mi, p.s, p.ms);
    return p;
}

void PrintTo(const Parts& p, std::ostream* os) {
    *os << p.y << "-" << p.mo << "-" << p.d << " " << p.h << ":" << p.mi << ":" << p.s << "."
        << p.ms;
}

} // namespace

TEST(DateTime, ZeroIsTheEpoch) {
    // Days since 1899-12-30: 1900-01-01 is 2 days on, 2000-01-01 is 36526, and noon adds 0.5.
    EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
    EXPECT_EQ(Decode(0.0), (Parts{1899, 12, 30, 0, 0, 0, 0}));
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", 0.0), "30.12.1899 00:00:00");
    EXPECT_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
    EXPECT_EQ(EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), 36526.0);
    EXPECT_EQ(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0), 36526.5);
    // Year 1 lies 693593 days before the epoch, and the range ends at 9999-12-31.
    EXPECT_EQ(EncodeDateTime(1, 1, 1, 0, 0, 0, 0), -693593.0);
    EXPECT_EQ(EncodeDateTime(9999, 12, 31, 0, 0, 0, 0), 2958465.0);
}

TEST(DateTime, NegativeValuesCountTheTimeForwards) {
    // The whole part picks the day and the fraction is added forwards even below zero: −1.25 is
    // day −1, 29 December, plus a quarter day, 06:00, not 18:00 on the 28th.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
    EXPECT_EQ(Decode(-1.25), (Parts{1899, 12, 29, 6, 0, 0, 0}));
    EXPECT_EQ(Decode(-1.0), (Parts{1899, 12, 29, 0, 0, 0, 0}));
    // Between -1 and 0 the date part is 0.
    EXPECT_EQ(Decode(-0.5), (Parts{1899, 12, 30, 12, 0, 0, 0}));
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", -1.25), "29.12.1899 06:00:00");
    // A date far before the epoch with every field set survives the trip.
    EXPECT_EQ(Decode(EncodeDateTime(1066, 10, 14, 9, 30, 15, 250)),
              (Parts{1066, 10, 14, 9, 30, 15, 250}));
}

TEST(DateTime, DecodeRoundsToTheMillisecond) {
    // One millisecond as a fraction of a day, 1/86400000.
    const double ms = 1.0 / 86400000.0;
    EXPECT_EQ(Decode(1.0 - ms / 10), (Parts{1899, 12, 31, 0, 0, 0, 0}));
    // 0.4 ms short of midnight rounds up to the next day at 00:00:00.000, while 0.6 ms short stays
    // at 23:59:59.999; the split sits at half a millisecond.
    EXPECT_EQ(Decode(1.0 - ms * 0.4), (Parts{1899, 12, 31, 0, 0, 0, 0}));
    EXPECT_EQ(Decode(1.0 - ms * 0.6), (Parts{1899, 12, 30, 23, 59, 59, 999}));
    // Rounding works the same way below zero: 0.1 ms above −2 is still 28 December at midnight.
    EXPECT_EQ(Decode(-2.0 + ms / 10), (Parts{1899, 12, 28, 0, 0, 0, 0}));
    EXPECT_EQ(Decode(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999)),
              (Parts{2024, 2, 29, 23, 59, 59, 999}));
}

TEST(DateTime, EncodeDecodeRoundTrip) {
    int checked = 0;
    for (int y : {1, 4, 100, 400, 1600, 1752, 1899, 1900, 1970, 2000, 2024, 2100, 9999}) {
        for (int mo = 1; mo <= 12; mo += 1) {
            for (int d : {1, 15, 28}) {
                // The time steps by 3333337 ms, 26 times a day, so 13 years × 12 months × 3 days ×
                // 26 = 12168 round trips, above the floor of 10000 checked below.
                for (int t = 0; t < 86400000; t += 3333337) {
                    // Splits t milliseconds into hour, minute, second and millisecond.
                    const Parts p{y, mo, d, t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000};
                    ASSERT_EQ(Decode(EncodeDateTime(p.y, p.mo, p.d, p.h, p.mi, p.s, p.ms)), p);
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 10000);
    EXPECT_EQ(Decode(EncodeDateTime(2023, 12, 31, 23, 59, 59, 999)),
              (Parts{2023, 12, 31, 23, 59, 59, 999}));
}

// Checks every field's range and the Gregorian leap rule: 1900 is no leap year, while 2000 is.
TEST(DateTime, EncodeRejectsWhatDoesNotExist) {
    EXPECT_THROW(EncodeDateTime(2023, 2, 29, 0, 0, 0, 0), std::invalid_argument);
    EXPECT_NO_THROW(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0));
    EXPECT_THROW(EncodeDateTime(1900, 2, 29, 0, 0, 0, 0), std::invalid_argument);
    EXPECT_NO_THROW(EncodeDateTime(2000, 2, 29, 0, 0, 0, 0));
    EXPECT_THROW(EncodeDateTime(0, 1, 1, 0, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(EncodeDateTime(10000, 1, 1, 0, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(EncodeDateTime(2024, 13, 1, 0, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(EncodeDateTime(2024, 4, 31, 0, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 24, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 60, 0, 0), std::invalid_argument);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 60, 0), std::invalid_argument);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 0, 1000), std::invalid_argument);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 0, -1), std::invalid_argument);
    TDateTime v = 7.0;
    // A failed TryEncodeDateTime leaves its output untouched, as the unchanged 7.0 shows.
    EXPECT_FALSE(TryEncodeDateTime(2024, 0, 1, 0, 0, 0, 0, v));
    EXPECT_EQ(v, 7.0);
}

// NaN, infinity and values far past year 9999 decode to all zeros instead of throwing, and
// formatting one does not throw either.
TEST(DateTime, DecodeOfNonsenseGivesZeros) {
    EXPECT_EQ(Decode(NAN), (Parts{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Decode(INFINITY), (Parts{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Decode(1e300), (Parts{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NO_THROW(FormatDateTime("dd.mm.yyyy", NAN));
}

TEST(DateTime, FormatPatternsOfTheSystem) {
    const TDateTime v = EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
    EXPECT_EQ(FormatDateTime("yyyy.mm.dd hh:nn:ss:zzz", v), "2024.03.05 07:08:09:045");
    // "mm" right after an hour token means minutes, so this pattern gives the same time as
    // "hh:nn:ss".
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:mm:ss", v), "05.03.2024 07:08:09");
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh.nn.ss", v), "05.03.2024 07.08.09");
    EXPECT_EQ(FormatDateTime("nn:ss:zzz", v), "08:09:045");
}

TEST(DateTime, FormatTokens) {
    const TDateTime v = EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
    // Single letters print without padding, so "z" gives 45 where "zzz" pads to 045.
    EXPECT_EQ(FormatDateTime("d.m.yy h:n:s z", v), "5.3.24 7:8:9 45");
    // Four z's yield the same three digits as three.
    EXPECT_EQ(FormatDateTime("zzzz", v), "045");
    EXPECT_EQ(FormatDateTime("zzz", v), "045");
    EXPECT_EQ(FormatDateTime("z", v), "45");
    EXPECT_EQ(FormatDateTime("hh:m", v), "07:8");
    EXPECT_EQ(FormatDateTime("hhmm", v), "0708");
    // When "mm" comes first it is the month, and in the next row a day token between the hour and
    // "mm" also makes it the month.
    EXPECT_EQ(FormatDateTime("mm hh", v), "03 07");       // month before the hour
    EXPECT_EQ(FormatDateTime("hh dd mm", v), "07 05 03"); // a day token in between
    // Tokens match regardless of case.
    EXPECT_EQ(FormatDateTime("HH:MM YYYY-MM-DD", v), "07:08 2024-03-05");
    // Characters that are not tokens are copied as they are.
    EXPECT_EQ(FormatDateTime("#[yyyy]/(mm)-{dd}#", v), "#[2024]/(03)-{05}#");
    EXPECT_EQ(FormatDateTime("", v), "");
    EXPECT_EQ(FormatDateTime("yy", EncodeDateTime(2007, 1, 1, 0, 0, 0, 0)), "07");
    // "yyyy" pads to four digits, while "yy" keeps only the last two.
    EXPECT_EQ(FormatDateTime("yyyy", EncodeDateTime(987, 1, 1, 0, 0, 0, 0)), "0987");
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", EncodeDateTime(2024, 1, 1, 23, 59, 59, 999)),
              "23:59:59.999");
}

TEST(DateTime, ConfigTextForm) {
    const TDateTime v = EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
    // The fixed text form is dd.mm.yyyy hh:nn:ss.zzz; a bare date or a time without milliseconds
    // also parses, with the missing parts zero.
    EXPECT_EQ(DateTimeToText(v), "05.03.2024 07:08:09.045");
    EXPECT_EQ(DateTimeToText(0.0), "30.12.1899 00:00:00.000");
    TDateTime back = -1;
    ASSERT_TRUE(TextToDateTime("05.03.2024 07:08:09.045", back));
    EXPECT_EQ(back, v);
    ASSERT_TRUE(TextToDateTime("05.03.2024", back));
    EXPECT_EQ(back, EncodeDateTime(2024, 3, 5, 0, 0, 0, 0));
    ASSERT_TRUE(TextToDateTime("05.03.2024 07:08:09", back));
    EXPECT_EQ(back, EncodeDateTime(2024, 3, 5, 7, 8, 9, 0));
}

TEST(DateTime, ConfigTextRoundTrip) {
    // 45000.123 is not a whole millisecond, so the parsed value differs slightly; 1e-8 of a day is
    // under one millisecond (about 1.16e-8) yet covers the half-millisecond rounding, while the
    // text must repeat exactly.
    for (TDateTime v :
         {EncodeDateTime(2024, 3, 5, 7, 8, 9, 45), EncodeDateTime(1, 1, 1, 0, 0, 0, 0),
          EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
          EncodeDateTime(1812, 9, 7, 13, 14, 15, 161), 0.0, -1.25, 45000.123}) {
        TDateTime back = 0;
        const std::string text = DateTimeToText(v);
        ASSERT_TRUE(TextToDateTime(text, back)) << text;
        EXPECT_EQ(DateTimeToText(back), text);
        EXPECT_NEAR(back, v, 1e-8) << text;
    }
}

TEST(DateTime, ConfigTextRejectsEverythingElse) {
    // Every field has a fixed width with zero padding, seconds are required once a time is given,
    // milliseconds take exactly three digits after '.', no spaces or other separators are allowed,
    // and impossible dates fail; each time out must stay 123.0.
    for (const char* bad : {"",
                            "5.3.2024",
                            "05.03.24",
                            "05.03.2024 ",
                            " 05.03.2024",
                            "05.03.2024 07:08",
                            "05.03.2024T07:08:09",
                            "05/03/2024",
                            "31.02.2024",
                            "05.13.2024",
                            "00.03.2024",
                            "05.03.0000",
                            "05.03.2024 24:00:00",
                            "05.03.2024 07:60:00",
                            "05.03.2024 07:08:60",
                            "05.03.2024 07:08:09.04",
                            "05.03.2024 07:08:09.0450",
                            "05.03.2024 07:08:09,045",
                            "05.03.2024 07:08:09.045 ",
                            "+5.03.2024",
                            "05.03.2024 7:08:09",
                            "2024-03-05",
                            "05.03.2024 07:08:09.-45"}) {
        TDateTime out = 123.0;
        EXPECT_FALSE(TextToDateTime(bad, out)) << bad;
        EXPECT_EQ(out, 123.0) << bad;
    }
}

TEST(DateTime, NowIsTheLocalTime) {
    // Brackets Now between two std::time readings taken as local time: lo starts at millisecond 0
    // of the first second and hi ends at millisecond 999 of the second.
    const std::time_t before = std::time(nullptr);
    const TDateTime now = Now();
    const std::time_t after = std::time(nullptr);
    std::tm a{}, b{};
    localtime_r(&before, &a);
    localtime_r(&after, &b);
    // A tm_sec of 60, a leap second, is clamped to 59 because EncodeDateTime rejects 60.
    const TDateTime lo = EncodeDateTime(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour,
                                        a.tm_min, a.tm_sec > 59 ? 59 : a.tm_sec, 0);
    const TDateTime hi = EncodeDateTime(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour,
                                        b.tm_min, b.tm_sec > 59 ? 59 : b.tm_sec, 999);
    EXPECT_GE(now, lo);
    EXPECT_LE(now, hi);
    // Millisecond precision: a whole number of milliseconds.
    const double ms = now * 86400000.0;
    // Now carries whole milliseconds: the value in milliseconds lies within 0.01 of an integer.
    EXPECT_NEAR(ms, std::round(ms), 0.01);
}
