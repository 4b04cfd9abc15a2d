// Parses arbitrary bytes as a torrent file in every encoding mode (the first
// byte picks the mode). A parse either fails with an error code or gives a
// title and files that are plain path components, whose offsets follow one
// another and add up to the total size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "egm/em_common/link_utils.h"
#include "egm/em_torrent_parser/torrent_parser.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fs::path file = [] {
        std::string pattern = (fs::temp_directory_path() / "torrent_fuzz_XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern) / "seed.torrent";
    }();
    if (size == 0)
        return 0;
    const int32_t mode = data[0] % 6;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));

    EM_TORRENT_SEED_INFO *seed = nullptr;
    const int32_t rc = em_tp_get_seed_info(file.c_str(), mode, &seed);
    if (rc != 0) {
        check(seed == nullptr);
        return 0;
    }
    check(seed != nullptr);
    check(seed->title_name_len < EM_TP_TITLE_BUFFER);
    check(seed->title_name_len == std::strlen(seed->title_name));
    check(em_is_plain_component(seed->title_name, seed->title_name_len));
    uint64_t offset = 0;
    for (uint32_t i = 0; i < seed->file_num; ++i) {
        const EM_TORRENT_FILE_INFO &f = seed->file_info_array[i];
        check(f.file_index == i);
        check(f.file_offset == offset);
        check(em_is_plain_component(f.file_name, f.file_name_len));
        check(f.file_path_len == std::strlen(f.file_path));
        // Every folder of the path is a plain component too.
        std::string path(f.file_path, f.file_path_len);
        size_t start = 0;
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
            check(em_is_plain_component(path.data() + start, static_cast<uint32_t>(slash - start)));
            start = slash + 1;
        }
        check(start == path.size());
        offset += f.file_size;
    }
    check(offset == seed->file_total_size);
    em_tp_release_seed_info(seed);
    return 0;
}
