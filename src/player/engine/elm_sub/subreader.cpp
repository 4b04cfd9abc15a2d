/*
 * Turns a subtitle text file into a table of entries ordered by start time, and finds the entry to
 * show at a given time. sub_read_file detects the format by its first recognised line, rewinds,
 * and calls that format's reader once per entry. The readers share file-wide state that is reset
 * for every file, so two files cannot be read at the same time. Afterwards missing end times are
 * filled in, and overlaps are either trimmed or merged into stacked rows. find_sub remembers its
 * last position between calls, and sub_free must release the table. Two further functions maintain
 * entries whose lines expire one by one.
 */
#include "player/engine/elm_sub/subreader.h"

#include "player/engine/elm_sub/sub_stream.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Lines are cut to LINE_LEN - 1 = 999 bytes. The "%999[...]" widths in the readers and their
// LINE_LEN + 1 buffers rely on this number, so they must change together with it.
constexpr int LINE_LEN = 1000;
constexpr int LINE_TEXT = 4000;
// The number of unreadable lines a file may have; the sixth one makes sub_read_file reject the
// whole file.
constexpr int sub_ignore_errors = 5;
// 1 merges overlaps for SSA and JACOsub entries only, 2 merges them for every format, and any
// other value only trims them.
constexpr int suboverlap_enabled = 1;

// A reader's third kind of result. The entry means success, null means that no entry was obtained,
// and this marker makes sub_read_file give up the file and free what was read. It is compared but
// never dereferenced.
subtitle *const SUB_FATAL = reinterpret_cast<subtitle *>(static_cast<intptr_t>(-1));

// Reader state of the file being read; reset by every sub_read_file.
int sub_format = SUB_INVALID;
// The value iconv_open returns on failure also serves here as "no converter open", in which case
// lines are passed on unconverted.
iconv_t icdsc = reinterpret_cast<iconv_t>(-1);
// Units per number in an MPSub cue: 100 turns seconds into hundredths, 1 leaves frames as they
// are. sub_read_file sets it after detection.
float mpsub_multiplier = 1.f;
// Running end of the last MPSub cue. Cue times are relative, so each one builds on this sum.
float mpsub_position = 0.f;
// JACOsub time units per second. jacoShift is counted in the same units, not in hundredths.
unsigned jacoTimeres = 30;
int jacoShift = 0;
// In hundredths of a second, so the default is 200 seconds. It gives the last SAMI cue its length
// when no later cue ends it.
int sami_sub_slacktime = 20000;
int lyrics_offset = 0;
// Unreadable lines met during the current reader call. It lets sub_read_file tell a null caused by
// a bad line from a null at the end of the file.
int sub_line_errs = 0;
// Set by readers whose format gives start times only: the end that the entry before the new one in
// time must get. 0 means there is none to apply.
unsigned long previous_sub_end = 0;
char sami_line[LINE_LEN + 1];
// Where the next read_sami call resumes inside sami_line, or null to fetch a new line. It must
// point into sami_line, as one line can hold the end of one cue and the start of the next.
char *sami_pos = nullptr;
int sami_state = 0;

// Leaves icdsc and sub_format alone, since sub_read_file sets those two itself. A new reader
// variable that outlives a call must be reset here, or it leaks into the next file.
void reset_reader_state()
{
    mpsub_multiplier = 1.f;
    mpsub_position = 0.f;
    jacoTimeres = 30;
    jacoShift = 0;
    sami_sub_slacktime = 20000;
    lyrics_offset = 0;
    sub_line_errs = 0;
    previous_sub_end = 0;
    sami_line[0] = '\0';
    sami_pos = nullptr;
    sami_state = 0;
}

bool eol(char p)
{
    return p == '\r' || p == '\n' || p == '\0';
}

// Trims both ends in place, not just the tail. The move covers strlen + 1 bytes so that the NUL
// comes along, and it must be memmove because the ranges overlap.
void trail_space(char *s)
{
    size_t i = 0;
    // isspace is undefined for negative values, and bytes of UTF-8 text can be negative as plain
    // char, hence the cast.
    while (isspace(static_cast<unsigned char>(s[i])))
        ++i;
    if (i != 0)
        std::memmove(s, s + i, std::strlen(s + i) + 1);
    size_t n = std::strlen(s);
    while (n > 0 && isspace(static_cast<unsigned char>(s[n - 1])))
        s[--n] = '\0';
}

// Case-insensitive strstr. An empty needle matches at once, and the result points into haystack,
// so it lives only as long as that buffer.
const char *stristr(const char *haystack, const char *needle)
{
    const size_t len = std::strlen(needle);
    if (len == 0)
        return haystack;
    for (const char *p = haystack; *p != '\0'; ++p)
        if (strncasecmp(p, needle, len) == 0)
            return p;
    return nullptr;
}

// The source need not end with NUL, but n bytes must be readable. The copy comes from malloc and
// is released with free.
char *dup_range(const char *s, size_t n)
{
    char *d = static_cast<char *>(std::malloc(n + 1));
    if (d == nullptr)
        return nullptr;
    std::memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

// Appends a private copy, so callers may reuse their buffer right away. Once the entry holds
// SUB_MAX_TEXT lines, further text is dropped and only the return value tells; most readers ignore
// it.
bool add_line(subtitle *cur, const char *s, size_t n)
{
    if (cur->lines >= SUB_MAX_TEXT)
        return false;
    char *d = dup_range(s, n);
    if (d == nullptr)
        return false;
    cur->text[cur->lines++] = d;
    return true;
}

// Leaves the entry reusable: the pointers are cleared and the count is 0, so a second call does
// nothing.
void free_lines(subtitle *cur)
{
    for (int i = 0; i < cur->lines && i < SUB_MAX_TEXT; ++i) {
        std::free(cur->text[i]);
        cur->text[i] = nullptr;
    }
    cur->lines = 0;
}

// One piece: characters up to NUL, line feed, carriage return or "|"; the
// run of those separators after it is skipped. Null when nothing follows.
const char *sub_readtext(const char *source, subtitle *cur)
{
    size_t len = 0;
    const char *p = source;
    while (*p != '\0' && *p != '\r' && *p != '\n' && *p != '|') {
        ++p;
        ++len;
    }
    add_line(cur, source, len);
    while (*p == '\r' || *p == '\n' || *p == '|')
        ++p;
    return *p != '\0' ? p : nullptr;
}

// Splits txt into lines, beginning at index start. "a|b" gives two lines, and so does "a||b",
// because a run of separators counts once. An empty txt still gives one empty line. Lines from
// start on are overwritten without being freed, so the entry must not own any there.
void set_multiline_text(subtitle *cur, const char *txt, int start)
{
    cur->lines = std::min(start, SUB_MAX_TEXT);
    const char *p = txt;
    while (p != nullptr && cur->lines < SUB_MAX_TEXT)
        p = sub_readtext(p, cur);
}

} // namespace

// Reads one line as UTF-8 for the readers, cut to max - 1 bytes with the line end kept if it fits.
// Null means either the end of the stream or text that could not be converted; only the second
// raises sub_line_errs.
char *_stream_read_line(stream_t *s, char *buf, int max, int utf16)
{
    if (max < 2)
        return nullptr;
    char line[LINE_LEN + 1];
    // stream_read_until keeps one byte of this size for the NUL, so at most 999 bytes are stored.
    const int cap = std::min(max, LINE_LEN);
    if (stream_read_until(s, reinterpret_cast<unsigned char *>(line), cap, '\n', utf16) == nullptr)
        return nullptr;
    size_t len = std::strlen(line);
    // No line feed at the end means that the line was cut, or that it is the last one of the file.
    // In the second case the first read in the loop returns null and nothing is lost.
    if (len > 0 && line[len - 1] != '\n') {
        // Drop the rest of a longer line.
        unsigned char rest[LINE_LEN + 1];
        while (stream_read_until(s, rest, sizeof rest, '\n', utf16) != nullptr) {
            const size_t l = std::strlen(reinterpret_cast<char *>(rest));
            if (l == 0 || rest[l - 1] == '\n')
                break;
        }
    }
    if (icdsc != reinterpret_cast<iconv_t>(-1)) {
        char out[LINE_TEXT];
        char *ip = line;
        char *op = out;
        size_t ileft = len;
        size_t oleft = sizeof out - 1;
        // Puts the converter back into its initial state, so that a line that failed halfway
        // cannot affect this one.
        iconv(icdsc, nullptr, nullptr, nullptr, nullptr);
        // The second call, without input, flushes what the converter still holds. A malformed or
        // incomplete character makes the line fail as a whole instead of passing on part of it.
        if (iconv(icdsc, &ip, &ileft, &op, &oleft) == static_cast<size_t>(-1) ||
            iconv(icdsc, nullptr, nullptr, &op, &oleft) == static_cast<size_t>(-1)) {
            ++sub_line_errs;
            return nullptr;
        }
        *op = '\0';
        len = std::min(static_cast<size_t>(op - out), static_cast<size_t>(max - 1));
        std::memcpy(buf, out, len);
        buf[len] = '\0';
        return buf;
    }
    len = std::min(len, static_cast<size_t>(max - 1));
    std::memcpy(buf, line, len);
    buf[len] = '\0';
    return buf;
}

