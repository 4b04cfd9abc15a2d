// Feeds arbitrary bytes, as a file head, to every media index parser (and the
// FLV metadata walk on its own): the bytes are held in a heap buffer of
// exactly their size, so the sanitizers catch any read past the head. Each
// parser must answer one of its codes, add at most one range, and keep that
// range within the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/common/errcode.h"
#include "common/common/range.h"
#include "download_engine/index_parser/index_parser.h"
#include "fuzz_check.h"

namespace {

void run(const char *head, uint32_t len, uint64_t file_size, int32_t type)
{
    RANGE_LIST list;
    range_list_init(&list);
    uint32_t bitrate = 0;
    const int32_t ret = ip_get_index_range_list_by_file_head(head, len, file_size, type, &list, &bitrate);
    check(ret == SUCCESS || ret == IP_ERR_RAW_READ || ret == IP_ERR_BAD_FORMAT || ret == IP_ERR_READ_PAST_HEAD ||
          ret == IP_ERR_HEAD_TOO_SHORT);
    check(list.node_count <= 1);
    if (ret != SUCCESS)
        check(list.node_count == 0);
    if (list.head != nullptr && type != IP_TYPE_UNKNOWN) {
        const RANGE &r = list.head->range;
        check(static_cast<uint64_t>(r.index) + r.num <= compute_unit_num(file_size));
    }
    range_list_clear(&list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::unique_ptr<char[]> head(new char[size]);
    if (size != 0)
        std::memcpy(head.get(), data, size);
    const uint32_t len = static_cast<uint32_t>(size);
    // A file size taken from the head's last bytes, so that clipping is
    // exercised too; and a large one.
    uint64_t small_size = 0;
    for (size_t i = size >= 3 ? size - 3 : 0; i < size; ++i)
        small_size = small_size << 8 | data[i];
    for (uint64_t file_size : {small_size, uint64_t{1} << 40}) {
        for (int32_t type : {IP_TYPE_RM, IP_TYPE_ASF, IP_TYPE_FLV, IP_TYPE_UNKNOWN})
            run(head.get(), len, file_size, type);
    }
    FLV_METADATA meta{};
    check(read_flvscript_variables(reinterpret_cast<const uint8_t *>(head.get()), len, &meta) == SUCCESS);
    return 0;
}
