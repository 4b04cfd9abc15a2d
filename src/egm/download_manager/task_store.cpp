// The task store file "egm_task_store.dat" in the system folder. Little-endian
// throughout: head u16 0, u16 version 1, u32 0; the task-id counter at 8; the
// ids of the 16 running tasks at 12; the order list (count at 76, ids at 80);
// records from 262220 (a new store is 262221 bytes long). A record: u16 valid
// (1 in use, 0 deleted), u16 CRC-16/X-25 of what follows as it was appended,
// u32 length after the head (at most 8331), the 72-byte fixed task record,
// then the variable parts without terminators.
//
// Appends, marks and rewrites of variable parts are synced when done; the
// fixed parts rewritten by a save, the order list and the running ids are
// synced once at the end of the pass. A task's variable parts are rewritten
// by appending the new record before the old one is marked deleted, so a
// process dying between the two leaves both, and loading keeps the later.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "common/common/crc16.h"
#include "common/common/errcode.h"
#include "common/interface/os_fs.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/em_common/em_errcode.h"
#include "egm/em_common/em_file.h"
#include "egm/scheduler/em_scheduler.h"

namespace {

constexpr uint16_t STORE_VERSION = 1;
constexpr uint32_t CHECK_CHUNK = 1u << 20;
// ts_check reads the file in pieces of this size (1 MiB), or less where the file ends sooner, so
// that it doesn't need one read for every record.
constexpr const char *STORE_WHAT = "task store";

// The one store of the process. A negative fd means closed; path and append stay set across a
// close, so that ts_touch can reopen the file and appending goes on at the same place.
DT_STORE g_task_store_store;
// Where loading reads next.
uint64_t g_load_pos = TS_FIRST_RECORD;

bool is_open() { return g_task_store_store.fd >= 0; }

// Opens with the create flag, so a missing file would come into being empty and without a head.
// For that reason ts_open tests whether the file exists before it calls this.
int32_t task_store_open_fd()
{
    int32_t fd = -1;
    if (mw_open_ex(g_task_store_store.path.c_str(), MW_FILE_CREATE, &fd) != SUCCESS)
        return EGM_ERR_NOT_INIT;
    g_task_store_store.fd = fd;
    return SUCCESS;
}

int32_t create_store()
{
    int32_t rc = task_store_open_fd();
    if (rc != SUCCESS)
        return rc;
    // Zeroes for everything up to the order ids: the counter, the running ids and the order count
    // all start at 0, and only the version differs from zero.
    uint8_t head[TS_ORDER_OFFSET] = {};
    le_put16(head + 2, STORE_VERSION);
    if (!em_write_at(g_task_store_store.fd, head, TS_RECORD_HEAD, 0)) {
        ts_close();
        return EGM_ERR_WRITE_FILE;
    }
    // Growing the file by ftruncate fills the new bytes with zeros, so the order area needs no
    // write of its own. The write that follows covers bytes 8 to 79.
    if (::ftruncate(g_task_store_store.fd, static_cast<off_t>(TS_NEW_FILE_SIZE)) != 0 ||
        !em_write_at(g_task_store_store.fd, head + TS_COUNTER_OFFSET, TS_ORDER_OFFSET - TS_COUNTER_OFFSET, TS_COUNTER_OFFSET)) {
        ts_close();
        return EGM_ERR_WRITE_FILE;
    }
    g_task_store_store.append = TS_FIRST_RECORD;
    return ts_sync();
}

// Writes one little-endian number and marks the store dirty without syncing. The mark comes before
// the write, so that even a write that failed half way is covered by the next ts_sync.
bool write_word(uint64_t offset, uint32_t value)
{
    uint8_t b[4];
    le_put32(b, value);
    g_task_store_store.dirty = true;
    return em_write_at(g_task_store_store.fd, b, sizeof b, offset);
}

// The head and fixed part of a task's record must still be the task's.
int32_t verify_record(uint64_t offset, uint32_t task_id)
{
    // Offset 0 stands for a task without a record, and anything else below the first record would
    // point into the head or the order list.
    if (offset < TS_FIRST_RECORD)
        return EGM_ERR_NO_SUCH_EIGENVALUE;
    uint8_t head[TS_RECORD_HEAD + TASK_INFO_SIZE];
    if (!em_read_at(g_task_store_store.fd, head, sizeof head, offset))
        return EGM_ERR_READ_FILE;
    // A deleted record, or one that belongs to another id, is refused. This keeps a stale offset
    // from leading to a write into the record of another task.
    if (le_get16(head) == 0 || le_get32(head + TS_RECORD_HEAD) != task_id)
        return EGM_ERR_NO_SUCH_EIGENVALUE;
    return SUCCESS;
}

// The CRC runs on from the fixed part into the variable parts and is inverted at the end, so two
// calls give the same value as one over the joined bytes. The record head is not covered.
uint16_t record_crc(const uint8_t *fixed, const std::vector<uint8_t> &parts)
{
    uint16_t crc = mw_add_crc16(0xFFFF, fixed, TASK_INFO_SIZE);
    crc = mw_add_crc16(crc, parts.data(), static_cast<int32_t>(parts.size()));
    return mw_inv_crc16(crc);
}

}  // namespace