namespace {

// Handles "{start}{end}text" and "{start}{}text", with both numbers in frames. Lines of any other
// shape are passed over until one fits or the stream ends.
subtitle *read_microdvd(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    char line2[LINE_LEN + 1];
    do {
        do {
            if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
                return nullptr;
        } while (std::sscanf(line, "{%ld}{}%999[^\r\n]", reinterpret_cast<long *>(&cur->start), line2) < 2 &&
                 std::sscanf(line, "{%ld}{%ld}%999[^\r\n]", reinterpret_cast<long *>(&cur->start),
                             reinterpret_cast<long *>(&cur->end), line2) < 3);
        // sscanf already returns 1 once the number is read, whatever follows, so the search for
        // "}{}" is what shows that the end is missing. An end of 0 is filled in later by
        // adjust_subs_time.
        if (std::sscanf(line, "{%ld}{}", reinterpret_cast<long *>(&cur->start)) == 1 && std::strstr(line, "}{}") != nullptr)
            cur->end = 0;
    } while (false);
    set_multiline_text(cur, line2, 0);
    return cur;
}

// "[start][end]text" with times in tenths of a second. Entry times are hundredths, hence the
// factor 10: "[12][34]" becomes 120 to 340.
subtitle *read_mpl2(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    char line2[LINE_LEN + 1];
    long a = 0, b = 0;
    do {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
    } while (std::sscanf(line, "[%ld][%ld]%999[^\r\n]", &a, &b, line2) < 3);
    cur->start = static_cast<unsigned long>(a) * 10;
    cur->end = static_cast<unsigned long>(b) * 10;
    set_multiline_text(cur, line2, 0);
    return cur;
}

// "{h:m:s}{h:m:s}text" in whole seconds. An hour is 360000 hundredths and a minute 6000, so
// "0:01:05" gives 6000 + 500 = 6500.
subtitle *read_psb(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    char line2[LINE_LEN + 1];
    int a1, a2, a3, b1, b2, b3;
    do {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
    } while (std::sscanf(line, "{%d:%d:%d}{%d:%d:%d}%999[^\r\n]", &a1, &a2, &a3, &b1, &b2, &b3, line2) < 7);
    cur->start = static_cast<unsigned long>(a1 * 360000L + a2 * 6000L + a3 * 100L);
    cur->end = static_cast<unsigned long>(b1 * 360000L + b2 * 6000L + b3 * 100L);
    set_multiline_text(cur, line2, 0);
    return cur;
}

// Old SubRip: "h:m:s.cs,h:m:s.cs" then one text line with "[br]" breaks.
subtitle *read_subrip(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    int a1, a2, a3, a4, b1, b2, b3, b4;
    do {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
    } while (std::sscanf(line, "%d:%d:%d.%d,%d:%d:%d.%d", &a1, &a2, &a3, &a4, &b1, &b2, &b3, &b4) < 8);
    cur->start = static_cast<unsigned long>(a1 * 360000L + a2 * 6000L + a3 * 100L + a4);
    cur->end = static_cast<unsigned long>(b1 * 360000L + b2 * 6000L + b3 * 100L + b4);
    // A timing without a following line gives no entry; the caller then ends the file or counts a
    // bad line.
    if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
        return nullptr;
    const char *p = line;
    while (cur->lines < SUB_MAX_TEXT) {
        const char *q = p;
        size_t len = 0;
        while (*q != '\0' && *q != '\r' && *q != '\n' && *q != '|' && std::strncmp(q, "[br]", 4) != 0) {
            ++q;
            ++len;
        }
        add_line(cur, p, len);
        // Steps over the break mark, so "a[br]b" gives "a" and "b". Two marks in a row give an
        // empty line between them, unlike in set_multiline_text.
        if (*q == '[') {
            while (*q != '\0' && *q != ']')
                ++q;
            if (*q == ']')
                ++q;
        } else if (*q == '|') {
            ++q;
        }
        if (*q == '\0' || *q == '\r' || *q == '\n')
            break;
        p = q;
    }
    return cur;
}

// Needs all ten conversions: eight numbers plus the two separators, which may be a comma, a point
// or a colon. s1 and s2 exist only to consume one such character each, with room for the NUL.
bool subviewer_timing(const char *line, int v[8])
{
    char s1[2], s2[2];
    return std::sscanf(line, "%d:%d:%d%1[,.:]%d --> %d:%d:%d%1[,.:]%d", &v[0], &v[1], &v[2], s1, &v[3], &v[4], &v[5],
                       &v[6], s2, &v[7]) >= 10;
}

// True only when at least one space or tab is present. A line with nothing but its line end gives
// false and is left to empty_line, because read_subviewer treats the two differently.
bool blank_only(const char *line)
{
    bool any = false;
    for (const char *p = line; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t')
            any = true;
        else if (*p != '\r' && *p != '\n')
            return false;
    }
    return any;
}

bool empty_line(const char *line)
{
    return line[0] == '\0' || line[0] == '\n' || (line[0] == '\r' && (line[1] == '\n' || line[1] == '\0'));
}

// SubRip with "-->" timings: the text runs to a blank line, or to an empty
// line that the next entry's counter and timing follow.
subtitle *read_subviewer(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    int v[8];
    for (;;) {
        do {
            if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
                return nullptr;
        } while (!subviewer_timing(line, v));
        // The last field is in milliseconds. "00:01:02,500" becomes 6000 + 200 + 50 = 6250.
        cur->start = static_cast<unsigned long>(v[0] * 360000L + v[1] * 6000L + v[2] * 100L + v[3] / 10);
        cur->end = static_cast<unsigned long>(v[4] * 360000L + v[5] * 6000L + v[6] * 100L + v[7] / 10);
        for (;;) {
            if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
                break;
            if (blank_only(line))
                break;
            if (empty_line(line)) {
                // Remembers the position before the two lines of look-ahead, because those lines
                // belong either to this entry's text or to the next entry and must be read again.
                const int64_t after = stream_tell(st);
                char l1[LINE_LEN + 1], l2[LINE_LEN + 1];
                bool ends = _stream_read_line(st, l1, LINE_LEN, utf16) == nullptr ||
                            _stream_read_line(st, l2, LINE_LEN, utf16) == nullptr;
                int w[8];
                // The first line would be the counter, so only the second is tested for a timing.
                // Without one, the empty line lies inside the text: it is dropped and the entry
                // goes on.
                if (!ends)
                    ends = subviewer_timing(l2, w);
                stream_seek(st, after);
                if (ends)
                    break;
                continue;
            }
            // Surplus lines are still read, so that the stream ends up behind this entry rather
            // than in the middle of its text.
            if (cur->lines >= SUB_MAX_TEXT)
                continue;
            // Drop everything between angle brackets and between braces.
            char text[LINE_LEN + 1];
            size_t n = 0;
            // Both flags start anew on each line, so an unclosed "<" hides the rest of its own
            // line only. "<i>Hi</i>" leaves "Hi".
            int angle = 0, brace = 0;
            for (const char *p = line; *p != '\0' && *p != '\r' && *p != '\n'; ++p) {
                if (*p == '<')
                    angle = 1;
                else if (*p == '{')
                    brace = 1;
                else if (*p == '>' && angle)
                    angle = 0;
                else if (*p == '}' && brace)
                    brace = 0;
                else if (!angle && !brace)
                    text[n++] = *p;
            }
            text[n] = '\0';
            add_line(cur, text, n);
        }
        if (cur->lines > 0)
            return cur;
        // An entry without text is skipped.
        cur->start = cur->end = 0;
    }
}

// "{T h:m:s:ms" opens an entry, and text lines follow until "}" or an empty line. No end time is
// read, so it stays 0 for adjust_subs_time to fill in.
subtitle *read_subviewer2(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    int a1, a2, a3, a4;
    do {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
    } while (line[0] != '{' || std::sscanf(line, "{T %d:%d:%d:%d", &a1, &a2, &a3, &a4) < 4);
    cur->start = static_cast<unsigned long>(a1 * 360000L + a2 * 6000L + a3 * 100L + a4 / 10);
    for (;;) {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            break;
        if (empty_line(line) || line[0] == '}')
            break;
        size_t len = std::strcspn(line, "\r\n");
        if (cur->lines < SUB_MAX_TEXT)
            add_line(cur, line, len);
    }
    return cur;
}

// "h:m:s", one separator of any kind, then the text on the same line. The end stays 0, so the
// entry gets six seconds or lasts until the next one starts.
subtitle *read_vplayer(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    int a1, a2, a3, plen;
    char sep;
    for (;;) {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
        // "%n" stores how many characters were consumed and does not count as a conversion. plen
        // is therefore valid once all four fields were read: "0:00:05:Hello" gives plen 8 and
        // start 500.
        if (std::sscanf(line, "%d:%d:%d%c%n", &a1, &a2, &a3, &sep, &plen) < 4)
            continue;
        cur->start = static_cast<unsigned long>(a1 * 360000L + a2 * 6000L + a3 * 100L);
        const char *p = line + plen;
        // Entries at time 0 and texts that begin with "|" are passed over.
        if (cur->start == 0 || *p == '|')
            continue;
        set_multiline_text(cur, p, 0);
        return cur;
    }
}

// "<Time Begin=... [End=...]>...<clear/>text": times as s.f, m:s, m:s.f or
// h:m:s.f.
bool rt_time(const char *p, const char *key, unsigned long *out)
{
    const char *k = stristr(p, key);
    if (k == nullptr)
        return false;
    // The value has to be in double quotes directly after the key, both here and at its end.
    k += std::strlen(key);
    if (*k != '"')
        return false;
    ++k;
    long v[4] = {0, 0, 0, 0};
    int n = 0;
    long frac = 0;
    bool has_frac = false;
    // Takes up to three numbers joined by colons. What each one means depends on how many there
    // are, so they are assigned to hours, minutes and seconds only afterwards.
    while (n < 3) {
        if (!isdigit(static_cast<unsigned char>(*k)))
            return false;
        v[n++] = std::strtol(k, const_cast<char **>(&k), 10);
        if (*k == ':')
            ++k;
        else
            break;
    }
    if (*k == '.') {
        ++k;
        if (!isdigit(static_cast<unsigned char>(*k)))
            return false;
        frac = std::strtol(k, const_cast<char **>(&k), 10);
        has_frac = true;
    }
    if (*k != '"')
        return false;
    // A lone number and h:m:s are accepted only with a fraction, m:s also without. The fraction
    // counts as milliseconds: "1:05.500" gives 6000 + 500 + 50 = 6550, while a plain "12" is
    // refused.
    long h = 0, m = 0, s = 0;
    if (n == 1 && has_frac) {
        s = v[0];
    } else if (n == 2) {
        m = v[0];
        s = v[1];
    } else if (n == 3 && has_frac) {
        h = v[0];
        m = v[1];
        s = v[2];
    } else {
        return false;
    }
    *out = static_cast<unsigned long>(h * 360000 + m * 6000 + s * 100 + frac / 10);
    return true;
}

// Takes one entry from a line that holds both a time tag and "<clear/>". Lines without a readable
// begin time, or with no text after the clear tag, are skipped.
subtitle *read_rt(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    for (;;) {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
        const char *tag = stristr(line, "<time ");
        if (tag == nullptr)
            continue;
        const char *clear = std::strstr(tag, "<clear/>");
        if (clear == nullptr)
            continue;
        // Limits the attribute search to the part before "<clear/>", so that words in the subtitle
        // text cannot be taken for times.
        const std::string_view head(tag, static_cast<size_t>(clear - tag));
        std::string h(head);
        if (!rt_time(h.c_str(), "begin=", &cur->start))
            continue;
        unsigned long end = 0;
        // Without a usable end time the entry shows for 200 hundredths, which is two seconds.
        cur->end = rt_time(h.c_str(), "end=", &end) ? end : cur->start + 200;
        const char *text = clear + 8;
        if (eol(*text))
            continue;
        set_multiline_text(cur, text, 0);
        return cur;
    }
}

// Reads a "Dialogue:" line with or without "Marked=". What follows the end time goes to line3,
// which still holds the style and margin fields before the text. Override tags remain in the
// result and are removed by sub_pp_ssa.
subtitle *read_ssa(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    char line3[LINE_LEN + 1];
    int comma, a1, a2, a3, a4, b1, b2, b3, b4;
    char *p = nullptr;
    while (p == nullptr) {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
        // Cleared for every line, since sscanf leaves it untouched when nothing follows the end
        // time and strchr would then search the previous line's text.
        line3[0] = '\0';
        if (std::sscanf(line, "Dialogue: Marked=%d,%d:%d:%d.%d,%d:%d:%d.%d%999[^\n\r]", &comma, &a1, &a2, &a3, &a4,
                        &b1, &b2, &b3, &b4, line3) <= 8 &&
            std::sscanf(line, "Dialogue: %d,%d:%d:%d.%d,%d:%d:%d.%d%999[^\n\r]", &comma, &a1, &a2, &a3, &a4, &b1, &b2,
                        &b3, &b4, line3) < 9)
            continue;
        // The text starts after a comma; a line without one has none.
        p = std::strchr(line3, ',');
    }
    cur->start = static_cast<unsigned long>(a1 * 360000L + a2 * 6000L + a3 * 100L + a4);
    cur->end = static_cast<unsigned long>(b1 * 360000L + b2 * 6000L + b3 * 100L + b4);
    // Every comma that no space follows is taken as a field separator.
    for (int i = 0; i < 28; ++i) {
        char *next = std::strchr(p + 1, ',');
        if (next == nullptr)
            break;
        // A brace before the next comma means that an override tag, and with it the text, has
        // begun. Commas inside such a tag, as in "{\pos(10,20)}", must not be taken for
        // separators.
        if (std::memchr(p + 1, '{', static_cast<size_t>(next - p - 1)) != nullptr)
            break;
        if (next[1] == ' ')
            break;
        p = next;
    }
    const char *text = p + 1;
    while (cur->lines < SUB_MAX_TEXT) {
        const char *brk = std::strstr(text, "\\n");
        if (brk == nullptr)
            brk = std::strstr(text, "\\N");
        if (brk == nullptr) {
            add_line(cur, text, std::strlen(text));
            break;
        }
        add_line(cur, text, static_cast<size_t>(brk - text));
        text = brk + 2;
    }
    return cur;
}

// Removes "{\...}" override tags from each line in place. The write position never passes the read
// position, so the text can only get shorter and needs no new memory.
void sub_pp_ssa(subtitle *sub)
{
    for (int l = sub->lines - 1; l >= 0; --l) {
        char *s = sub->text[l];
        if (s == nullptr)
            continue;
        const size_t n = std::strlen(s);
        // A ")}" within the first six characters, with no opening brace, is the tail of a tag cut
        // off by the comma search. Overwriting the first two characters turns it into a tag again:
        // "7,2)}Hi" becomes "{\2)}Hi" and is then reduced to "Hi".
        if (s[0] != '{' && n >= 2) {
            const char *cb = std::strstr(s, ")}");
            if (cb != nullptr && cb - s < 6) {
                s[0] = '{';
                s[1] = '\\';
            }
        }
        char *d = s;
        for (char *p = s; *p != '\0';) {
            if (p[0] == '{' && p[1] == '\\') {
                char *close = std::strchr(p, '}');
                if (close != nullptr) {
                    p = close + 1;
                    continue;
                }
                ++p;  // no closing brace: only the brace goes
                continue;
            }
            *d++ = *p++;
        }
        *d = '\0';
    }
}

// Reads lines of the form start,end,"text" with times in tenths of a second. Unlike most readers
// it does not search on for a fitting line: a malformed one returns SUB_FATAL and the whole file
// is rejected.
subtitle *read_pjs(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
        return nullptr;
    const char *s = line;
    while (isspace(static_cast<unsigned char>(*s)))
        ++s;
    if (*s == '\0')
        return nullptr;  // an empty line ends the file
    long a = 0, b = 0;
    if (std::sscanf(s, "%ld,%ld,", &a, &b) < 2)
        return SUB_FATAL;
    cur->start = static_cast<unsigned long>(a) * 10;
    cur->end = static_cast<unsigned long>(b) * 10;
    // Third field: the quoted text.
    const char *c1 = std::strchr(s, ',');
    // Finds the text by counting commas and then looking for the quote, so anything between the
    // second comma and the quote is ignored. The text ends at the next quote or at the line end,
    // and is kept as one line.
    const char *c2 = c1 != nullptr ? std::strchr(c1 + 1, ',') : nullptr;
    const char *q = c2 != nullptr ? std::strchr(c2 + 1, '"') : nullptr;
    if (q == nullptr)
        return SUB_FATAL;
    ++q;
    const char *e = q;
    while (*e != '\0' && *e != '"' && *e != '\r' && *e != '\n')
        ++e;
    add_line(cur, q, static_cast<size_t>(e - q));
    return cur;
}

// A cue time as an entry's time (truncated); false for one that is
// negative, not a number or beyond what an entry's time holds.
bool entry_time(double t, unsigned long *out)
{
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // The test has to come before the cast, because converting a double outside the target's range
    // is undefined.
    if (!(t >= 0.0 && t < 18446744073709551616.0))  // 2^64
        return false;
    *out = static_cast<unsigned long>(t);
    return true;
}

// Each cue starts with two numbers: the wait since the last cue's end, and the duration. With a
// multiplier of 100, "2 3" followed by "1.5 2" gives 200 to 500 and then 650 to 850.
subtitle *read_mpsub(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    for (;;) {
        float a = 0, b = 0;
        do {
            if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
                return nullptr;
        } while (std::sscanf(line, "%f %f", &a, &b) != 2);
        // The position runs on over every cue, also one that is dropped.
        mpsub_position += a * mpsub_multiplier;
        const bool start_ok = entry_time(mpsub_position, &cur->start);
        mpsub_position += b * mpsub_multiplier;
        const bool readable = start_ok && entry_time(mpsub_position, &cur->end);
        int num = 0;
        bool file_end = false;
        for (;; ++num) {
            if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr) {
                file_end = true;
                break;
            }
            const size_t len = std::strcspn(line, "\r\n");
            if (len == 0)
                break;
            // A cue with SUB_MAX_TEXT or more text lines ends the reading; the entries already in
            // the table stay. The same holds for a cue without text below.
            if (num >= SUB_MAX_TEXT - 1)
                return nullptr;
            add_line(cur, line, len);
        }
        if (num == 0)
            return nullptr;
        if (readable)
            return cur;
        // A cue whose time is negative (or beyond an entry's) is dropped
        // with its text; reading goes on after it.
        free_lines(cur);
        if (file_end)
            return nullptr;
    }
}

