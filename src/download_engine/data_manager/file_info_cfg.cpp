// The progress file of the file information: path + final name + ".cfg",
// written in version 7 (layout in file_info.h) field by field, little-endian,
// and read back in versions 3 to 7.
//
// Reading is done in two steps: the whole file is read and parsed into a
// plain record, every length and value checked against what the file holds
// and what the fields can take; only a file that parses completely changes
// the file information. The block index array that follows in write mode 1
// is read by the file manager.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/common/byte_cursor.h"
#include "common/common/errcode.h"
#include "common/interface/os_fs.h"
#include "download_engine/data_manager/file_info.h"
#include "download_engine/data_manager/file_info_internal.h"

namespace {

// No genuine progress file comes near this; a larger one is not read.
constexpr uint64_t kMaxCfgFileSize = 64ull * 1024 * 1024;

struct ParsedCfg {
    uint32_t version = 0;
    uint32_t stored_unit = 0;
    std::vector<char> user_data;
    uint64_t file_size = 0;
    uint8_t suffix = 0;
    std::string name;
    std::string origin_url;
    std::string ref_url;
    uint32_t block_size = 0;
    uint32_t cid_valid = 0;
    uint8_t cid[FILE_INFO_CID_SIZE] = {};
    std::vector<RANGE> ranges;  // in data units of this run, clipped to the file
    bool bitmap_present = false;
    std::vector<uint8_t> bitmap;
    uint32_t write_mode = 0;
    size_t consumed = 0;  // bytes up to and including the last field read
};

// The runtime's field reader over the file's bytes, each field answering
// whether it was there; any field that does not fit marks the file truncated.
class FileInfoCfgReader : public ByteReader {
public:
    FileInfoCfgReader(const char *data, size_t size) : ByteReader(data, static_cast<uint32_t>(size)) {}

