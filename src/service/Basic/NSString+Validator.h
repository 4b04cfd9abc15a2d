// Validation of texts (NSString(Validator)); each prints the debug line.
#pragma once

#include <string_view>

// One integer and nothing else: white space and line breaks may lead and
// trail, a sign may lead the digits ("42", " -7\n"; not "4.2", "42a", "").
bool isPureInt(std::string_view text);
// The same with one decimal number (digits with an optional fraction and
// exponent: "4.2", "-.5", "1e3").
bool isPureFloat(std::string_view text);
// The whole text is a calendar date: a four-digit year from 1800 to 9999,
// a month and a day of one or two digits (1 to 9 also with a leading zero),
// separated by "-", "/", "." or "_" (the two may differ); the day exists in
// the month, 29 February only in Gregorian leap years.
bool isDate(std::string_view text);
