// The VOD data manager: cache, windows, the 30 ms period and the eg_vod_
// handlers. Everything here runs on the engine thread.
#include "download_engine/vod_data_manager/vod_data_manager.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/common/settings.h"
#include "common/interface/os_time.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/build/tm_post.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/data_manager/file_manager.h"
#include "download_engine/index_parser/index_parser.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/reporter/reporter.h"
#include "download_engine/task_manager/task_manager.h"

namespace {

// Buffers come in sizes of one to ten whole units, with one free list for each size. A larger
// request is refused, so with the default unit of 8192 the largest buffer is 81920 bytes.
constexpr uint32_t kPoolSizes = 10;
constexpr uint32_t kTimerTag = 100;
// Counted in periodic steps: 335 steps of 30 ms are about ten seconds between two sendings of an
// unchanged CDN mode.
constexpr uint32_t kCdnReapplySteps = 335;

// The cache pool over the one extent.
struct VOD_BUFFER_POOL {
    // Entry i holds returned buffers of i + 1 units. They are raw pointers into the extent and
    // become meaningless once it is unmapped.
    std::vector<char *> free_lists[kPoolSizes];
    // Bytes cut off the extent so far. Freeing a buffer does not lower it; mapping a new extent
    // sets it back to zero.
    uint64_t carved = 0;
    // Stops the cutting of fresh memory once carved reaches it. Buffers on the free lists are
    // still handed out after that.
    uint64_t alloc_limit = 0;
    uint64_t reuse_limit = 0;
    // Copied from the engine's unit size at module start and again when the extent is mapped, so
    // that allocation and freeing divide by the same number.
    uint32_t unit = 8192;
};

// Remembers a title whose download position has been asked for, so that later queries are answered
// without finding its manager. A task_id of 0 marks a free slot.
struct VOD_POSITION_SLOT {
    uint32_t task_id = 0;
    uint64_t read_pos = 0;
    uint64_t file_size = 0;
    // Borrowed from the task's data manager, not owned. The slot must be cleared before the task
    // goes, which release_manager does through free_position_slot.
    RANGE_LIST *recv = nullptr;
};

// An outstanding read of one unit from the download file.
struct VDM_FILE_READ {
    // May outlive its meaning while the read is under way, so it is compared by address and
    // generation before it is followed.
    VOD_DATA_MANAGER *manager;
    // The manager's generation when the read was issued. A different value at completion tells
    // that the manager has dropped its buffers since.
    uint32_t generation;
    // The request as the data manager sees it. It has to stay in place until the callback, which
    // is why the whole record lives on the heap.
    RANGE_DATA_BUFFER node;
};

// One instance serves the whole module. It has no lock, because its users run on the engine
// thread.
struct VdmState {
    uint32_t buffer_units = VDM_DEFAULT_BUFFER_UNITS;
    // Seconds of play that count as a full buffer, kept within 10 to 60 by vdm_set_buffer_time.
    uint32_t buffer_time = 10;
    // In tenths of the emergency window: with 5, the window moves once the wanted range starts in
    // its second half.
    int32_t window_num_to_move = 5;
    // In tenths as well: with 2, the window is set anew when less than a fifth of it is still
    // missing.
    int32_t min_down_window = 2;
    char *mem = nullptr;
    uint64_t mem_size = 0;
    // Start of the part of the extent that has not been cut yet; it moves forward only, until a
    // new extent is mapped.
    char *current_pos = nullptr;
    VOD_BUFFER_POOL pool;
    // Index i here belongs to index i of generations, so both vectors must grow and be cleared
    // together. A released record stays in the vector for reuse.
    std::vector<std::unique_ptr<VOD_DATA_MANAGER>> managers;
    std::vector<uint32_t> generations;  // per manager, bumped on release
    VOD_POSITION_SLOT slots[2];
    int32_t mode = -1;  // completed-file mode: -1 undecided, 0 asynchronous, 1 completed file
    uint32_t mode_task_id = 0;
    // The player's last report in completed-file mode, where no manager exists to hold it;
    // stopping the title reads it back.
    VOD_PLAY_REPORT report_copy{};
    // How many units the index parser takes as the file head. It grows while the parser finds the
    // head too short and then falls back to 1.
    uint32_t head_units = 1;
    uint32_t cdn_unchanged_steps = 0;
    // While this is not zero, the extent and the manager records must stay where they are, since
    // the callbacks still write to or refer to them.
    uint32_t reads_in_flight = 0;
};

VdmState g_vdm;

uint32_t vod_data_manager_unit_size() { return get_data_unit_size(); }
// Null means the system clock. It is atomic so that set_vdm_seconds_clock can exchange it while
// the engine thread reads it.
std::atomic<vdm_seconds_clock> g_vod_data_manager_seconds_clock{nullptr};

uint32_t vod_data_manager_now_s()
{
    uint32_t s = 0;
    const vdm_seconds_clock clock = g_vod_data_manager_seconds_clock.load();
    if (clock != nullptr)
        clock(&s);
    else
        mw_time(&s);
    return s;
}

// Searches by address and never follows the pointer, so a stale one may be passed. Generations
// start at 1, so the 0 returned for an unknown manager does not match a freshly issued read.
uint32_t manager_generation(const VOD_DATA_MANAGER *m)
{
    for (size_t i = 0; i < g_vdm.managers.size(); ++i)
        if (g_vdm.managers[i].get() == m)
            return g_vdm.generations[i];
    return 0;
}

// Cuts the manager off from its outstanding file reads: their callbacks then find a different
// generation and just give their buffers back.
void bump_generation(const VOD_DATA_MANAGER *m)
{
    for (size_t i = 0; i < g_vdm.managers.size(); ++i)
        if (g_vdm.managers[i].get() == m)
            ++g_vdm.generations[i];
}

// Takes the data manager's size when it knows one and the task's own otherwise. Zero means that
// the size is not known yet, and callers must test for it.
uint64_t task_file_size(P2SP_TASK *task)
{
    if (task == nullptr)
        return 0;
    if (task->data_manager != nullptr) {
        const uint64_t size = dm_get_file_size(task->data_manager);
        if (size != 0)
            return size;
    }
    return task->file_size;
}

int32_t lookup_task(uint32_t task_id, P2SP_TASK **task)
{
    *task = nullptr;
    if (tm_get_task_by_id(task_id, task) != SUCCESS || *task == nullptr) {
        *task = nullptr;
        // Here the task pointer is null, unlike in the failed state below, where it stays set
        // beside the same error code.
        return VDM_ERR_TASK_NOT_EXIST;
    }
    // A failed task counts as missing, yet the pointer is left in place: vdm_vod_stop_ync_task
    // ignores the code and still closes the reading of such a task.
    if ((*task)->state == EG_TASK_STATE_FAILED)
        return VDM_ERR_TASK_NOT_EXIST;
    return SUCCESS;
}

// The window arithmetic needs a known size, so a P2SP task whose size is still zero is turned away
// like one of another kind.
bool is_p2sp_with_size(P2SP_TASK *task)
{
    return task->task_kind == PT_TASK_KIND_P2SP && task->data_manager != nullptr && task_file_size(task) != 0;
}

uint64_t range_end_byte(const RANGE &r, uint64_t file_size)
{
    // The last unit is usually not full. With units of 8192 and a file of 20000 bytes, unit 2
    // would end at 24576 and is cut to 20000.
    return std::min<uint64_t>(get_data_pos_from_index(r.index + r.num), file_size);
}

// The end of the in-memory run that holds byte position q (q when none).
uint64_t contiguous_end(const RANGE_LIST *list, uint64_t q, uint64_t file_size)
{
    // The node that holds this unit gives the answer. For q = 10000 with units of 8192 that is
    // unit 1, and a node covering units 0 to 2 gives 24576, or the file size if smaller.
    const uint32_t u = static_cast<uint32_t>(q / vod_data_manager_unit_size());
    for (RANGE_NODE *n = list->head; n != nullptr; n = n->next)
        if (n->range.index <= u && u < n->range.index + n->range.num)
            return std::max(q, range_end_byte(n->range, file_size));
    // Returning q itself makes the run empty, so callers can subtract q from the result without
    // going below zero.
    return q;
}

// ---- Cache memory ----

int32_t alloc_cache_memory()
{
    // The extent is shared by the managers, so the first one maps it and later calls find it
    // ready.
    if (g_vdm.mem != nullptr)
        return SUCCESS;
    const uint64_t size = static_cast<uint64_t>(g_vdm.buffer_units) * vod_data_manager_unit_size();
    // An anonymous mapping takes physical pages as they are first touched, so a large cache costs
    // little until it fills.
    void *mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return VDM_ERR_CACHE_EXHAUSTED;
    g_vdm.mem = static_cast<char *>(mem);
    g_vdm.mem_size = size;
    g_vdm.current_pos = g_vdm.mem;
    // Old entries would point into an earlier extent, so the lists start empty together with the
    // new carving position.
    for (auto &l : g_vdm.pool.free_lists)
        l.clear();
    g_vdm.pool.carved = 0;
    g_vdm.pool.alloc_limit = size;
    g_vdm.pool.reuse_limit = size;
    g_vdm.pool.unit = vod_data_manager_unit_size();
    return SUCCESS;
}

void free_cache_memory()
{
    // The lists hold pointers into the extent, so they are emptied before it goes, and also when
    // nothing is mapped.
    for (auto &l : g_vdm.pool.free_lists)
        l.clear();
    if (g_vdm.mem == nullptr)
        return;
    // A read from the download file still in flight writes into the extent:
    // the memory is then left mapped rather than handed back under it.
    if (g_vdm.reads_in_flight == 0)
        munmap(g_vdm.mem, g_vdm.mem_size);
    // A null pointer here also tells late read callbacks that there is no pool to return their
    // buffer to.
    g_vdm.mem = nullptr;
    g_vdm.current_pos = nullptr;
    g_vdm.mem_size = 0;
}

// ---- Buffer nodes ----

void insert_node(VOD_DATA_MANAGER *m, std::unique_ptr<VOD_BUFFER_NODE> node)
{
    // Nodes are kept in order of their first unit; a node with an equal index goes behind the one
    // already there.
    auto it = std::upper_bound(m->buffers.begin(), m->buffers.end(), node->range.index,
                               [](uint32_t idx, const std::unique_ptr<VOD_BUFFER_NODE> &n) {
                                   return idx < n->range.index;
                               });
    m->buffers.insert(it, std::move(node));
}

// Finds placeholders of outstanding reads as well as filled nodes. That is how read_from_file
// avoids reading a unit twice; a caller that wants the bytes must check for kind 1.
VOD_BUFFER_NODE *node_holding_unit(VOD_DATA_MANAGER *m, uint32_t unit)
{
    for (auto &n : m->buffers)
        if (n->range.index <= unit && unit < n->range.index + n->range.num)
            return n.get();
    return nullptr;
}

void free_all_buffers(VOD_DATA_MANAGER *m)
{
    // Kind 1 marks a node that owns its filled buffer, so these are the buffers that go back to
    // the pool here.
    for (auto &n : m->buffers)
        if (n->kind == 1)
            vdm_pool_free(n->buffer, n->buffer_length);
    // Placeholders: their buffers belong to the outstanding read, which
    // returns them when it completes.
    m->buffers.clear();
}

// Copies a data manager buffer node into a new kind 1 node.
int32_t add_copy_of(VOD_DATA_MANAGER *m, const RANGE_DATA_BUFFER *src)
{
    char *buf = nullptr;
    uint32_t len = 0;
    // Fails for a node of more than ten units or when the cache is full. Nothing has been changed
    // by then, so the caller may simply try again in a later step.
    int32_t rc = vdm_pool_alloc(src->data_length, &buf, &len);
    if (rc != SUCCESS)
        return rc;
    // The bytes are copied so that the cache does not depend on how long the data manager keeps
    // its own buffer.
    std::memcpy(buf, src->data_ptr, src->data_length);
    auto node = std::unique_ptr<VOD_BUFFER_NODE>(new (std::nothrow) VOD_BUFFER_NODE{});
    if (node == nullptr) {
        // The node does not exist yet, so nobody else would return the buffer.
        vdm_pool_free(buf, len);
        return MW_ERR_OUT_OF_MEMORY;
    }
    node->range = src->range;
    node->data_length = src->data_length;
    node->buffer_length = len;
    node->buffer = buf;
    node->kind = 1;
    insert_node(m, std::move(node));
    // in_memory must list the units of the kind 1 nodes, since reads and windows are decided from
    // the list and not from the nodes. Overlap with existing nodes is not tested here: callers do
    // that first.
    range_list_add_range(&m->in_memory, &src->range, nullptr, nullptr);
    return SUCCESS;
}

// Copies every received unit of the list from the data manager's buffers.
void copy_from_data_manager(VOD_DATA_MANAGER *m, const RANGE_LIST *list)
{
    DATA_MANAGER *dm = m->task->data_manager;
    for (RANGE_NODE *rn = list->head; rn != nullptr; rn = rn->next) {
        // Goes unit by unit, because a range of the list may be received in parts and cached in
        // parts.
        for (uint32_t u = rn->range.index; u < rn->range.index + rn->range.num; ++u) {
            RANGE one{u, 1};
            // Asking again for every unit also takes care of units that came in with a longer node
            // copied a moment ago.
            if (range_list_is_relevant(&m->in_memory, &one) || dm_range_is_recv(dm, &one) == 0)
                continue;
            LIST nodes;
            list_init(&nodes);
            if (dm_get_range_data_buffer(dm, u, 1, &nodes) == SUCCESS) {
                LIST taken;
                list_init(&taken);
                for (LIST_NODE *ln = nodes.sentinel.next; ln != &nodes.sentinel; ln = ln->next) {
                    auto *src = static_cast<RANGE_DATA_BUFFER *>(ln->data);
                    // A node may reach beyond the unit asked for, so its whole range is tested. If
                    // any of it is cached already, copying it would put the same unit into two
                    // nodes.
                    if (src == nullptr || src->data_ptr == nullptr || range_list_is_relevant(&m->in_memory, &src->range))
                        continue;
                    // Only nodes that were really copied are noted; one that found no room in the
                    // pool must stay with the data manager.
                    if (add_copy_of(m, src) == SUCCESS)
                        list_push(&taken, src);
                }
                // Without a disk the data manager would hold the same bytes a second time, so it
                // is told which nodes the cache has taken over.
                if (dt_is_no_disk_task(m->task) != 0 && list_size(&taken) != 0)
                    dm_vod_no_disk_notify_free_data_buffer(dm, &taken);
                list_clear(&taken);
            }
            list_clear(&nodes);
        }
    }
}

// Declared ahead because read_from_file hands it over as the callback, while its body needs
// helpers defined further down.
int32_t vdm_notify_read_data_result(TMP_FILE *, void *user, RANGE_DATA_BUFFER *, int32_t result, uint32_t data_length);

// Reads written units of the list from the download file, at most about ten
// units at a time.
void read_from_file(VOD_DATA_MANAGER *m, const RANGE_LIST *list)
{
    DATA_MANAGER *dm = m->task->data_manager;
    const uint64_t file_size = task_file_size(m->task);
    for (RANGE_NODE *rn = list->head; rn != nullptr; rn = rn->next) {
        for (uint32_t u = rn->range.index; u < rn->range.index + rn->range.num; ++u) {
            // Tested before each unit and with "greater than", so the number waiting can go one
            // above the limit before the loop ends. The next step continues from there.
            if (range_list_get_total_num(&m->waiting) > VDM_MAX_WAITING_UNITS)
                return;
            RANGE one{u, 1};
            // Received is not enough here: the unit must have been written. A placeholder counts
            // as present, which keeps one unit from having two reads.
            if (dm_range_is_write(dm, &one) == 0 || node_holding_unit(m, u) != nullptr)
                continue;
            // The last unit asks for the bytes it really has: with units of 8192 and a file of
            // 20000 bytes, unit 2 is 3616 bytes long.
            const uint32_t len = static_cast<uint32_t>(range_to_length(&one, file_size));
            char *buf = nullptr;
            uint32_t buf_len = 0;
            // A full pool ends the whole pass, since the following units would fare no better. The
            // periodic step asks again after eviction has made room.
            if (len == 0 || vdm_pool_alloc(len, &buf, &buf_len) != SUCCESS)
                return;
            // Carries the present generation, so that the callback can tell whether the manager
            // still wants the unit.
            auto *read = new (std::nothrow) VDM_FILE_READ{m, manager_generation(m), {}};
            auto node = std::unique_ptr<VOD_BUFFER_NODE>(new (std::nothrow) VOD_BUFFER_NODE{});
            if (read == nullptr || node == nullptr) {
                delete read;
                vdm_pool_free(buf, buf_len);
                return;
            }
            read->node.range = one;
            read->node.data_length = len;
            read->node.buffer_length = buf_len;
            read->node.data_ptr = buf;
            // Once the call is accepted, the record and the buffer belong to the callback; after a
            // refusal they are freed here. The placeholder is entered below, so the callback has
            // to come later and not from inside this call.
            if (dm_asyn_read_data_buffer(dm, &read->node, vdm_notify_read_data_result, read) != SUCCESS) {
                delete read;
                vdm_pool_free(buf, buf_len);
                return;
            }
            ++g_vdm.reads_in_flight;
            *node = VOD_BUFFER_NODE{one, len, buf_len, buf, 2};
            // The kind 2 node reserves the unit while its bytes are on the way. Eviction passes it
            // over, because the file read writes into its buffer.
            insert_node(m, std::move(node));
            // Units listed as waiting are taken out of the wanted list of the following steps and
            // count towards the limit above.
            range_list_add_range(&m->waiting, &one, nullptr, nullptr);
        }
    }
}

// ---- Reads ----

bool passes_check_rule(VOD_DATA_MANAGER *m, const RANGE &r)
{
    // Tasks without checking deliver any cached data. In a checked task a read that touches the
    // index is exempt, so the player can open the file before its blocks are verified.
    if (dt_is_vod_check_data_task(m->task) == 0 || range_list_is_relevant(&m->index_ranges, &r))
        return true;
    return dm_range_is_check(m->task->data_manager, &r) != 0;
}

uint64_t fill_user_buffer(VOD_DATA_MANAGER *m, uint64_t pos, uint64_t length, char *out, uint64_t file_size)
{
    // Clamping to the file size keeps the copy within the caller's buffer and within the data when
    // a read runs past the end.
    const uint64_t end = std::min(pos + length, file_size);
    uint64_t delivered = 0;
    const uint32_t U = vod_data_manager_unit_size();
    for (auto &n : m->buffers) {
        if (n->kind != 1)
            continue;
        // For pos 10000 and length 10000 with units of 8192, unit 1 gives 6384 bytes at the start
        // of the buffer and unit 2 the remaining 3616 behind them, 10000 in all.
        const uint64_t b0 = static_cast<uint64_t>(n->range.index) * U;
        const uint64_t b1 = b0 + n->data_length;
        const uint64_t s = std::max(b0, pos);
        const uint64_t e = std::min(b1, end);
        if (s >= e)
            continue;
        std::memcpy(out + (s - pos), n->buffer + (s - b0), e - s);
        // This is the farthest byte reached and not a sum, so it is the delivered length only when
        // there is no gap. Callers make sure of that by testing in_memory first.
        delivered = std::max(delivered, e - pos);
    }
    return delivered;
}

// The common way out for a pending read, whether served, timed out or cancelled. A second call
// finds nothing pending and does nothing, so a completion cannot run twice.
void complete_pending(VOD_DATA_MANAGER *m, int32_t result, uint64_t length)
{
    if (m->read_pending == 0)
        return;
    // Taken aside and cleared before the call, so that a completion which starts another read
    // finds the manager free and its new fields are not wiped afterwards.
    vdm_read_completion done = m->completion;
    void *ctx = m->user_context;
    m->read_pending = 0;
    m->completion = nullptr;
    m->user_context = nullptr;
    m->user_buffer = nullptr;
    if (done != nullptr)
        done(result, length, ctx);
}

// Completes the pending read when the cache now holds its range.
bool try_complete_from_cache(VOD_DATA_MANAGER *m)
{
    if (m->read_pending == 0 || m->task == nullptr)
        return false;
    const uint64_t file_size = task_file_size(m->task);
    RANGE r{};
    pos_length_to_range(&r, m->read_pos, m->read_len, file_size);
    // The whole range must be cached: a part of it is never delivered. In a checked task it must
    // have passed its check as well.
    if (r.num == 0 || range_list_is_include(&m->in_memory, &r) == 0 || !passes_check_rule(m, r))
        return false;
    const uint64_t n = fill_user_buffer(m, m->read_pos, m->read_len, m->user_buffer, file_size);
    m->waiting_flag = 0;
    complete_pending(m, SUCCESS, n);
    return true;
}

int32_t vdm_notify_read_data_result(TMP_FILE *, void *user, RANGE_DATA_BUFFER *, int32_t result, uint32_t data_length)
{
    // The record was handed over when the read was issued and is deleted at the end of this
    // function, whatever the outcome.
    auto *read = static_cast<VDM_FILE_READ *>(user);
    if (g_vdm.reads_in_flight > 0)
        --g_vdm.reads_in_flight;
    // Not followed until the generation has been compared, since the manager may have been
    // released in the meantime.
    VOD_DATA_MANAGER *m = read->manager;
    const RANGE r = read->node.range;
    char *buf = read->node.data_ptr;
    const uint32_t buf_len = read->node.buffer_length;
    bool kept = false;
    if (m != nullptr && manager_generation(m) == read->generation && g_vdm.mem != nullptr) {
        // The buffer is compared along with the unit, so that the node found is the placeholder of
        // this very read.
        auto it = std::find_if(m->buffers.begin(), m->buffers.end(),
                               [&](const auto &n) { return n->range.index == r.index && n->buffer == buf; });
        if (it != m->buffers.end()) {
            // The unit stops waiting after success and failure alike; otherwise a failed unit
            // would never be asked for again.
            range_list_delete_range(&m->waiting, &r, nullptr, nullptr);
            // A manager released with its cache kept has the same generation but no task. Its late
            // read is dropped here like a failed one.
            if (result == SUCCESS && m->task != nullptr) {
                (*it)->kind = 1;
                (*it)->data_length = std::min(data_length != 0 ? data_length : (*it)->data_length, buf_len);
                range_list_add_range(&m->in_memory, &r, nullptr, nullptr);
                kept = true;
                // The arriving unit may be the last one the player needs, so the read is answered
                // now and not at the next period.
                try_complete_from_cache(m);
            } else {
                // The placeholder goes with its buffer, so the next step reads
                // the unit again instead of leaving it waiting for ever.
                m->buffers.erase(it);
            }
        }
    }
    // The buffer has no owner if the read failed or its manager let it go. With the extent gone
    // there is no pool to take it.
    if (!kept && g_vdm.mem != nullptr)
        vdm_pool_free(buf, buf_len);
    delete read;
    return SUCCESS;
}

// ---- Managers ----

void free_position_slot(uint32_t task_id)
{
    // Blank slots carry the id 0, so an id of 0 must not match.
    for (auto &s : g_vdm.slots)
        if (s.task_id == task_id && task_id != 0)
            s = VOD_POSITION_SLOT{};
}

int32_t vdm_default_timer_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid);

