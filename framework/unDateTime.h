#pragma once

// Date and time as the family counts it: a day count from 30.12.1899 with the
// time of day as the fraction. For days before that date the value is the
// (negative) day number minus the time of day, so -1.25 is 29.12.1899 06:00.
// Values between -1 and 0 decode as 30.12.1899 with the time of day |fraction|.

#include <string>
#include <string_view>

namespace kiv {

using TDateTime = double;

// The current local time, with millisecond precision.
TDateTime Now();

// Years 1..9999, the usual ranges for the rest (ms 0..999). Throws
// std::invalid_argument for a date or time that does not exist.
TDateTime EncodeDateTime(int y, int mo, int d, int h, int mi, int s, int ms);
// The same without raising: false (and `out` untouched) for an invalid date or time.
bool TryEncodeDateTime(int y, int mo, int d, int h, int mi, int s, int ms, TDateTime& out);

// Rounds to the nearest millisecond first (23:59:59.9996 is the next day 00:00:00.000).
// A value that is not finite or lies far outside the years 1..9999 decodes as all zeros.
void DecodeDateTime(TDateTime value, int& y, int& mo, int& d, int& h, int& mi, int& s, int& ms);

// Delphi-style pattern. Tokens (letters in any case): yyyy (also any run of three or
// more y), yy (also y), mm / m (month; minute when the last letter token was h/hh),
// dd / d, hh / h, nn / n (minute), ss / s, zzz (also zz, zzzz...) / z (milliseconds).
// Doubled tokens are zero-padded (yy is the last two digits of the year); a run
// longer than the tokens above keeps the two-digit form. Every other character
// is copied as it is.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// The locale-independent text of a configuration value: "dd.mm.yyyy hh:nn:ss.zzz".
std::string DateTimeToText(TDateTime value);
// Accepts "dd.mm.yyyy hh:nn:ss.zzz", "dd.mm.yyyy hh:nn:ss" and "dd.mm.yyyy" (exactly
// these digit counts, a valid date and time); anything else answers false and
// leaves `out` untouched.
bool TextToDateTime(std::string_view text, TDateTime& out);

} // namespace kiv
