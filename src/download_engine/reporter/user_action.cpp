// The user-action file writer. Records are built into a cleared buffer with
// the little-endian byte cursors and appended to "<folder>/uac"; one lock
// serialises the callers' threads so that records never interleave.
#include "download_engine/reporter/user_action.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "common/common/byte_cursor.h"
#include "common/common/errcode.h"
#include "common/interface/device_info.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_time.h"

namespace {

// Longest engine version text written into a record.
constexpr uint32_t UAC_VERSION_MAX_LEN = 63;

// Guards the folder and every append.
std::mutex g_uac_lock;
// "<folder>/" once reporter_init has run; empty before.
std::string g_uac_folder;
std::atomic<uint32_t> g_uac_partner{0};

// The file head: 16 and 0 as unsigned 64-bit little-endian values.
std::array<char, UAC_HEAD_LEN> make_head()
{
    std::array<char, UAC_HEAD_LEN> head{};
    char *pos = head.data();
    int32_t left = static_cast<int32_t>(head.size());
    mw_set_int64_to_lt(&pos, &left, UAC_HEAD_LEN);
    mw_set_int64_to_lt(&pos, &left, 0);
    return head;
}

// Encodes one record into out (UAC_RECORD_LIMIT bytes, cleared by the
// caller); -1 when it would be too long or does not come out at its
// computed length.
int32_t encode_record(uint32_t type, uint32_t action, const char *data, uint32_t data_len, const char *version,
                      uint32_t version_len, uint32_t now, uint32_t partner, char *out, uint32_t *out_len)
{
    const uint64_t record_len = static_cast<uint64_t>(UAC_RECORD_FIXED_LEN) + version_len + data_len;
    if (record_len >= UAC_RECORD_LIMIT) {
        return UAC_ERR_RECORD_TOO_LONG;
    }
    char *pos = out;
    int32_t left = static_cast<int32_t>(UAC_RECORD_LIMIT);
    int32_t ret = SUCCESS;
    auto u32 = [&](uint32_t v) {
        if (ret == SUCCESS) ret = mw_set_int32_to_lt(&pos, &left, static_cast<int32_t>(v));
    };
    auto bytes = [&](const char *p, uint32_t n) {
        if (ret == SUCCESS && n != 0) ret = mw_set_bytes(&pos, &left, p, static_cast<int32_t>(n));
    };
    static const char zeros[16] = {};

    u32(1);
    u32(0);
    u32(static_cast<uint32_t>(record_len - 12));
    u32(UAC_RECORD_TAG);
    u32(version_len);
    bytes(version, version_len);
    u32(16);
    bytes(zeros, sizeof zeros);
    u32(now);
    u32(action);
    u32(type);
    u32(data_len);
    bytes(data, data_len);
    u32(partner);
    if (ret != SUCCESS || static_cast<uint64_t>(pos - out) != record_len) {
        return UAC_ERR_RECORD_TOO_LONG;
    }
    *out_len = static_cast<uint32_t>(record_len);
    return SUCCESS;
}

// Closes the file on every path out of the append.
class FileGuard {
public:
    explicit FileGuard(int32_t handle) : handle_(handle) {}
    ~FileGuard() { mw_close_ex(handle_); }
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;

private:
    int32_t handle_;
};

// Writes all of data at offset.
int32_t user_action_write_all(int32_t handle, const char *data, uint32_t length, uint64_t offset)
{
    while (length != 0) {
        uint32_t written = 0;
        int32_t ret = mw_pwrite(handle, data, length, offset, &written);
        if (ret != SUCCESS) {
            return ret;
        }
        if (written == 0) {
            return UAC_ERR_SHORT_WRITE;
        }
        data += written;
        length -= written;
        offset += written;
    }
    return SUCCESS;
}

// An existing file must begin with (as much as it holds of) the head: a
// file of someone else's is never appended to or overwritten.
int32_t user_action_check_head(int32_t handle, uint64_t size, const std::array<char, UAC_HEAD_LEN> &head)
{
    if (size == 0) {
        return SUCCESS;
    }
    const uint32_t len = size < UAC_HEAD_LEN ? static_cast<uint32_t>(size) : UAC_HEAD_LEN;
    std::array<char, UAC_HEAD_LEN> found{};
    uint32_t read_len = 0;
    int32_t ret = mw_pread(handle, found.data(), len, 0, &read_len);
    if (ret != SUCCESS) {
        return ret;
    }
    if (read_len != len || std::memcmp(found.data(), head.data(), len) != 0) {
        return UAC_ERR_FOREIGN_FILE;
    }
    return SUCCESS;
}

int32_t append_locked(uint32_t type, uint32_t action, const char *data, uint32_t data_len)
{
    char version[UAC_VERSION_MAX_LEN + 1] = {};
    get_version(version, UAC_VERSION_MAX_LEN);
    const uint32_t version_len = static_cast<uint32_t>(strnlen(version, UAC_VERSION_MAX_LEN));
    uint32_t now = 0;
    mw_time(&now);
    if (data == nullptr || data_len == 0) {
        data = nullptr;
        data_len = 0;
    }

    std::array<char, UAC_RECORD_LIMIT> record{};
    uint32_t record_len = 0;
    int32_t ret = encode_record(type, action, data, data_len, version, version_len, now, g_uac_partner.load(),
                                record.data(), &record_len);
    if (ret != SUCCESS) {
        return ret;
    }
    if (g_uac_folder.empty()) {
        return UAC_ERR_NO_FOLDER;
    }

    const std::string path = g_uac_folder + UAC_FILE_NAME;
    int32_t handle = 0;
    ret = mw_open_ex(path.c_str(), MW_FILE_CREATE, &handle);
    if (ret != SUCCESS) {
        return ret;
    }
    FileGuard guard(handle);

    uint64_t size = 0;
    ret = mw_filesize(handle, &size);
    if (ret != SUCCESS) {
        return ret;
    }
    // The size limit also keeps every offset far below 4 GiB.
    if (size > UAC_FILE_SIZE_LIMIT) {
        return UAC_ERR_FILE_FULL;
    }
    const std::array<char, UAC_HEAD_LEN> head = make_head();
    ret = user_action_check_head(handle, size, head);
    if (ret != SUCCESS) {
        return ret;
    }
    if (size <= UAC_HEAD_LEN) {
        // A new or cut-short file: (re)write the head, which also extends it
        // to 16 bytes; the record follows the head.
        ret = user_action_write_all(handle, head.data(), UAC_HEAD_LEN, 0);
        if (ret != SUCCESS) {
            return ret;
        }
        size = UAC_HEAD_LEN;
    }
    ret = user_action_write_all(handle, record.data(), record_len, size);
    if (ret != SUCCESS) {
        // No torn record stays behind: the file goes back to its size before
        // the append.
        (void)::ftruncate(handle, static_cast<off_t>(size));
    }
    return ret;
}

} // namespace