void start_period_timer(VOD_DATA_MANAGER *m)
{
    // A manager has at most one timer; this makes the call harmless when it is already running.
    if (m->timer_id != 0)
        return;
    int32_t id = 0;
    // The manager itself is the timer's user data. If starting fails, timer_id stays 0 and a later
    // call tries again.
    if (start_timer(vdm_default_timer_handler, -1, VDM_PERIOD_MS, kTimerTag, m, &id) == SUCCESS)
        m->timer_id = id;
}

void reset_stats(VOD_DATA_MANAGER *m)
{
    // The play start time is zeroed too, so create_manager sets it after this call and not before.
    m->stats = VOD_STATS{};
    m->state = VOD_STATE_PLAYING;
    m->state_time = vod_data_manager_now_s();
}

// With keep set, the task is let go but the cached units and the task id stay, so that
// find_manager can attach the same title again. Without it, the record becomes blank and may serve
// any other title.
void release_manager(VOD_DATA_MANAGER *m, uint32_t keep)
{
    if (m->timer_id != 0) {
        cancel_timer(m->timer_id);
        // A timer message already queued no longer matches this id, and the handler ignores it.
        m->timer_id = 0;
    }
    // Whoever waits for the read has to get an answer before the manager lets go of the task.
    complete_pending(m, VDM_ERR_READ_CANCELLED, 0);
    if (keep == 0) {
        m->em_window = RANGE{};
        free_all_buffers(m);
        range_list_clear(&m->in_memory);
        range_list_clear(&m->index_ranges);
        range_list_clear(&m->waiting);
        m->bitrate = 0;
        // File reads still under way belong to buffers this manager has just forgotten; the new
        // generation makes their callbacks return them to the pool.
        bump_generation(m);
    }
    // Has to come before task_id is cleared below, because the slot is found by it.
    free_position_slot(m->task_id);
    m->task = nullptr;
    // A record with no task and the id 0 is what create_manager takes as free.
    if (keep == 0)
        m->task_id = 0;
    m->waiting_flag = 0;
    m->has_wait_start = 0;
    reset_stats(m);
}

