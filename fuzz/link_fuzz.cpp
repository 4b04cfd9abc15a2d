// Feeds arbitrary bytes to the link utilities: file names, names and sizes,
// link types, magnet parsing, gale unwrapping and joining, and the page
// sniffing of any page text. Names stay within their buffers and every
// sniffed link is a terminated text of a known type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "egm/em_common/link_utils.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;

void links(const std::string &text)
{
    const auto len = static_cast<uint32_t>(text.size());
    if (const char *name = em_get_file_name_from_url(text.c_str(), len))
        check(std::strlen(name) < EM_NAME_BUFFER);

    // Name and size into a buffer of exactly the length asked for (the name
    // and its terminator).
    uint32_t need = 0;
    uint64_t size = 0;
    int32_t rc = em_get_file_name_and_size_from_url(text.c_str(), len, nullptr, &need, &size);
    if (rc == 102411) {
        check(need > 0);
        std::unique_ptr<char[]> name(new char[need + 1]);
        uint32_t got = need + 1;
        rc = em_get_file_name_and_size_from_url(text.c_str(), len, name.get(), &got, &size);
        check(rc == 0 || rc == 102441);
        check(got == need && name[need] == '\0');
    }

    uint8_t hash[20];
    char name[EM_NAME_BUFFER];
    uint64_t exact = 0;
    if (em_parse_magnet_url(text.c_str(), hash, name, &exact) == 0)
        check(strnlen(name, sizeof name) < sizeof name);

    std::string url;
    em_unwrap_gale_url(text.c_str(), len, &url);

    const int32_t type = em_get_url_type(text.c_str());
    check(type >= EM_URL_NOT_DOWNLOADABLE && type <= EM_URL_RELATIVE_TORRENT);
    for (int32_t scheme = 0; scheme < EM_SCHEME_COUNT; ++scheme) {
        std::string copy = text;
        em_is_downloadable_url(copy.data(), scheme);
        em_is_legal_url(text.c_str(), scheme);
        em_get_url_end_pos(text.c_str(), scheme);
    }
    if (const char *joined = em_joint_url("http://p.example/dir/page.html", text.c_str()))
        check(std::strlen(joined) < EM_LINK_BUFFER);
    em_filename_cmp(text.c_str(), "movie10.mp4");
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos)
        em_get_file_type(text.c_str() + dot);
    em_get_site_index(text.c_str());
}

void sniff(const std::string &page)
{
    static const fs::path file = [] {
        std::string pattern = (fs::temp_directory_path() / "link_fuzz_XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern) / "page.html";
    }();
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(page.data(), static_cast<std::streamsize>(page.size()));
    uint32_t count = 0;
    EM_DOWNLOADABLE_URL *array = nullptr;
    if (em_get_downloadable_url_from_webpage(file.c_str(), "http://p.example/dir/page.html", &count, &array) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            check(strnlen(array[i].url, EM_LINK_BUFFER) < EM_LINK_BUFFER);
            check(strnlen(array[i].file_name, EM_NAME_BUFFER) < EM_NAME_BUFFER);
            check(array[i].url_type >= EM_URL_HTTP && array[i].url_type <= EM_URL_RELATIVE_TORRENT);
        }
    }
    em_free_downloadable_urls(array);
}

}  // namespace

// The first byte picks what the rest is: a link (even) or a page (odd).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        // Links are texts: stop at a zero byte as the callers' strings do.
        links(std::string(text.c_str()));
    } else {
        sniff(text);
    }
    return 0;
}
