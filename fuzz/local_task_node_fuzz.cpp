// Reads the node data of a local download task, as the local module reads
// the tree store "local_task_info.dat" at its start, in both layouts: a node
// left by a damaged write or another version never makes the readers go past
// its bytes, and a record read whole is written back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_check.h"
#include "logic/TaskUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // A copy of exactly the given bytes, so a read past them is seen.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t *at = bytes.empty() ? nullptr : bytes.data();
    const uint32_t length = static_cast<uint32_t>(bytes.size());

    _LOCAL_DOWNLOAD_TASK_INFO current;
    if (CTaskUtil::TransferDataToDownloadTaskInfo(at, length, current) == 1) {
        check(current.taskIds.size() == current.taskCount);
        std::vector<uint8_t> written(static_cast<size_t>(CTaskUtil::CalcDownloadTaskInfoSize(current)), 0);
        CTaskUtil::TranslateDownloadTaskInfoToData(current, written.data());
        check(written.size() <= bytes.size());
        check(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written.size())) ==
              written);
    }
    _LOCAL_DOWNLOAD_TASK_INFO older;
    if (CTaskUtil::TranslateOldVersionDataToDownloadToTaskInfo(at, length, older) == 1)
        check(older.name.size() + older.subName.size() == older.nameLength);
    return 0;
}