int32_t vdm_period_dispatch(VOD_DATA_MANAGER *m, bool forced);

void attach(VOD_DATA_MANAGER *m, P2SP_TASK *task)
{
    m->task = task;
    m->task_id = task->task_id;
    if (task->data_manager != nullptr)
        dm_set_vod_mode(task->data_manager, 1);
    // CDN use starts switched on; the periodic step decides from then on whether it is still
    // needed.
    if (task->task_kind == PT_TASK_KIND_P2SP)
        pt_set_cdn_mode(task, 1);
}

// Finds the manager of a task; with reattach a detached manager of the same
// task id or task key is attached again.
int32_t find_manager(P2SP_TASK *task, uint32_t task_id, bool reattach, VOD_DATA_MANAGER **out)
{
    *out = nullptr;
    // An attached manager is looked for first, and by id alone.
    for (auto &m : g_vdm.managers)
        if (m->task_id == task_id && m->task != nullptr) {
            *out = m.get();
            return SUCCESS;
        }
    if (!reattach)
        return VDM_ERR_NO_MANAGER;
    // The second pass looks at managers released with their cache kept: they have an id but no
    // task.
    for (auto &m : g_vdm.managers) {
        if (m->task != nullptr || m->task_id == 0)
            continue;
        // The key comparison finds a title that was started again under a new task id, so its
        // cached units are used again.
        if (m->task_id == task_id ||
            (task != nullptr && std::memcmp(m->key_head, task->task_key, sizeof m->key_head) == 0)) {
            if (task == nullptr)
                return VDM_ERR_NO_MANAGER;
            attach(m.get(), task);
            // Forced, so that the emergency window is sent to the data manager at once, although
            // the old window may look good enough to keep.
            vdm_period_dispatch(m.get(), true);
            start_period_timer(m.get());
            *out = m.get();
            return SUCCESS;
        }
    }
    return VDM_ERR_NO_MANAGER;
}

int32_t create_manager(P2SP_TASK *task, VOD_DATA_MANAGER **out)
{
    VOD_DATA_MANAGER *m = nullptr;
    // A blank record is reused before a new one is made, which keeps the vector short and its
    // generation counter running.
    for (auto &c : g_vdm.managers)
        if (c->task == nullptr && c->task_id == 0) {
            m = c.get();
            break;
        }
    if (m == nullptr) {
        auto fresh = std::unique_ptr<VOD_DATA_MANAGER>(new (std::nothrow) VOD_DATA_MANAGER{});
        if (fresh == nullptr)
            return MW_ERR_OUT_OF_MEMORY;
        m = fresh.get();
        g_vdm.managers.push_back(std::move(fresh));
        // Both vectors get their entry here, in the same order. Starting at 1 keeps 0 free to mean
        // "unknown manager".
        g_vdm.generations.push_back(1);
    }
    // On failure the record stays blank in the vector, and the next call picks it up again.
    int32_t rc = alloc_cache_memory();
    if (rc != SUCCESS)
        return rc;
    m->buffers.clear();
    range_list_clear(&m->in_memory);
    range_list_clear(&m->index_ranges);
    range_list_clear(&m->waiting);
    // Kept for find_manager, which recognises the title by it after the task id has changed.
    std::memcpy(m->key_head, task->task_key, sizeof m->key_head);
    m->em_window = m->buffering_window = RANGE{};
    m->play_pos = m->read_pos = m->read_len = 0;
    m->read_pending = 0;
    m->bitrate = 0;
    // With 0 here, a first decision to use the CDN counts as a change and is passed on to the task
    // manager as well.
    m->cdn_use = 0;
    m->waiting_flag = 0;
    m->has_wait_start = 0;
    reset_stats(m);
    m->stats.play_start_time = vod_data_manager_now_s();
    // The task must be attached before the timer runs, since a step whose task does not match ends
    // with an error.
    attach(m, task);
    start_period_timer(m);
    // One title is read at a time.
    for (auto &other : g_vdm.managers)
        if (other.get() != m && other->task_id != 0) {
            // Keeps nothing, so the other title's buffers return to the shared pool. It also sets
            // the completed-file mode back to undecided, and the next read decides it again.
            vdm_vod_stop_task(other->task_id, 0);
            break;
        }
    *out = m;
    return SUCCESS;
}

// ---- Playback measurement ----

void vdm_on_first_buffering(VOD_DATA_MANAGER *m)
{
    // When a wait is already being measured, its start time must not be overwritten.
    if (m->waiting_flag != 0)
        return;
    // The waiting flag is left alone. If the wait lasts, vdm_on_play_interrupt raises it, and
    // because the state is not "playing" no stall is counted for the start of the film.
    m->state = VOD_STATE_FIRST_BUFFERING;
    m->state_time = vod_data_manager_now_s();
    if (m->stats.play_start_time == 0)
        m->stats.play_start_time = m->state_time;
}

void vdm_on_play_interrupt(VOD_DATA_MANAGER *m)
{
    // Counts one stall for each interruption: later steps of the same wait find the state changed.
    // During a seek or the first buffering only the flag is raised.
    if (m->state == VOD_STATE_PLAYING) {
        ++m->stats.stall_count;
        m->state = VOD_STATE_INTERRUPTED;
        m->state_time = vod_data_manager_now_s();
    }
    m->waiting_flag = 1;
}

void book(uint32_t d, uint32_t &total, uint32_t &longest, uint32_t &shortest)
{
    total += d;
    // Durations of 4, 2 and 7 seconds give a total of 13, a longest of 7 and a shortest of 2.
    longest = std::max(longest, d);
    // Zero stands for "none booked yet", so the first duration is taken whatever its length.
    if (shortest == 0 || shortest > d)
        shortest = d;
}

void vdm_on_play_resume(VOD_DATA_MANAGER *m)
{
    const uint32_t now = vod_data_manager_now_s();
    // A clock that was set back gives zero and not a huge unsigned difference.
    const uint32_t d = now > m->state_time ? now - m->state_time : 0;
    // The state entered when the wait began decides where its length is booked; coming from
    // "playing", nothing is booked.
    switch (m->state) {
    case VOD_STATE_SEEK_BUFFERING:
        book(d, m->stats.seek_total, m->stats.seek_longest, m->stats.seek_shortest);
        break;
    case VOD_STATE_INTERRUPTED:
        book(d, m->stats.stall_total, m->stats.stall_longest, m->stats.stall_shortest);
        ++m->stats.stall_counters[vdm_stall_counter_index(d)];
        break;
    case VOD_STATE_FIRST_BUFFERING:
        m->stats.first_buffer_duration = d;
        break;
    default:
        break;
    }
    m->state = VOD_STATE_PLAYING;
    m->state_time = now;
    m->waiting_flag = 0;
    // Waiting is measured anew from the resume: a read still pending at the
    // same position (its own range not all there yet) is not a new stall.
    m->wait_start_ms = asyn_frame_now_ms();
    m->has_wait_start = 1;
}

