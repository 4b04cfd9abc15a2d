// Reads one entry of the older store of unfinished Wi-Fi uploads
// ("wifi_unfinished_file_info.dat"), as the Wi-Fi transfer module converts
// it: an entry left by a damaged write never makes the reader go past its
// bytes, and a name is taken only whole, short enough for a record, and
// exactly as the entry holds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "logic/CWifiTrans.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // A copy of exactly the given bytes, so a read past them is seen.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t *at = bytes.empty() ? nullptr : bytes.data();
    const auto record = wifi_task_data_to_info(at, static_cast<uint32_t>(bytes.size()));
    if (!record) return 0;
    check(bytes.size() >= 24);
    const uint32_t length = static_cast<uint32_t>(bytes[20]) | (static_cast<uint32_t>(bytes[21]) << 8) |
                            (static_cast<uint32_t>(bytes[22]) << 16) | (static_cast<uint32_t>(bytes[23]) << 24);
    check(length < _WifiRecordType::kSize && 24u + length <= bytes.size());
    check(std::memcmp(record->name, bytes.data() + 24, length) == 0);
    for (size_t i = length; i < _WifiRecordType::kSize; ++i) check(record->name[i] == '\0');
    return 0;
}