    bool u8(uint8_t *value) { return got(ByteReader::u8(), value); }
    bool u32(uint32_t *value) { return got(ByteReader::u32(), value); }
    bool u64(uint64_t *value) { return got(ByteReader::u64(), value); }
    bool bytes(char *out, uint32_t length)
    {
        ByteReader::bytes(out, length);
        return ok();
    }
    // length bytes into a text, refused above max before anything is read.
    int32_t text(std::string *out, uint32_t max)
    {
        uint32_t length = 0;
        if (!u32(&length))
            return FI_ERR_CFG_TRUNCATED;
        if (length > max)
            return FI_ERR_CFG_INCONSISTENT;
        out->assign(length, '\0');
        return bytes(out->data(), length) ? SUCCESS : FI_ERR_CFG_TRUNCATED;
    }

private:
    template <typename T>
    bool got(T read, T *value)
    {
        if (ok())
            *value = read;
        return ok();
    }
};

// The units of the stored range (index, num) in units of V, as units of U:
// from ceil(i * V / U) up to floor((i + n) * V / U). A range of older unit
// sizes may end inside the last unit of this run's size; it is cut there.
int32_t convert_range(uint32_t index, uint32_t num, uint32_t stored_unit, uint64_t unit, uint64_t file_size,
                      std::vector<RANGE> *out)
{
    using u128 = unsigned __int128;
    u128 start = (static_cast<u128>(index) * stored_unit + unit - 1) / unit;
    u128 end = (static_cast<u128>(index) + num) * stored_unit / unit;
    if (file_size != 0)
        end = std::min(end, static_cast<u128>((file_size + unit - 1) / unit));
    if (end <= start)
        return SUCCESS;
    if (end > UINT32_MAX)
        return FI_ERR_CFG_INCONSISTENT;
    out->push_back(RANGE{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
    return SUCCESS;
}

// Whether the units of r all lie in the ranges (ascending, not
// overlapping).
bool covered(const std::vector<RANGE> &ranges, const RANGE &r)
{
    uint64_t next = r.index;
    const uint64_t end = static_cast<uint64_t>(r.index) + r.num;
    for (const RANGE &have : ranges) {
        if (next >= end)
            break;
        const uint64_t have_end = static_cast<uint64_t>(have.index) + have.num;
        if (have.index <= next && next < have_end)
            next = have_end;
    }
    return next >= end;
}

int32_t parse_cfg(char *data, size_t size, ParsedCfg *cfg)
{
    if (size > INT32_MAX)
        return FI_ERR_CFG_INCONSISTENT;
    FileInfoCfgReader in(data, size);
    if (!in.u32(&cfg->version))
        return FI_ERR_CFG_TRUNCATED;
    if (cfg->version < FILE_INFO_CFG_OLDEST_VERSION || cfg->version > FILE_INFO_CFG_VERSION)
        return FI_ERR_CFG_BAD_VERSION;
    const uint32_t version = cfg->version;

    if (version >= 7) {
        uint32_t length = 0;
        if (!in.u32(&length) || length > in.remaining())
            return FI_ERR_CFG_TRUNCATED;
        cfg->user_data.resize(length);
        if (!in.bytes(cfg->user_data.data(), length))
            return FI_ERR_CFG_TRUNCATED;
    }
    uint32_t stored_unit = FILE_INFO_CFG_OLD_UNIT_SIZE;
    if (version >= 5) {
        if (!in.u32(&stored_unit))
            return FI_ERR_CFG_TRUNCATED;
        // Unit sizes are powers of two.
        if (stored_unit == 0 || (stored_unit & (stored_unit - 1)) != 0)
            return FI_ERR_CFG_INCONSISTENT;
    }
    cfg->stored_unit = stored_unit;
    if (!in.u64(&cfg->file_size) || !in.u8(&cfg->suffix))
        return FI_ERR_CFG_TRUNCATED;
    const uint64_t unit = get_data_unit_size();
    // A record of this format carries the unit size of the run that wrote
    // it; a larger one than this run's would make its ranges claim more than
    // was written, so only the same or a smaller one is taken.
    if (version >= 5 && stored_unit > unit)
        return FI_ERR_CFG_INCONSISTENT;
    if (unit == 0 || (cfg->file_size + unit - 1) / unit > UINT32_MAX)
        return FI_ERR_CFG_INCONSISTENT;

    int32_t rc = in.text(&cfg->name, FILE_INFO_CFG_NAME_MAX);
    if (rc != SUCCESS)
        return rc;
    if (!cfg->name.empty() && !fi_detail::is_plain_file_name(cfg->name.data(), cfg->name.size()))
        return FI_ERR_BAD_FILE_NAME;
    // URLs are kept with a terminating zero in fields of 1024 bytes.
    if ((rc = in.text(&cfg->origin_url, FILE_INFO_URL_MAX)) != SUCCESS ||
        (rc = in.text(&cfg->ref_url, FILE_INFO_URL_MAX)) != SUCCESS)
        return rc;

    uint32_t cid_length = 0;
    if (!in.u32(&cfg->block_size) || !in.u32(&cid_length))
        return FI_ERR_CFG_TRUNCATED;
    // A known size has blocks of whole units (the rule's size or the hub's).
    if (cfg->file_size != 0 && (cfg->block_size == 0 || cfg->block_size % unit != 0))
        return FI_ERR_CFG_INCONSISTENT;
    if (cid_length != FILE_INFO_CID_SIZE)
        return FI_ERR_CFG_INCONSISTENT;
    if (!in.u32(&cfg->cid_valid))
        return FI_ERR_CFG_TRUNCATED;
    if (cfg->cid_valid > 1)
        return FI_ERR_CFG_INCONSISTENT;
    if (cfg->cid_valid == 1 && !in.bytes(reinterpret_cast<char *>(cfg->cid), FILE_INFO_CID_SIZE))
        return FI_ERR_CFG_TRUNCATED;

    uint32_t range_count = 0;
    if (!in.u32(&range_count))
        return FI_ERR_CFG_TRUNCATED;
    if (static_cast<uint64_t>(range_count) * 8 > in.remaining())
        return FI_ERR_CFG_TRUNCATED;
    // The written list is saved in ascending order, without empty or
    // overlapping ranges, and within the file: a range that is not was never
    // written by a save and is refused, never clipped.
    const uint64_t stored_units =
        cfg->file_size != 0 ? (cfg->file_size + stored_unit - 1) / stored_unit : UINT64_MAX;
    uint64_t previous_end = 0;
    for (uint32_t i = 0; i < range_count; ++i) {
        uint32_t index = 0, num = 0;
        in.u32(&index);
        in.u32(&num);
        const uint64_t end = static_cast<uint64_t>(index) + num;
        if (num == 0 || index < previous_end || end > stored_units)
            return FI_ERR_CFG_INCONSISTENT;
        previous_end = end;
        rc = convert_range(index, num, stored_unit, unit, cfg->file_size, &cfg->ranges);
        if (rc != SUCCESS)
            return rc;
    }

    if (version >= 4) {
        uint32_t present = 0;
        if (!in.u32(&present))
            return FI_ERR_CFG_TRUNCATED;
        if (present > 1)
            return FI_ERR_CFG_INCONSISTENT;
        if (present == 1) {
            // The bitmap must describe exactly the blocks of the file size.
            uint64_t blocks = 0;
            if (cfg->file_size != 0) {
                const uint32_t block_size = compute_block_size(cfg->file_size);
                blocks = (cfg->file_size + block_size - 1) / block_size;
            }
            uint32_t length = 0;
            if (!in.u32(&length))
                return FI_ERR_CFG_TRUNCATED;
            if (length != (blocks + 7) / 8)
                return FI_ERR_CFG_INCONSISTENT;
            cfg->bitmap.resize(length);
            if (!in.bytes(reinterpret_cast<char *>(cfg->bitmap.data()), length))
                return FI_ERR_CFG_TRUNCATED;
            cfg->bitmap_present = true;
            // Only written blocks are ever checked; no bit lies past the
            // last block.
            const uint32_t block_size = compute_block_size(cfg->file_size);
            for (uint64_t b = 0; b < static_cast<uint64_t>(length) * 8; ++b) {
                if ((cfg->bitmap[b / 8] & (1u << (b % 8))) == 0) {
                    if (cfg->bitmap[b / 8] == 0)
                        b |= 7;  // the whole byte is clear
                    continue;
                }
                RANGE range{0, 0};
                if (b >= blocks || to_range(&range, static_cast<uint32_t>(b), block_size, cfg->file_size) != SUCCESS ||
                    !covered(cfg->ranges, range))
                    return FI_ERR_CFG_INCONSISTENT;
            }
        }
    }
    if (version >= 6) {
        if (!in.u32(&cfg->write_mode))
            return FI_ERR_CFG_TRUNCATED;
        if (cfg->write_mode > 1)
            return FI_ERR_CFG_INCONSISTENT;
    }
    cfg->consumed = in.consumed();
    return SUCCESS;
}

// Builds the record of the progress file (without the block index array).
std::vector<char> build_cfg(const FILE_INFO *fi)
{
    const uint32_t name_len = static_cast<uint32_t>(strnlen(fi->final_name, sizeof fi->final_name));
    const uint32_t url_len = static_cast<uint32_t>(strnlen(fi->origin_url, sizeof fi->origin_url));
    const uint32_t ref_len = static_cast<uint32_t>(strnlen(fi->ref_url, sizeof fi->ref_url));
    const BCID_INFO &info = fi->bcid_info;
    const bool bitmap = (fi->bcid_valid != 0 || fi->bitmap_loaded != 0) && info.checked_bitmap != nullptr;
    const uint32_t bitmap_len = static_cast<uint32_t>((static_cast<uint64_t>(info.block_count) + 7) / 8);
    const uint32_t ranges = range_list_size(&fi->written_list);

    const uint64_t size = 4 + 4 + static_cast<uint64_t>(fi->user_data_len) + 4 + 8 + 1 + 4 + name_len + 4 + url_len +
                          4 + ref_len + 4 + 4 + 4 + (fi->cid_valid != 0 ? FILE_INFO_CID_SIZE : 0) + 4 +
                          static_cast<uint64_t>(ranges) * 8 + 4 + (bitmap ? 4 + bitmap_len : 0) + 4;
    std::vector<char> out(size);
    char *pos = out.data();
    int32_t remaining = static_cast<int32_t>(size);
    auto put32 = [&](uint32_t v) { mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(v)); };
    auto put_bytes = [&](const void *data, uint32_t length) {
        if (length != 0)
            mw_set_bytes(&pos, &remaining, static_cast<const char *>(data), static_cast<int32_t>(length));
    };

    put32(FILE_INFO_CFG_VERSION);
    put32(fi->user_data_len);
    put_bytes(fi->user_data, fi->user_data_len);
    put32(get_data_unit_size());
    mw_set_int64_to_lt(&pos, &remaining, static_cast<int64_t>(fi->file_size));
    mw_set_int8(&pos, &remaining, static_cast<int8_t>(fi->has_gd_suffix != 0 ? 1 : 0));
    put32(name_len);
    put_bytes(fi->final_name, name_len);
    put32(url_len);
    put_bytes(fi->origin_url, url_len);
    put32(ref_len);
    put_bytes(fi->ref_url, ref_len);
    put32(fi->block_size);
    put32(FILE_INFO_CID_SIZE);
    put32(fi->cid_valid != 0 ? 1 : 0);
    if (fi->cid_valid != 0)
        put_bytes(fi->cid, FILE_INFO_CID_SIZE);
    put32(ranges);
    for (const RANGE_NODE *n = fi->written_list.head; n != nullptr; n = n->next) {
        put32(n->range.index);
        put32(n->range.num);
    }
    put32(bitmap ? 1 : 0);
    if (bitmap) {
        put32(bitmap_len);
        put_bytes(info.checked_bitmap, bitmap_len);
    }
    put32(fi->write_mode);
    return out;
}

std::string cfg_path_of(const FILE_INFO *fi)
{
    return std::string(fi->path) + fi->final_name + ".cfg";
}

int32_t read_all(int32_t handle, std::vector<char> *out)
{
    uint64_t size = 0;
    int32_t rc = mw_filesize(handle, &size);
    if (rc != SUCCESS)
        return rc;
    if (size > kMaxCfgFileSize)
        return FI_ERR_CFG_INCONSISTENT;
    out->resize(size);
    if ((rc = mw_setfilepos(handle, 0)) != SUCCESS)
        return rc;
    size_t done = 0;
    while (done < size) {
        uint32_t n = 0;
        rc = mw_read(handle, out->data() + done, static_cast<uint32_t>(size - done), &n);
        if (rc != SUCCESS)
            return rc;
        if (n == 0)
            break;  // the file shrank meanwhile: parse what is there
        done += n;
    }
    out->resize(done);
    return SUCCESS;
}

int32_t file_info_cfg_write_all(int32_t handle, const std::vector<char> &bytes)
{
    // Through a write buffer of 1024 bytes, then what is left in it; every
    // write is flushed to the device.
    char buffer[FILE_INFO_CFG_WRITE_BUFFER];
    uint32_t fill = 0;
    int32_t rc = mw_write_save_to_buffer(handle, buffer, sizeof buffer, &fill, bytes.data(),
                                         static_cast<uint32_t>(bytes.size()));
    uint32_t done = 0;
    while (rc == SUCCESS && done < fill) {
        uint32_t n = 0;
        rc = mw_write(handle, buffer + done, fill - done, &n);
        if (rc == SUCCESS && n == 0)
            rc = MW_ERR_INTERNAL;
        done += n;
    }
    return rc;
}

// A temporary record left behind by a process that died while saving is
// never read; it is removed before the next save or at the next load.
void remove_leftover(const std::string &tmp_path)
{
    if (mw_file_exist(tmp_path.c_str()) == 1)
        mw_delete_file(tmp_path.c_str());
}

// Renames from over to in one step (an existing file at to is replaced
// atomically, which the runtime's rename refuses to do).
int32_t replace_file(const std::string &from, const std::string &to)
{
    char src[MW_MAX_PATH_LEN];
    char dst[MW_MAX_PATH_LEN];
    uint32_t len = 0;
    int32_t rc = mw_format_filepath(from.c_str(), src, sizeof src, &len);
    if (rc == SUCCESS)
        rc = mw_format_filepath(to.c_str(), dst, sizeof dst, &len);
    if (rc != SUCCESS)
        return rc;
    return std::rename(src, dst) == 0 ? SUCCESS : (errno != 0 ? errno : MW_ERR_INTERNAL);
}

// What a parsed record claims, held against the work file it describes (the
// progress file's path without ".cfg") before anything is sized from it:
// the record names that work file, a work file of a known size was created
// at that size (range-ordered) or the record carries one block index entry
// per block (block-ordered, where a record of unknown size holds no range),
// and the written ranges lie inside the work file. `tail` is the number of
// bytes after the record.
int32_t check_against_work_file(const ParsedCfg &cfg, const std::string &cfg_path, size_t tail)
{
    const size_t slash = cfg_path.rfind('/');
    const std::string cfg_name = cfg_path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t suffix = sizeof ".cfg" - 1;
    if (cfg_name.size() <= suffix || cfg_name.compare(cfg_name.size() - suffix, suffix, ".cfg") != 0 ||
        cfg.name != cfg_name.substr(0, cfg_name.size() - suffix))
        return FI_ERR_CFG_INCONSISTENT;
    if (cfg.suffix != 0 && (cfg.name.size() <= 3 || cfg.name.compare(cfg.name.size() - 3, 3, ".gd") != 0))
        return FI_ERR_CFG_INCONSISTENT;

    uint64_t length = 0;
    const std::string work_path = cfg_path.substr(0, cfg_path.size() - suffix);
    int32_t rc = mw_get_file_size_and_modified_time(work_path.c_str(), &length, nullptr);
    if (rc != SUCCESS)
        return rc;
    const uint64_t unit = get_data_unit_size();
    if (cfg.write_mode == 0) {
        if (cfg.file_size != 0 && length < cfg.file_size)
            return FI_ERR_CFG_INCONSISTENT;
        if (!cfg.ranges.empty()) {
            const RANGE &last = cfg.ranges.back();
            uint64_t end = (static_cast<uint64_t>(last.index) + last.num) * unit;
            if (cfg.file_size != 0)
                end = std::min(end, cfg.file_size);
            if (end > length)
                return FI_ERR_CFG_INCONSISTENT;
        }
    } else if (cfg.file_size != 0) {
        // The block index array: a 16-byte head and 8 bytes a block.
        const uint32_t block_size = compute_block_size(cfg.file_size);
        const uint64_t blocks = (cfg.file_size + block_size - 1) / block_size;
        if (tail < 16 || (tail - 16) / 8 < blocks)
            return FI_ERR_CFG_INCONSISTENT;
    } else if (!cfg.ranges.empty()) {
        // A block-ordered work file places data by blocks, and a file of
        // unknown size has none: no save of such a record holds a range.
        return FI_ERR_CFG_INCONSISTENT;
    }
    return SUCCESS;
}

// The check that ends every record this engine writes: four bytes "LGDS"
// and the CRC-32 of everything before them (the record and, in write mode 1,
// the block index array). Readers of the layout stop after the last field
// they need, so the check changes nothing for them; a record that carries
// it is refused when it does not match, so that damage inside a field that
// no other check can judge (a range moved within the file) is never
// trusted. A record without it (written before it existed) is read as it is.
constexpr char kCheckMagic[4] = {'L', 'G', 'D', 'S'};
constexpr size_t kCheckSize = 8;

uint32_t crc_of(const char *data, size_t size)
{
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef *>(data), static_cast<uInt>(size)));
}