DT_STORE &ts_state() { return g_task_store_store; }

// Does nothing when the store is closed or no write has set dirty, so code that writes through the
// fd has to set dirty for its bytes to be synced here.
int32_t ts_sync()
{
    if (!is_open() || !g_task_store_store.dirty)
        return SUCCESS;
    g_task_store_store.dirty = false;
    return ::fdatasync(g_task_store_store.fd) == 0 ? SUCCESS : EGM_ERR_WRITE_FILE;
}

// Finds a store with a usable head, or creates one. Records are not looked at here; the loading
// functions do that. If the store and its backup are both damaged, the first pass sets the store
// aside and renames the backup into place, the second sets that aside too, and with no backup left
// a new store is created.
int32_t ts_open()
{
    // Has to come before the path is set anew, so that an fd left open from an earlier call is
    // synced and closed, not lost.
    ts_close();
    g_task_store_store.path = std::string(em_get_system_path()) + "/" + TS_FILE_NAME;
    if (g_task_store_store.path.size() > 1024)
        return EGM_ERR_NOT_INIT;
    g_task_store_store.append = TS_FIRST_RECORD;
    g_task_store_store.last_access = dt_now_ms();
    // A head that cannot be read whole (the counter, running ids and order
    // list come before the first record) sends the store to ".old" and
    // brings the backup back; a backup with the same fault is set aside in
    // turn. Nothing is written to such a store before it is set aside.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!em_path_exists(g_task_store_store.path))
            return create_store();
        int32_t rc = task_store_open_fd();
        if (rc != SUCCESS)
            return rc;
        uint8_t head[TS_RECORD_HEAD];
        // A file of exactly 262220 bytes passes, though a new one has 262221: the order area from
        // 80 up to there has room for 65535 ids of 4 bytes, and no record needs to follow.
        if (em_read_at(g_task_store_store.fd, head, sizeof head, 0) && le_get16(head + 2) == STORE_VERSION &&
            em_file_size(g_task_store_store.fd) >= TS_FIRST_RECORD)
            return SUCCESS;
        ts_close();
        em_keep_damaged(g_task_store_store.path, STORE_WHAT);
        if (!ts_recover())
            return create_store();
    }
    return EGM_ERR_NOT_INIT;
}

// Called before the file is used, so that a store closed by ts_close_if_idle opens again
// unnoticed. It counts as an access and so puts off the next idle close. It relies on the path set
// by ts_open and doesn't check the head again.
int32_t ts_touch()
{
    g_task_store_store.last_access = dt_now_ms();
    return is_open() ? SUCCESS : task_store_open_fd();
}

void ts_close()
{
    if (is_open()) {
        ts_sync();
        mw_close_ex(g_task_store_store.fd);
        g_task_store_store.fd = -1;
    }
    g_task_store_store.last_access = dt_now_ms();
}