// ---- The periodic step ----

void vdm_process_index_parser(VOD_DATA_MANAGER *m, uint64_t file_size)
{
    // Runs in each step until both the index and the bitrate are known; a file that gives just one
    // of them is parsed again.
    if (range_list_size(&m->index_ranges) != 0 && m->bitrate != 0)
        return;
    const uint32_t U = vod_data_manager_unit_size();
    // Rounded up to whole units and limited to the file, so a file shorter than the head can still
    // be parsed.
    const uint32_t units = std::min<uint32_t>(g_vdm.head_units, static_cast<uint32_t>((file_size + U - 1) / U));
    RANGE head{0, units};
    // Nothing is fetched for the head here; the parser waits until the play window or the index
    // has brought these units into the cache.
    if (units == 0 || range_list_is_include(&m->in_memory, &head) == 0)
        return;
    const uint32_t len = static_cast<uint32_t>(range_to_length(&head, file_size));
    std::vector<char> bytes(len);
    fill_user_buffer(m, 0, len, bytes.data(), file_size);
    char name[DM_NAME_BUFFER_SIZE] = {};
    dm_get_filnal_file_name(m->task->data_manager, name, sizeof name);
    int32_t type = IP_TYPE_UNKNOWN;
    // Looks for the text anywhere in the name, in all capitals or all small letters. The name
    // decides these two types, while FLV is recognised by its first three bytes.
    if (std::strstr(name, ".RM") != nullptr || std::strstr(name, ".rm") != nullptr)
        type = IP_TYPE_RM;
    else if (std::strstr(name, ".WMV") != nullptr || std::strstr(name, ".wmv") != nullptr)
        type = IP_TYPE_ASF;
    else if (len >= 3 && std::memcmp(bytes.data(), "FLV", 3) == 0)
        type = IP_TYPE_FLV;
    uint32_t bitrate = 0;
    const int32_t rc = ip_get_index_range_list_by_file_head(bytes.data(), len, file_size, type, &m->index_ranges,
                                                            &bitrate);
    // The index is held in the cache beside the play window: a file whose
    // head names a huge index (a crafted one) gets at most half the cache.
    vdm_cap_index_ranges(&m->index_ranges, (g_vdm.buffer_units > 10 ? g_vdm.buffer_units - 10 : 0) / 2);
    if (rc == SUCCESS)
        m->bitrate = bitrate;
    // One more unit is tried in the next step, up to the limit. Success or another error starts
    // the next title with one unit again.
    if (rc == IP_ERR_HEAD_TOO_SHORT && g_vdm.head_units < VDM_MAX_HEAD_UNITS)
        ++g_vdm.head_units;
    else
        g_vdm.head_units = 1;
}

RANGE vdm_get_em_range_by_continue_pos(VOD_DATA_MANAGER *m, uint64_t c, uint64_t file_size, uint32_t B,
                                       uint64_t window_end)
{
    uint64_t length = vdm_em_length(c, m->play_pos, B, g_vdm.buffer_time, window_end);
    // Without a disk there is nowhere to put more than the cache holds, so asking for more would
    // be wasted.
    if (dt_is_no_disk_task(m->task) != 0)
        length = std::min<uint64_t>(length, static_cast<uint64_t>(g_vdm.buffer_units) * vod_data_manager_unit_size());
    uint64_t start = c;
    if (dt_is_vod_check_data_task(m->task) != 0) {
        const uint32_t block = dm_get_block_size(m->task->data_manager);
        if (block != 0) {
            // A check covers a whole block, so the request starts at the block's first byte and is
            // at least one block long. With blocks of 262144 bytes, c = 300000 starts at 262144.
            start = c / block * block;
            length = std::max<uint64_t>(length, block);
        }
    }
    // Stays empty when enough is buffered, which tells the decision below that nothing new is
    // urgent.
    RANGE e{};
    if (length != 0)
        pos_length_to_range(&e, start, length, file_size);
    return e;
}

void emergency_window_decision(VOD_DATA_MANAGER *m, const RANGE &e, bool forced, uint64_t file_size)
{
    const RANGE w = m->em_window;
    RANGE read_range{};
    pos_length_to_range(&read_range, m->read_pos, m->read_len, file_size);
    // Most steps end here: while the window is good enough, the data manager is not disturbed with
    // a new list.
    if (vdm_em_window_is_kept(&e, &w, &m->in_memory, &m->index_ranges, &read_range, forced ? 1 : 0,
                              static_cast<uint32_t>(g_vdm.window_num_to_move),
                              static_cast<uint32_t>(g_vdm.min_down_window)) != 0)
        return;
    // What is urgent is the wanted range together with the index, less what the cache holds
    // already.
    RANGE_LIST list;
    range_list_init(&list);
    range_list_add_range(&list, &e, nullptr, nullptr);
    range_list_add_range_list(&list, &m->index_ranges);
    range_list_delete_range_list(&list, &m->in_memory);
    RANGE_LIST priority;
    range_list_init(&priority);
    dm_get_priority_range(m->task->data_manager, &priority);
    const bool priority_empty = range_list_size(&priority) == 0;
    // Only its being empty matters: the data manager then has no urgent work left and needs the
    // list again, even for an unchanged window.
    range_list_clear(&priority);
    if (e.index != w.index || e.num != w.num || forced || priority_empty) {
        // Remembered together with sending the list, so that the next comparison is made with what
        // the data manager really works on.
        m->em_window = e;
        dm_set_emerge_rangelist(m->task->data_manager, &list);
    }
    range_list_clear(&list);
}

void vdm_cdn_use_dispatch(VOD_DATA_MANAGER *m, uint32_t B, uint64_t file_size)
{
    P2SP_TASK *task = m->task;
    RANGE_LIST *recv = dm_get_recved_range_list(task->data_manager);
    // Measured over the received units, on disk or not, and from the read position: data that is
    // already here needs no CDN.
    const uint64_t end = recv != nullptr ? contiguous_end(recv, m->read_pos, file_size) : m->read_pos;
    const uint32_t use = vdm_cdn_decision(pt_get_cdn_speed(task), task->speed, B, file_size, task->downloaded_size,
                                          m->read_pos, end);
    // The count of unchanged steps starts afresh with each change, and switching the CDN off is
    // counted for the stop report.
    if (use != m->cdn_use) {
        if (use == 0)
            ++m->stats.cdn_stop_count;
        m->cdn_use = use;
        g_vdm.cdn_unchanged_steps = 0;
        tm_pause_download_except_task(task, use);
    } else if (++g_vdm.cdn_unchanged_steps < kCdnReapplySteps) {
        return;
    } else {
        // After enough steps without a change the mode falls through to the call below and is sent
        // again.
        g_vdm.cdn_unchanged_steps = 0;
    }
    pt_set_cdn_mode(task, use);
}

bool timed_out(const VOD_DATA_MANAGER *m)
{
    // A time-out below 1 never expires. The limit must be exceeded, and it is looked at in steps,
    // so the answer may come up to about a period late.
    return m->read_pending != 0 && m->timeout_ms >= 1 &&
           asyn_frame_now_ms() - m->issue_time_ms > static_cast<uint32_t>(m->timeout_ms);
}

