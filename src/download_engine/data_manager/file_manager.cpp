// The file manager: module, records, the interface (which dispatches on the
// work file's write mode) and the range-ordered manager.
//
// Range-ordered manager. The work file is opened at its full size. Writes
// and reads wait in two queues of RW_DATA_BUFFER; at most one write and one
// read are in flight, each queue served from its head. Before a write is
// posted, following queued writes of adjacent units are merged into one
// larger write (at most max_merge_range_num units, and only while less than
// 1 MiB of merged buffers exist engine-wide). A failing read or write is
// tried three times. A resize cancels what is queued and reopens the file at
// the new size; a close cancels queued reads (and, for files of 10 MiB and
// more, queued writes), waits for the queues to drain, and closes.
#include "download_engine/data_manager/file_manager.h"

#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/file_manager_internal.h"

uint64_t g_malloc_range_size = 0;

namespace fm_detail {

Settings g_settings;

namespace {

struct SlabSpec {
    uint32_t size;
    uint32_t per_block;
};

const SlabSpec kSlabSpecs[SLAB_COUNT] = {
    {sizeof(TMP_FILE), 8},       {sizeof(FM_CREATE_PARA), 8},    {sizeof(FM_RW_PARA), 16},
    {sizeof(FM_CLOSE_PARA), 8},  {sizeof(BLOCK_DATA_BUFFER), 20}, {sizeof(LIST), 32},
    {sizeof(RW_DATA_BUFFER), 32},
};

SLAB *g_slabs[SLAB_COUNT] = {};

}  // namespace

int32_t take_record(SlabKind kind, uint32_t size, void **record)
{
    *record = nullptr;
    void *block = nullptr;
    int32_t rc = g_slabs[kind] != nullptr ? mpool_get_slip(g_slabs[kind], &block) : mw_malloc(size, &block);
    if (rc != SUCCESS || block == nullptr)
        return rc != SUCCESS ? rc : MW_ERR_OUT_OF_MEMORY;
    std::memset(block, 0, size);
    *record = block;
    return SUCCESS;
}

void give_record(SlabKind kind, void *record)
{
    if (record == nullptr)
        return;
    if (g_slabs[kind] != nullptr)
        mpool_free_slip(g_slabs[kind], record);
    else
        mw_free(record);
}

int32_t take_list_record(LIST **record)
{
    int32_t rc = take(SLAB_LIST_RECORD, record);
    if (rc == SUCCESS)
        list_init(*record);
    return rc;
}

void give_list_record(LIST *record)
{
    if (record == nullptr)
        return;
    list_clear(record);
    give_record(SLAB_LIST_RECORD, record);
}

std::string full_path(const TMP_FILE *file)
{
    return std::string(file->path, file->path_len) + std::string(file->file_name, file->file_name_len);
}

int32_t handle_of(const MSG_INFO *info)
{
    // The open leaves 0 (never handed out) when it did not run and
    // 0xFFFFFFFF when it failed.
    if (info == nullptr || info->device_id == 0 || info->device_id == UINT32_MAX)
        return -1;
    return static_cast<int32_t>(info->device_id);
}

int32_t post_open(TMP_FILE *file, uint64_t wanted_size, uint32_t timeout, msg_handler handler, FM_CREATE_PARA *para,
                  int32_t *msgid)
{
    std::string path = full_path(file);
    // The work file is locked while it is open: two downloads never write
    // one work file.
    OP_PARA_FS_OPEN open{path.data(), static_cast<uint32_t>(path.size()), FS_OPEN_CREATE | FS_OPEN_LOCK,
                         wanted_size, 0};
    MSG_INFO info{};
    info.reserved = 2;
    info.device_type = DEVICE_TYPE_FILE;
    info.operation_type = OP_TYPE_FS_OPEN;
    info.operation_parameter = &open;
    info.user_data = para;
    return post_message(&info, handler, 1, timeout, msgid);
}

namespace {

int32_t post_fs_rw(TMP_FILE *file, uint16_t operation, OP_PARA_FS_RW *rw, uint32_t timeout, msg_handler handler,
                   FM_RW_PARA *para)
{
    MSG_INFO info{};
    info.device_id = static_cast<uint32_t>(file->handle);
    info.reserved = 2;
    info.device_type = DEVICE_TYPE_FILE;
    info.operation_type = operation;
    info.operation_parameter = rw;
    info.user_data = para;
    return post_message(&info, handler, 1, timeout, nullptr);
}

}  // namespace

int32_t post_rw(TMP_FILE *file, uint16_t operation, char *buffer, uint32_t length, uint64_t offset, uint32_t timeout,
                msg_handler handler, FM_RW_PARA *para)
{
    OP_PARA_FS_RW rw{buffer, length, offset, 0, nullptr, 0};
    return post_fs_rw(file, operation, &rw, timeout, handler, para);
}

int32_t post_gathered_write(TMP_FILE *file, const struct iovec *pieces, uint32_t count, uint32_t length,
                            uint64_t offset, uint32_t timeout, msg_handler handler, FM_RW_PARA *para)
{
    OP_PARA_FS_RW rw{nullptr, length, offset, 0, pieces, count};
    return post_fs_rw(file, OP_TYPE_FS_WRITE, &rw, timeout, handler, para);
}

namespace {
std::atomic<WriteDoneFilter> g_write_done_filter{nullptr};
}  // namespace

void set_write_done_filter(WriteDoneFilter filter)
{
    g_write_done_filter.store(filter);
}

uint32_t write_done_length(const OP_PARA_FS_RW *rw)
{
    const uint32_t done = std::min(rw->done_length, rw->length);
    const WriteDoneFilter filter = g_write_done_filter.load();
    return filter != nullptr ? std::min(done, filter(done, rw->length)) : done;
}

int32_t post_close(TMP_FILE *file, uint32_t timeout, msg_handler handler)
{
    int32_t rc = MW_ERR_INTERNAL;
    if (file->handle >= 0) {
        // The work file's lock goes now: a reopen of the file posted after
        // this close may run on another file thread before the close does.
        ::flock(file->handle, LOCK_UN);
        MSG_INFO info{};
        info.device_id = static_cast<uint32_t>(file->handle);
        info.reserved = 2;
        info.device_type = DEVICE_TYPE_FILE;
        info.operation_type = OP_TYPE_FS_CLOSE;
        info.user_data = file->close_para;
        rc = post_message(&info, handler, 1, timeout, nullptr);
        if (rc != SUCCESS) {
            // The close cannot go through the reactor: close here, and let
            // the immediate message report it.
            mw_close_ex(file->handle);
        }
        file->handle = -1;
    }
    if (rc != SUCCESS)
        rc = start_timer(handler, 1, 0, 0, file->close_para, nullptr);
    if (rc == SUCCESS)
        file->close_posted = 1;
    return rc;
}

int32_t close_result(const MSG_INFO *info, int32_t result)
{
    if (info != nullptr && info->operation_type == OP_TYPE_TIMER && result == MSG_RESULT_TIMEOUT)
        return SUCCESS;
    return result;
}

int32_t read_fully(int32_t handle, char *buffer, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        uint32_t n = 0;
        int32_t rc = mw_read(handle, buffer + done, length - done, &n);
        if (rc != SUCCESS)
            return rc;
        if (n == 0)
            return MW_ERR_END_OF_FILE;
        done += n;
    }
    return SUCCESS;
}