// Closes only when strictly more than TS_IDLE_CLOSE_MS has passed since the last access. Nothing
// has to be reloaded afterwards, because the next ts_touch opens the same path.
void ts_close_if_idle(uint32_t now)
{
    if (is_open() && now - g_task_store_store.last_access > TS_IDLE_CLOSE_MS)
        ts_close();
}

// A counter that can't be read comes back as 0, the value in a new store, together with SUCCESS.
// An error is returned only when the store can't be opened, and then *counter is left as it was.
int32_t ts_read_counter(uint32_t *counter)
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    uint8_t b[4] = {};
    *counter = em_read_at(g_task_store_store.fd, b, sizeof b, TS_COUNTER_OFFSET) ? le_get32(b) : 0;
    return SUCCESS;
}

// The new value is not synced here; it reaches the disk for certain with the next ts_sync that
// succeeds.
int32_t ts_write_counter(uint32_t counter)
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    return write_word(TS_COUNTER_OFFSET, counter) ? SUCCESS : EGM_ERR_WRITE_FILE;
}

int32_t ts_read_running_ids(uint32_t ids[TS_RUNNING_IDS])
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    // Reading goes through a local buffer, so the caller's ids stay unchanged when the read fails.
    uint8_t b[TS_RUNNING_IDS * 4];
    if (!em_read_at(g_task_store_store.fd, b, sizeof b, TS_RUNNING_OFFSET))
        return EGM_ERR_READ_FILE;
    for (uint32_t i = 0; i < TS_RUNNING_IDS; ++i)
        ids[i] = le_get32(b + 4 * i);
    return SUCCESS;
}

int32_t ts_write_running_ids(const uint32_t ids[TS_RUNNING_IDS])
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    uint8_t b[TS_RUNNING_IDS * 4];
    for (uint32_t i = 0; i < TS_RUNNING_IDS; ++i)
        le_put32(b + 4 * i, ids[i]);
    g_task_store_store.dirty = true;
    return em_write_at(g_task_store_store.fd, b, sizeof b, TS_RUNNING_OFFSET) ? SUCCESS : EGM_ERR_WRITE_FILE;
}

int32_t ts_read_order(std::vector<uint32_t> *ids)
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    uint8_t b[4];
    if (!em_read_at(g_task_store_store.fd, b, sizeof b, TS_ORDER_COUNT_OFFSET))
        return EGM_ERR_READ_FILE;
    const uint32_t count = le_get32(b);
    // Checked before the vector is sized, so a damaged count gives an error and not a huge
    // allocation.
    if (count > TS_ORDER_MAX)
        return EGM_ERR_ORDER_LIST_TOO_LONG;
    std::vector<uint8_t> bytes(uint64_t(count) * 4);
    if (count != 0 && !em_read_at(g_task_store_store.fd, bytes.data(), bytes.size(), TS_ORDER_OFFSET))
        return EGM_ERR_READ_FILE;
    ids->resize(count);
    for (uint32_t i = 0; i < count; ++i)
        (*ids)[i] = le_get32(bytes.data() + 4 * i);
    return SUCCESS;
}

// The count at 76 and the ids from 80 lie next to each other and go out in one write: three ids
// make 16 bytes, 76 to 91. Ids of a longer earlier list stay behind them in the file, but
// ts_read_order stops at the count.
int32_t ts_write_order(const std::vector<uint32_t> &ids)
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    std::vector<uint8_t> bytes(4 + ids.size() * 4);
    le_put32(bytes.data(), static_cast<uint32_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        le_put32(bytes.data() + 4 + 4 * i, ids[i]);
    g_task_store_store.dirty = true;
    return em_write_at(g_task_store_store.fd, bytes.data(), bytes.size(), TS_ORDER_COUNT_OFFSET) ? SUCCESS
                                                                                       : EGM_ERR_WRITE_FILE;
}

