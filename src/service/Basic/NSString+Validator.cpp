/*
 * Decides by hand-written scanning whether a text is an integer, a decimal number or a calendar
 * date. The number checks trim the text, move an index over each part and accept only if it lands
 * on the end; the date check does not trim and works at fixed positions up to the month.
 */
#include "service/Basic/NSString+Validator.h"

#include <string>

#include "platform/foundation/strings.h"
#include "service/Basic/LMDebug.h"

namespace {

// Accepts ASCII digits only, whatever the locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text without the white space and line breaks a scanner skips.
std::string scanned(std::string_view text) {
    return platform::trimming(text, platform::CharacterSet::WhitespaceAndNewline);
}

// Counts the digits from i on; an i at or past the end gives 0.
size_t digitsAt(const std::string &s, size_t i) {
    size_t n = 0;
    while (i + n < s.size() && isDigit(s[i + n])) ++n;
    return n;
}

// A month or a day: 1 to 9 with or without a leading zero, or two digits.
bool smallNumber(std::string_view s, int &out) {
    if (s.empty() || s.size() > 2 || !isDigit(s[0]) || (s.size() == 2 && !isDigit(s[1]))) return false;
    out = s.size() == 1 ? s[0] - '0' : (s[0] - '0') * 10 + (s[1] - '0');
    // Refuses "0" and "00"; the upper limits are left to the caller.
    return out >= 1;
}

bool isSeparator(char c) { return c == '-' || c == '/' || c == '.' || c == '_'; }

} // namespace

bool isPureInt(std::string_view text) {
    LM_DEBUG_LINE();
    const std::string s = scanned(text);
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    const size_t n = digitsAt(s, i);
    // Needs a digit, so "+" alone fails, and the whole text: "42a" stops at 2 of 3. Size is not
    // limited, so a text that passes may still overflow an integer type.
    return n > 0 && i + n == s.size();
}

bool isPureFloat(std::string_view text) {
    LM_DEBUG_LINE();
    const std::string s = scanned(text);
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    size_t whole = digitsAt(s, i);
    i += whole;
    size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        fraction = digitsAt(s, i + 1);
        i += 1 + fraction;
    }
    // Digits on one side of the point are enough: "1." and ".5" pass, "." fails. For "-.5" whole
    // is 0, fraction is 1 and i ends at 3, the length.
    if (whole + fraction == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const size_t exponent = digitsAt(s, j);
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exponent == 0) return false;
        i = j + exponent;
    }
    return i == s.size();
}

bool isDate(std::string_view text) {
    LM_DEBUG_LINE();
    // The shortest form is "2024-1-1" with 8 characters, the longest "2024-01-01" with 10. This
    // also guarantees that the fixed indexes up to 4 exist.
    if (text.size() < 8 || text.size() > 10) return false;
    for (size_t i = 0; i < 4; ++i)
        if (!isDigit(text[i])) return false;
    // Four digits are certain by now, so stoi can neither throw nor overflow.
    const int year = std::stoi(std::string(text.substr(0, 4)));
    if (year < 1800 || !isSeparator(text[4])) return false;
    const std::string_view rest = text.substr(5);
    size_t sep = std::string_view::npos;
    for (size_t i = 0; i < rest.size(); ++i)
        if (isSeparator(rest[i])) {
            sep = i;
            break;
        }
    int month, day;
    // Splits at the first separator; a further one lands in the day part and fails there as a
    // non-digit. An empty month or day is refused as well.
    if (sep == std::string_view::npos || !smallNumber(rest.substr(0, sep), month) ||
        !smallNumber(rest.substr(sep + 1), day))
        return false;
    if (month > 12) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month is 1 to 12 here, which keeps the index within the table. 2024 and 2000 give February
    // 29 days, 1900 gives 28.
    const int last = month == 2 && leap ? 29 : days[month - 1];
    return day <= last;
}