void release_tmp_file(TMP_FILE *file)
{
    if (file == nullptr)
        return;
    // Every queue has drained before the close; whatever is left is freed
    // without touching buffers that may belong to someone else.
    LIST *queues[] = {&file->block_read_queue, &file->block_write_queue, &file->read_queue, &file->write_queue};
    for (LIST *queue : queues) {
        void *element = nullptr;
        while (list_size(queue) != 0 && list_pop(queue, &element) == SUCCESS && element != nullptr)
            give_record(queue == &file->read_queue || queue == &file->write_queue ? SLAB_RW_BUFFER : SLAB_BLOCK_BUFFER,
                        element);
    }
    give_record(SLAB_CLOSE_PARA, file->close_para);
    mw_free(file->block_index.entries);
    give_record(SLAB_TMP_FILE, file);
}

}  // namespace fm_detail

using namespace fm_detail;

namespace {

RW_DATA_BUFFER *rw_of(const LIST_NODE *n)
{
    return static_cast<RW_DATA_BUFFER *>(n->data);
}

LIST_NODE *file_manager_head_of(LIST *list)
{
    return list->sentinel.next == &list->sentinel ? nullptr : list->sentinel.next;
}

LIST_NODE *find_element(LIST *list, const void *element)
{
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        if (n->data == element)
            return n;
    return nullptr;
}

bool has_reopen(const TMP_FILE *file)
{
    for (const LIST_NODE *n = file->write_queue.sentinel.next; n != &file->write_queue.sentinel; n = n->next)
        if (rw_of(n)->op == FM_OP_REOPEN)
            return true;
    return false;
}

// Gives back a write element's buffer: a merged write's parts (their
// buffers to the pool, their records to the slab) and its node; a pool
// buffer to the pool (the node stays in the request's list record).
void release_write_buffer(RW_DATA_BUFFER *e)
{
    if (e->node == nullptr)
        return;
    if (e->merged != 0) {
        if (FM_MERGE_PARTS *m = e->parts) {
            for (RW_DATA_BUFFER *part : m->parts) {
                drop_buffer_from_range_buffer(part->node);
                give_record(SLAB_RW_BUFFER, part);
            }
            g_malloc_range_size = g_malloc_range_size > m->bytes ? g_malloc_range_size - m->bytes : 0;
            delete m;
            e->parts = nullptr;
        }
        free_range_data_buffer_node(e->node);
        e->node = nullptr;
    } else {
        drop_buffer_from_range_buffer(e->node);
    }
}

void file_manager_report_write(TMP_FILE *file, RW_DATA_BUFFER *e, int32_t result)
{
    auto completion = reinterpret_cast<fm_write_list_completion>(e->completion);
    auto *record = static_cast<LIST *>(e->owner);
    if (completion != nullptr)
        completion(file, e->user, record, result);
    give_list_record(record);
}

void file_manager_report_read(TMP_FILE *file, RW_DATA_BUFFER *e, int32_t result, uint32_t length)
{
    auto completion = reinterpret_cast<fm_read_completion>(e->completion);
    if (completion != nullptr)
        completion(file, e->user, e->node, result, length);
}

// Releases the write elements from the head up to and including the next
// one that completes its request, and reports that request once.
void fail_write_request(TMP_FILE *file, int32_t result)
{
    while (LIST_NODE *n = file_manager_head_of(&file->write_queue)) {
        RW_DATA_BUFFER *e = rw_of(n);
        list_erase(&file->write_queue, n);
        bool last = e->report != 0;
        release_write_buffer(e);
        if (last)
            file_manager_report_write(file, e, result);
        give_record(SLAB_RW_BUFFER, e);
        if (last)
            break;
    }
}

void rw_serve(TMP_FILE *file);

int32_t rw_open_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_CREATE_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    file->create_in_flight = 0;
    file->create_msgid = -1;
    int32_t handle = handle_of(info);
    if (handle >= 0)
        file->handle = handle;
    if (result == SUCCESS)
        file->is_created = 1;
    int32_t reported = file->is_closing != 0 ? FM_ERR_OPEN_AFTER_CLOSE : result;
    fm_create_completion completion = para->completion;
    void *user = para->user;
    give_record(SLAB_CREATE_PARA, para);
    if (completion != nullptr)
        completion(file, user, reported);
    rw_serve(file);
    return SUCCESS;
}

