// Reads one entry of the older store of unfinished Wi-Fi uploads
// ("wifi_unfinished_file_info.dat") as the Wi-Fi transfer module converts
// it: the entry's name, then the record made of it. An entry left by a
// damaged write never makes the reader go past its bytes; a name is taken
// only whole, short enough for a record and exactly as the entry holds it;
// a record is made only of a name that stays inside the upload folder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "logic/CWifiTrans.h"

namespace {

// A relative path without a ".." component, as the file system's path
// reads it (a reading of its own, apart from the module's).
bool staysInside(const std::string &name) {
    const std::filesystem::path path(name);
    return !path.empty() && path.is_relative() &&
           std::none_of(path.begin(), path.end(), [](const std::filesystem::path &part) { return part == ".."; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // A copy of exactly the given bytes, so a read past them is seen.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t *at = bytes.empty() ? nullptr : bytes.data();
    const auto length32 = static_cast<uint32_t>(bytes.size());
    const auto entry = wifi_task_data_to_info(at, length32);
    _WifiRecordType record;
    const bool taken = wifi_old_entry_record(at, length32, record);
    if (!entry) {
        check(!taken);
        return 0;
    }
    check(bytes.size() >= 24);
    const uint32_t length = static_cast<uint32_t>(bytes[20]) | (static_cast<uint32_t>(bytes[21]) << 8) |
                            (static_cast<uint32_t>(bytes[22]) << 16) | (static_cast<uint32_t>(bytes[23]) << 24);
    check(length < _WifiRecordType::kSize && 24u + length <= bytes.size());
    check(std::memcmp(entry->name, bytes.data() + 24, length) == 0);
    for (size_t i = length; i < _WifiRecordType::kSize; ++i) check(entry->name[i] == '\0');
    if (taken) {
        const std::string name(record.name, strnlen(record.name, sizeof record.name));
        check(name == std::string(reinterpret_cast<const char *>(bytes.data() + 24), length));
        check(staysInside(name));
        for (size_t i = length; i < _WifiRecordType::kSize; ++i) check(record.name[i] == '\0');
    }
    return 0;
}