int32_t vdm_period_dispatch(VOD_DATA_MANAGER *m, bool forced)
{
    P2SP_TASK *task = nullptr;
    // Compares the pointer as well as the id, so a task created anew under the same id is not
    // taken for the old one.
    if (lookup_task(m->task_id, &task) != SUCCESS || task != m->task)
        return VDM_ERR_TASK_NOT_EXIST;
    // A late read is given up before any work is done for it. Forced steps skip the test, because
    // they come from attaching and from failed checks and not from the clock.
    if (!forced && timed_out(m))
        return VDM_ERR_READ_TIMEOUT;
    if (!is_p2sp_with_size(task))
        return VDM_ERR_TASK_NOT_P2SP;
    const uint64_t file_size = task_file_size(task);
    const uint32_t U = vod_data_manager_unit_size();
    // Two rates are used while the bitrate is unknown: the window and the CDN decision take the
    // guess by file size, while the emergency range and the resume rule take a fixed 65536 bytes a
    // second.
    const uint32_t B_query = vdm_byte_rate(m->bitrate, file_size);
    const uint32_t B_step = m->bitrate != 0 ? B_query : 65536;

    // Windows.
    const uint64_t cache_bytes = static_cast<uint64_t>(g_vdm.buffer_units > 10 ? g_vdm.buffer_units - 10 : 0) * U;
    // The index shares the cache with the play window, so its size is taken off the window below.
    const uint64_t index_bytes = static_cast<uint64_t>(range_list_get_total_num(&m->index_ranges)) * U;
    // Sixty seconds of play or what the cache holds, whichever is less. At 65536 bytes a second
    // that is 3932160 bytes, or 480 units of 8192.
    const uint64_t wmax = std::min<uint64_t>(60ull * B_query, cache_bytes);
    // An index larger than the allowance leaves an empty window and not a wrapped-around one.
    const uint64_t W = wmax > index_bytes ? wmax - index_bytes : 0;
    uint64_t Q = m->play_pos;
    // Blocks are checked whole, so the window must include the start of the block in which play
    // stands.
    if (dt_is_vod_check_data_task(task) != 0) {
        const uint32_t block = dm_get_block_size(task->data_manager);
        if (block != 0)
            Q = Q / block * block;
    }
    const uint64_t C = contiguous_end(&m->in_memory, Q, file_size);
    uint64_t wstart = Q;
    // While play is inside or past the emergency window, the buffering window starts where that
    // one does, so units just asked for are not evicted behind the play position.
    const uint64_t em_start = get_data_pos_from_index(m->em_window.index);
    if (m->em_window.num != 0 && Q >= em_start)
        wstart = em_start;
    pos_length_to_range(&m->buffering_window, wstart, W, file_size);
    const RANGE E =
        vdm_get_em_range_by_continue_pos(m, C, file_size, B_step, range_end_byte(m->buffering_window, file_size));

    // Comes after the windows have been computed, so a newly found index or bitrate changes them
    // from the next step on.
    vdm_process_index_parser(m, file_size);

    // Index units first, then drop what lies outside the windows.
    RANGE_LIST wanted;
    range_list_init(&wanted);
    // The index is copied before the eviction and the play window, so that it gets its buffers
    // first when the pool is short.
    range_list_add_range_list(&wanted, &m->index_ranges);
    range_list_delete_range_list(&wanted, &m->in_memory);
    copy_from_data_manager(m, &wanted);
    range_list_clear(&wanted);

    RANGE_LIST evicted;
    range_list_init(&evicted);
    for (auto it = m->buffers.begin(); it != m->buffers.end();) {
        VOD_BUFFER_NODE *n = it->get();
        RANGE overlap{};
        relevant_range(&overlap, &n->range, &m->buffering_window);
        // A unit goes only if it is filled and neither the window, the index nor an outstanding
        // read needs it.
        if (n->kind == 1 && overlap.num == 0 && range_list_is_relevant(&m->index_ranges, &n->range) == 0 &&
            range_list_is_relevant(&m->waiting, &n->range) == 0) {
            // List and node go together; a unit left in the list without a node would let a read
            // be answered with bytes that were never copied.
            range_list_delete_range(&m->in_memory, &n->range, nullptr, nullptr);
            range_list_add_range(&evicted, &n->range, nullptr, nullptr);
            vdm_pool_free(n->buffer, n->buffer_length);
            it = m->buffers.erase(it);
        } else {
            ++it;
        }
    }
    if (dt_is_no_disk_task(task) != 0) {
        // Without a disk the cache held the only copy of what it lets go:
        // the data manager forgets those units, so that they are fetched
        // again when they are wanted. (Its own drop below keeps whole check
        // blocks, and a unit it still counted as received would never be
        // fetched again.)
        if (range_list_size(&evicted) != 0)
            dm_notify_free_data_buffer(task->data_manager, &evicted);
        RANGE_LIST keep;
        range_list_init(&keep);
        range_list_add_range(&keep, &m->buffering_window, nullptr, nullptr);
        range_list_add_range_list(&keep, &m->index_ranges);
        // The data manager is given the same window and index that the cache goes by, so that both
        // keep the same part of the title.
        dm_drop_buffer_not_in_emerge_windows(task->data_manager, &keep);
        range_list_clear(&keep);
    }
    range_list_clear(&evicted);

    // The list was cleared after the index pass and is filled again, now with the play window too
    // and less what is already on its way.
    range_list_add_range(&wanted, &m->buffering_window, nullptr, nullptr);
    range_list_add_range_list(&wanted, &m->index_ranges);
    range_list_delete_range_list(&wanted, &m->in_memory);
    range_list_delete_range_list(&wanted, &m->waiting);
    copy_from_data_manager(m, &wanted);
    // Memory comes before disk: only what the data manager could not give from its buffers is read
    // from the file, and a task without a disk has no file to read.
    if (dt_is_no_disk_task(task) == 0) {
        range_list_delete_range_list(&wanted, &m->in_memory);
        read_from_file(m, &wanted);
    }
    range_list_clear(&wanted);

    // Without a list of received units no decision can be made; the code returned here also ends a
    // pending read.
    if (dm_get_recved_range_list(task->data_manager) == nullptr)
        return VDM_ERR_TASK_NOT_P2SP;
    // Made after the copying and evicting, so that units which have just arrived are not asked for
    // again.
    emergency_window_decision(m, E, forced, file_size);

    // Stall and resume.
    if (m->read_pending != 0) {
        const uint64_t c_now = contiguous_end(&m->in_memory, m->read_pos, file_size);
        // A read that waits this long counts as an interruption; shorter waits are the normal
        // course of a download.
        if (m->has_wait_start != 0 && asyn_frame_now_ms() - m->wait_start_ms >= VDM_STALL_MS)
            vdm_on_play_interrupt(m);
        if (m->waiting_flag != 0) {
            bool resume = false;
            // At the start of the file the player first needs the index, so having all of it is
            // enough to resume.
            if (m->read_pos == 0 && range_list_size(&m->index_ranges) != 0 &&
                range_list_is_contained(&m->in_memory, &m->index_ranges) != 0)
                resume = true;
            else if (c_now - m->read_pos >= 10ull * B_step || c_now == file_size)
                resume = true;
            // Otherwise ten seconds of play must be ahead, 655360 bytes at the fixed rate, or the
            // cache must reach the end of the file.
            if (resume)
                vdm_on_play_resume(m);
        }
    }
    // Asked again after the work above, and before the read is served: one that ran out of time
    // during this step ends with the time-out.
    if (!forced && timed_out(m))
        return VDM_ERR_READ_TIMEOUT;
    vdm_cdn_use_dispatch(m, B_query, file_size);
    // Comes last, when everything this step brought into the cache can count.
    try_complete_from_cache(m);
    return SUCCESS;
}

int32_t vdm_default_timer_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t msgid)
{
    if (result == -2 || info == nullptr)
        return SUCCESS;
    auto *m = static_cast<VOD_DATA_MANAGER *>(info->user_data);
    // A message of a timer that has been cancelled or replaced carries another id and must not
    // drive the manager.
    if (m == nullptr || m->timer_id != msgid)
        return SUCCESS;
    // An error ends the pending read but not the timer, which goes on for the next read.
    const int32_t rc = vdm_period_dispatch(m, false);
    if (rc != SUCCESS && m->read_pending != 0)
        complete_pending(m, rc, 0);
    return SUCCESS;
}

// ---- Handlers' helpers ----

void signal_read(int32_t result, uint64_t, void *context)
{
    // The context is the caller's parameter block. Just the result is passed on; the delivered
    // length is dropped, so the caller does not learn of a read cut short at the end of the file.
    tm_signal_para_block(static_cast<TM_PARA_BLOCK *>(context), result);
}

// Compares the id too: while one title is read from its completed file, another still goes through
// the cache.
bool completed_mode_for(uint32_t task_id) { return g_vdm.mode == 1 && g_vdm.mode_task_id == task_id; }

// The task of a query: 18540 missing or failed, 18537 not P2SP or size unknown.
int32_t query_task(uint32_t task_id, P2SP_TASK **task)
{
    int32_t rc = lookup_task(task_id, task);
    if (rc != SUCCESS)
        return rc;
    return is_p2sp_with_size(*task) ? SUCCESS : VDM_ERR_TASK_NOT_P2SP;
}

uint64_t slot_answer(const VOD_POSITION_SLOT &s)
{
    // Without a list nothing is known about the data behind the position, so the position itself
    // is the answer.
    if (s.recv == nullptr)
        return s.read_pos;
    return contiguous_end(s.recv, s.read_pos, s.file_size);
}

void build_stop_stat(const VOD_DATA_MANAGER *m, VOD_STOP_STAT *st)
{
    *st = VOD_STOP_STAT{};
    const uint32_t now = vod_data_manager_now_s();
    // Gives zero if the clock was set back below the start time, which the player may also have
    // reported itself.
    st->play_duration = now > m->stats.play_start_time ? now - m->stats.play_start_time : 0;
    st->first_buffer_duration = m->stats.first_buffer_duration;
    st->stall_count = m->stats.stall_count;
    st->stall_shortest = m->stats.stall_shortest;
    st->stall_longest = m->stats.stall_longest;
    // Whole seconds, rounded down: 13 seconds in 3 stalls give 4. With no stall there is nothing
    // to divide by.
    st->stall_average = m->stats.stall_count != 0 ? m->stats.stall_total / m->stats.stall_count : 0;
    st->bitrate = m->bitrate;
    st->stall_total = m->stats.stall_total;
    st->seek_buffer_total = m->stats.seek_total;
    st->seek_count = m->stats.seek_count;
    std::copy(std::begin(m->stats.stall_counters), std::end(m->stats.stall_counters), st->stall_counters);
    st->cdn_stop_count = m->stats.cdn_stop_count;
    st->player_value = m->stats.player_value;
}

// Completed-file read: straight from the open download file into the
// caller's buffer, through the file manager's block index.
int32_t vdm_vod_ync_read_file(uint32_t task_id, uint64_t pos, uint64_t length, char *buffer)
{
    P2SP_TASK *task = nullptr;
    int32_t rc = lookup_task(task_id, &task);
    if (rc != SUCCESS)
        return rc;
    DATA_MANAGER *dm = task->data_manager;
    TMP_FILE *file = dm != nullptr ? dm->file_info.tmp_file : nullptr;
    // A file that is not open yet, or is being closed, gives the time-out code, which a reader
    // takes as "try again".
    if (file == nullptr || fm_file_is_created(file) != 1 || file->is_closing != 0)
        return VDM_ERR_READ_TIMEOUT;
    const uint64_t file_size = task_file_size(task);
    if (length == 0 || file_size == 0 || pos >= file_size)
        return VDM_ERR_LENGTH_OR_SIZE;
    // A read running past the end of the file ends there.
    const uint64_t len = std::min(length, file_size - pos);
    // Only bytes already on disk are read: a unit still on its way to the
    // file counts as a missing block, never as whatever the file holds there.
    RANGE r{};
    // The units touched by the read, including those it covers only in part, must all have been
    // written.
    pos_length_to_range(&r, pos, len, file_size);
    if (dm_range_is_write(dm, &r) == 0)
        return FM_ERR_BLOCK_NOT_STORED;
    // Returns when the bytes are in the caller's buffer, so this mode needs neither a pending read
    // nor the cache.
    return fm_file_syn_read_at(file, pos, len, buffer);
}

int32_t vdm_vod_stop_ync_task(uint32_t task_id)
{
    P2SP_TASK *task = nullptr;
    // The code is ignored on purpose of the flow below: a failed task still comes back as a
    // pointer and has its reading closed, and only a missing one is passed over.
    lookup_task(task_id, &task);
    if (task != nullptr) {
        // No manager has measured anything in this mode, so the figures of the stop report are the
        // player's own.
        const VOD_PLAY_REPORT &r = g_vdm.report_copy;
        VOD_STOP_STAT st{};
        st.play_duration = r.play_duration;
        st.first_buffer_duration = r.first_buffer_duration;
        st.stall_count = r.stall_count;
        st.stall_total = r.stall_total;
        st.seek_buffer_total = r.seek_buffer_total;
        st.seek_count = r.seek_count;
        std::copy(std::begin(r.stall_counters), std::end(r.stall_counters), st.stall_counters);
        emb_reporter_common_stop_task(task, &st);
        if (task->data_manager != nullptr)
            dm_set_vod_mode(task->data_manager, 0);
        tm_pause_download_except_task(task, 0);
        task->last_vod_stop_time = vod_data_manager_now_s();
    }
    // Done even when the task has gone, or later titles would still find the mode decided.
    g_vdm.mode = -1;
    g_vdm.mode_task_id = 0;
    return SUCCESS;
}

}  // namespace