// The reopen of a resize completed: the reopen element (the head of the
// write queue) is removed and its caller told.
int32_t rw_reopen_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_CREATE_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    give_record(SLAB_CREATE_PARA, para);
    file->create_in_flight = 0;
    file->create_msgid = -1;
    int32_t handle = handle_of(info);
    if (handle >= 0)
        file->handle = handle;
    file->is_created = result == SUCCESS ? 1 : 0;

    LIST_NODE *n = file_manager_head_of(&file->write_queue);
    RW_DATA_BUFFER *e = n != nullptr ? rw_of(n) : nullptr;
    if (e != nullptr && e->op == FM_OP_REOPEN) {
        list_erase(&file->write_queue, n);
        file->reopen_pending = has_reopen(file) ? 1 : 0;
        auto completion = reinterpret_cast<fm_create_completion>(e->completion);
        void *user = e->user;
        give_record(SLAB_RW_BUFFER, e);
        if (completion != nullptr)
            completion(file, user, file->is_closing != 0 ? FM_ERR_OPEN_AFTER_CLOSE : result);
    }
    rw_serve(file);
    return SUCCESS;
}

int32_t rw_close_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_CLOSE_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    if (para->completion != nullptr)
        para->completion(file, para->user, close_result(info, result));
    release_tmp_file(file);
    return SUCCESS;
}

// Starts the reopen at the head of the write queue: the old handle is
// closed (and the file deleted when it shrinks), then the open is posted
// with the new size.
void start_reopen(TMP_FILE *file, RW_DATA_BUFFER *e)
{
    if (file->handle >= 0) {
        mw_close_ex(file->handle);
        file->handle = -1;
    }
    file->is_created = 0;
    if (file->new_file_size < file->file_size)
        mw_delete_file(full_path(file).c_str());
    file->file_size = file->new_file_size;

    FM_CREATE_PARA *para = nullptr;
    int32_t rc = take(SLAB_CREATE_PARA, &para);
    if (rc == SUCCESS) {
        para->file = file;
        para->user = e->user;
        para->completion = reinterpret_cast<fm_create_completion>(e->completion);
        rc = post_open(file, file->file_size, g_settings.open_timeout, rw_reopen_handler, para, &file->create_msgid);
        if (rc != SUCCESS)
            give_record(SLAB_CREATE_PARA, para);
    }
    if (rc == SUCCESS) {
        file->create_in_flight = 1;
        return;
    }
    // The open cannot be posted: the resize fails at once.
    LIST_NODE *n = find_element(&file->write_queue, e);
    if (n != nullptr)
        list_erase(&file->write_queue, n);
    file->reopen_pending = has_reopen(file) ? 1 : 0;
    auto completion = reinterpret_cast<fm_create_completion>(e->completion);
    void *user = e->user;
    give_record(SLAB_RW_BUFFER, e);
    if (completion != nullptr)
        completion(file, user, rc);
}

