// Dates, date formatters and the Gregorian calendar in the device's zone.
//
// Date::now() follows the main run loop's clock: it is the wall time when the
// clock was first read, moved on by the clock since. A manual clock therefore
// moves dates too, and tests set the date outright (also backwards).
#pragma once

#include <optional>
#include <string>

namespace platform {

class Date {
public:
    Date() = default;
    static Date fromTimeIntervalSince1970(double s) { return Date(s); }
    static Date now();
    static Date distantPast() { return Date(-62135769600.0); }  // year 1
    static Date distantFuture() { return Date(64092211200.0); } // year 4001
    // Makes now() answer d at this moment of the main loop's clock.
    static void setNow(Date d);

    double timeIntervalSince1970() const { return s_; }
    double timeIntervalSinceDate(Date other) const { return s_ - other.s_; }
    Date addingTimeInterval(double s) const { return Date(s_ + s); }
    bool operator==(const Date &o) const { return s_ == o.s_; }
    bool operator<(const Date &o) const { return s_ < o.s_; }

private:
    explicit Date(double s) : s_(s) {}
    double s_ = 0;
};

// Fields of a date in the Gregorian calendar of the device's zone.
struct DateComponents {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int weekday = 5; // 1 Sunday ... 7 Saturday
};

class Calendar {
public:
    static DateComponents components(Date d);
    // Fields out of range carry over (month 13 is January of the next year);
    // the weekday is not read.
    static Date dateFromComponents(const DateComponents &c);
};

// Formats and parses dates with the platform's pattern letters: yyyy, yy, MM,
// M, dd, d, HH, H, hh, h, mm, m, ss, s, a (the AM/PM symbol), quoted literal
// text ('...'), every other character literal. Times are in the device's zone.
class DateFormatter {
public:
    void setDateFormat(std::string format) { format_ = std::move(format); }
    const std::string &dateFormat() const { return format_; }
    void setAMSymbol(std::string s) { am_ = std::move(s); }
    void setPMSymbol(std::string s) { pm_ = std::move(s); }

    std::string stringFromDate(Date d) const;
    // Nothing when the text does not match the whole pattern or names no
    // valid date.
    std::optional<Date> dateFromString(const std::string &text) const;

private:
    std::string format_;
    std::string am_ = "AM", pm_ = "PM";
};

} // namespace platform