// ---- Exposed pieces ----

uint32_t vdm_byte_rate(uint32_t bitrate, uint64_t file_size)
{
    // Bits to bytes, rounded up: 1000001 bits a second become 125001 bytes.
    if (bitrate != 0)
        return (bitrate + 7) / 8;
    // A guess while the bitrate is unknown: files above 200 MiB count as 262144 bytes a second,
    // others as 65536.
    return file_size > 209715200ull ? 262144 : 65536;
}

uint32_t vdm_compute_percent(uint64_t play_pos, uint64_t cont_end, uint64_t download_pos, uint64_t file_size,
                             uint32_t buffer_time, uint32_t byte_rate)
{
    const uint64_t denom = static_cast<uint64_t>(buffer_time) * byte_rate;
    if (denom == 0)
        return 0;
    // With 10 seconds at 65536 bytes, 327680 bytes ahead of the play position are 50 percent.
    uint64_t percent = (cont_end > play_pos ? cont_end - play_pos : 0) * 100 / denom;
    // Near the end less than a full buffer may remain, and it would never reach 100 by the
    // quotient alone.
    if (cont_end == file_size && percent < 100)
        percent = 100;
    // Once the cache alone is full, the count goes on over the downloaded data behind it, so the
    // result may lie well above 100: twice the buffer in memory and four times downloaded give
    // 400.
    if (percent > 100 && download_pos > cont_end)
        percent = (download_pos - play_pos) * 100 / denom;
    return static_cast<uint32_t>(std::min<uint64_t>(percent, UINT32_MAX));
}

uint64_t vdm_em_length(uint64_t c, uint64_t play_pos, uint32_t B, uint32_t buffer_time, uint64_t window_end)
{
    const uint64_t d = c > play_pos ? c - play_pos : 0;
    // Up to 35 seconds ahead, or the buffer time if that is longer, a full 35 seconds are asked
    // for. With a buffer time of 60, even 40 seconds ahead still count as too little.
    if (d < 10ull * B || d < static_cast<uint64_t>(buffer_time) * B || d <= 35ull * B)
        return 35ull * B;
    // Beyond that just the rest of the window is filled: 40 seconds ahead and 5 seconds of window
    // left give 5 seconds, and a full window gives zero.
    return window_end > c ? std::min<uint64_t>(window_end - c, 35ull * B) : 0;
}

int32_t vdm_em_window_is_kept(const RANGE *e, const RANGE *window, const RANGE_LIST *in_memory,
                              const RANGE_LIST *index_ranges, const RANGE *read_range, int32_t forced,
                              uint32_t num_to_move, uint32_t min_down)
{
    if (forced != 0)
        return 0;
    const RANGE &w = *window;
    // An empty wanted range skips this test. Its index is 0, though, so a window that starts later
    // in the file is still given up below.
    if (e->num != 0) {
        RANGE inside{};
        relevant_range(&inside, e, &w);
        // Counts the units of the wanted range that lie in the present window and are not cached
        // yet, that is, the work the window still has to do.
        RANGE_LIST missing;
        range_list_init(&missing);
        range_list_add_range(&missing, &inside, nullptr, nullptr);
        range_list_delete_range_list(&missing, in_memory);
        const uint32_t m_units = range_list_get_total_num(&missing);
        range_list_clear(&missing);
        // With a window of 40 units from unit 100 and the settings 5 and 2, it moves when the
        // wanted range starts at unit 120 or later, or when fewer than 8 units are missing.
        const uint64_t move_at = w.index + static_cast<uint64_t>(w.num) * num_to_move / 10;
        if (e->index >= move_at || m_units < static_cast<uint64_t>(w.num) * min_down / 10)
            return 0;
    }
    // Play has gone back before the window, which therefore holds nothing of what is needed next.
    if (e->index < w.index)
        return 0;
    // An incomplete index keeps the window from being kept, so its missing units stay in the list
    // of each decision.
    if (range_list_size(index_ranges) != 0 && range_list_is_contained(in_memory, index_ranges) == 0)
        return 0;
    // The same goes for a read whose range is not all cached.
    if (read_range->num != 0 && range_list_is_include(in_memory, read_range) == 0)
        return 0;
    return 1;
}

uint32_t vdm_cdn_decision(uint32_t cdn_speed, uint32_t speed, uint32_t B, uint64_t file_size, uint64_t downloaded,
                          uint64_t read_pos, uint64_t received_end)
{
    // Without CDN the task must be faster than the CDN by more than 1.5 B.
    uint32_t use = (speed > cdn_speed && static_cast<uint64_t>(speed - cdn_speed) * 2 > 3ull * B) ? 0 : 1;
    // These two rules apply only when data is there at the read position; without any, the CDN
    // choice rests on the speeds alone.
    if (received_end > read_pos) {
        if (file_size != 0 && file_size == downloaded)
            use = 0;
        // More than 70 seconds of play have been received ahead, so the CDN can rest: at 65536
        // bytes a second that is above 4587520 bytes.
        if (received_end - read_pos > 70ull * B)
            use = 0;
    }
    return use;
}

// The lower bound of each class belongs to it: 59 seconds go to counter 0 and 60 to counter 1. The
// result stays within the six counters.
uint32_t vdm_stall_counter_index(uint32_t s)
{
    if (s < 60)
        return 0;
    if (s < 120)
        return 1;
    if (s < 360)
        return 2;
    if (s < 600)
        return 3;
    if (s < 900)
        return 4;
    return 5;
}

int32_t vdm_pool_alloc(uint32_t n, char **buffer, uint32_t *buffer_length)
{
    const uint32_t U = g_vdm.pool.unit;
    // Rounded up to whole units. A request for zero bytes gives zero units and is refused like one
    // that is too large.
    const uint32_t units = U != 0 ? (n + U - 1) / U : 0;
    if (units < 1 || units > kPoolSizes)
        return VDM_ERR_BUFFER_SIZE;
    const uint32_t len = units * U;
    // Only the list of exactly this size is looked at; a larger free buffer is not split.
    auto &fl = g_vdm.pool.free_lists[units - 1];
    if (!fl.empty()) {
        *buffer = fl.back();
        fl.pop_back();
        *buffer_length = len;
        return SUCCESS;
    }
    // Comes after the free lists, so a pool at its limit still serves sizes that have been
    // returned.
    if (g_vdm.pool.carved >= g_vdm.pool.alloc_limit)
        return VDM_ERR_POOL_LIMIT;
    // The last byte of the extent is never handed out.
    if (g_vdm.mem == nullptr ||
        static_cast<uint64_t>(g_vdm.current_pos - g_vdm.mem) + len >= g_vdm.mem_size)
        return VDM_ERR_CACHE_EXHAUSTED;
    *buffer = g_vdm.current_pos;
    // Both counters advance by the rounded length, so each buffer begins on a unit boundary of the
    // extent.
    g_vdm.current_pos += len;
    g_vdm.pool.carved += len;
    *buffer_length = len;
    return SUCCESS;
}

int32_t vdm_pool_free(char *buffer, uint32_t buffer_length)
{
    const uint32_t U = g_vdm.pool.unit;
    // The length decides the list, so it must be the one vdm_pool_alloc gave out and not the data
    // length. The pointer is not compared with the extent.
    if (buffer == nullptr || U == 0 || buffer_length % U != 0 || buffer_length / U < 1 || buffer_length / U > kPoolSizes)
        return VDM_ERR_BUFFER_SIZE;
    // Carved memory is never taken back by the extent, so every returned
    // buffer is kept for reuse of its size: none is handed out twice.
    g_vdm.pool.free_lists[buffer_length / U - 1].push_back(buffer);
    return SUCCESS;
}

// Passing null brings the system clock back.
void set_vdm_seconds_clock(vdm_seconds_clock clock) { g_vod_data_manager_seconds_clock.store(clock); }

uint32_t vdm_get_head_units() { return g_vdm.head_units; }
uint32_t vdm_get_buffer_time() { return g_vdm.buffer_time; }
uint32_t vdm_get_buffer_units() { return g_vdm.buffer_units; }

void vdm_cap_index_ranges(RANGE_LIST *index_ranges, uint32_t max_units)
{
    if (index_ranges == nullptr)
        return;
    // Units are given out from the front of the list: ranges of 4 and 10 units with a limit of 8
    // become 4 and 4. A limit of zero empties the list.
    uint32_t left = max_units;
    RANGE_LIST kept;
    range_list_init(&kept);
    for (const RANGE_NODE *n = index_ranges->head; n != nullptr && left > 0; n = n->next) {
        const RANGE part{n->range.index, std::min(n->range.num, left)};
        range_list_add_range(&kept, &part, nullptr, nullptr);
        left -= part.num;
    }
    // The result is built in a second list, because the first is still being walked while parts
    // are cut.
    range_list_clear(index_ranges);
    range_list_add_range_list(index_ranges, &kept);
    range_list_clear(&kept);
}
int32_t vdm_is_mem_allocated() { return g_vdm.mem != nullptr ? 1 : 0; }

VOD_DATA_MANAGER *vdm_find_manager_by_id(uint32_t task_id)
{
    // Finds detached managers as well as attached ones. Blank records carry the id 0, so 0 is
    // never looked up.
    for (auto &m : g_vdm.managers)
        if (m->task_id == task_id && task_id != 0)
            return m.get();
    return nullptr;
}

int32_t vdm_set_buffer_time(uint32_t seconds)
{
    // A value outside the range is ignored, and the caller is not told: the result is SUCCESS
    // either way.
    if (seconds >= 10 && seconds <= 60)
        g_vdm.buffer_time = seconds;
    return SUCCESS;
}

int32_t vdm_set_vod_buffer_size(uint32_t bytes)
{
    // While a title is attached the size stays as it is, again without an error.
    for (auto &m : g_vdm.managers)
        if (m->task != nullptr)
            return SUCCESS;
    // The extent keeps its size as long as it is mapped, and it stays mapped after a title has
    // stopped, until the module is closed.
    if (g_vdm.mem != nullptr)
        return VDM_ERR_MEM_ALLOCATED;
    if (bytes < VDM_MIN_BUFFER_BYTES)
        return VDM_ERR_BUFFER_SIZE_SMALL;
    // Rounded down to whole units; the mapping is made later, with the first manager.
    g_vdm.buffer_units = bytes / vod_data_manager_unit_size();
    g_vdm.pool.alloc_limit = g_vdm.pool.reuse_limit = static_cast<uint64_t>(g_vdm.buffer_units) * vod_data_manager_unit_size();
    return SUCCESS;
}