// Merges the writes following the head into one write (see the file
// comment). The head afterwards is the element to post. The merged write
// keeps its parts and writes their buffers as they are, gathered; a part
// that overlaps the run contributes only its bytes beyond it, and a part
// that stops short of its last unit ends the run (nothing could fill the
// gap after it).
void rw_merge(TMP_FILE *file, LIST_NODE *head)
{
    RW_DATA_BUFFER *h = rw_of(head);
    if (h->report != 0 || h->node == nullptr || h->written != 0)
        return;
    const uint64_t unit = get_data_unit_size();
    const uint64_t start = h->node->range.index;
    uint64_t num = h->node->range.num;
    const uint64_t max_units = g_settings.max_merge_range_num;
    auto is_full = [unit](const RANGE_DATA_BUFFER *node) {
        return node->data_length == static_cast<uint64_t>(node->range.num) * unit;
    };

    std::vector<LIST_NODE *> covered{head};
    LIST_NODE *n = head->next;
    while (n != &file->write_queue.sentinel) {
        RW_DATA_BUFFER *e = rw_of(n);
        LIST_NODE *next = n->next;
        if (e->cancelled != 0 || e->op != FM_OP_WRITE || e->node == nullptr || e->written != 0)
            break;
        const uint64_t e_start = e->node->range.index;
        const uint64_t e_end = e_start + e->node->range.num;
        // A gap, or a write starting before the run: not mergeable.
        if (e_start > start + num || e_start < start)
            break;
        if (e_end <= start + num) {
            // Already covered by the run: a duplicate, unless it completes a
            // request, which must stay to be reported.
            if (e->report != 0)
                break;
            release_write_buffer(e);
            list_erase(&file->write_queue, n);
            give_record(SLAB_RW_BUFFER, e);
            n = next;
            continue;
        }
        if (e_end - start > max_units || !is_full(rw_of(covered.back())->node))
            break;
        num = e_end - start;
        covered.push_back(n);
        if (e->report != 0)
            break;
        n = next;
    }
    if (covered.size() < 2 || g_malloc_range_size >= FM_MAX_MALLOC_RANGE_SIZE)
        return;

    const uint64_t bytes = num * unit;
    if (bytes > UINT32_MAX)
        return;
    RANGE_DATA_BUFFER *node = nullptr;
    if (alloc_range_data_buffer_node(&node) != SUCCESS || node == nullptr)
        return;
    auto *parts = new (std::nothrow) FM_MERGE_PARTS;
    RW_DATA_BUFFER *merged = nullptr;
    if (parts == nullptr || take(SLAB_RW_BUFFER, &merged) != SUCCESS ||
        list_insert(&file->write_queue, merged, head) != SUCCESS) {
        give_record(SLAB_RW_BUFFER, merged);
        delete parts;
        free_range_data_buffer_node(node);
        return;
    }

    uint64_t data_length = 0;
    for (LIST_NODE *c : covered) {
        RW_DATA_BUFFER *e = rw_of(c);
        const uint64_t offset = (e->node->range.index - start) * unit;
        data_length = std::max(data_length, offset + e->node->data_length);
        parts->parts.push_back(e);
        list_erase(&file->write_queue, c);
    }
    parts->bytes = bytes;
    node->range = RANGE{static_cast<uint32_t>(start), static_cast<uint32_t>(num)};
    node->data_length = static_cast<uint32_t>(data_length);
    node->buffer_length = static_cast<uint32_t>(bytes);
    node->data_ptr = nullptr;  // the parts hold the bytes

    const RW_DATA_BUFFER *last = parts->parts.back();
    merged->node = node;
    merged->owner = last->owner;
    merged->completion = last->completion;
    merged->user = last->user;
    merged->op = FM_OP_WRITE;
    merged->report = last->report;
    merged->merged = 1;
    merged->parts = parts;
    g_malloc_range_size += bytes;
}

}  // namespace

void fm_detail::build_pieces(RW_DATA_BUFFER *e, uint32_t from)
{
    FM_MERGE_PARTS *m = e->parts;
    const uint64_t unit = get_data_unit_size();
    const uint64_t start = e->node->range.index;
    m->pieces.clear();
    uint64_t covered = 0;  // bytes of the run the earlier parts hold
    for (const RW_DATA_BUFFER *part : m->parts) {
        const RANGE_DATA_BUFFER *p = part->node;
        const uint64_t offset = (p->range.index - start) * unit;
        const uint64_t begin = std::max<uint64_t>({covered, offset, from});
        const uint64_t end = offset + p->data_length;
        if (end > begin)
            m->pieces.push_back(iovec{p->data_ptr + (begin - offset), static_cast<size_t>(end - begin)});
        covered = std::max(covered, end);
    }
}

namespace {

int32_t rw_write_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);
int32_t rw_read_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);