// "-->> frame" followed by two text lines, either of which may be empty. The format gives only
// start frames, so each entry also supplies the end of the one before it.
subtitle *read_aqt(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    for (;;) {
        long frame = 0;
        do {
            if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
                return nullptr;
        } while (std::sscanf(line, "-->> %ld", &frame) < 1);
        cur->start = cur->end = static_cast<unsigned long>(frame);
        // Hands sub_read_file the end for the preceding entry, one frame before this start. Frame
        // 0 is left out because subtracting 1 from an unsigned 0 would wrap around.
        if (frame > 0)
            previous_sub_end = cur->start - 1;
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
        size_t l1 = std::strcspn(line, "\r\n");
        if (l1 > 0)
            add_line(cur, line, l1);
        size_t l2 = 0;
        // A failed read counts as an empty second line here, so a file may end after a single line
        // of text.
        if (_stream_read_line(st, line, LINE_LEN, utf16) != nullptr) {
            l2 = std::strcspn(line, "\r\n");
            if (l2 > 0)
                add_line(cur, line, l2);
        }
        if (l1 == 0 && l2 == 0) {
            previous_sub_end = 0;
            free_lines(cur);
            continue;  // both lines empty: skipped
        }
        return cur;
    }
}

// "[h:m:s]" on a line of its own, with the text on the next one. As in read_aqt the start also
// ends the preceding entry: starts at 500 and 800 make the first one end at 799.
subtitle *read_subrip09(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    for (;;) {
        int a1, a2, a3;
        do {
            if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
                return nullptr;
        } while (std::sscanf(line, "[%d:%d:%d]", &a1, &a2, &a3) < 3);
        cur->start = static_cast<unsigned long>(a1 * 360000L + a2 * 6000L + a3 * 100L);
        if (cur->start > 0)
            previous_sub_end = cur->start - 1;
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
        if (eol(line[0]))
            continue;  // an empty text is skipped
        set_multiline_text(cur, line, 0);
        return cur;
    }
}