int32_t vdm_vod_async_read_file(uint32_t task_id, uint64_t pos, uint64_t length, char *buffer, int32_t timeout_ms,
                                vdm_read_completion completion, void *context)
{
    // A result other than SUCCESS means that the completion has not run for this read and will
    // not. After SUCCESS it has run already or comes later, so the caller must answer in just one
    // of the two ways.
    P2SP_TASK *task = nullptr;
    int32_t rc = lookup_task(task_id, &task);
    if (rc != SUCCESS)
        return rc;
    if (task->task_kind != PT_TASK_KIND_P2SP || task->data_manager == nullptr)
        return VDM_ERR_TASK_NOT_P2SP;
    VOD_DATA_MANAGER *m = nullptr;
    // A kept manager is attached again before a new one is made, so a title that is resumed finds
    // its cached units.
    if (find_manager(task, task_id, true, &m) != SUCCESS) {
        rc = create_manager(task, &m);
        if (rc != SUCCESS)
            return rc;
    }
    // The download position is counted from where the player reads now.
    for (auto &s : g_vdm.slots)
        if (s.task_id == task_id)
            s.read_pos = pos;
    // There is one pending read for each manager. The same context again is refused, while a
    // different one takes over and the older read is cancelled.
    if (m->read_pending != 0) {
        if (m->user_context == context)
            return VDM_ERR_READ_PENDING;
        complete_pending(m, VDM_ERR_READ_CANCELLED, 0);
    }
    const uint64_t file_size = task_file_size(task);
    // A read at or beyond the end covers no unit and could only wait for
    // ever: it is answered at once, like a read before the size is known.
    if (length == 0 || file_size == 0 || pos >= file_size)
        return VDM_ERR_LENGTH_OR_SIZE;
    RANGE r{};
    pos_length_to_range(&r, pos, length, file_size);

    // Position tracking.
    if (pos == m->play_pos + m->read_len) {
        // The read follows straight on the last one, so play moves along without counting as a
        // seek: after 65536 bytes at 65536, the next is expected at 131072.
        m->play_pos = pos;
    } else {
        bool in_index = false;
        for (RANGE_NODE *n = m->index_ranges.head; n != nullptr && !in_index; n = n->next) {
            const uint64_t b0 = get_data_pos_from_index(n->range.index);
            const uint64_t b1 = range_end_byte(n->range, file_size);
            // The read must lie within a single index range from its first to its last byte.
            in_index = pos >= b0 && pos + length <= b1;
        }
        if (in_index) {
            // Reads of the header and index do not move the play position.
        } else if (pos == 0) {
            vdm_on_first_buffering(m);
            m->play_pos = 0;
        } else if (pos != m->play_pos) {
            // A jump to a new place. A retry at the same position equals play_pos and does not get
            // here, so it is not counted as another seek.
            m->waiting_flag = 1;
            ++m->stats.seek_count;
            m->state = VOD_STATE_SEEK_BUFFERING;
            m->state_time = vod_data_manager_now_s();
            m->play_pos = pos;
        }
    }

    // Served from the cache at once: the completion runs inside this call and the read never
    // becomes pending.
    if (range_list_is_include(&m->in_memory, &r) != 0 && passes_check_rule(m, r)) {
        const uint64_t n = fill_user_buffer(m, pos, length, buffer, file_size);
        m->read_pos = pos;
        m->read_len = length;
        completion(SUCCESS, n, context);
        return SUCCESS;
    }
    m->issue_time_ms = asyn_frame_now_ms();
    // A retry at the same place keeps the old start, so that a wait made up of several timed-out
    // reads still counts as one stall. Position 0 is always measured anew.
    if (pos != m->read_pos || pos == 0 || m->has_wait_start == 0) {
        m->wait_start_ms = m->issue_time_ms;
        m->has_wait_start = 1;
    }
    m->read_pos = pos;
    m->read_len = length;
    // The caller's buffer must stay valid until the completion runs, since it is filled from a
    // later step or a read callback.
    m->user_buffer = buffer;
    m->timeout_ms = timeout_ms;
    m->completion = completion;
    m->user_context = context;
    m->read_pending = 1;
    // One step now starts the fetching without waiting for the timer, and may already serve the
    // read.
    rc = vdm_period_dispatch(m, false);
    // The read is withdrawn without running its completion, since the caller gets the code as the
    // return value. If it was completed during the step, SUCCESS is returned instead.
    if (rc != SUCCESS && m->read_pending != 0) {
        m->read_pending = 0;
        m->completion = nullptr;
        m->user_context = nullptr;
        m->user_buffer = nullptr;
        return rc;
    }
    return SUCCESS;
}

// ---- Module ----

int32_t init_vod_data_manager_module()
{
    // Holds the default before each setting is looked up.
    int32_t value = 5;
    settings_get_int_item("vod.window_num_to_move", &value);
    g_vdm.window_num_to_move = value;
    value = 2;
    settings_get_int_item("vod.min_down_window", &value);
    g_vdm.min_down_window = value;
    for (auto &s : g_vdm.slots)
        s = VOD_POSITION_SLOT{};
    g_vdm.pool.unit = vod_data_manager_unit_size();
    g_vdm.mode = -1;
    g_vdm.mode_task_id = 0;
    g_vdm.head_units = 1;
    return SUCCESS;
}

int32_t uninit_vod_data_manager_module()
{
    // Keeps nothing, so waiting readers are answered and timers cancelled before the memory goes.
    for (auto &m : g_vdm.managers)
        release_manager(m.get(), 0);
    // Outstanding file reads still refer to their manager: orphan them by
    // keeping the records alive while reads are in flight.
    if (g_vdm.reads_in_flight == 0) {
        g_vdm.managers.clear();
        g_vdm.generations.clear();
    }
    // Has to follow the release of the managers, which still return their buffers to the pool.
    free_cache_memory();
    g_vdm.buffer_units = VDM_DEFAULT_BUFFER_UNITS;
    g_vdm.buffer_time = 10;
    g_vdm.mode = -1;
    g_vdm.mode_task_id = 0;
    g_vdm.cdn_unchanged_steps = 0;
    return SUCCESS;
}

// ---- Handlers ----

int32_t vdm_vod_read_file_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VOD_READ *>(block);
    // The first read after a stop decides the mode, and it holds until the next stop. A title that
    // completes while it is being played therefore goes on through the cache.
    if (g_vdm.mode == -1) {
        P2SP_TASK *task = nullptr;
        if (lookup_task(para->task_id, &task) == SUCCESS) {
            // A task that is not found leaves the mode undecided, so the next read asks again.
            g_vdm.mode_task_id = para->task_id;
            const uint64_t size = task_file_size(task);
            // An unknown size must not look like a finished download of zero bytes.
            g_vdm.mode = size != 0 && task->downloaded_size == size ? 1 : 0;
        }
    }
    if (completed_mode_for(para->task_id)) {
        tm_signal_para_block(&para->head,
                             vdm_vod_ync_read_file(para->task_id, para->start, para->length, para->buffer));
        return SUCCESS;
    }
    // Zero asks for the longest wait and larger values are cut to it, so no caller can be held for
    // an unlimited time.
    const uint32_t timeout = std::min(para->timeout_ms == 0 ? VDM_TIMEOUT_CAP_MS : para->timeout_ms,
                                      VDM_TIMEOUT_CAP_MS);
    // The block travels as the context, and signal_read wakes the caller with it when the read
    // ends.
    const int32_t rc = vdm_vod_async_read_file(para->task_id, para->start, para->length, para->buffer,
                                               static_cast<int32_t>(timeout), signal_read, &para->head);
    // On an error signal_read has not run, so the waiting caller is woken here, and each request
    // is signalled once.
    if (rc != SUCCESS)
        tm_signal_para_block(&para->head, rc);
    return SUCCESS;
}

int32_t vdm_stop_vod_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VOD_QUERY *>(block);
    // Keeps the cache, so that a player which comes back to the title does not fetch it again.
    const int32_t rc = vdm_vod_stop_task(para->task_id, 1);
    if (rc == SUCCESS) {
        P2SP_TASK *task = nullptr;
        // The playback decision may have left the CDN switched off; the plain download gets it
        // back.
        if (lookup_task(para->task_id, &task) == SUCCESS && task->task_kind == PT_TASK_KIND_P2SP)
            pt_set_cdn_mode(task, 1);
    }
    tm_signal_para_block(&para->head, rc);
    return SUCCESS;
}

int32_t vdm_get_buffer_percent_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VOD_QUERY *>(block);
    // Set first, so that a caller gets zero along with an error.
    para->output = 0;
    if (completed_mode_for(para->task_id)) {
        para->output = 100;
        tm_signal_para_block(&para->head, SUCCESS);
        return SUCCESS;
    }
    P2SP_TASK *task = nullptr;
    int32_t rc = query_task(para->task_id, &task);
    VOD_DATA_MANAGER *m = nullptr;
    // Queries do not attach a detached manager: asking for the percentage must not start the title
    // again.
    if (rc == SUCCESS)
        rc = find_manager(task, para->task_id, false, &m);
    if (rc == SUCCESS) {
        const uint64_t size = task_file_size(task);
        const uint64_t c = contiguous_end(&m->in_memory, m->play_pos, size);
        RANGE_LIST *recv = dm_get_recved_range_list(task->data_manager);
        // The run in the received list also counts what has been downloaded but is no longer
        // cached.
        const uint64_t dl = recv != nullptr ? contiguous_end(recv, m->play_pos, size) : 0;
        para->output = vdm_compute_percent(m->play_pos, c, dl, size, g_vdm.buffer_time,
                                           vdm_byte_rate(m->bitrate, size));
    }
    tm_signal_para_block(&para->head, rc);
    return SUCCESS;
}