int32_t post_element(TMP_FILE *file, RW_DATA_BUFFER *e, msg_handler handler)
{
    FM_RW_PARA *para = nullptr;
    int32_t rc = take(SLAB_RW_PARA, &para);
    if (rc != SUCCESS)
        return rc;
    para->file = file;
    para->element = e;
    para->op = e->op;
    // A write that was cut short earlier continues with its remainder.
    const uint32_t done = e->op == FM_OP_WRITE ? std::min(e->written, e->node->data_length) : 0;
    const uint64_t offset = static_cast<uint64_t>(e->node->range.index) * get_data_unit_size() + done;
    if (e->parts != nullptr) {
        build_pieces(e, done);
        rc = post_gathered_write(file, e->parts->pieces.data(), static_cast<uint32_t>(e->parts->pieces.size()),
                                 e->node->data_length - done, offset, g_settings.rw_timeout, handler, para);
    } else {
        rc = post_rw(file, e->op == FM_OP_WRITE ? OP_TYPE_FS_WRITE : OP_TYPE_FS_READ, e->node->data_ptr + done,
                     e->node->data_length - done, offset, g_settings.rw_timeout, handler, para);
    }
    if (rc != SUCCESS)
        give_record(SLAB_RW_PARA, para);
    return rc;
}

void rw_serve_write(TMP_FILE *file)
{
    for (;;) {
        if (file->write_in_flight != 0 || file->create_in_flight != 0)
            return;
        LIST_NODE *n = file_manager_head_of(&file->write_queue);
        if (n == nullptr)
            return;
        RW_DATA_BUFFER *e = rw_of(n);
        if (e->cancelled != 0) {
            list_erase(&file->write_queue, n);
            if (e->op == FM_OP_REOPEN) {
                // A resize superseded by a later one, or stopped by a close.
                file->reopen_pending = has_reopen(file) ? 1 : 0;
                auto completion = reinterpret_cast<fm_create_completion>(e->completion);
                if (file->is_closing != 0 && completion != nullptr)
                    completion(file, e->user, FM_ERR_OPEN_AFTER_CLOSE);
            } else {
                release_write_buffer(e);
                if (e->report != 0)
                    file_manager_report_write(file, e, FM_ERR_WRITE_CANCELLED);
            }
            give_record(SLAB_RW_BUFFER, e);
            continue;
        }
        if (e->op == FM_OP_REOPEN) {
            // The old handle must not be closed under a read in flight.
            if (file->read_in_flight != 0)
                return;
            start_reopen(file, e);
            continue;
        }
        if (file->is_created == 0) {
            // Without an open file, writes wait for the open; a close gives
            // them up.
            if (file->is_closing == 0)
                return;
            e->cancelled = 1;
            continue;
        }
        rw_merge(file, n);
        n = file_manager_head_of(&file->write_queue);
        e = rw_of(n);
        int32_t rc = post_element(file, e, rw_write_handler);
        if (rc != SUCCESS) {
            fail_write_request(file, rc);
            continue;
        }
        file->write_in_flight = 1;
        return;
    }
}

void rw_serve_read(TMP_FILE *file)
{
    for (;;) {
        if (file->read_in_flight != 0)
            return;
        LIST_NODE *n = file_manager_head_of(&file->read_queue);
        if (n == nullptr)
            return;
        RW_DATA_BUFFER *e = rw_of(n);
        if (e->cancelled != 0) {
            list_erase(&file->read_queue, n);
            file_manager_report_read(file, e, FM_ERR_READ_CANCELLED, 0);
            give_record(SLAB_RW_BUFFER, e);
            continue;
        }
        if (file->reopen_pending != 0 || file->create_in_flight != 0)
            return;
        if (file->is_created == 0) {
            if (file->is_closing == 0)
                return;
            e->cancelled = 1;
            continue;
        }
        int32_t rc = post_element(file, e, rw_read_handler);
        if (rc != SUCCESS) {
            list_erase(&file->read_queue, n);
            file_manager_report_read(file, e, rc, 0);
            give_record(SLAB_RW_BUFFER, e);
            continue;
        }
        file->read_in_flight = 1;
        return;
    }
}

void rw_continue_close(TMP_FILE *file)
{
    if (file->is_closing == 0 || file->close_posted != 0)
        return;
    if (file->create_in_flight != 0) {
        // An open still running is withdrawn (once); its completion
        // continues here.
        if (file->open_cancelled == 0) {
            file->open_cancelled = 1;
            cancel_message_by_msgid(file->create_msgid);
        }
        return;
    }
    if (list_size(&file->write_queue) != 0 || list_size(&file->read_queue) != 0)
        return;
    post_close(file, g_settings.close_timeout, rw_close_handler);
}

void rw_serve(TMP_FILE *file)
{
    rw_serve_write(file);
    rw_serve_read(file);
    rw_continue_close(file);
}