int32_t reporter_init(const char *folder, uint32_t length)
{
    if (folder == nullptr || length > UAC_FOLDER_MAX_LEN) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_uac_lock);
    g_uac_folder.assign(folder, length);
    g_uac_folder += '/';
    return SUCCESS;
}

int32_t reporter_uninit()
{
    bool has_folder = false;
    {
        std::lock_guard<std::mutex> lock(g_uac_lock);
        has_folder = !g_uac_folder.empty();
    }
    if (has_folder) {
        reporter_mobile_user_action_to_file(UAC_TYPE_ENGINE, UAC_ACTION_STOP, nullptr, 0);
    }
    return SUCCESS;
}

int32_t reporter_mobile_user_action_to_file(uint32_t type, uint32_t action, const char *data, uint32_t data_len)
{
    std::lock_guard<std::mutex> lock(g_uac_lock);
    return append_locked(type, action, data, data_len);
}

int32_t uac_write_new_install_records(int32_t flag)
{
    bool exists = false;
    {
        std::lock_guard<std::mutex> lock(g_uac_lock);
        exists = !g_uac_folder.empty() && mw_file_exist((g_uac_folder + UAC_FILE_NAME).c_str()) == 1;
    }
    if (!exists || flag != 0) {
        reporter_mobile_user_action_to_file(UAC_TYPE_ENGINE, UAC_ACTION_INSTALL, nullptr, 0);
    }
    reporter_mobile_user_action_to_file(UAC_TYPE_ENGINE, UAC_ACTION_START, nullptr, 0);
    return SUCCESS;
}

void uac_set_partner_value(uint32_t value)
{
    g_uac_partner.store(value);
}

uint32_t uac_get_partner_value()
{
    return g_uac_partner.load();
}