// Must run before the first ts_next_record of a pass; otherwise reading goes on where the last
// pass stopped and an old damage_at could still be acted on.
void ts_begin_loading()
{
    g_load_pos = TS_FIRST_RECORD;
    g_task_store_store.append = TS_FIRST_RECORD;
    g_task_store_store.damage_at = 0;
    g_task_store_store.deleted_seen = 0;
}

// Gives the next record in use, in file order, and is called until *end is true. A damaged record
// also ends the pass with SUCCESS; it shows only in damage_at, which ts_cut_at_damage then uses.
// The contents of rec count only when SUCCESS comes back with *end false.
int32_t ts_next_record(TS_RECORD *rec, bool *end)
{
    *end = false;
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    const uint64_t size = em_file_size(g_task_store_store.fd);
    // Ends the pass with append at the place where reading stopped, so new records go right behind
    // the last one that could be stepped over. Clearing deleted_seen keeps a further call at the
    // end from counting the same records again.
    auto stop = [&](bool damaged) {
        *end = true;
        if (damaged)
            g_task_store_store.damage_at = g_load_pos;
        g_task_store_store.append = g_load_pos;
        if (g_task_store_store.deleted_seen >= TS_COMPACT_DELETED)
            g_task_store_store.need_compact = true;
        g_task_store_store.deleted_seen = 0;
        return SUCCESS;
    };
    for (;;) {
        uint8_t head[TS_RECORD_HEAD];
        uint64_t got = 0;
        em_read_at(g_task_store_store.fd, head, sizeof head, g_load_pos, &got);
        // Fewer than 2 bytes left is a normal end, while 2 to 7 are the start of a head that was
        // cut off. In a new store the read at 262220 gets 1 byte, so append becomes 262220 and the
        // first record overwrites that byte.
        if (got < TS_RECORD_HEAD)
            return stop(got > 1);  // the one byte after the head area of a new store is no record
        const uint16_t valid = le_get16(head);
        const uint32_t length = le_get32(head + 4);
        if (length > TS_RECORD_MAX || valid > 1 || g_load_pos + TS_RECORD_HEAD + length > size)
            return stop(true);
        // A deleted record is stepped over by its length alone, so even one too short for a fixed
        // part doesn't count as damage.
        if (valid == 0) {
            ++g_task_store_store.deleted_seen;
            g_load_pos += TS_RECORD_HEAD + length;
            continue;
        }
        // decode_task_info reads the 72 bytes of the fixed part, so a record in use with less
        // would be read past its end.
        if (length < TASK_INFO_SIZE)
            return stop(true);
        std::vector<uint8_t> body(length);
        if (!em_read_at(g_task_store_store.fd, body.data(), length, g_load_pos + TS_RECORD_HEAD))
            return stop(true);
        decode_task_info(body.data(), &rec->info);
        // TF_FULL holds only in memory: it is cleared here as well as in ts_append and
        // ts_rewrite_fixed.
        rec->info.flags &= static_cast<uint16_t>(~TF_FULL);
        rec->parts = FULL_TASK_INFO();
        if (decode_task_parts(rec->info, body.data() + TASK_INFO_SIZE, length - TASK_INFO_SIZE, &rec->parts) !=
            SUCCESS)
            return stop(true);  // lengths beyond the record: a damaged record
        rec->offset = g_load_pos;
        g_load_pos += TS_RECORD_HEAD + length;
        g_task_store_store.append = g_load_pos;
        return SUCCESS;
    }
}

// Drops the damaged record and everything behind it, since a record is found only through the
// lengths of those before it. Call it after a loading pass; with damage_at 0 there is nothing to
// cut, as no record can lie at 0.
int32_t ts_cut_at_damage()
{
    if (g_task_store_store.damage_at == 0)
        return SUCCESS;
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    ts_sync();
    // The copy has to be taken before the cut, because ftruncate discards the bytes for good.
    em_copy_damaged(g_task_store_store.path, "task store cut at a damaged record");
    if (::ftruncate(g_task_store_store.fd, static_cast<off_t>(g_task_store_store.damage_at)) != 0)
        return EGM_ERR_WRITE_FILE;
    // Damage in the very first record leaves 262220 bytes, so the file is grown by the one zero
    // byte that a new store has.
    if (g_task_store_store.damage_at < TS_NEW_FILE_SIZE && ::ftruncate(g_task_store_store.fd, static_cast<off_t>(TS_NEW_FILE_SIZE)) != 0)
        return EGM_ERR_WRITE_FILE;
    g_task_store_store.append = g_task_store_store.damage_at;
    g_task_store_store.damage_at = 0;
    g_task_store_store.dirty = true;
    return ts_sync();
}