int32_t rw_write_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_RW_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    auto *e = static_cast<RW_DATA_BUFFER *>(para->element);
    give_record(SLAB_RW_PARA, para);
    file->write_in_flight = 0;
    // A cancelled element is released when it reaches the head again.
    if (e->cancelled == 0) {
        const auto *rw = static_cast<const OP_PARA_FS_RW *>(info->operation_parameter);
        const uint32_t done = rw != nullptr ? write_done_length(rw) : 0;
        if (result == SUCCESS && rw != nullptr && done < rw->length) {
            // A short write is a partial success: the element stays at the
            // head and its remainder is written next. It counts as an
            // attempt, so a file that stops taking data ends the request.
            e->written += done;
            if (++e->failure_count >= FM_MAX_ATTEMPTS)
                fail_write_request(file, FM_ERR_SHORT_READ_WRITE);
        } else if (result != SUCCESS) {
            if (++e->failure_count >= FM_MAX_ATTEMPTS)
                fail_write_request(file, result);
        } else if (LIST_NODE *n = find_element(&file->write_queue, e)) {
            list_erase(&file->write_queue, n);
            release_write_buffer(e);
            if (e->report != 0)
                file_manager_report_write(file, e, SUCCESS);
            give_record(SLAB_RW_BUFFER, e);
        }
    }
    rw_serve(file);
    return SUCCESS;
}

int32_t rw_read_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_RW_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    auto *e = static_cast<RW_DATA_BUFFER *>(para->element);
    give_record(SLAB_RW_PARA, para);
    file->read_in_flight = 0;
    if (e->cancelled == 0) {
        const auto *rw = static_cast<const OP_PARA_FS_RW *>(info->operation_parameter);
        if (result == SUCCESS && rw != nullptr && rw->done_length < rw->length)
            result = FM_ERR_SHORT_READ_WRITE;
        bool done = result == SUCCESS || ++e->failure_count >= FM_MAX_ATTEMPTS;
        if (done) {
            if (LIST_NODE *n = find_element(&file->read_queue, e))
                list_erase(&file->read_queue, n);
            file_manager_report_read(file, e, result, result == SUCCESS ? e->node->data_length : 0);
            give_record(SLAB_RW_BUFFER, e);
        }
    }
    rw_serve(file);
    return SUCCESS;
}

// Checks a buffer node handed in for writing or reading.
bool node_is_usable(const RANGE_DATA_BUFFER *node)
{
    if (node == nullptr || node->data_ptr == nullptr || node->data_length == 0 || node->range.num == 0)
        return false;
    const uint64_t unit = get_data_unit_size();
    return node->data_length <= node->buffer_length &&
           node->data_length <= static_cast<uint64_t>(node->range.num) * unit;
}

void file_manager_mark_cancelled(LIST *queue)
{
    for (LIST_NODE *n = queue->sentinel.next; n != &queue->sentinel; n = n->next)
        rw_of(n)->cancelled = 1;
}

int32_t rw_write_buffer_list(TMP_FILE *file, LIST *record, fm_write_list_completion completion, void *user)
{
    uint32_t added = 0;
    for (LIST_NODE *n = record->sentinel.next; n != &record->sentinel; n = n->next) {
        RW_DATA_BUFFER *e = nullptr;
        int32_t rc = take(SLAB_RW_BUFFER, &e);
        if (rc == SUCCESS) {
            e->node = static_cast<RANGE_DATA_BUFFER *>(n->data);
            e->owner = record;
            e->completion = reinterpret_cast<void *>(completion);
            e->user = user;
            e->op = FM_OP_WRITE;
            e->report = n->next == &record->sentinel ? 1 : 0;
            rc = list_push(&file->write_queue, e);
            if (rc != SUCCESS)
                give_record(SLAB_RW_BUFFER, e);
        }
        if (rc != SUCCESS) {
            // Take back what this request queued; the nodes stay with the
            // caller.
            for (; added != 0; --added) {
                void *last = file->write_queue.sentinel.prev->data;
                list_erase(&file->write_queue, file->write_queue.sentinel.prev);
                give_record(SLAB_RW_BUFFER, last);
            }
            return rc;
        }
        ++added;
    }
    rw_serve(file);
    return SUCCESS;
}

// Range-ordered creation: the open, which enlarges the file to its full
// size, is posted with the open time-out.
int32_t fm_handle_create_file_cv(TMP_FILE *file, FM_CREATE_PARA *para)
{
    const int32_t rc =
        post_open(file, file->file_size, g_settings.open_timeout, rw_open_handler, para, &file->create_msgid);
    if (rc == SUCCESS)
        file->create_in_flight = 1;
    return rc;
}

