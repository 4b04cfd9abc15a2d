// Loads a progress file (".gd.cfg") made of arbitrary bytes, beside a work
// file of 1 MiB, into a file information, and reads the same bytes as the
// block index array that ends a block-ordered progress file. The frame is
// not running, so a progress file that parses completely stops at the
// creation of the work file; what it loaded must still be consistent
// (written units received and inside the work file, names inside the
// folder). A refused file must leave the file information untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/file_info.h"
#include "download_engine/data_manager/file_manager.h"
#include "fuzz_check.h"

namespace {

constexpr uint64_t kWorkFileSize = 1048576;

struct Setup {
    std::string dir;
    Setup()
    {
        settings_initialize();
        init_range_module();
        init_range_data_buffer_slab();
        dm_data_buffer_init();
        init_file_manager_module();
        std::string pattern = (std::filesystem::temp_directory_path() / "progress_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            dir = pattern + "/";
    }
    ~Setup()
    {
        uninit_file_manager_module();
        dm_data_buffer_unint();
        destroy_range_data_buffer_slab();
        uninit_range_module();
        settings_uninitialize();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

void write_bytes(const std::string &path, const uint8_t *data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

void load_file_info(const Setup &setup, const std::string &path)
{
    FILE_INFO fi{};
    init_file_info(&fi, nullptr);
    file_info_set_user_name(&fi, nullptr, setup.dir.c_str());
    int32_t error = -1;
    int32_t loaded = file_info_load_from_cfg_file(&fi, path.c_str(), &error);
    check(loaded == 0);  // the work file cannot be created without the frame
    const bool refused = error == FI_ERR_CFG_TRUNCATED || error == FI_ERR_CFG_BAD_VERSION ||
                         error == FI_ERR_CFG_INCONSISTENT || error == FI_ERR_BAD_FILE_NAME;
    if (refused) {
        check(fi.final_name[0] == '\0' && fi.file_size == 0 && fi.user_data_len == 0);
        check(range_list_size(&fi.written_list) == 0);
    } else {
        const size_t name_len = strnlen(fi.final_name, sizeof fi.final_name);
        check(name_len <= FILE_INFO_CFG_NAME_MAX);
        check(std::memchr(fi.final_name, '/', name_len) == nullptr);
        check(strnlen(fi.origin_url, sizeof fi.origin_url) < sizeof fi.origin_url);
        check(range_list_is_contained(&fi.data_receiver.received_list, &fi.written_list) == 1 ||
              range_list_size(&fi.written_list) == 0);
        if (fi.file_size != 0) {
            uint64_t units = (fi.file_size + get_data_unit_size() - 1) / get_data_unit_size();
            check(static_cast<uint64_t>(range_list_get_total_num(&fi.written_list)) <= units);
            check(fi.file_size <= kWorkFileSize);
        }
        // Nothing claimed lies past the work file's end.
        for (const RANGE_NODE *n = fi.written_list.head; n != nullptr; n = n->next)
            check(static_cast<uint64_t>(n->range.index) * get_data_unit_size() < kWorkFileSize);
    }
    unit_file_info(&fi);
}

void load_block_index(const Setup &setup, const std::string &path, const uint8_t *data, size_t size)
{
    // A block-ordered record whose block count is the input's first word,
    // so that inputs can reach the entries.
    uint32_t count = 0;
    if (size >= 4)
        std::memcpy(&count, data, 4);
    if (count == 0 || count > 4096)
        count = 3;
    const uint32_t block_size = 16384;
    TMP_FILE file{};
    std::strcpy(file.file_name, "work.gd");
    file.file_name_len = 7;
    std::memcpy(file.path, setup.dir.data(), setup.dir.size());
    file.path_len = static_cast<uint32_t>(setup.dir.size());
    file.write_mode = 1;
    if (fm_init_file_info(&file, static_cast<uint64_t>(count) * block_size, block_size) != 0)
        return;
    int32_t handle = -1;
    if (mw_open_ex(path.c_str(), MW_FILE_RDONLY, &handle) == 0) {
        if (fm_load_cfg_block_index_array(&file, handle) == 0) {
            const BLOCK_INDEX_ARRAY &index = file.block_index;
            check(index.used <= index.total);
            for (uint32_t k = 0; k < index.total; ++k) {
                if (index.entries[k].valid == 0)
                    continue;
                check(k < index.used && index.entries[k].block < index.total);
                for (uint32_t j = 0; j < k; ++j)
                    check(index.entries[j].valid == 0 || index.entries[j].block != index.entries[k].block);
            }
        }
        mw_close_ex(handle);
    }
    mw_free(file.block_index.entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    if (setup.dir.empty() || size > 1 << 20)
        return 0;
    // The seeds describe "movie.mp4.gd" of 1 MiB; a record is only loaded
    // beside the work file it names.
    const std::string path = setup.dir + "movie.mp4.gd.cfg";
    write_bytes(path, data, size);
    static const bool described = [] {
        std::ofstream(setup.dir + "movie.mp4.gd", std::ios::binary);
        std::filesystem::resize_file(setup.dir + "movie.mp4.gd", kWorkFileSize);
        return true;
    }();
    (void)described;
    // The work file the block index array is checked against: two blocks.
    static const bool work_file = [] {
        std::ofstream(setup.dir + "work.gd", std::ios::binary) << std::string(2 * 16384, 'w');
        return true;
    }();
    (void)work_file;
    load_file_info(setup, path);
    load_block_index(setup, path, data, size);
    return 0;
}
