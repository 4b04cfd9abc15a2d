/*
 * Finds out which character set a subtitle file is written in and, for the sets listed in the
 * switch below, writes a UTF-8 copy of it. file_any_format_to_utf8 drives the rest: it feeds the
 * file in chunks to a uchardet handle, turns the detected name into a type number, picks an iconv
 * source name from that and runs the whole text through iconv_string. The handle calls have an
 * order: new, data, end, name, delete. The out buffer has two roles, naming the copy to write on
 * entry and the file to read on return.
 */
#include "player/engine/elm_sub/charset.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <vector>

namespace {

// Matching is exact and case-sensitive, so each spelling that is to be recognised needs its own
// row.
struct charset_name {
    const char *name;
    int type;
};

// The names this detector gives, with the older spellings of the same sets.
const charset_name k_charset_types[] = {
    {"UTF-8", 1},        {"Big5", 2},           {"BIG5", 2},          {"gb18030", 3},      {"GB18030", 3},
    {"HZ-GB-2312", 3},   {"ISO-2022-CN", 4},    {"ISO-2022-JP", 4},   {"ISO-2022-KR", 4},  {"UTF-16", 5},
    {"UTF-16LE", 5},     {"UTF-16BE", 5},       {"EUC-JP", 6},        {"EUC-KR", 7},       {"x-euc-tw", 8},
    {"EUC-TW", 8},       {"windows-1255", 9},   {"WINDOWS-1255", 9},  {"ISO-8859-8", 10},  {"windows-1252", 11},
    {"WINDOWS-1252", 11}, {"Shift_JIS", 12},    {"SHIFT_JIS", 12},
};

constexpr size_t k_feed_chunk = 65536;
// Output space for one iconv call; longer results come out in several rounds through the E2BIG
// branch.
constexpr size_t k_work_size = 32767;

struct file_closer {
    void operator()(FILE *f) const
    {
        if (f != nullptr)
            std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

} // namespace

void *charcheck_new()
{
    return uchardet_new();
}

void charcheck_delete(void *handle)
{
    if (handle != nullptr)
        uchardet_delete(static_cast<uchardet_t>(handle));
}

int charcheck_handle_data(void *handle, const char *data, size_t len)
{
    if (handle == nullptr)
        return 1;
    return uchardet_handle_data(static_cast<uchardet_t>(handle), data, len) != 0 ? 1 : 0;
}

void charcheck_data_end(void *handle)
{
    if (handle != nullptr)
        uchardet_data_end(static_cast<uchardet_t>(handle));
}

// The string belongs to the detector, so a caller must copy it before charcheck_delete.
const char *charcheck_get_charset(void *handle)
{
    if (handle == nullptr)
        return "";
    const char *name = uchardet_get_charset(static_cast<uchardet_t>(handle));
    return name != nullptr ? name : "";
}

int charcheck_get_charsettype(const char *name)
{
    if (name == nullptr)
        return 0;
    for (const charset_name &c : k_charset_types)
        if (std::strcmp(c.name, name) == 0)
            return c.type;
    return 0;
}

int iconv_string(const char *from, const char *to, const char *in, size_t n, char *out, size_t *len)
{
    // The capacity is saved first because *len becomes the running count of bytes written, and is
    // already 0 if iconv_open fails.
    const size_t capacity = *len;
    *len = 0;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    std::vector<char> work(k_work_size);
    auto append = [&](size_t produced) {
        // A bounded string copy: a NUL in the produced text ends the copy and
        // the rest of that amount is zero-filled.
        const size_t amount = std::min(produced, capacity - *len);
        std::strncpy(out + *len, work.data(), amount);
        *len += amount;
    };
    char *src = const_cast<char *>(in);
    size_t left = n;
    int result = 0;
    while (left > 0) {
        char *dst = work.data();
        size_t room = k_work_size;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        // errno is saved at once, before append or a later library call can change it.
        const int err = errno;
        append(k_work_size - room);
        if (r != static_cast<size_t>(-1)) {
            // With all input consumed, a call without input writes out what the converter still
            // holds, such as a closing shift sequence.
            dst = work.data();
            room = k_work_size;
            iconv(cd, nullptr, nullptr, &dst, &room);
            append(k_work_size - room);
            break;
        }
        // The work buffer was full: iconv has already moved src and left forward, so the next
        // round goes on from there with an empty buffer.
        if (err == E2BIG)
            continue;
        if (err == EILSEQ) {
            ++src;
            --left;
            continue;
        }
        // A character cut off at the end of the input (EINVAL) ends here too: the text before it
        // is already in out, but the result is -1.
        errno = err;
        result = -1;
        break;
    }
    iconv_close(cd);
    return result;
}

int file_any_format_to_utf8(const char *path, char *out)
{
    if (path == nullptr || out == nullptr)
        return 0;
    file_ptr f(std::fopen(path, "rb"));
    if (!f)
        return 0;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return 0;
    const long size = std::ftell(f.get());
    std::rewind(f.get());
    // An oversized file is refused before detection, and out is turned into an empty string.
    if (size < 0 || size > SUB_FILE_MAX_SIZE) {
        std::memset(out, 0, 4);
        return 0;
    }
    void *det = charcheck_new();
    if (det == nullptr) {
        std::memset(out, 0, 4);
        return 0;
    }
    std::vector<char> chunk(k_feed_chunk);
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), f.get())) > 0) {
        if (charcheck_handle_data(det, chunk.data(), got) != 0) {
            charcheck_delete(det);
            std::memset(out, 0, 4);
            return 0;
        }
    }
    charcheck_data_end(det);
    // Copied because the handle is deleted below, while the ISO-2022 case still uses the name as
    // its iconv source.
    char name[100];
    std::snprintf(name, sizeof name, "%s", charcheck_get_charset(det));
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION  // a line for every input would drown the fuzzer's own
    std::printf("subtitle charset: %s\n", name[0] != '\0' ? name : "ascii/unknown");
#endif
    const int type = charcheck_get_charsettype(name);
    charcheck_delete(det);

    const char *source = nullptr;
    switch (type) {
    case 2: source = "BIG-5"; break;
    case 3: source = "GB18030"; break;  // decodes GBK text the same and keeps four-byte sequences
    case 4: source = name; break;       // each ISO-2022 set by its own name
    case 5: source = "UTF-16"; break;
    default: break;
    }
    // No conversion for this type: out receives the original path, and a path of 1,024 bytes or
    // more counts as failure since it would be cut.
    if (source == nullptr) {
        std::snprintf(out, 1024, "%s", path);
        return std::strlen(path) < 1024 ? 1 : 0;
    }
    std::vector<char> text(static_cast<size_t>(size) + 1);
    // Detection has read the file to its end, so it is read again from the start.
    std::rewind(f.get());
    if (std::fread(text.data(), 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size))
        return 0;
    f.reset();
    // Four output bytes for each input byte; a two-byte Big5 character, for example, usually
    // becomes three bytes in UTF-8.
    std::vector<char> converted(static_cast<size_t>(size) * 4 + 1);
    size_t len = static_cast<size_t>(size) * 4;
    if (iconv_string(source, "UTF-8", text.data(), static_cast<size_t>(size), converted.data(), &len) != 0)
        return 0;
    file_ptr w(std::fopen(out, "wb"));
    if (!w)
        return 0;
    if (len > 0 && std::fwrite(converted.data(), 1, len, w.get()) != len)
        return 0;
    // The file is closed by hand because buffered data may fail to reach the disk only at this
    // point; release() keeps the deleter from closing it twice.
    return std::fclose(w.release()) == 0 ? 1 : 0;
}
