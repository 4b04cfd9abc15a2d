/*
 * Converts and searches texts, builds document addresses, guards array access, names the machine
 * and writes files, through free functions that share only the cached bundle path. Some build on
 * others: URL decoding reads its escapes with the hexadecimal parser, the dictionary encoder
 * escapes both sides with the single-text encoder, and the two address builders pick a folder for
 * one common formatter. Failures show only in the result, as nothing, false or a fallback value.
 */
#include "framework/CV/CVCategories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "common/interface/device_info.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"

// ---- texts ----

std::string cv_stringWithFileSize(uint64_t bytes)
{
    // Units change at 1000 but divide by 1024, so a value just past a threshold prints below one:
    // 999 gives "999", 1000 gives "0.98KB" (1000 / 1024) and 1024000 gives "0.98M".
    char text[64];
    const double n = static_cast<double>(bytes);
    if (bytes < 1000ull)
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000ull * 1024)
        std::snprintf(text, sizeof text, "%.2fKB", n / 1024.0);
    else if (bytes < 1000ull * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.2fM", n / (1024.0 * 1024.0));
    else if (bytes < 1000ull * 1024 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.2fG", n / (1024.0 * 1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.2fTB", n / (1024.0 * 1024.0 * 1024.0 * 1024.0));
    return text;
}

bool cv_isEmptyString(const platform::Value &text)
{
    if (text.isNil())
        return true;
    for (char c : text.stringValue())
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

std::optional<std::string> cv_stringFromWithRegex(std::string_view text, std::string_view pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    const icu::UnicodeString upattern =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(upattern, 0, parse, status));
    if (U_FAILURE(status) || !re)
        return std::nullopt;
    // The matcher refers to this string instead of copying it, so it must be a named object that
    // outlives the matcher.
    const icu::UnicodeString utext =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> m(re->matcher(utext, status));
    if (U_FAILURE(status) || !m || !m->find(status) || U_FAILURE(status))
        return std::nullopt;
    // groupCount leaves out the whole match, which is group 0. On "id=42" the pattern "id=(\d+)"
    // gives "42", while "id=\d+" has no group and gives "id=42".
    const int32_t group = m->groupCount() >= 1 ? 1 : 0;
    // A group that took no part in the match has no range.
    if (m->start(group, status) < 0 || U_FAILURE(status))
        return std::nullopt;
    const icu::UnicodeString found = m->group(group, status);
    if (U_FAILURE(status))
        return std::nullopt;
    std::string out;
    found.toUTF8String(out);
    return out;
}

std::optional<std::string> cv_urlDecodedString(std::string_view text)
{
    const icu::UnicodeString units =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Escapes yield bytes, not characters, so a character of several bytes is joined here before
    // the UTF-8 check: "%C3%A9" becomes C3 A9, one character.
    std::string bytes;
    const int32_t n = units.length();
    for (int32_t i = 0; i < n; ++i) {
        const char16_t u = units.charAt(i);
        // Both digits must lie inside the text: in "a%4" the sign is at 1, and 1 + 2 is not below
        // 3, so it is copied. A "+" is copied too, not turned into a space.
        if (u == u'%' && i + 2 < n) {
            std::string hex;
            icu::UnicodeString(units, i + 1, 2).toUTF8String(hex);
            // Two characters that are not hexadecimal digits parse to 0, and that zero byte ends
            // the result: "ab%zzcd" gives "ab".
            bytes.push_back(static_cast<char>(cv_intValueFromHexString(hex) & 0xFF));
            i += 2;
        } else {
            bytes.push_back(static_cast<char>(u & 0xFF));
        }
    }
    // The bytes end at the first zero, as a C text would.
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos)
        bytes.resize(zero);
    if (!platform::isValidUtf8(bytes))
        return std::nullopt;
    return bytes;
}