// Works from tag to tag instead of line by line, so it reads the stream directly and does not use
// the converter. Times are in seconds: start="1.5" dur="2" becomes 150 to 350.
subtitle *read_google(stream_t *st, subtitle *cur, int utf16)
{
    unsigned char buf[LINE_TEXT];
    double start = 0, dur = 0;
    for (;;) {
        if (stream_read_until(st, buf, sizeof buf, '>', utf16) == nullptr)
            return nullptr;
        const char *tag = std::strstr(reinterpret_cast<char *>(buf), "<text start=\"");
        if (tag == nullptr)
            continue;
        char q1, q2, q3;
        int n = 0;
        // A cue whose time an entry cannot hold (negative, or no number)
        // is passed over with its text.
        if (std::sscanf(tag, "<text start=\"%lf%c dur=\"%lf%c%c%n", &start, &q1, &dur, &q2, &q3, &n) == 5 &&
            q1 == '"' && q2 == '"' && q3 == '>' && entry_time(start * 100, &cur->start) &&
            entry_time(start * 100 + dur * 100, &cur->end))
            break;
    }
    if (stream_read_until(st, buf, sizeof buf, '<', utf16) == nullptr)
        return nullptr;
    // The delimiter is stored with the text and has to be taken off. If the buffer filled up
    // first, there is none to remove.
    size_t n = std::strlen(reinterpret_cast<char *>(buf));
    if (n > 0 && buf[n - 1] == '<')
        buf[--n] = '\0';
    set_multiline_text(cur, reinterpret_cast<char *>(buf), 0);
    stream_read_until(st, buf, sizeof buf, '>', utf16);  // past the closing tag
    return cur;
}

// "[m:s.cs]text", where several time tags may stand before one text. One call returns one entry
// and repositions the stream so that the next call deals with the remaining tags. The end stays 0
// and is filled in later.
subtitle *read_lyrics(stream_t *st, subtitle *cur, int utf16)
{
    char line[LINE_LEN + 1];
    for (;;) {
        const int64_t line_pos = stream_tell(st);
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr)
            return nullptr;
        int off = 0;
        // The offset is in milliseconds and is added to the cues that follow it. Once a value
        // other than 0 is stored, further offset lines are ignored.
        if (lyrics_offset == 0 && std::sscanf(line, "[offset:%d]", &off) == 1) {
            lyrics_offset = off / 10;
            continue;
        }
        int m, s, cs, n = 0;
        // sscanf reports three numbers even if the closing bracket is missing, but n is then still
        // 0, so that is what rejects such a line.
        if (std::sscanf(line, "[%d:%d.%d]%n", &m, &s, &cs, &n) < 3 || n == 0)
            continue;
        cur->start = static_cast<unsigned long>(m * 6000L + s * 100L + cs + lyrics_offset);
        // The text follows the last time tag of the line.
        const char *text = line + n;
        int m2, s2, cs2, n2 = 0;
        const char *second = nullptr;
        while (std::sscanf(text, "[%d:%d.%d]%n", &m2, &s2, &cs2, &n2) == 3 && n2 > 0) {
            if (second == nullptr)
                second = text;
            text += n2;
            n2 = 0;
        }
        // "[0:01.00][0:10.00]la" gives "la" at 100 now and at 1000 on the next call. Adding an
        // offset within the line to a stream position works only if one character of the line is
        // one byte of the file, so for UTF-16 the other tags are passed over. The entries can come
        // out of order and are sorted at the end.
        if (second != nullptr && utf16 == 0)
            stream_seek(st, line_pos + (second - line));  // the next call reads the line again from there
        if (*text == '|')
            continue;
        set_multiline_text(cur, text, 0);
        return cur;
    }
}

// ---- SAMI ----

void sami_add_line(subtitle *cur, char *text, char **q)
{
    **q = '\0';
    // Blank pieces add no line. The write position goes back to the start of the buffer in either
    // case, as add_line keeps its own copy.
    trail_space(text);
    if (text[0] != '\0' && cur->lines < SUB_MAX_TEXT)
        add_line(cur, text, std::strlen(text));
    *q = text;
}

// A state machine over the markup. State 0 looks for "Start=", 1 for the paragraph tag or text, 2
// for the end of that tag, 3 copies text, 4 handles a tag within the text and 5 a brace group. A
// cue is complete only when the next "Start=" supplies its end, so its text may run over several
// lines.
subtitle *read_sami(stream_t *st, subtitle *cur, int utf16)
{
    char text[LINE_TEXT];
    char *q = text;
    // One byte stays free for the NUL that ends a piece of text.
    const char *const qend = text + sizeof text - 1;
    int state = 0;
    cur->alignment = 2;
    char *s = sami_pos;
    bool have_start = false;
    // Reads into the file-wide buffer and not a local one, because sami_pos has to stay valid
    // after the function returns.
    auto next_line = [&]() -> bool {
        if (_stream_read_line(st, sami_line, LINE_LEN, utf16) == nullptr) {
            s = nullptr;
            return false;
        }
        s = sami_line;
        return true;
    };
    if (s == nullptr && !next_line())
        return nullptr;
    for (;;) {
        // In the states, "continue" goes on with the rest of the current line, while leaving the
        // switch means that the line is used up and the next one is fetched. A new state must keep
        // to this, or it loops forever or loses text.
        switch (state) {
        case 0: {
            const char *slack = stristr(s, "Slacktime:");
            if (slack != nullptr)
                sami_sub_slacktime = std::atoi(slack + 10) / 10;
            char *start = const_cast<char *>(stristr(s, "Start="));
            if (start != nullptr) {
                // SAMI times are milliseconds, so they are divided by 10. Base 0 lets strtol also
                // accept hexadecimal and octal notation.
                cur->start = static_cast<unsigned long>(std::strtol(start + 6, nullptr, 0) / 10);
                have_start = true;
                char *gt = std::strchr(start + 6, '>');
                s = gt != nullptr ? gt + 1 : start + std::strlen(start);
                state = 1;
                continue;
            }
            break;
        }
        case 1:
            while (*s == ' ' || *s == '\t')
                ++s;
            if (*s == '\0' || *s == '\r' || *s == '\n')
                break;
            if (*s == '<') {
                if (s[1] == 'p' || s[1] == 'P') {
                    state = 2;
                    s += 2;
                    continue;
                }
                char *gt = std::strchr(s, '>');
                s = gt != nullptr ? gt + 1 : s + std::strlen(s);
                continue;
            }
            state = 3;
            continue;
        case 2: {
            char *gt = std::strchr(s, '>');
            if (gt == nullptr)
                break;
            s = gt + 1;
            state = 3;
            continue;
        }
        case 3:
            while (*s != '\0') {
                // A piece that fills the buffer is stored as a line of its own, so the writes
                // below always have room.
                if (q >= qend)
                    sami_add_line(cur, text, &q);
                if (strncasecmp(s, "<br>", 4) == 0) {
                    sami_add_line(cur, text, &q);
                    s += 4;
                } else if (*s == '{') {
                    state = 5;
                    ++s;
                    break;
                } else if (*s == '<') {
                    state = 4;
                    break;
                } else if (strncasecmp(s, "&nbsp;", 6) == 0) {
                    *q++ = ' ';
                    s += 6;
                } else if (*s == '\r' || *s == '\n') {
                    ++s;
                } else if (*s == '\t') {
                    *q++ = ' ';
                    ++s;
                } else {
                    *q++ = *s++;
                }
                // Collapses runs of spaces as they are written, including those that come from
                // tabs and "&nbsp;".
                if (q - text >= 2 && q[-1] == ' ' && q[-2] == ' ')
                    --q;
            }
            if (state == 3)
                break;
            continue;
        case 4: {
            const char *st_attr = stristr(s, "Start=");
            if (st_attr != nullptr) {
                const long v = std::strtol(st_attr + 6, nullptr, 0);
                // The cue ends one hundredth before the next one starts: with starts of 1000 and
                // 3000 it runs from 100 to 299.
                cur->end = static_cast<unsigned long>(v / 10 - 1);
                *q = '\0';
                trail_space(text);
                if (text[0] != '\0' && cur->lines < SUB_MAX_TEXT)
                    add_line(cur, text, std::strlen(text));
                q = text;
                // Stays on the tag instead of moving past it, so that state 0 of the next call
                // finds the same "Start=" and uses it as that cue's start.
                sami_pos = s;
                if (cur->lines > 0)
                    return cur;
                // A cue with nothing but blanks only clears the screen. It is not returned, and
                // the same tag now starts a new cue in this call.
                state = 0;
                continue;
            }
            char *gt = std::strchr(s, '>');
            s = gt != nullptr ? gt + 1 : s + std::strlen(s);
            state = 3;
            continue;
        }
        case 5:
            if (s[0] == '\\' && s[1] == 'a') {
                const char *a = s + 1;
                // "a10" and "a11" begin with "a1" too, so the third character is checked here and
                // the two longer names are compared further down.
                if (std::strncmp(a, "a1", 2) == 0 && a[2] != '0' && a[2] != '1')
                    cur->alignment = 1;
                else if (std::strncmp(a, "a2", 2) == 0)
                    cur->alignment = 2;
                else if (std::strncmp(a, "a3", 2) == 0)
                    cur->alignment = 3;
                else if (std::strncmp(a, "a4", 2) == 0 || std::strncmp(a, "a5", 2) == 0 || std::strncmp(a, "a8", 2) == 0)
                    cur->alignment = 7;
                else if (std::strncmp(a, "a6", 2) == 0)
                    cur->alignment = 8;
                else if (std::strncmp(a, "a7", 2) == 0)
                    cur->alignment = 9;
                else if (std::strncmp(a, "a9", 2) == 0)
                    cur->alignment = 4;
                else if (std::strncmp(a, "a10", 3) == 0)
                    cur->alignment = 5;
                else if (std::strncmp(a, "a11", 3) == 0)
                    cur->alignment = 6;
            }
            {
                // Without a closing brace the state stays 5, and the following lines are skipped
                // up to the first "}".
                char *cb = std::strchr(s, '}');
                if (cb == nullptr)
                    break;
                s = cb + 1;
                state = 3;
            }
            continue;
        }
        // The rest of this line is used up: read the next one.
        if (!next_line()) {
            // The stream has given out. With sami_pos null, the next call tries to read a line,
            // fails and returns null.
            sami_pos = nullptr;
            if (!have_start && state == 0)
                return nullptr;
            // No later "Start=" came to end this cue, so its length is the slack time.
            if (cur->end == 0)
                cur->end = cur->start + static_cast<unsigned long>(sami_sub_slacktime);
            *q = '\0';
            trail_space(text);
            if (text[0] != '\0' && cur->lines < SUB_MAX_TEXT)
                add_line(cur, text, std::strlen(text));
            return cur->lines > 0 ? cur : nullptr;
        }
    }
}