// Appends the check to the record written so far at handle.
int32_t append_check(int32_t handle)
{
    std::vector<char> written;
    int32_t rc = read_all(handle, &written);
    if (rc != SUCCESS)
        return rc;
    std::vector<char> check(kCheckMagic, kCheckMagic + 4);
    check.resize(kCheckSize);
    char *pos = check.data() + 4;
    int32_t remaining = 4;
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(crc_of(written.data(), written.size())));
    if ((rc = mw_setfilepos(handle, static_cast<int64_t>(written.size()))) != SUCCESS)
        return rc;
    return file_info_cfg_write_all(handle, check);
}

// The length of the record within bytes (without its check), or the
// refusal of a record whose check does not match.
int32_t checked_length(const std::vector<char> &bytes, size_t *length)
{
    *length = bytes.size();
    if (bytes.size() < kCheckSize || std::memcmp(bytes.data() + bytes.size() - kCheckSize, kCheckMagic, 4) != 0)
        return SUCCESS;
    char *pos = const_cast<char *>(bytes.data()) + bytes.size() - 4;
    int32_t remaining = 4;
    uint32_t stored = 0;
    mw_get_int32_from_lt(&pos, &remaining, &stored);
    if (stored != crc_of(bytes.data(), bytes.size() - kCheckSize))
        return FI_ERR_CFG_INCONSISTENT;
    *length = bytes.size() - kCheckSize;
    return SUCCESS;
}