// Writes a new record at the end and gives the task its offset. The checks run before anything is
// written, so a refused task leaves the file and the task as they were.
int32_t ts_append(TASK *task, const FULL_TASK_INFO &full)
{
    TASK_INFO info = task->info;
    info.flags &= static_cast<uint16_t>(~TF_FULL);
    std::vector<uint8_t> parts;
    int32_t rc = encode_task_parts(info, full, &parts);
    if (rc != SUCCESS)
        return rc;
    // For a BT task url_len is the number of sub files and not the length of a URL, so these
    // limits apply to the other types; a BT record is bounded by the total length below. A URL of
    // exactly TS_URL_MAX bytes is refused, user data of exactly TS_USER_DATA_MAX bytes is
    // accepted.
    if (info.type() != EGM_TASK_BT) {
        if (info.url_len >= TS_URL_MAX || info.ref_len >= TS_URL_MAX)
            return EGM_ERR_INVALID_URL;
        if (info.user_data_len > TS_USER_DATA_MAX)
            return EGM_ERR_USER_DATA_INVALID;
    }
    // With at most 8331 bytes after the head and 72 of them fixed, the variable parts can take up
    // to 8259. A longer record would be taken for damage when loading.
    const uint64_t length = TASK_INFO_SIZE + parts.size();
    if (length > TS_RECORD_MAX)
        return EGM_ERR_TASK_RECORD_INVALID;
    // A task that already has a record is not written a second time. ts_rewrite_parts sets the
    // offset to 0 first to get past this.
    if (task->offset != 0) {
        task->change = 0;
        return SUCCESS;
    }
    // With append still at the first record, nothing has been loaded or appended since the last
    // reset, so a table that holds tasks doesn't match the file, and writing here could overwrite
    // their records.
    if (g_task_store_store.append == TS_FIRST_RECORD && dt_count() != 0)
        return EGM_ERR_TASK_STORE_INCONSISTENT;
    rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    std::vector<uint8_t> bytes(TS_RECORD_HEAD + length);
    encode_task_info(info, bytes.data() + TS_RECORD_HEAD);
    le_put16(bytes.data(), 1);
    le_put16(bytes.data() + 2, record_crc(bytes.data() + TS_RECORD_HEAD, parts));
    le_put32(bytes.data() + 4, static_cast<uint32_t>(length));
    if (!parts.empty())
        std::memcpy(bytes.data() + TS_RECORD_HEAD + TASK_INFO_SIZE, parts.data(), parts.size());
    if (!em_write_at(g_task_store_store.fd, bytes.data(), bytes.size(), g_task_store_store.append))
        return EGM_ERR_WRITE_FILE;
    // The offset and append move only after the whole record is written, so the remains of a
    // failed write are overwritten by the next append.
    task->offset = g_task_store_store.append;
    g_task_store_store.append += bytes.size();
    task->change = 0;
    g_task_store_store.dirty = true;
    return ts_sync();
}

// Only the valid word is cleared. The length has to stay, because loading, ts_check and ts_compact
// need it to step over the record. Marking the same record twice fails in verify_record.
int32_t ts_mark_deleted_at(uint64_t offset, uint32_t task_id)
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    rc = verify_record(offset, task_id);
    if (rc != SUCCESS)
        return rc;
    const uint8_t zero[2] = {0, 0};
    if (!em_write_at(g_task_store_store.fd, zero, sizeof zero, offset))
        return EGM_ERR_WRITE_FILE;
    g_task_store_store.dirty = true;
    return ts_sync();
}