// ---- JACOsub ----

bool jaco_time(const char *p, int *out)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    int sign = 1;
    if (*p == '-') {
        sign = -1;
        ++p;
    }
    // Tries the longest form first and returns time units, not hundredths. At 30 units per second
    // "1:02.15" is 15 + 30 * 62 = 1875.
    unsigned a = 0, b = 0, c = 0, d = 0;
    long v;
    if (std::sscanf(p, "%u:%u:%u.%u", &a, &b, &c, &d) == 4)
        v = d + static_cast<long>(jacoTimeres) * (a * 3600L + b * 60L + c);
    else if (std::sscanf(p, "%u:%u.%u", &b, &c, &d) == 3)
        v = d + static_cast<long>(jacoTimeres) * (b * 60L + c);
    else if (std::sscanf(p, "%u.%u", &c, &d) == 2)
        v = d + static_cast<long>(jacoTimeres) * c;
    else
        return false;
    *out = static_cast<int>(sign * v);
    return true;
}

subtitle *read_jacosub(stream_t *st, subtitle *cur, int utf16)
{
    char line1[LINE_LEN + 1];
    char line2[LINE_LEN + 1];
    char directive[LINE_LEN + 1];
    std::vector<char> buf(LINE_TEXT, '\0');
    unsigned a1, a2, a3, a4, b1, b2, b3, b4;
    for (;;) {
        line2[0] = '\0';
        if (_stream_read_line(st, line1, LINE_LEN, utf16) == nullptr)
            return nullptr;
        // Times convert as units * 100 / res: at 30 units per second "0:00:02.15" is 75 units,
        // which gives 250. The shift is added before this division, as it is in units too.
        const unsigned res = jacoTimeres;
        if (std::sscanf(line1, "%u:%u:%u.%u %u:%u:%u.%u %999[^\n\r]", &a1, &a2, &a3, &a4, &b1, &b2, &b3, &b4, line2) >= 9) {
            cur->start = static_cast<unsigned long>(
                (static_cast<long>(a4) + res * (a1 * 3600L + a2 * 60L + a3) + jacoShift) * 100 / res);
            cur->end = static_cast<unsigned long>(
                (static_cast<long>(b4) + res * (b1 * 3600L + b2 * 60L + b3) + jacoShift) * 100 / res);
        } else if (std::sscanf(line1, "@%u @%u %999[^\n\r]", &a4, &b4, line2) == 3) {
            cur->start = static_cast<unsigned long>((static_cast<long>(a4) + jacoShift) * 100 / res);
            cur->end = static_cast<unsigned long>((static_cast<long>(b4) + jacoShift) * 100 / res);
        } else if (line1[0] == '#') {
            const char t = static_cast<char>(toupper(static_cast<unsigned char>(line1[1])));
            // A letter in third place means that the directive is spelled out, so its value starts
            // behind the word, at 8 or 6. Otherwise the value follows the single letter, as in
            // "#T30".
            const bool word = isalpha(static_cast<unsigned char>(line1[2])) != 0;
            if (t == 'T') {
                const size_t at = word ? 8 : 2;
                if (std::strlen(line1) > at) {
                    const long r = std::strtol(line1 + at, nullptr, 10);
                    if (r > 0)  // a resolution of 0 or less would divide by zero
                        jacoTimeres = static_cast<unsigned>(r);
                }
            } else if (t == 'S') {
                const size_t at = word ? 6 : 2;
                int shift = 0;
                if (std::strlen(line1) > at && jaco_time(line1 + at, &shift))
                    jacoShift = shift;
            }
            continue;
        } else {
            continue;
        }
        // The text, after a directive word when it starts with a letter or "[".
        char *p = line2;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (isalpha(static_cast<unsigned char>(*p)) || *p == '[') {
            char rest[LINE_LEN + 1];
            if (std::sscanf(p, "%999s %999[^\n\r]", directive, rest) < 2)
                return SUB_FATAL;
            for (char *d = directive; *d != '\0'; ++d)
                *d = static_cast<char>(toupper(static_cast<unsigned char>(*d)));
            // Entries with one of these directives are not plain text, so they are left out and
            // reading goes on with the next line.
            if (std::strstr(directive, "RDB") || std::strstr(directive, "RDC") || std::strstr(directive, "RLB") ||
                std::strstr(directive, "RLG")) {
                cur->start = cur->end = 0;
                continue;
            }
            // "JL" and "JR" select the left and right alignment, and the rest is centred. After
            // that the text without its directive replaces line2.
            cur->alignment = std::strstr(directive, "JL") ? 1 : std::strstr(directive, "JR") ? 3 : 2;
            std::memmove(line2, rest, std::strlen(rest) + 1);
            p = line2;
        }
        size_t q = 0;
        int comment = 0;
        bool pending_space = false;
        for (;;) {
            const char c = *p;
            if (c == '\0' || c == '\r' || c == '\n')
                break;
            // One pass adds at most one character, so stopping here leaves room for it and for the
            // NUL.
            if (q >= LINE_TEXT - 2)
                break;
            // Comments in braces can be nested, so only the brace that brings the count to 0 ends
            // one. A space right after it is dropped, or "a {x} b" would keep the spaces from both
            // sides.
            if (comment > 0) {
                if (c == '{')
                    ++comment;
                else if (c == '}' && --comment == 0 && p[1] == ' ')
                    ++p;
                ++p;
                continue;
            }
            if (c == '{') {
                ++comment;
                ++p;
                continue;
            }
            // A run of spaces, tabs and "~" becomes one space, and none is written at the start of
            // a line.
            if (c == ' ' || c == '\t' || c == '~') {
                if (!pending_space && q > 0 && buf[q - 1] != ' ')
                    buf[q++] = ' ';
                pending_space = c != '~';
                ++p;
                continue;
            }
            pending_space = false;
            if (c == '\\') {
                const char n = p[1];
                if (n == 'n') {
                    buf[q] = '\0';
                    trail_space(buf.data());
                    add_line(cur, buf.data(), std::strlen(buf.data()));
                    q = 0;
                    p += 2;
                    continue;
                }
                // These two codes take one more character as their argument, so three are skipped,
                // or two if the text ends there.
                if (n == 'C' || n == 'c' || n == 'F' || n == 'f') {
                    p += p[2] != '\0' ? 3 : 2;
                    continue;
                }
                // Style codes are dropped without a trace. strchr also finds the terminating NUL
                // of its list, hence the separate test for n.
                if (std::strchr("BDINTUbiu", n) != nullptr && n != '\0') {
                    p += 2;
                    continue;
                }
                if (n == '\\' || n == '{' || n == '~') {
                    buf[q++] = n;
                    p += 2;
                    continue;
                }
                if (n == '\0' || n == '\r' || n == '\n') {
                    // Continues on the next line.
                    if (_stream_read_line(st, line1, LINE_LEN, utf16) == nullptr)
                        break;
                    trail_space(line1);
                    std::snprintf(line2, sizeof line2, "%s", line1);
                    p = line2;
                    continue;
                }
                ++p;
                continue;
            }
            buf[q++] = c;
            ++p;
        }
        buf[q] = '\0';
        trail_space(buf.data());
        // Blank text is stored only if the entry has no line yet, so that every returned entry has
        // at least one.
        if (buf[0] != '\0' || cur->lines == 0)
            add_line(cur, buf.data(), std::strlen(buf.data()));
        return cur;
    }
}

// ---- detection ----