// Range-ordered close: queued writes of a file of 10 MiB or more, a resize
// not yet started and every queued read are cancelled; the close goes on
// once both queues are empty.
int32_t fm_close_cv(TMP_FILE *file)
{
    if (file->file_size >= FM_CLOSE_DROP_WRITES_SIZE)
        file_manager_mark_cancelled(&file->write_queue);
    // A resize not yet started is pointless now.
    for (LIST_NODE *n = file->write_queue.sentinel.next; n != &file->write_queue.sentinel; n = n->next)
        if (rw_of(n)->op == FM_OP_REOPEN)
            rw_of(n)->cancelled = 1;
    file_manager_mark_cancelled(&file->read_queue);
    rw_serve(file);
    return SUCCESS;
}

int32_t fm_file_syn_read_buffer_cv(TMP_FILE *file, RANGE_DATA_BUFFER *node)
{
    int32_t handle = -1;
    int32_t rc = mw_open_ex(full_path(file).c_str(), MW_FILE_RDONLY, &handle);
    if (rc != SUCCESS)
        return rc;
    rc = mw_setfilepos(handle, static_cast<int64_t>(node->range.index) * get_data_unit_size());
    if (rc == SUCCESS)
        rc = read_fully(handle, node->data_ptr, node->data_length);
    mw_close_ex(handle);
    return rc;
}

int32_t file_manager_read_setting(const char *name, uint32_t fallback)
{
    int32_t value = static_cast<int32_t>(fallback);
    settings_get_int_item(name, &value);
    return value;
}

}  // namespace

void fm_detail::merge_writes(TMP_FILE *file, LIST_NODE *head)
{
    if (file != nullptr && head != nullptr)
        rw_merge(file, head);
}

// ---- Module ----

int32_t init_file_manager_module()
{
    for (int kind = 0; kind < SLAB_COUNT; ++kind) {
        if (g_slabs[kind] != nullptr)
            continue;
        int32_t rc = mpool_create_slab(kSlabSpecs[kind].size, kSlabSpecs[kind].per_block, &g_slabs[kind]);
        if (rc != SUCCESS) {
            uninit_file_manager_module();
            return rc;
        }
    }
    g_settings.open_timeout = static_cast<uint32_t>(file_manager_read_setting("file_manager.open_file_timeout", FM_DEFAULT_OPEN_FILE_TIMEOUT));
    g_settings.rw_timeout = static_cast<uint32_t>(file_manager_read_setting("file_manager.rw_file_timeout", FM_DEFAULT_RW_FILE_TIMEOUT));
    g_settings.close_timeout =
        static_cast<uint32_t>(file_manager_read_setting("file_manager.close_file_timeout", FM_DEFAULT_CLOSE_FILE_TIMEOUT));
    int32_t merge = file_manager_read_setting("file_manager.max_merge_range_num", FM_DEFAULT_MAX_MERGE_RANGE_NUM);
    // Fewer than one unit would forbid every write; one unit merges nothing.
    g_settings.max_merge_range_num = merge > 0 ? static_cast<uint32_t>(merge) : 1;
    return SUCCESS;
}

int32_t uninit_file_manager_module()
{
    for (SLAB *&slab : g_slabs) {
        if (slab != nullptr)
            mpool_destory_slab(slab);
        slab = nullptr;
    }
    return SUCCESS;
}

// ---- Interface ----