// Closes the handle on every path out of the load.
struct HandleGuard {
    int32_t handle = -1;
    ~HandleGuard() { close(); }
    void close()
    {
        if (handle > 0)
            mw_close_ex(handle);
        handle = -1;
    }
};

void set_error(int32_t *error, int32_t value)
{
    if (error != nullptr)
        *error = value;
}

}  // namespace

int32_t file_info_open_cfg_file(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file_info->cfg_file != 0)
        return SUCCESS;
    if (file_info->final_name[0] == '\0')
        return FI_ERR_EMPTY_NAME;
    const std::string path = cfg_path_of(file_info);
    if (path.size() > FILE_INFO_CFG_PATH_MAX)
        return FI_ERR_TEXT_TOO_LONG;
    int32_t handle = -1;
    int32_t rc = mw_open_ex(path.c_str(), MW_FILE_CREATE, &handle);
    if (rc != SUCCESS)
        return rc;
    file_info->cfg_file = handle;
    return SUCCESS;
}

int32_t file_info_close_cfg_file(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file_info->cfg_file != 0)
        mw_close_ex(file_info->cfg_file);
    file_info->cfg_file = 0;
    return SUCCESS;
}

int32_t file_info_delete_cfg_file(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    file_info_close_cfg_file(file_info);
    if (file_info->final_name[0] == '\0')
        return FI_ERR_EMPTY_NAME;
    const std::string path = cfg_path_of(file_info);
    if (path.size() > FILE_INFO_CFG_PATH_MAX)
        return FI_ERR_TEXT_TOO_LONG;
    remove_leftover(path + FILE_INFO_CFG_TMP_SUFFIX);
    return mw_delete_file(path.c_str());
}