int32_t ts_mark_deleted(TASK *task) { return ts_mark_deleted_at(task->offset, task->id()); }

// Overwrites the 72 fixed bytes in place and leaves the CRC in the head as it was at the append.
// The lengths in task->info must still be those of the stored parts, since later reads split the
// parts by them; a part that changes its length needs ts_rewrite_parts. Syncing is left to the
// caller.
int32_t ts_rewrite_fixed(TASK *task)
{
    if (task->change == 0)
        return SUCCESS;
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    rc = verify_record(task->offset, task->id());
    if (rc != SUCCESS)
        return rc;
    uint8_t fixed[TASK_INFO_SIZE];
    TASK_INFO info = task->info;
    info.flags &= static_cast<uint16_t>(~TF_FULL);
    encode_task_info(info, fixed);
    if (!em_write_at(g_task_store_store.fd, fixed, sizeof fixed, task->offset + TS_RECORD_HEAD))
        return EGM_ERR_WRITE_FILE;
    g_task_store_store.dirty = true;
    task->change = 0;
    return SUCCESS;
}

int32_t ts_read_parts(const TASK *task, FULL_TASK_INFO *full)
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    if (task->offset < TS_FIRST_RECORD)
        return EGM_ERR_NO_SUCH_EIGENVALUE;
    uint8_t head[TS_RECORD_HEAD + TASK_INFO_SIZE];
    if (!em_read_at(g_task_store_store.fd, head, sizeof head, task->offset))
        return EGM_ERR_READ_FILE;
    const uint32_t length = le_get32(head + 4);
    // The lower bound also protects the subtraction below: a length of 71 less 72 would wrap round
    // to a huge unsigned size.
    if (length > TS_RECORD_MAX || length < TASK_INFO_SIZE)
        return EGM_ERR_TASK_RECORD_INVALID;
    // The stored fixed part tells where the parts lie (the one in memory may
    // have changed sizes or times, never lengths).
    TASK_INFO stored;
    decode_task_info(head + TS_RECORD_HEAD, &stored);
    std::vector<uint8_t> parts(length - TASK_INFO_SIZE);
    if (!parts.empty() &&
        !em_read_at(g_task_store_store.fd, parts.data(), parts.size(), task->offset + TS_RECORD_HEAD + TASK_INFO_SIZE))
        return EGM_ERR_READ_FILE;
    return decode_task_parts(stored, parts.data(), static_cast<uint32_t>(parts.size()), full);
}

// Replaces a record by a new one, for changes that don't fit in place. The info passed in must
// keep the task's id, because the old record is checked against task->id() after task->info has
// been replaced.
int32_t ts_rewrite_parts(TASK *task, const TASK_INFO &info, const FULL_TASK_INFO &full)
{
    const TASK_INFO old_info = task->info;
    const uint64_t old_offset = task->offset;
    // ts_append takes the fixed part from the task and skips a task with an offset, so both fields
    // have to change before the call; they are put back when it fails.
    task->info = info;
    task->offset = 0;
    int32_t rc = ts_append(task, full);
    if (rc != SUCCESS) {
        task->info = old_info;
        task->offset = old_offset;
        return rc;
    }
    // A task that had no record before has nothing to mark. If marking fails, the error is
    // returned but the task already points to its new record.
    if (old_offset != 0)
        rc = ts_mark_deleted_at(old_offset, task->id());
    return rc;
}