int sub_autodetect(stream_t *st, int *uses_time, int utf16)
{
    // Returns the format of the first line that one of the tests recognises, within 100 attempts.
    // uses_time becomes 1 for times and 0 for frame numbers. The order of the tests matters, since
    // the looser patterns also fit lines of stricter formats.
    char line[LINE_LEN + 1];
    char p;
    int i, j, k, l, m, n, o, q;
    int fails = 0;
    for (int count = 0; count < 100; ++count) {
        if (_stream_read_line(st, line, LINE_LEN, utf16) == nullptr) {
            // Null may mean a bad line or the end of the file, so a few are tolerated; the sixth
            // ends the search.
            if (++fails > 5)
                break;
            continue;
        }
        char s1[2], s2[2];
        *uses_time = 1;
        if (std::sscanf(line, "{%d}{%d}", &i, &j) == 2) {
            *uses_time = 0;
            return SUB_MICRODVD;
        }
        if (std::sscanf(line, "{%d:%d:%d}{%d:%d:%d}", &i, &j, &k, &l, &m, &n) == 6)
            return SUB_PSB;
        // As in read_microdvd, sscanf returns 1 for any line that begins with "{number", so the
        // search for "}{}" is needed as well.
        if (std::sscanf(line, "{%d}{}", &i) == 1 && std::strstr(line, "}{}") != nullptr) {
            *uses_time = 0;
            return SUB_MICRODVD;
        }
        if (std::sscanf(line, "[%d][%d]", &i, &j) == 2)
            return SUB_MPL2;
        if (std::sscanf(line, "%d:%d:%d.%d,%d:%d:%d.%d", &i, &j, &k, &l, &m, &n, &o, &q) == 8)
            return SUB_SUBRIP;
        if (std::sscanf(line, "%d:%d:%d%1[,.:]%d --> %d:%d:%d%1[,.:]%d", &i, &j, &k, s1, &l, &m, &n, &o, s2, &q) == 10)
            return SUB_SUBVIEWER;
        if (std::sscanf(line, "{T %d:%d:%d:%d", &i, &j, &k, &l) == 4)
            return SUB_SUBVIEWER2;
        if (std::strstr(line, "<SAMI>") != nullptr)
            return SUB_SAMI;
        if (std::sscanf(line, "%d:%d:%d.%d %d:%d:%d.%d", &i, &j, &k, &l, &m, &n, &o, &q) == 8 ||
            std::sscanf(line, "@%d @%d", &i, &j) == 2)
            return SUB_JACOSUB;
        // sscanf does not report whether the character after the third number matched, so this
        // accepts any line that begins with h:m:s. The SubRip, "-->" and JACOsub tests must
        // therefore come first.
        if (std::sscanf(line, "%d:%d:%d:", &i, &j, &k) == 3 || std::sscanf(line, "%d:%d:%d ", &i, &j, &k) == 3)
            return SUB_VPLAYER;
        if (std::sscanf(line, "[%d:%d.%d]", &i, &j, &k) == 3)
            return SUB_LYRICS;
        if (strncasecmp(line, "<window", 7) == 0)
            return SUB_RT;
        if (std::strncmp(line, "Dialogue: Marked", 16) == 0 || std::strncmp(line, "Dialogue: ", 10) == 0)
            return SUB_SSA;
        if (std::sscanf(line, "%d,%d,\"%c", &i, &j, &p) == 3)
            return SUB_PJS;
        // A number after "FORMAT=" means that the cues count frames, while the word TIME means
        // seconds. sub_read_file derives mpsub_multiplier from this.
        if (std::sscanf(line, "FORMAT=%d", &i) == 1) {
            *uses_time = 0;
            return SUB_MPSUB;
        }
        if (std::strncmp(line, "FORMAT=TIME", 11) == 0)
            return SUB_MPSUB;
        if (std::strstr(line, "-->>") != nullptr) {
            *uses_time = 0;
            return SUB_AQTITLE;
        }
        if (std::sscanf(line, "[%d:%d:%d]", &i, &j, &k) == 3)
            return SUB_SUBRIP09;
        if (std::strstr(line, "<?xml version=\"1.0\" encoding=\"utf-8\" ?><transcript>") != nullptr)
            return SUB_GOOGLE;
    }
    return SUB_INVALID;
}

using sub_reader = subtitle *(*)(stream_t *, subtitle *, int);

// Indexed directly by the SUB_ format number, so the order must follow those constants and
// SUB_INVALID must be ruled out before the lookup.
const sub_reader k_readers[] = {
    read_microdvd, read_subrip, read_subviewer, read_sami, read_vplayer, read_rt, read_ssa, read_pjs, read_mpsub,
    read_aqt, read_subviewer2, read_subrip09, read_jacosub, read_mpl2, read_google, read_lyrics, read_psb,
};

// Fills in missing ends and, if block is set, makes neighbours stop overlapping. The table must
// already be in order of start, as each entry is compared only with the next one. Times are
// hundredths or frames, so u is the number of units per second.
void adjust_subs_time(subtitle *sub, int block, int sub_num, int sub_uses_time, float fps)
{
    if (sub_num <= 0)
        return;
    const double u = sub_uses_time ? 100.0 : fps;
    const unsigned long six = static_cast<unsigned long>(6 * u);
    const unsigned long overlap = static_cast<unsigned long>(u / 5);
    for (int n = 0; n < sub_num; ++n) {
        subtitle *s = &sub[n];
        // Covers an end of 0, meaning none was given, as well as an end before the start. The
        // entry then lasts six seconds, which is 600 units for timed formats.
        if (s->end <= s->start)
            s->end = s->start + six;
        if (!block || n + 1 >= sub_num)
            continue;
        subtitle *nx = &sub[n + 1];
        // An overlap of up to a fifth of a second is shared between both entries. If one ends at
        // 310 and the next starts at 300, d is 10: the end becomes 304 and the start 305.
        if (s->end > nx->start && s->end <= nx->start + overlap) {
            const unsigned long d = s->end - nx->start;
            s->end -= d / 2 + 1;
            nx->start += d - d / 2;
        }
        // A larger overlap, or an end that touches the next start, is cut to one unit before that
        // start. If the result still lasts more than six seconds, it is shortened to six.
        if (s->end >= nx->start) {
            s->end = nx->start > 0 ? nx->start - 1 : 0;
            if (s->end > s->start + six)
                s->end = s->start + six;
        }
    }
}

void copy_entry(subtitle *dst, const subtitle *src)
{
    *dst = *src;
    // The struct copy above shares the text pointers, so they are replaced by copies. Both entries
    // can then be freed independently.
    for (int i = 0; i < src->lines && i < SUB_MAX_TEXT; ++i)
        dst->text[i] = src->text[i] != nullptr ? strdup(src->text[i]) : nullptr;
}