int32_t cv_intValueFromHexString(std::string_view text)
{
    std::string s(text);
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (s.size() >= 2 && s[0] == '0' && s[1] == 'x')
        s.erase(0, 2);
    const size_t n = s.size();
    double result = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            continue;
        // The exponent is the number of characters to the right, which is how a skipped one keeps
        // its place: "1g2" gives 1 * 256 + 2 * 1 = 258.
        const float term = static_cast<float>(digit) * std::pow(16.0f, static_cast<float>(n - 1 - i));
        result += static_cast<double>(term);
    }
    // A long text would leave the 32-bit range (or reach infinity): the
    // largest value stands for all of those.
    if (!(result <= static_cast<double>(INT32_MAX)))
        return INT32_MAX;
    // The negated test above also catches NaN, which a zero digit times an infinite power
    // produces, so this cast sees only values that fit.
    return static_cast<int32_t>(result);
}

std::string cv_stringFromArrayWithDelimiter(const std::vector<std::string> &items, std::string_view delimiter)
{
    // Empty elements keep their delimiters: "a", "" and "b" joined with "," give "a,,b".
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out.append(delimiter);
        out += items[i];
    }
    return out;
}

std::string cv_urlEncodedWtihDictionary(const platform::Dictionary &dict)
{
    std::string out;
    for (const auto &[key, value] : dict) {
        // Each pair adds at least "=", so the text is empty only before the first pair, even when
        // a key and its value are empty.
        if (!out.empty())
            out += '&';
        const std::string v = value.isString() ? value.stringValue() : value.description();
        out += cv_urlEncodedString(key) + "=" + cv_urlEncodedString(v);
    }
    return out;
}

std::string cv_urlEncodedString(std::string_view text)
{
    return platform::addingPercentEscapes(text, platform::kReservedUrlCharacters);
}

std::optional<std::string> cv_getUrlValueOfName(std::string_view text, std::string_view key)
{
    const std::string needle = std::string(key) + "=";
    const size_t at = text.find(needle);
    if (at == std::string_view::npos)
        return std::nullopt;
    const size_t start = at + needle.size();
    // The "&" is looked for from the occurrence on; a key holding "&" itself
    // must not end the value before it begins.
    size_t end = text.find('&', at);
    // With key "&b" in "a=1&b=2&c=3" the occurrence at 3 is itself an "&", before the value's
    // start at 6; the second search, from 6, stops at 7 and gives "2".
    if (end == std::string_view::npos || end < start)
        end = text.find('&', start);
    if (end == std::string_view::npos)
        end = text.size();
    return std::string(text.substr(start, end - start));
}

std::string cv_dataServerBase()
{
    return platform::serviceBaseAddress(platform::ServiceHostKind::DataServer) + "/ipad/";
}

namespace {

std::string documentUrl(const char *folder, int32_t movieId)
{
    // The integer division groups documents by thousands: id 12345 in "detail" gives
    // "detail/12/12345.xml" after the base, and ids from 0 to 999 go under "0".
    return platform::format("%@%@/%d/%d.xml", {cv_dataServerBase(), folder, movieId / 1000, movieId});
}

} // namespace

std::string cv_constructDetailUrl(int32_t movieId, int32_t type)
{
    const char *folder = "detail";
    switch (type) {
    case 101: folder = "detail"; break;
    case 102: folder = "video_detail"; break;
    case 103: folder = "music_detail"; break;
    case 104: folder = "vip_detail"; break;
    }
    return documentUrl(folder, movieId);
}

std::string cv_constructEpisodeUrl(int32_t movieId, int32_t type)
{
    // Types outside 101 to 104 keep this folder. Unlike in cv_constructDetailUrl, 101 and 102
    // share one.
    const char *folder = "sub_detail";
    switch (type) {
    case 101: folder = "sub_video_detail"; break;
    case 102: folder = "sub_video_detail"; break;
    case 103: folder = "sub_music_detail"; break;
    case 104: folder = "vip_sub_detail"; break;
    }
    return documentUrl(folder, movieId);
}

// ---- bundle ----

std::optional<std::string> cv_getResBundle()
{
    static std::once_flag once;
    static std::optional<std::string> bundle;
    // Threads that call at the same time wait for the one lookup. A miss is kept too, so a bundle
    // folder that appears later goes unnoticed until the next start.
    std::call_once(once, [] {
        // A bundle is a folder, so it is looked for as one.
        const std::string path = platform::Bundle::main().resourcePath() + "/CVResources.bundle";
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            bundle = path;
    });
    return bundle;
}