// Overwrites the entry of one sub file in place, without rewriting the rest of the record and
// without syncing.
int32_t ts_write_sub_file(TASK *task, uint32_t position, const BT_SUB_FILE &sub)
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    rc = verify_record(task->offset, task->id());
    if (rc != SUCCESS)
        return rc;
    uint8_t fixed[TASK_INFO_SIZE];
    // The lengths come from the file and not from task->info, because they have to describe the
    // parts as they lie there.
    if (!em_read_at(g_task_store_store.fd, fixed, sizeof fixed, task->offset + TS_RECORD_HEAD))
        return EGM_ERR_READ_FILE;
    TASK_INFO stored;
    decode_task_info(fixed, &stored);
    if (stored.type() != EGM_TASK_BT || position >= stored.url_len)
        return EGM_ERR_NO_FILE_INDEX_LIST;
    // The entries follow the path, name, ref and user data and then 2 bytes for each sub file.
    // With 15 bytes of such data, 3 sub files and position 1, the entry starts 8 + 72 + 15 + 6 +
    // BT_SUB_FILE_SIZE bytes after the record's offset.
    const uint64_t at = task->offset + TS_RECORD_HEAD + TASK_INFO_SIZE + stored.path_len + stored.name_len +
                        stored.ref_len + stored.user_data_len + uint64_t(stored.url_len) * 2 +
                        uint64_t(position) * BT_SUB_FILE_SIZE;
    uint8_t b[BT_SUB_FILE_SIZE];
    encode_bt_sub_file(sub, b);
    g_task_store_store.dirty = true;
    return em_write_at(g_task_store_store.fd, b, sizeof b, at) ? SUCCESS : EGM_ERR_WRITE_FILE;
}

// Compares the file with the task table without changing either. A second record in use for the
// same task is found because its position differs from the task's offset. The CRC is not compared,
// as fixed parts rewritten in place no longer match it.
int32_t ts_check()
{
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    const uint64_t size = em_file_size(g_task_store_store.fd);
    std::vector<uint8_t> chunk;
    uint64_t chunk_at = 0;
    // The bytes [at, at + len) from the chunk read last, read anew when they
    // lie outside it.
    auto bytes = [&](uint64_t at, uint64_t len) -> const uint8_t * {
        // A range that sticks out of the chunk is read anew from its own start. A chunk read at
        // 262220 ends at 1310796, so a head at 1310790, which needs bytes up to 1310798, starts a
        // new chunk there.
        if (at < chunk_at || at + len > chunk_at + chunk.size()) {
            chunk_at = at;
            chunk.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(CHECK_CHUNK, len), size - at)));
            if (!em_read_at(g_task_store_store.fd, chunk.data(), chunk.size(), at) || chunk.size() < len)
                return nullptr;
        }
        return chunk.data() + (at - chunk_at);
    };
    uint64_t pos = TS_FIRST_RECORD;
    uint32_t valid_records = 0;
    while (size > pos + 1) {
        const uint8_t *head = bytes(pos, TS_RECORD_HEAD);
        if (head == nullptr)
            return EGM_ERR_READ_FILE;
        // Both values are copied out now, because the next call of bytes may refill the chunk and
        // leave head pointing to old memory.
        const uint16_t valid = le_get16(head);
        const uint32_t length = le_get32(head + 4);
        if (length > TS_RECORD_MAX || valid > 1)
            return EGM_ERR_TASK_RECORD_INVALID;
        if (valid == 1) {
            const uint8_t *fixed = bytes(pos + TS_RECORD_HEAD, TASK_INFO_SIZE);
            if (fixed == nullptr)
                return EGM_ERR_READ_FILE;
            const TASK *task = dt_find_exact(le_get32(fixed));
            if (task == nullptr)
                return EGM_ERR_NO_SUCH_TASK;
            if (task->offset != pos)
                return EGM_ERR_NO_SUCH_EIGENVALUE;
            ++valid_records;
        }
        pos += TS_RECORD_HEAD + uint64_t(length);
        if (pos > size)
            return EGM_ERR_READ_FILE;
    }
    // The loop shows that each record in use has its task; equal counts show that no task is
    // without a record.
    return valid_records == dt_count() ? SUCCESS : EGM_ERR_NO_SUCH_EIGENVALUE;
}

