// date_parse.h: the reader of date and time texts, as found in "Date" fields.
//
// Accepts absolute dates ('27-Dec-86', '12/27/86', 'Dec 27'), times of day
// ('21:27:05', '2127', '9 pm', 'noon'), words relative to today and the two
// no-date words, all relative to the current time read once per call. Words
// are looked up in the message catalogue and in built-in English copies.
// Relies on the zone offset that setup_time_zone fixed.
#pragma once

#include "time/date_format.h"

namespace vorlick {

// The time value that `text` stands for, read as local time; 0 when the
// text is rejected. An empty text (or white space alone) is the current
// time; "No-date" and "No-rush" (and their abbreviations N, No) give
// kNoDateValue.
[[nodiscard]] TimeValue parse_date_text(const char* text);

}  // namespace vorlick