// Overlapping entries become one entry per piece of time, each line of an
// entry keeping its screen row for as long as the entry shows.
subtitle *merge_overlaps(subtitle *first, int *num)
{
    // The caller gives up the old table, which is freed together with its texts, and gets a new
    // one with the count in num. If memory runs out the result is null and the count 0.
    const int n = *num;
    std::vector<subtitle> out;
    out.reserve(static_cast<size_t>(n) * 2);
    int sub_first = 0;
    while (sub_first < n) {
        // Collects a block: entries are added as long as the next one starts before the latest end
        // so far. This relies on the order by start. An entry that overlaps nothing is copied as
        // it is.
        unsigned long global_end = first[sub_first].end;
        int lines_to_add = first[sub_first].lines;
        int sub_to = sub_first + 1;
        while (sub_to < n && first[sub_to].start < global_end) {
            lines_to_add += first[sub_to].lines;
            global_end = std::max(global_end, first[sub_to].end);
            ++sub_to;
        }
        if (lines_to_add > SUB_MAX_TEXT)
            lines_to_add = SUB_MAX_TEXT;
        const int count = sub_to - sub_first;
        if (count == 1) {
            subtitle s{};
            copy_entry(&s, &first[sub_first]);
            out.push_back(s);
            ++sub_first;
            continue;
        }
        const int map_len = std::max(lines_to_add, 1);
        std::vector<int> prev(SUB_MAX_TEXT, -1);
        const size_t block_out = out.size();
        int highest = -1;
        bool merged = true;
        unsigned long start = first[sub_first].start;
        int pieces = 0;
        // A block of n entries has at most 2n boundaries in time and so at most 2n - 1 pieces.
        // Entries at 100 to 300 and 200 to 400 give three: 100 to 199, 200 to 300 and 301 to 400.
        while (start <= global_end && pieces < 2 * count - 1) {
            ++pieces;
            unsigned long end = global_end;
            for (int i = sub_first; i < sub_to; ++i) {
                // The piece ends at the nearest boundary after its start: the unit before another
                // entry begins, or the end of an entry.
                const unsigned long sm1 = first[i].start > 0 ? first[i].start - 1 : 0;
                if (start < sm1 && sm1 < end)
                    end = sm1;
                else if (start < first[i].end && first[i].end < end)
                    end = first[i].end;
            }
            // map tells which entry occupies each screen row in this piece, with -1 for a free
            // row. prev is the same for the piece before.
            std::vector<int> map(SUB_MAX_TEXT, -1);
            for (int i = sub_first; i < sub_to && merged; ++i) {
                const subtitle &e = first[i];
                if (!(e.start <= end && e.end > start))
                    continue;
                // An entry without lines still reserves one row.
                const int need = std::max(e.lines, 1);
                bool was = false;
                // An entry already on screen takes the same rows again. Because of the order by
                // start these entries have lower indexes than the new ones, so their rows are
                // taken before new entries look for space.
                for (int k = 0; k < map_len; ++k)
                    if (prev[k] == i) {
                        map[k] = i;
                        was = true;
                    }
                if (was)
                    continue;
                // Looks for adjacent free rows: an exact fit wins at once, otherwise the smallest
                // run that is large enough. This leaves longer runs for entries with more lines.
                int best = -1, best_len = INT_MAX;
                for (int k = 0; k < map_len;) {
                    if (map[k] != -1) {
                        ++k;
                        continue;
                    }
                    int len = 0;
                    while (k + len < map_len && map[k + len] == -1)
                        ++len;
                    if (len == need) {
                        best = k;
                        break;
                    }
                    if (len > need && len < best_len) {
                        best = k;
                        best_len = len;
                    }
                    k += len;
                }
                // No run of free rows is long enough, so the merging of this block stops.
                if (best < 0) {
                    merged = false;
                    break;
                }
                for (int k = 0; k < need; ++k)
                    map[best + k] = i;
            }
            if (merged) {
                int h = highest + 1;
                while (h < SUB_MAX_TEXT && h < map_len && map[h] != -1)
                    ++h;
                for (int k = h; k < map_len; ++k)  // rows above a gap count too
                    if (map[k] != -1)
                        h = k + 1;
                if (h - 1 > highest)
                    highest = h - 1;
                if (highest >= SUB_MAX_TEXT)
                    merged = false;
            }
            if (!merged)
                break;
            subtitle s{};
            s.start = start;
            s.end = end;
            s.alignment = first[sub_first].alignment;
            // Builds the piece from top to bottom. Free rows become a line with one space, so that
            // the rows below keep their place: in the example the pieces read "A" and " ", then
            // "A" and "B", then " " and "B".
            for (int k = 0; k < map_len && s.lines < SUB_MAX_TEXT;) {
                if (map[k] != -1) {
                    const subtitle &e = first[map[k]];
                    for (int j = 0; j < e.lines && s.lines < SUB_MAX_TEXT; ++j)
                        s.text[s.lines++] = strdup(e.text[j] != nullptr ? e.text[j] : "");
                    k += std::max(e.lines, 1);
                } else {
                    s.text[s.lines++] = strdup(" ");
                    ++k;
                }
            }
            out.push_back(s);
            prev = map;
            start = end + 1;
        }
        if (merged) {
            // Gives all pieces of the block the same number of lines, up to the highest row in
            // use. Otherwise text would shift on screen when one piece follows another.
            for (size_t k = block_out; k < out.size(); ++k) {
                subtitle &s = out[k];
                while (s.lines > highest + 1 && s.lines > 0) {
                    std::free(s.text[s.lines - 1]);
                    s.text[--s.lines] = nullptr;
                }
                while (s.lines < highest + 1 && s.lines < SUB_MAX_TEXT)
                    s.text[s.lines++] = strdup(" ");
            }
        } else {
            for (int i = sub_first; i < sub_to; ++i) {
                subtitle s{};
                copy_entry(&s, &first[i]);
                out.push_back(s);
            }
        }
        sub_first = sub_to;
    }
    for (int i = 0; i < n; ++i)
        free_lines(&first[i]);
    std::free(first);
    // Asks for at least one element because malloc(0) may return null, which would look like a
    // failure.
    auto *table = static_cast<subtitle *>(std::malloc(sizeof(subtitle) * std::max<size_t>(out.size(), 1)));
    if (table == nullptr) {
        for (subtitle &s : out)
            free_lines(&s);
        *num = 0;
        return nullptr;
    }
    // Copies the structs only, so the texts now belong to the new table.
    std::copy(out.begin(), out.end(), table);
    *num = static_cast<int>(out.size());
    return table;
}

// Puts the entries in order of start, entries with equal starts in the
// order they have (the table is permuted in place, cycle by cycle).
void sort_by_start(subtitle *table, int num)
{
    // order[k] is the old index of the entry that belongs at k. The comparison reads the table, so
    // no entry may move until the sort is done.
    std::vector<int> order(static_cast<size_t>(num));
    for (int i = 0; i < num; ++i)
        order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [table](int a, int b) { return table[a].start < table[b].start; });
    std::vector<bool> placed(static_cast<size_t>(num), false);
    for (int k = 0; k < num; ++k) {
        if (placed[static_cast<size_t>(k)] || order[static_cast<size_t>(k)] == k) {
            placed[static_cast<size_t>(k)] = true;
            continue;
        }
        // Follows one cycle: the first entry is set aside, each gap is filled from where its entry
        // lies, and the saved one closes the last gap. With starts 300, 100, 200 the order is 1,
        // 2, 0, and one cycle puts all three in place.
        const subtitle held = table[k];
        int at = k;
        while (order[static_cast<size_t>(at)] != k) {
            const int from = order[static_cast<size_t>(at)];
            table[at] = table[from];
            placed[static_cast<size_t>(at)] = true;
            at = from;
        }
        table[at] = held;
        placed[static_cast<size_t>(at)] = true;
    }
}

// find_sub memory.
const sub_data *fs_last = nullptr;
// Index of the entry reached last. During normal playback the next hit is usually the one after
// it, so that one is tried before a full search.
int fs_current = 0;
// The known gap without a subtitle, both bounds exclusive. While the time stays inside it,
// find_sub has nothing to do. Both are -1 when no gap is known.
long long fs_nosub_start = -1;
long long fs_nosub_end = -1;
uint64_t fs_searches = 0;

} // namespace

// Returns a table that the caller releases with sub_free, or null if the file cannot be opened, is
// not recognised, has too many bad lines or contains no entries. fps is used only for formats that
// count frames.
sub_data *sub_read_file(const char *filename, float fps)
{
    if (filename == nullptr)
        return nullptr;
    stream_t *fd = open_stream(filename, nullptr, nullptr);
    if (fd == nullptr)
        return nullptr;
    reset_reader_state();
    // Converting UTF-8 to UTF-8 changes no bytes, but it fails on malformed ones, so it works as a
    // check on each line. If it cannot be opened, lines go through unchecked.
    icdsc = iconv_open("UTF-8", "UTF-8");
    // Must run once on each way out after the file was opened. It also marks the converter as
    // closed, so a later line read cannot use the stale handle.
    auto finish = [&]() {
        free_stream(fd);
        if (icdsc != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(icdsc);
            icdsc = reinterpret_cast<iconv_t>(-1);
        }
    };
    int uses_time = 0;
    int utf16 = 0;
    sub_format = SUB_INVALID;
    // Tries the file as bytes first, then as UTF-16 in both byte orders. It is rewound after each
    // attempt, also after a successful one, because the reader has to see the lines that detection
    // consumed.
    for (utf16 = 0; sub_format == SUB_INVALID && utf16 < 3; ++utf16) {
        sub_format = sub_autodetect(fd, &uses_time, utf16);
        stream_seek(fd, 0);
        sub_line_errs = 0;
    }
    // The loop adds 1 even after the attempt that succeeded. A file recognised with 1 leaves the
    // loop with 2, so this restores the value the reader needs.
    --utf16;
    if (sub_format == SUB_INVALID) {
        finish();
        return nullptr;
    }
    mpsub_multiplier = uses_time ? 100.f : 1.f;
    const sub_reader reader = k_readers[sub_format];

    // The table grows geometrically and entries are appended as they come;
    // a file whose entries are out of order is put in order once at the end
    // (stably: entries with equal starts keep the file's order). Placing
    // each entry by a backward scan and a move of every later entry made a
    // long file, or one in descending order, cost quadratic time.
    int n_max = 32;
    int sub_num = 0;
    int sub_errs = 0;
    bool in_order = true;
    // Once the entries are out of order and a reader leaves a previous-end
    // value, the entry it belongs to (the one that goes right before the
    // new entry in time, among those read so far) is found through this
    // index of (start, read position); it is built when first needed.
    std::set<std::pair<unsigned long, int>> by_start;
    bool indexed = false;
    auto *first = static_cast<subtitle *>(std::malloc(sizeof(subtitle) * static_cast<size_t>(n_max)));
    bool failed = first == nullptr;
    while (!failed) {
        if (sub_num >= n_max) {
            // Stops before the doubling could overflow an int.
            if (n_max > INT_MAX / 2) {
                failed = true;
                break;
            }
            n_max *= 2;
            // realloc leaves the old block untouched when it fails. The result therefore goes to a
            // separate pointer first, so that the entries can still be freed.
            auto *grown = static_cast<subtitle *>(std::realloc(first, sizeof(subtitle) * static_cast<size_t>(n_max)));
            if (grown == nullptr) {
                failed = true;
                break;
            }
            first = grown;
        }
        subtitle work{};
        sub_line_errs = 0;
        subtitle *sub = reader(fd, &work, utf16);
        if (sub == SUB_FATAL) {
            free_lines(&work);
            failed = true;
            break;
        }
        if (sub == nullptr) {
            // A reader may fail after storing some lines, so these are released here. If no bad
            // line was counted, null means the end; otherwise the errors are added up and reading
            // goes on.
            free_lines(&work);
            if (sub_line_errs == 0)
                break;
            sub_errs += sub_line_errs;
            if (sub_errs > sub_ignore_errors) {
                failed = true;
                break;
            }
            continue;
        }
        if (sub_format == SUB_SSA)
            sub_pp_ssa(sub);
        // As long as the order holds, the last entry has the greatest start, so one comparison is
        // enough.
        if (in_order && sub_num > 0 && first[sub_num - 1].start > sub->start)
            in_order = false;
        int before = -1;  // the entry that precedes the new one in time
        if (in_order) {
            before = sub_num - 1;
        } else if (previous_sub_end != 0 || indexed) {
            if (!indexed) {
                for (int i = 0; i < sub_num; ++i)
                    by_start.emplace(first[i].start, i);
                indexed = true;
            }
            // INT_MAX as the second part places the search behind all entries with the same start,
            // so the one before it is the latest read among equals.
            auto after = by_start.upper_bound({sub->start, INT_MAX});
            if (after != by_start.begin())
                before = std::prev(after)->second;
            by_start.emplace(sub->start, sub_num);
        }
        // The table takes over the text pointers, so work must not be freed after this.
        first[sub_num] = *sub;
        ++sub_num;
        if (previous_sub_end != 0) {
            if (before >= 0)
                first[before].end = previous_sub_end;
            previous_sub_end = 0;
        }
    }
    // Has to come before the overlap handling below, which compares neighbours only.
    if (!failed && !in_order)
        sort_by_start(first, sub_num);
    finish();
    if (failed || sub_num == 0) {
        if (first != nullptr) {
            for (int i = 0; i < sub_num; ++i)
                free_lines(&first[i]);
            std::free(first);
        }
        return nullptr;
    }
    if (suboverlap_enabled == 2 ||
        (suboverlap_enabled == 1 && (sub_format == SUB_SSA || sub_format == SUB_JACOSUB))) {
        // Block is 0 here: the ends are filled in, but overlaps stay, because merge_overlaps turns
        // them into stacked rows. Trimming first would leave it nothing to merge.
        adjust_subs_time(first, 0, sub_num, uses_time, fps);
        first = merge_overlaps(first, &sub_num);
        if (first == nullptr || sub_num == 0) {
            std::free(first);
            return nullptr;
        }
    } else {
        adjust_subs_time(first, 1, sub_num, uses_time, fps);
    }
    auto *subt = static_cast<sub_data *>(std::calloc(1, sizeof(sub_data)));
    if (subt == nullptr) {
        for (int i = 0; i < sub_num; ++i)
            free_lines(&first[i]);
        std::free(first);
        return nullptr;
    }
    subt->subtitles = first;
    subt->filename = strdup(filename);
    subt->sub_uses_time = uses_time;
    subt->sub_num = sub_num;
    subt->sub_errs = sub_errs;
    subt->sub_format = sub_format;
    return subt;
}