// Counts the calls and copies the whole store, through memory, on every TS_BACKUP_EVERY-th one;
// the others return SUCCESS without touching the file.
int32_t ts_backup()
{
    if (++g_task_store_store.saves % TS_BACKUP_EVERY != 0)
        return SUCCESS;
    int32_t rc = ts_touch();
    if (rc != SUCCESS)
        return rc;
    std::vector<uint8_t> bytes(em_file_size(g_task_store_store.fd));
    if (!em_read_at(g_task_store_store.fd, bytes.data(), bytes.size(), 0))
        return EGM_ERR_READ_FILE;
    return em_replace_file(g_task_store_store.path + ".bak.tmp", g_task_store_store.path + ".bak", bytes);
}

bool ts_backup_exists() { return em_path_exists(g_task_store_store.path + ".bak"); }

// Sets the current store aside and renames the backup into its place. The backup is used up by
// this, so a second call returns false until ts_backup has made another. The store is left closed,
// and the tasks have to be loaded again for append and the offsets to fit the file.
bool ts_recover()
{
    ts_close();
    em_keep_damaged(g_task_store_store.path, STORE_WHAT);
    g_task_store_store.append = TS_FIRST_RECORD;
    const std::string bak = g_task_store_store.path + ".bak";
    if (!em_path_exists(bak))
        return false;
    return ::rename(bak.c_str(), g_task_store_store.path.c_str()) == 0;
}

// Rewrites the store without its deleted records and moves the tasks' offsets along. The new
// contents are built in memory, so an error found in the old file leaves both the file and the
// offsets as they were.
int32_t ts_compact()
{
    // Syncs and closes first, since an fd kept open would go on referring to the old file after
    // the replacement.
    ts_close();
    const int fd = ::open(g_task_store_store.path.c_str(), O_RDONLY);
    if (fd < 0)
        return EGM_ERR_READ_FILE;
    std::vector<uint8_t> old(em_file_size(fd));
    const bool ok = em_read_at(fd, old.data(), old.size(), 0);
    ::close(fd);
    if (!ok || old.size() < TS_FIRST_RECORD)
        return EGM_ERR_READ_FILE;
    // The head, the counter, the running ids and the order list stay.
    std::vector<uint8_t> out(old.begin(), old.begin() + TS_FIRST_RECORD);
    // Old offset to new offset of each record kept. If a deleted record of 108 bytes lies at
    // 262220 and one in use at 262328, the second is entered as 262328 to 262220.
    std::map<uint64_t, uint64_t> moved;
    uint64_t pos = TS_FIRST_RECORD;
    while (old.size() > pos + 1) {
        if (old.size() - pos < TS_RECORD_HEAD)
            return EGM_ERR_READ_FILE;
        const uint16_t valid = le_get16(old.data() + pos);
        const uint32_t length = le_get32(old.data() + pos + 4);
        if (valid > 1 || length > TS_RECORD_MAX)
            return EGM_ERR_TASK_RECORD_INVALID;
        const uint64_t end = pos + TS_RECORD_HEAD + length;
        if (end > old.size())
            return EGM_ERR_READ_FILE;
        if (valid == 1) {
            moved[pos] = out.size();
            // The record is copied with its head, so its length and CRC stay as they are.
            out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(pos),
                       old.begin() + static_cast<std::ptrdiff_t>(end));
        }
        pos = end;
    }
    // Taken before the padding: with no records left the file is filled up to 262221 bytes, but
    // the next record still belongs at 262220.
    const uint64_t append = out.size();
    if (out.size() < TS_NEW_FILE_SIZE)
        out.resize(TS_NEW_FILE_SIZE, 0);
    int32_t rc = em_replace_file(g_task_store_store.path + ".tmp", g_task_store_store.path, out);
    if (rc != SUCCESS)
        return rc;
    // The old offsets mean nothing in the new file, so every task has to be moved before the store
    // is used again. A task whose record was not kept gets 0, and ts_append will then write it
    // anew.
    for (auto &entry : dt_table().tasks) {
        TASK *task = entry.second.get();
        auto it = moved.find(task->offset);
        task->offset = it != moved.end() ? it->second : 0;
    }
    rc = task_store_open_fd();
    if (rc != SUCCESS)
        return rc;
    g_task_store_store.append = append;
    g_task_store_store.need_compact = false;
    return SUCCESS;
}
