// Feeds arbitrary bytes to the address parser, the escaping functions, the
// encoding variants and the derived file names. Caller buffers are sized
// exactly (heap blocks) so the sanitizers catch any write past them; the
// parsed object's fields are checked for consistency.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/common/url.h"
#include "fuzz_check.h"

namespace {

std::unique_ptr<char[]> exact_chars(size_t n)
{
    // The bytes stay uninitialised, where make_unique would zero them and so could hide a
    // terminator that the called function forgot to write.
    return std::unique_ptr<char[]>(new char[n]);
}

bool terminated_within(const char *field, size_t size)
{
    // strnlen stops at size, so a field without a zero byte gives size itself and the test fails
    // without reading past it: 7 bytes with no zero give 7 < 7, false.
    return strnlen(field, size) < size;
}

void fuzz_parse(const std::string &text)
{
    URL_OBJECT obj;
    const auto len = static_cast<uint32_t>(text.size());
    if (mw_url_to_object(text.c_str(), len, &obj) != 0)
        return;
    check(obj.type == MW_URL_TYPE_HTTP || obj.type == MW_URL_TYPE_FTP || obj.type == MW_URL_TYPE_HTTPS);
    // The terminators are checked before the strlen calls below, which rely on them to stay inside
    // host and path.
    check(terminated_within(obj.user, sizeof obj.user));
    check(terminated_within(obj.password, sizeof obj.password));
    check(terminated_within(obj.host, sizeof obj.host));
    check(terminated_within(obj.path, sizeof obj.path));
    check(terminated_within(obj.suffix, sizeof obj.suffix));
    const size_t host_len = std::strlen(obj.host);
    check(host_len >= 3 && host_len <= 127);
    check(obj.port > 0 && obj.port <= 65535);
    check(obj.path[0] == '/');
    const size_t path_len = std::strlen(obj.path);
    if (obj.dir != nullptr)
        check(obj.dir == obj.path && obj.dir_len <= path_len);
    if (obj.file_name != nullptr) {
        // The name is a pointer into path with its own length, and may end exactly where path
        // does: in "/a/b.txt" (length 8) a name at offset 3 with length 5 ends at 8.
        check(obj.file_name >= obj.path && obj.file_name + obj.file_name_len <= obj.path + path_len);
    }

    // A copy points into its own path.
    URL_OBJECT copy(obj);
    // A plain memberwise copy would leave file_name pointing into obj.path, so the same offset is
    // expected from the copy's own path.
    if (obj.file_name != nullptr)
        check(copy.file_name == copy.path + (obj.file_name - obj.path));

    // A redirection to the same path derives parts that stay inside it too.
    if (mw_url_object_set_path(&copy, obj.path, static_cast<uint32_t>(path_len)) == 0 && copy.file_name != nullptr)
        check(copy.file_name + copy.file_name_len <= copy.path + path_len);

    auto name = exact_chars(MW_URL_FILE_NAME_SIZE);
    if (mw_get_file_name_from_url(text.c_str(), len, name.get(), MW_URL_FILE_NAME_SIZE) == 0)
        check(terminated_within(name.get(), MW_URL_FILE_NAME_SIZE));
    // Room for six characters and a terminator. The result is ignored, since a write past the
    // block is what this call looks for.
    auto small_name = exact_chars(7);
    mw_get_file_name_from_url(text.c_str(), len, small_name.get(), 7);

    auto plain = exact_chars(1024);
    // Success here is any result from zero up, unlike the calls above, where only zero counts.
    if (url_object_to_noauth_decode_string(text.c_str(), plain.get(), 1024) >= 0)
        check(terminated_within(plain.get(), 1024));
    mw_is_url_has_user_name(text.c_str());
    mw_check_if_in_nat_url(text.c_str());
}

void fuzz_escaping(const std::string &text, size_t extra)
{
    const size_t n = text.size();
    // Sizes around the text's length, where the limits are.
    for (size_t size : {n, n + 1, n + extra, n * 3 + 1}) {
        // An empty text makes the first size 0, which has no room even for a terminator. A text of
        // 5 gives 5, 6, 5 + extra and 16, the last enough for every byte as a three-character
        // escape plus the terminator.
        if (size == 0)
            continue;
        auto out = exact_chars(size);
        const auto s = static_cast<uint32_t>(size);
        if (url_object_decode(text.c_str(), out.get(), s) >= 0)
            check(terminated_within(out.get(), size));
        if (url_object_decode_ex(text.c_str(), out.get(), s) >= 0)
            check(terminated_within(out.get(), size));
        if (url_object_encode(text.c_str(), out.get(), s) >= 0)
            check(terminated_within(out.get(), size));
        if (url_object_encode_ex(text.c_str(), out.get(), s) >= 0)
            check(terminated_within(out.get(), size));
    }
    url_get_encode_mode(text.c_str(), static_cast<uint32_t>(n));
}

void fuzz_variants(const std::string &text, size_t size)
{
    auto out = exact_chars(size);
    const auto len = static_cast<uint32_t>(text.size());
    int32_t step = MW_URL_STEP_AS_GIVEN;
    // Every path through the steps ends within nine rounds.
    int rounds = 0;
    // step carries the position from one call to the next, so it must not be reset inside the
    // loop.
    while (url_convert_format(text.c_str(), len, out.get(), static_cast<uint32_t>(size), &step) == 0) {
        check(terminated_within(out.get(), size));
        check(step >= MW_URL_STEP_DECODED && step <= MW_URL_STEP_BIG5_TO_UTF8);
        check(++rounds <= 9);
    }
    // The loop may end only because the steps ran out, even when the buffer is as small as one
    // byte.
    check(step == MW_URL_STEP_NONE_LEFT);
    // Each step is also requested directly, without the rounds that would lead up to it.
    for (int32_t s = 0; s <= 9; ++s) {
        if (url_convert_format_to_step(text.c_str(), len, out.get(), static_cast<uint32_t>(size), s) == 0)
            check(terminated_within(out.get(), size));
    }
}

void fuzz_names(const std::string &text, size_t size)
{
    auto name = exact_chars(size);
    std::memset(name.get(), 0, size);
    // Copying at most size - 1 bytes over the zeroed block keeps it terminated: size 4 and
    // "abcdef" give "abc". Callers pass extra + 1, so size is at least 1 and the subtraction can't
    // wrap.
    std::memcpy(name.get(), text.data(), std::min(text.size(), size - 1));
    if (mw_decode_file_name(name.get(), static_cast<uint32_t>(size), ".mp4") == 1)
        check(terminated_within(name.get(), size));
    // Works on whatever the decoding left in the buffer, and must leave it terminated whatever it
    // returns.
    mw_get_valid_name(name.get(), static_cast<uint32_t>(size), text.c_str());
    check(terminated_within(name.get(), size));

    uint8_t gcid[20], cid[20];
    uint64_t file_size = 0;
    auto vod_name = exact_chars(size);
    mw_parse_lumo_vod_url(text.c_str(), 0, gcid, cid, &file_size, vod_name.get(), static_cast<uint32_t>(size));
    mw_get_cid_filesize_from_lan_url(text.c_str(), cid, &file_size);
    uint32_t hash = 0;
    mw_get_url_hash_value(text.data(), static_cast<uint32_t>(text.size()), &hash);
    // For a text that isn't empty the top bit of the hash must be clear.
    check(text.empty() || (hash & 0x80000000u) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    // The first byte picks the buffer sizes; the rest is the text, cut at
    // its first zero byte as a C string would be.
    const size_t extra = data[0];
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Makes size() agree with strlen, so functions given a length and those given only a pointer
    // see the same text.
    text.resize(std::strlen(text.c_str()));

    fuzz_parse(text);
    fuzz_escaping(text, extra);
    // extra is 0 to 255, so adding one gives buffers of 1 to 256 bytes, never an empty one.
    fuzz_variants(text, extra + 1);
    fuzz_variants(text, 1024);
    fuzz_names(text, extra + 1);
    return 0;
}