int32_t file_info_save_to_cfg_file(FILE_INFO *file_info)
{
    if (file_info == nullptr || file_info->is_no_disk != 0)
        return 0;
    // A block-ordered record is only complete with the work file's block
    // index array: without a work file the record on disk is kept as it is.
    if (file_info->write_mode == 1 && file_info->tmp_file == nullptr)
        return 0;
    // Loading refuses a name longer than the name field allows; a record it
    // would refuse is not written at all (the name decision keeps names
    // within this limit).
    if (strnlen(file_info->final_name, sizeof file_info->final_name) > FILE_INFO_CFG_NAME_MAX) {
        file_info_delete_cfg_file(file_info);
        return 0;
    }
    if (file_info->final_name[0] == '\0')
        return 0;
    const std::string path = cfg_path_of(file_info);
    if (path.size() > FILE_INFO_CFG_PATH_MAX)
        return 0;
    // The progress file is never rewritten in place: the whole new record is
    // written to a temporary file beside it, flushed, and renamed over it, so
    // that the file on disk always holds either the previous or the new
    // complete record, whenever the process dies.
    file_info_close_cfg_file(file_info);
    const std::string tmp_path = path + FILE_INFO_CFG_TMP_SUFFIX;
    remove_leftover(tmp_path);
    int32_t handle = -1;
    int32_t rc = mw_open_ex(tmp_path.c_str(), MW_FILE_CREATE, &handle);
    if (rc != SUCCESS)
        return 0;
    rc = file_info_cfg_write_all(handle, build_cfg(file_info));
    if (rc == SUCCESS && file_info->write_mode == 1)
        rc = fm_flush_cfg_block_index_array(file_info->tmp_file, handle);
    if (rc == SUCCESS)
        rc = append_check(handle);
    mw_close_ex(handle);
    if (rc == SUCCESS)
        rc = replace_file(tmp_path, path);
    if (rc != SUCCESS) {
        // The previous record stays as it was; the torn new one goes.
        mw_delete_file(tmp_path.c_str());
        return 0;
    }
    return 1;
}

