// Appends a record to a user-action file "uac" whose bytes are arbitrary: a
// file that begins with (as much as it holds of) the 16-byte head gets the
// record after its bytes (after the head when it is no longer than that);
// any other file is refused with 16421 and left exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "download_engine/reporter/user_action.h"
#include "fuzz_check.h"

namespace {

const std::string kHead("\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);

struct Folder {
    std::string path;
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "uac_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Folder folder;
    if (folder.path.empty() || size > 64 * 1024)
        return 0;
    const std::string file = folder.path + "/" + UAC_FILE_NAME;
    const std::string before(reinterpret_cast<const char *>(data), size);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
    reporter_init(folder.path.c_str(), static_cast<uint32_t>(folder.path.size()));

    const int32_t ret = reporter_mobile_user_action_to_file(UAC_TYPE_ENGINE, UAC_ACTION_START, "fz", 2);
    const std::string after = read_all(file);
    const size_t compared = std::min(size, kHead.size());
    const bool ours = std::memcmp(before.data(), kHead.data(), compared) == 0;
    if (!ours) {
        check(ret == UAC_ERR_FOREIGN_FILE);
        check(after == before);
        return 0;
    }
    check(ret == 0);
    const std::string kept = size <= kHead.size() ? kHead : before;
    check(after.size() > kept.size());
    check(after.compare(0, kept.size(), kept) == 0);
    // The record: tag 9101 at offset 12 of it.
    check(after.size() >= kept.size() + 16);
    check(std::memcmp(after.data() + kept.size() + 12, "\x8d\x23\0\0", 4) == 0);
    return 0;
}
