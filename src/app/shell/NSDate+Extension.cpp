/*
 * Turns the current date into short text and timestamp text into a date.
 */
#include "app/shell/NSDate+Extension.h"

#include "platform/foundation/date.h"

std::string cv_stringFromCurrentDate() {
    platform::DateFormatter formatter;
    formatter.setDateFormat("MM-dd");
    return formatter.stringFromDate(platform::Date::now());
}

std::optional<platform::Date> cv_dateFromString(const std::string &text) {
    std::string unquoted;
    unquoted.reserve(text.size());
    // Quotes are dropped wherever they stand, so "2020-01-02 03:04:05" with its quotes parses as
    // the bare text does.
    for (char c : text)
        if (c != '"') unquoted.push_back(c);
    platform::DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
    return formatter.dateFromString(unquoted);
}