// ---- arrays ----

platform::Value objectAtIndexIfNotBeyond(const platform::Array &array, size_t index)
{
    return index < array.size() ? array[index] : platform::Value();
}

void addObjectIfNotNil(platform::Array &array, const platform::Value &object)
{
    if (!object.isNil())
        array.push_back(object);
}

// ---- device ----

int32_t deviceModelOf(std::string_view m)
{
    struct Row {
        const char *text;
        bool prefix;
        int32_t code;
    };
    // Rows are tried in order and the first match wins. A prefix row ignores what follows, so
    // "iPad2,5" gives 10; "iPhone1,1" and "iPhone1,2" need the full text because their codes
    // differ. No match gives 13.
    static const Row rows[] = {
        {"iPod1", true, 0},      {"iPod2", true, 1},      {"iPod3", true, 2},     {"iPod4", true, 3},
        {"iPhone1,1", false, 4}, {"iPhone1,2", false, 5}, {"iPhone2,1", false, 6}, {"iPhone3", true, 7},
        {"iPhone4", true, 8},    {"iPad1", true, 9},      {"iPad2", true, 10},    {"iPad3", true, 11},
        {"iPad4", true, 11},     {"i386", false, 12},     {"x86_64", false, 12},
    };
    for (const Row &r : rows)
        if (r.prefix ? m.starts_with(r.text) : m == r.text)
            return r.code;
    return 13;
}

namespace {

std::string machineName()
{
    MW_DEVICE_FACTS facts{};
    // The empty text returned on failure makes deviceModel answer 13 and deviceModelStr an empty
    // text.
    if (mw_get_device_facts(&facts) != 0)
        return {};
    facts.machine[sizeof facts.machine - 1] = '\0';
    return facts.machine;
}

std::string pathIn(const std::string &folder, std::string_view relative)
{
    return relative.empty() ? folder : platform::appendingPathComponent(folder, relative);
}

} // namespace

int32_t deviceModel()
{
    return deviceModelOf(machineName());
}

std::string deviceModelStr()
{
    std::string m = machineName();
    for (char &c : m)
        if (c == ',')
            c = '_';
    return m;
}

// ---- folders and files ----

std::string pathInDocuments(std::string_view relative)
{
    return pathIn(platform::AppFolders::documents(), relative);
}

std::string pathInLibrary(std::string_view relative)
{
    return pathIn(platform::AppFolders::library(), relative);
}

std::string pathInLibraryCaches(std::string_view relative)
{
    return pathIn(platform::AppFolders::caches(), relative);
}

bool createFileAtPath(const std::string &path, const platform::Bytes &contents,
                      const platform::Dictionary &attributes, bool withIntermediateDirectories)
{
    const size_t slash = path.rfind('/');
    // A file directly under the root has its slash at 0 and needs no folder. A folder that could
    // not be made shows up as a failed open below.
    if (withIntermediateDirectories && slash != std::string::npos && slash > 0) {
        std::error_code ec;
        std::filesystem::create_directories(path.substr(0, slash), ec);
    }
    mode_t mode = 0644;
    if (auto it = attributes.find("NSFilePosixPermissions"); it != attributes.end() && it->second.isNumber())
        mode = static_cast<mode_t>(it->second.intValue() & 07777);
    // O_TRUNC empties an existing file at once, so a write that fails later leaves it cut short,
    // without its old contents.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < contents.size()) {
        // A write may take fewer bytes than asked, so the loop advances by the count returned and
        // repeats an interrupted call.
        const ssize_t w = ::write(fd, contents.data() + done, contents.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(w);
    }
    // The mode given to open is reduced by the umask and ignored for an existing file, so
    // requested permissions are set again on the descriptor.
    if (ok && attributes.count("NSFilePosixPermissions"))
        ok = ::fchmod(fd, mode) == 0;
    // Closing stands first in the condition so that the descriptor is released even after a failed
    // write; an error from close also counts as failure.
    return ::close(fd) == 0 && ok;
}