// Frees the texts, the table, the name and the record itself. Null is accepted.
void sub_free(sub_data *subd)
{
    if (subd == nullptr)
        return;
    // find_sub recognises a table by its address. Without this, a new table allocated at the same
    // address would be taken for the old one and searched with its remembered position and gap.
    if (fs_last == subd)
        fs_last = nullptr;
    for (int i = 0; i < subd->sub_num; ++i)
        free_lines(&subd->subtitles[i]);
    std::free(subd->subtitles);
    std::free(subd->filename);
    std::free(subd);
}

// Brings the displayed subtitle in line with the time key, given in the table's own units. It
// first checks whether anything changes at all, then tries the following entry, and then does a
// binary search, so the entries must be in order of start.
void find_sub(sub_data *subd, unsigned long key)
{
    if (subd == nullptr || subd->sub_num <= 0)
        return;
    if (subd != fs_last) {
        fs_last = subd;
        fs_current = 0;
        fs_nosub_start = fs_nosub_end = -1;
    }
    subtitle *subs = subd->subtitles;
    const int n = subd->sub_num;
    const long long k = static_cast<long long>(key);
    subtitle *shown = get_osd_subtitle();
    // An entry counts as shown from its start to its end, both included. With nothing on screen
    // the remembered gap plays the same part, and both shortcuts leave the search counter alone.
    if (shown != nullptr) {
        if (key >= shown->start && key <= shown->end)
            return;
    } else if (k > fs_nosub_start && k < fs_nosub_end) {
        return;
    }
    ++fs_searches;
    // Time 0, and values that are negative when seen as signed, show nothing.
    if (static_cast<long>(key) <= 0) {
        set_osd_subtitle(nullptr);
        return;
    }
    // The next entry first.
    if (fs_current >= 0 && fs_current + 1 < n) {
        const subtitle &cur = subs[fs_current];
        const subtitle &nx = subs[fs_current + 1];
        // Between the current entry and the next: the gap is remembered, so the following calls
        // return early until the next entry starts.
        if (key > cur.end && key < nx.start) {
            fs_nosub_start = static_cast<long long>(cur.end);
            fs_nosub_end = static_cast<long long>(nx.start);
            set_osd_subtitle(nullptr);
            return;
        }
        ++fs_current;
        if (key >= nx.start && key <= nx.end) {
            set_osd_subtitle(&subs[fs_current]);
            return;
        }
    }
    // Finds the last entry that starts at or before key. Rounding mid up is required: with lo = 1
    // and hi = 2, rounding down would give 1 again and the loop would never end. With starts 100,
    // 200, 300 and key 250 it stops at index 1.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (subs[mid].start <= key)
            lo = mid;
        else
            hi = mid - 1;
    }
    fs_current = lo;
    if (key >= subs[lo].start && key <= subs[lo].end) {
        set_osd_subtitle(&subs[lo]);
        return;
    }
    // Nothing is shown, so the gap around key is stored. The bounds are exclusive, hence k - 1
    // before the first entry so that k itself lies inside. After the last entry the gap has no
    // real end and INT_MAX stands in.
    if (key < subs[0].start) {
        fs_nosub_start = k - 1;
        fs_nosub_end = static_cast<long long>(subs[0].start);
    } else if (lo == n - 1) {
        fs_nosub_start = static_cast<long long>(subs[lo].end);
        fs_nosub_end = INT_MAX;
    } else {
        fs_nosub_start = static_cast<long long>(subs[lo].end);
        fs_nosub_end = static_cast<long long>(subs[lo + 1].start);
    }
    set_osd_subtitle(nullptr);
}

uint64_t find_sub_search_count()
{
    return fs_searches;
}

// Appends text to an entry whose lines each carry their own expiry time. Parts in "<>" and "{}"
// are removed, and line breaks, NUL bytes and "\n" or "\N" start a new line. len counts bytes, so
// txt need not end with NUL.
void sub_add_text(subtitle *sub, const char *txt, int len, double endpts, int plain)
{
    if (sub == nullptr || txt == nullptr || sub->lines >= SUB_MAX_TEXT)
        return;
    (void)plain;  // plain text is the only mode in use
    int pos = 0;
    char *buf = static_cast<char *>(std::calloc(1, 513));
    if (buf == nullptr)
        return;
    // The buffer is attached before it is counted. lines goes up only when the text is complete,
    // so an unfinished line is never seen as part of the entry.
    sub->text[sub->lines] = buf;
    sub->endpts[sub->lines] = endpts;
    bool comment = false;
    char closer = 0;
    for (int i = 0; i < len && pos < 512; ++i) {
        char c = txt[i];
        // Inside a tag everything is skipped up to its own closing character, so a "}" does not
        // end a "<" tag.
        if (closer != 0) {
            if (c == closer)
                closer = 0;
            continue;
        }
        if (c == '<') {
            closer = '>';
            continue;
        }
        if (c == '{') {
            closer = '}';
            continue;
        }
        // Any other escaped character is kept without its backslash. A backslash as the very last
        // byte is kept as it is.
        if (c == '\\' && i + 1 < len) {
            c = txt[++i];
            if (c == 'n' || c == 'N')
                c = '\0';
        }
        if (c == '\0' || c == '\n' || c == '\r') {
            // Empty lines are not stored. On the last possible line a break is ignored and the
            // text runs on in the same buffer.
            if (pos > 0 && sub->lines < SUB_MAX_TEXT - 1) {
                buf[pos] = '\0';
                ++sub->lines;
                buf = static_cast<char *>(std::calloc(1, 513));
                if (buf == nullptr)
                    return;
                sub->text[sub->lines] = buf;
                sub->endpts[sub->lines] = endpts;
                pos = 0;
            }
            continue;
        }
        buf[pos++] = c;
        if (pos >= 511)
            break;
    }
    (void)comment;
    buf[pos] = '\0';
    // Text that came to nothing, for example tags only, leaves no line behind: the buffer is freed
    // and its slot cleared.
    if (pos > 0) {
        ++sub->lines;
    } else {
        std::free(buf);
        sub->text[sub->lines] = nullptr;
    }
    // The same text twice in a row is shown once and keeps the later of the two expiry times. This
    // lets a repeated line extend the one on screen.
    if (sub->lines > 1 && std::strcmp(sub->text[sub->lines - 1], sub->text[sub->lines - 2]) == 0) {
        sub->endpts[sub->lines - 2] = std::max(sub->endpts[sub->lines - 2], sub->endpts[sub->lines - 1]);
        std::free(sub->text[sub->lines - 1]);
        sub->text[--sub->lines] = nullptr;
    }
}

// Removes the lines whose time is at or before pts, or all of them for SUB_NOPTS. Returns 1 if any
// line was removed, so the caller can tell that the entry changed.
int sub_clear_text(subtitle *sub, double pts)
{
    if (sub == nullptr)
        return 0;
    int removed = 0;
    int i = 0;
    while (i < sub->lines) {
        const double end = sub->endpts[i];
        if (pts == SUB_NOPTS || end <= pts) {
            std::free(sub->text[i]);
            // Closes the gap for texts and times together, as both arrays share the index. The
            // freed last slot is cleared because its pointer now lives one place lower, and i
            // stays put since the next line has moved there.
            for (int j = i + 1; j < sub->lines; ++j) {
                sub->text[j - 1] = sub->text[j];
                sub->endpts[j - 1] = sub->endpts[j];
            }
            sub->text[--sub->lines] = nullptr;
            removed = 1;
        } else {
            ++i;
        }
    }
    return removed;
}
