/*
 * Turns the main run loop's clock into dates, and dates into local calendar fields or patterned
 * text and back. Date::now() and Date::setNow() share one anchor, which pairs a clock reading with
 * a wall time and is guarded by its own mutex. Formatting and parsing split the pattern with the
 * same tokenize() and pass through Calendar, so both understand quoting alike. Parsing also
 * converts its result back to fields to find days that do not exist.
 */
#include "platform/foundation/date.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace platform {

namespace {
// The date at any moment is wall plus the time the clock has moved since steady. With wall 1000
// and steady at 5 s, a clock reading of 8 s gives 1003.
struct DateAnchor {
    std::mutex mutex;
    const Clock *clock = nullptr; // compared only, never read: a manual clock may be gone
    TimePoint steady{};
    double wall = 0;
};
DateAnchor &anchor() {
    static DateAnchor *a = new DateAnchor;
    return *a;
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
} // namespace

Date Date::now() {
    Clock &clock = RunLoop::main().clock();
    const TimePoint t = clock.now();
    DateAnchor &a = anchor();
    std::lock_guard<std::mutex> lock(a.mutex);
    // A fresh anchor has a null clock, so the first call comes through here too unless setNow()
    // ran before it.
    if (a.clock != &clock) {
        // A new clock (a test installed or removed a manual one): the date goes
        // on from the wall time.
        a.clock = &clock;
        a.steady = t;
        a.wall = wallNow();
    }
    return Date(a.wall + std::chrono::duration<double>(t - a.steady).count());
}

void Date::setNow(Date d) {
    Clock &clock = RunLoop::main().clock();
    DateAnchor &a = anchor();
    std::lock_guard<std::mutex> lock(a.mutex);
    // Recording the clock here keeps the next now() from seeing a new clock and going back to the
    // wall time.
    a.clock = &clock;
    a.steady = clock.now();
    a.wall = d.s_;
}

DateComponents Calendar::components(Date d) {
    // Rounds down rather than towards zero, so times before 1970 fall in the second that contains
    // them: -0.5 becomes -1, not 0.
    const double s = std::floor(d.timeIntervalSince1970());
    time_t t = static_cast<time_t>(s);
    struct tm tm {};
    localtime_r(&t, &tm);
    DateComponents c;
    c.year = tm.tm_year + 1900;
    c.month = tm.tm_mon + 1;
    c.day = tm.tm_mday;
    c.hour = tm.tm_hour;
    c.minute = tm.tm_min;
    c.second = tm.tm_sec;
    c.weekday = tm.tm_wday + 1;
    return c;
}

Date Calendar::dateFromComponents(const DateComponents &c) {
    struct tm tm {};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // A negative value makes mktime work out whether daylight saving applies; the zero left by the
    // initializer would claim standard time.
    tm.tm_isdst = -1;
    return Date::fromTimeIntervalSince1970(static_cast<double>(mktime(&tm)));
}

namespace {
// One piece of a pattern: a run of one pattern letter, or literal text.
struct Token {
    char letter = 0; // 0 for literal text
    int count = 0;
    std::string text;
};

// Splits a pattern into letter runs and literals: yyyy-MM gives y with count 4, the text "-", and
// M with count 2. Neighbouring literals are joined into one token, and a quote left open takes the
// rest of the pattern as literal text.
std::vector<Token> tokenize(const std::string &f) {
    std::vector<Token> out;
    auto literal = [&](const std::string &s) {
        if (!out.empty() && out.back().letter == 0) out.back().text += s;
        else out.push_back({0, 0, s});
    };
    for (size_t i = 0; i < f.size();) {
        char ch = f[i];
        if (ch == '\'') {
            size_t j = i + 1;
            std::string lit;
            if (j < f.size() && f[j] == '\'') { // '' is a quote
                literal("'");
                i = j + 1;
                continue;
            }
            while (j < f.size()) {
                if (f[j] == '\'') {
                    // Inside quoted text a doubled quote stands for one quote and does not end the
                    // text, so 'o''clock' gives o'clock.
                    if (j + 1 < f.size() && f[j + 1] == '\'') {
                        lit += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                lit += f[j++];
            }
            literal(lit);
            i = j + 1;
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
            size_t j = i;
            while (j < f.size() && f[j] == ch) ++j;
            out.push_back({ch, static_cast<int>(j - i), {}});
            i = j;
        } else {
            literal(std::string(1, ch));
            ++i;
        }
    }
    return out;
}

// The width counts digits only and the sign goes in front: -5 at width 2 gives -05. Numbers longer
// than the width are kept whole.
std::string padded(int v, int width) {
    std::string s = std::to_string(v < 0 ? -v : v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return v < 0 ? "-" + s : s;
}
} // namespace

std::string DateFormatter::stringFromDate(Date d) const {
    const DateComponents c = Calendar::components(d);
    std::string out;
    for (const Token &t : tokenize(format_)) {
        switch (t.letter) {
        case 0: out += t.text; break;
        // Exactly two letters cut the year to its last two digits: 2024 gives 24 for yy but 2024
        // for y or yyyy.
        case 'y': out += t.count == 2 ? padded(c.year % 100, 2) : padded(c.year, t.count); break;
        case 'M': out += padded(c.month, t.count); break;
        case 'd': out += padded(c.day, t.count); break;
        case 'H': out += padded(c.hour, t.count); break;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        case 'h': out += padded(c.hour % 12 == 0 ? 12 : c.hour % 12, t.count); break;
        case 'm': out += padded(c.minute, t.count); break;
        case 's': out += padded(c.second, t.count); break;
        case 'a': out += c.hour < 12 ? am_ : pm_; break;
        // An unsupported letter is written out as it stands, whereas dateFromString() refuses a
        // pattern that has one.
        default: out += std::string(static_cast<size_t>(t.count), t.letter); break;
        }
    }
    return out;
}

// Walks the pattern and the text together, with pos at the next unread byte. Fields the pattern
// lacks keep the defaults of DateComponents, so HH:mm gives a time on 1 January 1970.
std::optional<Date> DateFormatter::dateFromString(const std::string &text) const {
    DateComponents c;
    int hour12 = -1;
    int pm = -1;
    size_t pos = 0;
    auto number = [&](int maxDigits, int &out) {
        size_t start = pos;
        int v = 0;
        // The digit limit is what separates fields with nothing between them: yyyyMMdd reads
        // 20240315 as 2024, 03 and 15. Fewer digits are accepted, but none at all fails.
        while (pos < text.size() && pos - start < static_cast<size_t>(maxDigits) && text[pos] >= '0' && text[pos] <= '9')
            v = v * 10 + (text[pos++] - '0');
        out = v;
        return pos > start;
    };
    for (const Token &t : tokenize(format_)) {
        const int width = t.count > 2 ? t.count : 2;
        bool ok = true;
        switch (t.letter) {
        case 0:
            ok = text.compare(pos, t.text.size(), t.text) == 0;
            pos += ok ? t.text.size() : 0;
            break;
        case 'y':
            ok = number(t.count == 2 ? 2 : 4, c.year);
            // Two-digit years all fall in 2000 to 2099, so 99 means 2099.
            if (ok && t.count == 2) c.year += 2000;
            break;
        case 'M': ok = number(width, c.month); break;
        case 'd': ok = number(width, c.day); break;
        case 'H': ok = number(width, c.hour); break;
        case 'h': ok = number(width, hour12); break;
        case 'm': ok = number(width, c.minute); break;
        case 's': ok = number(width, c.second); break;
        case 'a':
            // An empty symbol would match at any position, so it is passed over.
            if (!am_.empty() && text.compare(pos, am_.size(), am_) == 0) {
                pm = 0;
                pos += am_.size();
            } else if (!pm_.empty() && text.compare(pos, pm_.size(), pm_) == 0) {
                pm = 1;
                pos += pm_.size();
            } else {
                ok = false;
            }
            break;
        default: ok = false; break;
        }
        if (!ok) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    if (hour12 >= 0) {
        if (hour12 < 1 || hour12 > 12) return std::nullopt;
        // Worked out after the loop because the symbol may stand before or after the hour. 12 AM
        // gives 0, 12 PM gives 12 and 3 PM gives 15; without a symbol the hour counts as AM.
        c.hour = hour12 % 12 + (pm == 1 ? 12 : 0);
    }
    // Only digits were read, so no field can be negative, and just the month and day need a lower
    // bound.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 || c.second > 59)
        return std::nullopt;
    Date d = Calendar::dateFromComponents(c);
    // A day past the month's end (02-30) would carry into the next month.
    DateComponents back = Calendar::components(d);
    if (back.day != c.day || back.month != c.month) return std::nullopt;
    return d;
}

} // namespace platform