int32_t file_info_load_from_cfg_file(FILE_INFO *file_info, const char *cfg_path, int32_t *error)
{
    set_error(error, SUCCESS);
    if (file_info == nullptr || cfg_path == nullptr) {
        set_error(error, MW_ERR_INVALID_ARGUMENT);
        return 0;
    }
    remove_leftover(std::string(cfg_path) + FILE_INFO_CFG_TMP_SUFFIX);
    HandleGuard guard;
    int32_t rc = mw_open_ex(cfg_path, MW_FILE_RDONLY, &guard.handle);
    std::vector<char> bytes;
    if (rc == SUCCESS)
        rc = read_all(guard.handle, &bytes);
    size_t length = 0;
    if (rc == SUCCESS)
        rc = checked_length(bytes, &length);
    ParsedCfg cfg;
    if (rc == SUCCESS)
        rc = parse_cfg(bytes.data(), length, &cfg);
    if (rc == SUCCESS)
        rc = check_against_work_file(cfg, cfg_path, length - cfg.consumed);
    if (rc != SUCCESS) {
        set_error(error, rc);
        return 0;
    }

    // The file is sound: it becomes the file information's state.
    if (cfg.version >= 7 &&
        (rc = file_info_set_user_data(file_info, cfg.user_data.data(), static_cast<uint32_t>(cfg.user_data.size()))) !=
            SUCCESS) {
        set_error(error, rc);
        return 0;
    }
    if (cfg.file_size != 0 && (rc = file_info_set_filesize(file_info, cfg.file_size)) != SUCCESS) {
        set_error(error, rc);
        return 0;
    }
    file_info->has_gd_suffix = cfg.suffix != 0 ? 1 : 0;
    std::memcpy(file_info->final_name, cfg.name.data(), cfg.name.size());
    file_info->final_name[cfg.name.size()] = '\0';
    std::memcpy(file_info->origin_url, cfg.origin_url.data(), cfg.origin_url.size());
    file_info->origin_url[cfg.origin_url.size()] = '\0';
    std::memcpy(file_info->ref_url, cfg.ref_url.data(), cfg.ref_url.size());
    file_info->ref_url[cfg.ref_url.size()] = '\0';
    file_info->block_size = cfg.block_size;
    file_info->cid_valid = cfg.cid_valid;
    if (cfg.cid_valid == 1)
        std::memcpy(file_info->cid, cfg.cid, FILE_INFO_CID_SIZE);

    for (const RANGE &range : cfg.ranges)
        range_list_add_range(&file_info->written_list, &range, nullptr, nullptr);
    range_list_cp_range_list(&file_info->written_list, &file_info->data_receiver.received_list);
    file_info->bitmap_loaded = cfg.bitmap_present ? 1 : 0;

    if (cfg.file_size != 0) {
        if ((rc = file_info_set_filesize(file_info, cfg.file_size)) != SUCCESS) {
            set_error(error, rc);
            return 0;
        }
        // Blocks wholly written and confirmed by the bitmap (every wholly
        // written block in version 3, which had none) count as checked.
        const bool old_format = cfg.version == 3;
        for (uint32_t block = 0; block < file_info->bcid_info.block_count; ++block) {
            if (!old_format &&
                (!cfg.bitmap_present || (cfg.bitmap[block / 8] & (1u << (block % 8))) == 0))
                continue;
            RANGE range{0, 0};
            to_range(&range, block, file_info->block_size, file_info->file_size);
            if (range.num != 0 && range_list_is_include(&file_info->written_list, &range) == 1)
                fi_detail::mark_block_checked(file_info, block);
        }
        file_info->bitmap_restored = old_format || cfg.bitmap_present ? 1 : 0;
    }
    if (cfg.version >= 6)
        file_info->write_mode = cfg.write_mode;

    if ((rc = file_info_try_create_file(file_info)) != SUCCESS) {
        set_error(error, rc);
        return 0;
    }
    if (file_info->write_mode == 1 && file_info->tmp_file != nullptr) {
        rc = mw_setfilepos(guard.handle, static_cast<int64_t>(cfg.consumed));
        if (rc == SUCCESS)
            rc = fm_load_cfg_block_index_array(file_info->tmp_file, guard.handle);
    }
    guard.close();
    if (rc != SUCCESS) {
        // The work file does not hold what the record claims: the record is
        // deleted and its progress forgotten, so that nothing saved later
        // (the work file's open is still on its way) claims it again.
        mw_delete_file(cfg_path);
        range_list_clear(&file_info->written_list);
        range_list_clear(&file_info->checked_list);
        range_list_clear(&file_info->data_receiver.received_list);
        if (file_info->bcid_info.checked_bitmap != nullptr)
            std::memset(file_info->bcid_info.checked_bitmap, 0, (file_info->bcid_info.block_count + 7) / 8);
        file_info->bitmap_loaded = 0;
        file_info->bitmap_restored = 0;
        set_error(error, rc);
        return 0;
    }

    const uint64_t written = file_info_get_writed_data_size(file_info);
    file_info->report_para[FILE_INFO_REPORT_LOADED] = written;
    if (file_info->write_mode == 1 && file_info->file_size != 0 && written >= file_info->file_size &&
        fm_is_all_block_stored(file_info->tmp_file) == 1)
        file_info->is_complete = 1;
    return 1;
}