int32_t vdm_get_download_position_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VOD_QUERY *>(block);
    P2SP_TASK *task = nullptr;
    // In a completed title the whole file is there, so its size is the position.
    if (completed_mode_for(para->task_id) && lookup_task(para->task_id, &task) == SUCCESS) {
        para->output = task_file_size(task);
        tm_signal_para_block(&para->head, SUCCESS);
        return SUCCESS;
    }
    for (auto &s : g_vdm.slots)
        if (s.task_id == para->task_id) {
            // Once a slot exists, the answer needs neither the task nor the manager.
            para->output = slot_answer(s);
            tm_signal_para_block(&para->head, SUCCESS);
            return SUCCESS;
        }
    int32_t rc = query_task(para->task_id, &task);
    VOD_DATA_MANAGER *m = nullptr;
    if (rc == SUCCESS)
        rc = find_manager(task, para->task_id, false, &m);
    if (rc == SUCCESS) {
        // Stays -1 when both slots are taken by other titles.
        rc = -1;
        for (auto &s : g_vdm.slots)
            if (s.task_id == 0) {
                s.task_id = para->task_id;
                // Starts at the play position; each later read moves it to its own.
                s.read_pos = m->play_pos;
                s.file_size = task_file_size(task);
                s.recv = dm_get_recved_range_list(task->data_manager);
                para->output = slot_answer(s);
                rc = SUCCESS;
                break;
            }
    }
    tm_signal_para_block(&para->head, rc);
    return SUCCESS;
}

int32_t vdm_get_bitrate_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VOD_QUERY *>(block);
    if (completed_mode_for(para->task_id)) {
        // No manager has parsed the file in this mode, so a fixed value stands in for the bitrate.
        para->output = VDM_COMPLETED_BITRATE;
        tm_signal_para_block(&para->head, SUCCESS);
        return SUCCESS;
    }
    P2SP_TASK *task = nullptr;
    int32_t rc = query_task(para->task_id, &task);
    VOD_DATA_MANAGER *m = nullptr;
    if (rc == SUCCESS)
        rc = find_manager(task, para->task_id, false, &m);
    if (rc == SUCCESS) {
        para->output = m->bitrate;
        // An unknown bitrate is reported as an error, so that 0 is not taken for a real rate.
        if (m->bitrate == 0)
            rc = VDM_ERR_NO_BITRATE;
    }
    tm_signal_para_block(&para->head, rc);
    return SUCCESS;
}

int32_t vdm_is_download_finished_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VOD_QUERY *>(block);
    if (completed_mode_for(para->task_id)) {
        para->output = 1;
        tm_signal_para_block(&para->head, SUCCESS);
        return SUCCESS;
    }
    P2SP_TASK *task = nullptr;
    int32_t rc = query_task(para->task_id, &task);
    VOD_DATA_MANAGER *m = nullptr;
    if (rc == SUCCESS)
        rc = find_manager(task, para->task_id, false, &m);
    if (rc == SUCCESS) {
        const uint64_t size = task_file_size(task);
        // Asks whether the cache holds everything from the play position to the end, and not
        // whether the file on disk is complete.
        para->output = contiguous_end(&m->in_memory, m->play_pos, size) == size ? 1 : 0;
    }
    tm_signal_para_block(&para->head, rc);
    return SUCCESS;
}

namespace {

// The player's report overwrites the manager's own measurements: the play
// start time, the first buffering, the seek and stall statistics and the six
// counters, and the player's last word.
void vdm_vod_report(VOD_DATA_MANAGER *m, const VOD_PLAY_REPORT &r)
{
    // Replaces and does not add: a wait measured by the manager after the report is counted on top
    // of the player's figures.
    VOD_STATS &s = m->stats;
    s.play_start_time = r.play_start_time;
    s.first_buffer_duration = r.first_buffer_duration;
    s.seek_count = r.seek_count;
    s.seek_total = r.seek_buffer_total;
    s.seek_longest = r.seek_buffer_longest;
    s.seek_shortest = r.seek_buffer_shortest;
    s.stall_count = r.stall_count;
    s.stall_total = r.stall_total;
    s.stall_longest = r.stall_longest;
    s.stall_shortest = r.stall_shortest;
    std::copy(std::begin(r.stall_counters), std::end(r.stall_counters), s.stall_counters);
    s.player_value = r.player_value;
}

}  // namespace

int32_t vdm_vod_report_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VOD_REPORT *>(block);
    if (completed_mode_for(para->task_id)) {
        // Copied whole, since it is needed again when the title is stopped.
        g_vdm.report_copy = *para->report;
        tm_signal_para_block(&para->head, SUCCESS);
        return SUCCESS;
    }
    P2SP_TASK *task = nullptr;
    int32_t rc = lookup_task(para->task_id, &task);
    if (rc == SUCCESS && task->task_kind != PT_TASK_KIND_P2SP)
        rc = VDM_ERR_TASK_NOT_P2SP;
    VOD_DATA_MANAGER *m = nullptr;
    if (rc == SUCCESS)
        rc = find_manager(task, para->task_id, false, &m);
    if (rc == SUCCESS)
        vdm_vod_report(m, *para->report);
    tm_signal_para_block(&para->head, rc);
    return SUCCESS;
}

int32_t vdm_set_buffer_time_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VALUE *>(block);
    vdm_set_buffer_time(para->value1);
    // Nobody waits for this request, so the block is released here and the result is not passed
    // on.
    tm_release_unblock_para(para);
    return SUCCESS;
}

int32_t vdm_set_vod_buffer_size_handle(void *block)
{
    auto *para = static_cast<TM_PARA_VALUE *>(block);
    // A refused size therefore goes unnoticed by the sender.
    vdm_set_vod_buffer_size(para->value1);
    tm_release_unblock_para(para);
    return SUCCESS;
}

// ---- For other engine modules ----

int32_t vdm_vod_stop_task(uint32_t task_id, uint32_t keep)
{
    // Undecided means that no title has been read through the handler since the last stop, so
    // there is nothing to end.
    if (g_vdm.mode == -1)
        return SUCCESS;
    if (g_vdm.mode == 1 && g_vdm.mode_task_id == task_id)
        return vdm_vod_stop_ync_task(task_id);
    // Set back before the work below, so the next read decides afresh even if no manager is found.
    g_vdm.mode = -1;
    g_vdm.mode_task_id = 0;
    P2SP_TASK *task = nullptr;
    // Uses the plain lookup and not lookup_task, because a failed task must be stopped like any
    // other.
    if (tm_get_task_by_id(task_id, &task) != SUCCESS)
        task = nullptr;
    if (task != nullptr && task->task_kind != PT_TASK_KIND_P2SP) {
        task->last_vod_stop_time = vod_data_manager_now_s();
        return SUCCESS;
    }
    VOD_DATA_MANAGER *m = nullptr;
    // Also attaches a manager that was kept by an earlier stop, so that a stop without keep can
    // free its cache.
    int32_t rc = find_manager(task, task_id, true, &m);
    if (rc != SUCCESS) {
        // A detached manager of a task that has gone is freed as well.
        VOD_DATA_MANAGER *d = vdm_find_manager_by_id(task_id);
        if (task == nullptr && d != nullptr) {
            release_manager(d, keep);
            return SUCCESS;
        }
        return rc;
    }
    if (task != nullptr) {
        VOD_STOP_STAT st{};
        // The figures must be gathered before the release, which resets them.
        build_stop_stat(m, &st);
        emb_reporter_common_stop_task(task, &st);
        release_manager(m, keep);
        if (task->data_manager != nullptr)
            dm_set_vod_mode(task->data_manager, 0);
        tm_pause_download_except_task(task, 0);
        task->last_vod_stop_time = vod_data_manager_now_s();
    } else {
        // The task has gone but its manager is still here. The release does not follow the task
        // pointer, so it can be done without one.
        release_manager(m, keep);
    }
    return SUCCESS;
}

uint32_t vdm_get_vod_task_num()
{
    // Counts the titles that hold a position slot, which they get from a download position query.
    uint32_t n = 0;
    for (auto &s : g_vdm.slots)
        if (s.task_id != 0)
            ++n;
    return n;
}

int32_t vdm_dm_notify_buffer_recved(P2SP_TASK *task, RANGE_DATA_BUFFER *node)
{
    if (task == nullptr || node == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    VOD_DATA_MANAGER *m = nullptr;
    if (find_manager(task, task->task_id, false, &m) != SUCCESS)
        return VDM_ERR_NO_MANAGER;
    // The data may have been copied by a periodic step already; a second copy would put the same
    // units into two nodes.
    if (range_list_is_include(&m->in_memory, &node->range) != 0)
        return SUCCESS;
    if (node->data_ptr == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return add_copy_of(m, node);
}

int32_t vdm_dm_get_data_buffer_by_range(P2SP_TASK *task, const RANGE *range, LIST *buffers)
{
    if (task == nullptr || range == nullptr || buffers == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    VOD_DATA_MANAGER *m = nullptr;
    if (find_manager(task, task->task_id, false, &m) != SUCCESS)
        return VDM_ERR_NO_MANAGER;
    if (range_list_is_relevant(&m->in_memory, range) == 0)
        return VDM_ERR_NOT_IN_CACHE;
    int32_t rc = VDM_ERR_NOT_IN_CACHE;
    // A unit that is not cached does not end the walk, so the units behind it are still added to
    // the list.
    for (uint32_t u = range->index; u < range->index + range->num; ++u) {
        VOD_BUFFER_NODE *n = node_holding_unit(m, u);
        if (n == nullptr || n->kind != 1) {
            rc = VDM_ERR_NOT_IN_CACHE;
            continue;
        }
        RANGE_DATA_BUFFER *entry = nullptr;
        rc = alloc_range_data_buffer_node(&entry);
        if (rc != SUCCESS)
            return rc;
        entry->range = RANGE{u, 1};
        entry->data_length = n->data_length;
        entry->buffer_length = n->buffer_length;
        // Points into the cache and is not a copy, so it must not be used after the unit has been
        // evicted.
        entry->data_ptr = n->buffer;
        rc = list_push(buffers, entry);
        if (rc != SUCCESS) {
            // The list did not take the entry, so it is freed here; entries added before it stay
            // with the caller.
            free_range_data_buffer_node(entry);
            return rc;
        }
    }
    return rc;
}

int32_t vdm_dm_notify_check_error_by_range(P2SP_TASK *task, const RANGE *range)
{
    if (task == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    VOD_DATA_MANAGER *m = nullptr;
    if (find_manager(task, task->task_id, false, &m) != SUCCESS)
        return VDM_ERR_NO_MANAGER;
    for (uint32_t u = range->index; u < range->index + range->num; ++u) {
        for (auto it = m->buffers.begin(); it != m->buffers.end();) {
            VOD_BUFFER_NODE *n = it->get();
            if (n->kind == 1 && n->range.index >= u && n->range.index + n->range.num <= u + 1) {
                vdm_pool_free(n->buffer, n->buffer_length);
                it = m->buffers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The units failed their check and must not be served, so they leave the list before the step
    // below looks at it.
    range_list_delete_range(&m->in_memory, range, nullptr, nullptr);
    // Forced, so that the emergency window is sent again and the lost units are fetched once more
    // without waiting for the window to move.
    vdm_period_dispatch(m, true);
    return SUCCESS;
}