int32_t fm_create_file_struct(const char *file_name, const char *path, uint64_t file_size, void *user,
                              fm_create_completion completion, TMP_FILE **file, uint32_t write_mode)
{
    if (file_name == nullptr || path == nullptr || user == nullptr || completion == nullptr || file == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const size_t name_len = strnlen(file_name, TMP_FILE_NAME_SIZE);
    const size_t path_len = strnlen(path, TMP_FILE_PATH_SIZE);
    if (name_len == 0 || name_len >= TMP_FILE_NAME_SIZE || path_len == 0 || path_len >= TMP_FILE_PATH_SIZE ||
        write_mode > 1)
        return MW_ERR_INVALID_ARGUMENT;

    TMP_FILE *tmp = nullptr;
    int32_t rc = take(SLAB_TMP_FILE, &tmp);
    if (rc != SUCCESS)
        return rc;
    std::memcpy(tmp->file_name, file_name, name_len);
    tmp->file_name_len = static_cast<uint32_t>(name_len);
    std::memcpy(tmp->path, path, path_len);
    tmp->path_len = static_cast<uint32_t>(path_len);
    tmp->file_size = file_size;
    tmp->new_file_size = file_size;
    tmp->handle = -1;
    tmp->create_msgid = -1;
    tmp->write_mode = write_mode;
    tmp->block_index.reserved[0] = UINT32_MAX;
    tmp->block_index.reserved[1] = UINT32_MAX;
    list_init(&tmp->block_read_queue);
    list_init(&tmp->block_write_queue);
    list_init(&tmp->read_queue);
    list_init(&tmp->write_queue);

    FM_CREATE_PARA *para = nullptr;
    rc = take(SLAB_CREATE_PARA, &para);
    if (rc == SUCCESS) {
        para->file = tmp;
        para->user = user;
        para->completion = completion;
        rc = write_mode == 1 ? fm_handle_create_file(tmp, para) : fm_handle_create_file_cv(tmp, para);
        if (rc != SUCCESS)
            give_record(SLAB_CREATE_PARA, para);
    }
    if (rc != SUCCESS) {
        release_tmp_file(tmp);
        return rc;
    }
    *file = tmp;
    return SUCCESS;
}

int32_t fm_init_file_info(TMP_FILE *file, uint64_t file_size, uint32_t block_size)
{
    if (file == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file->write_mode == 1)
        return block_init_file_info(file, file_size, block_size);
    // A size once known changes only through a resize (fm_change_file_size),
    // which reopens the work file at the new size: taken here, the resize
    // that follows found the size unchanged and a smaller file kept the old
    // file's tail.
    if (file->file_size == 0)
        file->file_size = file_size;
    return SUCCESS;
}

int32_t fm_change_file_size(TMP_FILE *file, uint64_t file_size, void *user, fm_create_completion completion)
{
    if (file == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file->write_mode == 1 || file_size == file->file_size)
        return SUCCESS;
    if (file->is_closing != 0)
        return FM_ERR_CLOSE_REQUESTED;
    RW_DATA_BUFFER *e = nullptr;
    int32_t rc = take(SLAB_RW_BUFFER, &e);
    if (rc != SUCCESS)
        return rc;
    e->completion = reinterpret_cast<void *>(completion);
    e->user = user;
    e->op = FM_OP_REOPEN;
    e->report = 1;
    file->new_file_size = file_size;
    file_manager_mark_cancelled(&file->write_queue);
    file_manager_mark_cancelled(&file->read_queue);
    rc = list_push(&file->write_queue, e);
    if (rc != SUCCESS) {
        give_record(SLAB_RW_BUFFER, e);
        return rc;
    }
    file->reopen_pending = 1;
    rw_serve(file);
    return SUCCESS;
}

int32_t fm_file_write_buffer_list(TMP_FILE *file, LIST *list, fm_write_list_completion completion, void *user)
{
    if (file == nullptr || list == nullptr || list_size(list) == 0)
        return MW_ERR_INVALID_ARGUMENT;
    if (file->is_closing != 0)
        return FM_ERR_CLOSE_REQUESTED;
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        if (!node_is_usable(static_cast<RANGE_DATA_BUFFER *>(n->data)))
            return MW_ERR_INVALID_ARGUMENT;

    LIST *record = nullptr;
    int32_t rc = take_list_record(&record);
    if (rc != SUCCESS)
        return rc;
    list_swap(record, list);
    rc = file->write_mode == 1 ? block_write_buffer_list(file, record, completion, user)
                               : rw_write_buffer_list(file, record, completion, user);
    if (rc != SUCCESS) {
        // Nothing was taken: the nodes go back to the caller.
        list_swap(record, list);
        give_list_record(record);
    }
    return rc;
}

int32_t fm_file_asyn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node, fm_read_completion completion, void *user)
{
    if (file == nullptr || !node_is_usable(node))
        return MW_ERR_INVALID_ARGUMENT;
    if (file->is_closing != 0)
        return FM_ERR_CLOSE_REQUESTED;
    if (file->write_mode == 1)
        return block_asyn_read(file, node, completion, user);

    RW_DATA_BUFFER *e = nullptr;
    int32_t rc = take(SLAB_RW_BUFFER, &e);
    if (rc != SUCCESS)
        return rc;
    e->node = node;
    e->owner = node;
    e->completion = reinterpret_cast<void *>(completion);
    e->user = user;
    e->op = FM_OP_READ;
    e->report = 1;
    rc = list_push(&file->read_queue, e);
    if (rc != SUCCESS) {
        give_record(SLAB_RW_BUFFER, e);
        return rc;
    }
    rw_serve(file);
    return SUCCESS;
}

int32_t fm_file_syn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node)
{
    if (file == nullptr || !node_is_usable(node))
        return MW_ERR_INVALID_ARGUMENT;
    return file->write_mode == 1 ? block_syn_read(file, node) : fm_file_syn_read_buffer_cv(file, node);
}

int32_t fm_close(TMP_FILE *file, fm_close_completion completion, void *user)
{
    if (file == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file->is_closing != 0)
        return FM_ERR_CLOSE_REQUESTED;
    int32_t rc = take(SLAB_CLOSE_PARA, &file->close_para);
    if (rc != SUCCESS)
        return rc;
    file->close_para->file = file;
    file->close_para->user = user;
    file->close_para->completion = completion;
    file->is_closing = 1;
    return file->write_mode == 1 ? block_close(file) : fm_close_cv(file);
}

int32_t fm_file_is_created(TMP_FILE *file)
{
    return file != nullptr && file->is_created != 0 ? 1 : 0;
}
