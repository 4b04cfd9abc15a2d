/*
 * Carries out the socket and file operations of the frame, one attempt per call, on private copies
 * of the posters' parameter records. A copy made by alloc_and_copy_para stays with its message;
 * handle_msg picks the routine by operation number, the routine leaves progress and results in
 * that record, and dealloc_parameter gives it back. Because progress lives in the record, an
 * attempt that ends with the done flag at 0 can be resumed by a later call. The record pools are
 * process-wide and have no lock of their own here, while the byte counters and the free-disk
 * function are atomic.
 */
#include "common/asyn_frame/device_handler.h"

#include <sys/file.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/common/errcode.h"
#include "common/common/pass_on.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_task.h"

namespace {

// ---- Pools of parameter copies ----

enum ParaKind { PARA_NONE = -1, PARA_DNS, PARA_ACCEPT, PARA_CONN, PARA_NOCONN, PARA_ADDR, PARA_OPEN, PARA_RW, PARA_KINDS };

// One pool per ParaKind. A null slab means that records of this kind come from mw_malloc.
struct ParaPool {
    uint32_t size;
    uint32_t count;
    SLAB *slab;
};

// Indexed by ParaKind, so the rows must keep the order of the enumerators. A swapped row would
// hand out blocks of the wrong size for the copy in alloc_and_copy_para.
ParaPool g_para_pools[PARA_KINDS] = {
    {sizeof(OP_PARA_DNS), PARA_POOL_DNS, nullptr},
    {sizeof(OP_PARA_ACCEPT), PARA_POOL_ACCEPT, nullptr},
    {sizeof(OP_PARA_CONN_SOCKET_RW), PARA_POOL_CONN_SOCKET_RW, nullptr},
    {sizeof(OP_PARA_NOCONN_SOCKET_RW), PARA_POOL_NOCONN_SOCKET_RW, nullptr},
    {sizeof(OP_PARA_SOCKADDR), PARA_POOL_SOCKADDR, nullptr},
    {sizeof(OP_PARA_FS_OPEN), PARA_POOL_FS_OPEN, nullptr},
    {sizeof(OP_PARA_FS_RW), PARA_POOL_FS_RW, nullptr},
};

// Operations that move data in opposite directions share a record layout, hence the pairs. Numbers
// 0 and 11 yield PARA_NONE: a close needs nothing but the device id.
ParaKind para_kind(uint32_t number)
{
    switch (number) {
    case 1: return PARA_DNS;
    case 2: return PARA_ACCEPT;
    case 3:
    case 4: return PARA_CONN;
    case 5:
    case 6: return PARA_NOCONN;
    case 7: return PARA_ADDR;
    case 8: return PARA_OPEN;
    case 9:
    case 10: return PARA_RW;
    default: return PARA_NONE;
    }
}

int32_t take_record(ParaKind kind, void **block)
{
    ParaPool &pool = g_para_pools[kind];
    int32_t rc = pool.slab != nullptr ? mpool_get_slip(pool.slab, block) : mw_malloc(pool.size, block);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    // Callers write to the block at once, so a null block reported with success is turned into an
    // error here.
    if (*block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    return SUCCESS;
}

// The way back is chosen by the pool's present state, not by where the block came from. Pools must
// therefore not be created or destroyed while copies are still out.
void give_record(ParaKind kind, void *block)
{
    ParaPool &pool = g_para_pools[kind];
    if (pool.slab != nullptr)
        mpool_free_slip(pool.slab, block);
    else
        mw_free(block);
}

// A zero-terminated copy of the first `length` bytes of a text (stopping at
// an earlier terminating zero, which callers count in the length).
int32_t device_handler_copy_text(const char *text, uint32_t length, char **out)
{
    *out = nullptr;
    // With UINT32_MAX the size n + 1 below could wrap to 0.
    if (text == nullptr || length == UINT32_MAX)
        return MW_ERR_INVALID_ARGUMENT;
    // For "example.com" passed with length 12, n is 11 and 12 bytes are allocated; passed with
    // length 11 the result is the same.
    const size_t n = strnlen(text, length);
    void *block = nullptr;
    int32_t rc = mw_malloc(static_cast<uint32_t>(n) + 1, &block);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    if (block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    std::memcpy(block, text, n);
    static_cast<char *>(block)[n] = '\0';
    *out = static_cast<char *>(block);
    return SUCCESS;
}

// ---- Byte counters and the free-disk seam ----

std::atomic<uint32_t> g_tcp_recved{0};
std::atomic<uint32_t> g_tcp_sent{0};
std::atomic<uint32_t> g_udp_recved{0};
std::atomic<uint32_t> g_udp_sent{0};

// Never null: the setter puts the default in place of a null, so the open routine calls it without
// a check.
std::atomic<FS_FREE_DISK_FN> g_device_handler_free_disk_fn{&mw_get_free_disk};

// ---- Operation routines ----

int32_t finish(int32_t *done, int32_t result)
{
    *done = 1;
    return result;
}

// The pair of flag 0 and MW_ERR_WOULD_BLOCK asks for another attempt once the socket is ready. The
// open routine asks for an immediate one with flag 0 and SUCCESS.
int32_t wait_more(int32_t *done)
{
    *done = 0;
    return MW_ERR_WOULD_BLOCK;
}

int32_t sock_of(const MSG *msg) { return static_cast<int32_t>(msg->info.device_id); }

int32_t op_accept(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_ACCEPT *>(msg->info.operation_parameter);
    int32_t accepted = -1;
    const int32_t rc = mw_accept(sock_of(msg), &accepted, &p->peer);
    if (rc == MW_ERR_WOULD_BLOCK)
        return wait_more(done);
    // The record still holds whatever the poster put there, so a failed accept must overwrite it
    // with -1 or the old value could pass for a socket.
    p->accepted_socket = rc == SUCCESS ? accepted : -1;
    return finish(done, rc);
}

// Resumes from done_length. With 1000 bytes expected and 600 received before the socket runs dry,
// the attempt ends with flag 0, and the next one asks for 400 bytes at buffer + 600. In one-shot
// mode the first 600 bytes finish it.
int32_t op_recv(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_CONN_SOCKET_RW *>(msg->info.operation_parameter);
    // Tested before the socket is touched: a receive of 0 bytes would return 0 and be mistaken for
    // a closed connection below.
    if (p->done_length >= p->expected_length || (p->one_shot != 0 && p->done_length != 0))
        return finish(done, SUCCESS);
    if (p->buffer == nullptr)
        return finish(done, MW_ERR_INVALID_ARGUMENT);
    while (p->done_length < p->expected_length) {
        uint32_t n = 0;
        const int32_t rc = mw_recv(sock_of(msg), p->buffer + p->done_length, p->expected_length - p->done_length, &n);
        if (rc == MW_ERR_WOULD_BLOCK)
            return wait_more(done);
        if (rc != SUCCESS)
            return finish(done, rc);
        // A stream that returns 0 bytes for a non-empty request has been closed by the peer. Bytes
        // received earlier remain counted in done_length.
        if (n == 0)
            return finish(done, MW_ERR_PEER_CLOSED);
        p->done_length += n;
        // Relaxed order is enough, since the counter is only a total and no other data is
        // published through it.
        g_tcp_recved.fetch_add(n, std::memory_order_relaxed);
        if (p->one_shot != 0)
            break;
    }
    return finish(done, SUCCESS);
}

int32_t op_send(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_CONN_SOCKET_RW *>(msg->info.operation_parameter);
    if (p->done_length >= p->expected_length || (p->one_shot != 0 && p->done_length != 0))
        return finish(done, SUCCESS);
    if (p->buffer == nullptr)
        return finish(done, MW_ERR_INVALID_ARGUMENT);
    while (p->done_length < p->expected_length) {
        uint32_t n = 0;
        const int32_t rc = mw_send(sock_of(msg), p->buffer + p->done_length, p->expected_length - p->done_length, &n);
        // A send that takes nothing is treated like a full socket buffer; going round the loop
        // again would spin on the reactor thread.
        if (rc == MW_ERR_WOULD_BLOCK || (rc == SUCCESS && n == 0))
            return wait_more(done);
        if (rc != SUCCESS)
            return finish(done, rc);
        p->done_length += n;
        g_tcp_sent.fetch_add(n, std::memory_order_relaxed);
        if (p->one_shot != 0)
            break;
    }
    return finish(done, SUCCESS);
}

// One datagram completes the operation, whatever its size, so there is no loop to fill the buffer.
// An empty datagram also succeeds, with done_length 0.
int32_t op_recvfrom(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_NOCONN_SOCKET_RW *>(msg->info.operation_parameter);
    if (p->done_length != 0)
        return finish(done, SUCCESS);
    if (p->buffer == nullptr && p->length != 0)
        return finish(done, MW_ERR_INVALID_ARGUMENT);
    uint32_t n = 0;
    const int32_t rc = mw_recvfrom(sock_of(msg), p->buffer, p->length, &p->peer, &n);
    if (rc == MW_ERR_WOULD_BLOCK)
        return wait_more(done);
    if (rc != SUCCESS)
        return finish(done, rc);
    p->done_length = n;
    g_udp_recved.fetch_add(n, std::memory_order_relaxed);
    return finish(done, SUCCESS);
}

// A datagram goes out in a single call, so nothing is resumed part-way: an attempt that would
// block repeats the whole send. Here the peer is an input, unlike in the receive.
int32_t op_sendto(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_NOCONN_SOCKET_RW *>(msg->info.operation_parameter);
    if (p->done_length != 0)
        return finish(done, SUCCESS);
    if (p->buffer == nullptr && p->length != 0)
        return finish(done, MW_ERR_INVALID_ARGUMENT);
    uint32_t n = 0;
    const int32_t rc = mw_sendto(sock_of(msg), p->buffer, p->length, &p->peer, &n);
    if (rc == MW_ERR_WOULD_BLOCK)
        return wait_more(done);
    if (rc != SUCCESS)
        return finish(done, rc);
    p->done_length = n;
    g_udp_sent.fetch_add(n, std::memory_order_relaxed);
    return finish(done, SUCCESS);
}

int32_t op_connect(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_SOCKADDR *>(msg->info.operation_parameter);
    // The flag still holds its entry value here. The first attempt starts the connection; a later
    // one, made once the socket is ready, only fetches the outcome from the socket's pending
    // error.
    if (*done != 0) {
        const int32_t rc = mw_connect(sock_of(msg), &p->address);
        if (rc == MW_ERR_WOULD_BLOCK)
            return wait_more(done);
        return finish(done, rc);
    }
    return finish(done, get_socket_error(sock_of(msg)));
}

// Closes the file the open routine opened and forgets its handle, so that
// nobody closes the descriptor number again once the system reuses it.
int32_t drop_open_file(MSG *msg, int32_t *done, int32_t result)
{
    mw_close_ex(static_cast<int32_t>(msg->info.device_id));
    msg->info.device_id = UINT32_MAX;
    return finish(done, result);
}

// The first attempt opens, locks, measures and checks the disk; every attempt then takes at most
// one step of growing the file. The handle in device_id and file_size in the record carry the
// state between attempts.
int32_t op_open(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_FS_OPEN *>(msg->info.operation_parameter);
    if (*done != 0) {
        int32_t handle = -1;
        const int32_t mode = (p->open_flags & FS_OPEN_CREATE) != 0 ? MW_FILE_CREATE : 0;
        int32_t rc = mw_open_ex(p->path, mode, &handle);
        if (rc != SUCCESS) {
            // Read back as a descriptor this is -1, so a later use of the id cannot hit an
            // unrelated file.
            msg->info.device_id = UINT32_MAX;
            return finish(done, rc);
        }
        msg->info.device_id = static_cast<uint32_t>(handle);
        // LOCK_NB keeps a lock held elsewhere from blocking the file thread. errno is read while
        // the arguments are evaluated, before the close inside drop_open_file can change it.
        if ((p->open_flags & FS_OPEN_LOCK) != 0 && ::flock(handle, LOCK_EX | LOCK_NB) != 0)
            return drop_open_file(msg, done, errno == EWOULDBLOCK ? MW_ERR_FILE_LOCKED : errno);
        rc = mw_filesize(handle, &p->file_size);
        if (rc != SUCCESS)
            return drop_open_file(msg, done, rc);
        if (p->wanted_size != 0 && p->file_size < p->wanted_size) {
            // A failure to read the free space skips the check.
            uint64_t free_kb = 0;
            // Growing an empty file to 10485760 bytes needs 10240 KB plus the reserve of 102400,
            // so 112640 KB must be free. The division drops a partial KB, which the reserve more
            // than covers.
            const uint64_t need_kb = (p->wanted_size - p->file_size) / 1024 + FS_OPEN_RESERVE_KB;
            if (g_device_handler_free_disk_fn.load()(p->path, &free_kb) == SUCCESS && free_kb < need_kb)
                return drop_open_file(msg, done, MW_ERR_DISK_FULL);
        }
    }
    if (p->wanted_size == 0)
        return finish(done, SUCCESS);
    // The comparison comes first because the unsigned difference would wrap for a smaller file.
    // With 1000000 bytes wanted, a file of 3000000 is accepted and keeps its size, while one of
    // 3200000 exceeds the limit of 2097152.
    if (p->file_size > p->wanted_size && p->file_size - p->wanted_size > FS_OPEN_OVERSIZE_LIMIT)
        return drop_open_file(msg, done, MW_ERR_FILE_TOO_LARGE);
    if (p->file_size >= p->wanted_size)
        return finish(done, SUCCESS);
    // One call may stop short of the wanted size; file_size then tells whether another attempt is
    // needed.
    const int32_t rc = mw_enlarge_file(static_cast<int32_t>(msg->info.device_id), p->wanted_size, &p->file_size);
    if (rc != SUCCESS)
        return finish(done, rc);
    if (p->file_size >= p->wanted_size)
        return finish(done, SUCCESS);
    *done = 0;
    // Flag 0 makes the next attempt skip the opening block above, which would otherwise open a
    // second descriptor.
    return SUCCESS;
}

// Runs to the end in one attempt, since file reads here never ask to be called again. If the file
// ends early, the result is MW_ERR_END_OF_FILE and done_length says how many bytes are valid.
int32_t op_read(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_FS_RW *>(msg->info.operation_parameter);
    if (p->buffer == nullptr && p->length != 0)
        return finish(done, MW_ERR_INVALID_ARGUMENT);
    while (p->done_length < p->length) {
        uint32_t n = 0;
        const int32_t rc = mw_pread(static_cast<int32_t>(msg->info.device_id), p->buffer + p->done_length,
                                    p->length - p->done_length, p->offset + p->done_length, &n);
        if (rc != SUCCESS)
            return finish(done, rc);
        if (n == 0)
            return finish(done, MW_ERR_END_OF_FILE);
        p->done_length += n;
    }
    return finish(done, SUCCESS);
}

// One flushed write of the pieces from byte `from` of their concatenation
// on, at most kWindow pieces at a time.
int32_t write_pieces(int32_t handle, const OP_PARA_FS_RW *p, uint32_t from, uint32_t *written)
{
    // Bounds the array on the stack. Pieces beyond the window are picked up by the next round of
    // the loop in op_write.
    constexpr uint32_t kWindow = 64;
    struct iovec window[kWindow];
    uint32_t count = 0;
    uint32_t skip = from;
    for (uint32_t i = 0; i < p->piece_count && count < kWindow; ++i) {
        const struct iovec &piece = p->pieces[i];
        // With pieces of 100, 200 and 300 bytes and from = 150, the first is passed over and
        // leaves skip at 50; the window then holds the last 150 bytes of the second and all of the
        // third. The >= also drops empty pieces.
        if (skip >= piece.iov_len) {
            skip -= static_cast<uint32_t>(piece.iov_len);
            continue;
        }
        window[count].iov_base = static_cast<char *>(piece.iov_base) + skip;
        window[count].iov_len = piece.iov_len - skip;
        skip = 0;
        ++count;
    }
    if (count == 0)
        return MW_ERR_INVALID_ARGUMENT;  // the pieces are shorter than the length
    return mw_pwritev(handle, window, static_cast<int32_t>(count), p->offset + from, written);
}

// A short write is continued from done_length in both forms, so a gathered write may stop in the
// middle of a piece.
int32_t op_write(MSG *msg, int32_t *done)
{
    auto *p = static_cast<OP_PARA_FS_RW *>(msg->info.operation_parameter);
    const bool gathered = p->piece_count != 0;
    if ((gathered ? p->pieces == nullptr : p->buffer == nullptr) && p->length != 0)
        return finish(done, MW_ERR_INVALID_ARGUMENT);
    const auto handle = static_cast<int32_t>(msg->info.device_id);
    while (p->done_length < p->length) {
        uint32_t n = 0;
        const int32_t rc = gathered ? write_pieces(handle, p, p->done_length, &n)
                                    : mw_pwrite(handle, p->buffer + p->done_length, p->length - p->done_length,
                                                p->offset + p->done_length, &n);
        if (rc != SUCCESS)
            return finish(done, rc);
        if (n == 0)  // a regular file that takes nothing will not take more later
            return finish(done, EIO);
        p->done_length += n;
    }
    return finish(done, SUCCESS);
}

void *close_file_entry(void *arg)
{
    // op_close keeps no id of this thread, so nobody can join it; detaching lets the system
    // release it when it ends.
    mw_pthread_detach();
    mw_close_ex(static_cast<int32_t>(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

int32_t op_close(MSG *msg, int32_t *done)
{
    // Closing may take long (the system flushes the file); it runs on a
    // short-lived thread of its own so the file threads stay free. A lock
    // taken at the open goes now, when the close is reported, so that the
    // file can be opened again at once.
    ::flock(static_cast<int32_t>(msg->info.device_id), LOCK_UN);
    // The descriptor travels in the pointer value itself, so no memory has to outlive this call.
    void *arg = reinterpret_cast<void *>(static_cast<intptr_t>(static_cast<int32_t>(msg->info.device_id)));
    // The reported result is that of starting the thread, not of the close.
    return finish(done, mw_create_task(close_file_entry, 0, arg, nullptr));
}

}  // namespace

// Pools that already exist are kept, so a repeated call creates only the missing ones. A failure
// takes down all of them, which leaves every kind on mw_malloc.
int32_t init_para_pools()
{
    for (ParaPool &pool : g_para_pools) {
        if (pool.slab != nullptr)
            continue;
        int32_t rc = mpool_create_slab(pool.size, pool.count, &pool.slab);
        if (rc != SUCCESS) {
            // Cleared first so that uninit_para_pools does not destroy a slab that was never
            // created.
            pool.slab = nullptr;
            uninit_para_pools();
            return mw_pass_on(rc);
        }
    }
    return SUCCESS;
}

// Copies must have been given back before this: afterwards give_record would pass their blocks to
// mw_free.
int32_t uninit_para_pools()
{
    for (ParaPool &pool : g_para_pools) {
        if (pool.slab != nullptr)
            mpool_destory_slab(pool.slab);
        pool.slab = nullptr;
    }
    return SUCCESS;
}

int32_t alloc_and_copy_para(MSG_INFO *copy, const MSG_INFO *poster)
{
    if (copy == nullptr || poster == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Cleared before the first failure return: if `copy` began as a plain copy of `poster`, it
    // would otherwise keep the poster's record, and dealloc_parameter would release that. The two
    // must be different objects.
    copy->operation_parameter = nullptr;
    const uint32_t number = op_number(poster->operation_type);
    if (number > OP_NUMBER_MAX)
        return MW_ERR_BAD_OPERATION_TYPE;
    const ParaKind kind = para_kind(number);
    if (kind == PARA_NONE)
        return SUCCESS;
    // The routine of this operation reads its record: it must be there.
    if (poster->operation_parameter == nullptr)
        return MW_ERR_INVALID_ARGUMENT;

    void *block = nullptr;
    int32_t rc = take_record(kind, &block);
    if (rc != SUCCESS)
        return rc;
    // A shallow copy: data buffers, address arrays and write pieces stay the poster's and must
    // live until the operation reports. Only the host name and the path are duplicated below.
    std::memcpy(block, poster->operation_parameter, g_para_pools[kind].size);
    if (kind == PARA_DNS) {
        auto *p = static_cast<OP_PARA_DNS *>(block);
        rc = device_handler_copy_text(static_cast<const OP_PARA_DNS *>(poster->operation_parameter)->host_name, p->name_length,
                       &p->host_name);
    } else if (kind == PARA_OPEN) {
        auto *p = static_cast<OP_PARA_FS_OPEN *>(block);
        rc = device_handler_copy_text(static_cast<const OP_PARA_FS_OPEN *>(poster->operation_parameter)->path, p->path_length,
                       &p->path);
    }
    if (rc != SUCCESS) {
        // A failed text copy leaves no text behind, so only the record has to go back.
        give_record(kind, block);
        return rc;
    }
    copy->operation_parameter = block;
    return SUCCESS;
}

int32_t dealloc_parameter(MSG_INFO *info)
{
    if (info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    void *block = info->operation_parameter;
    // Cleared up front, so a second call finds null and does nothing.
    info->operation_parameter = nullptr;
    if (block == nullptr)
        return SUCCESS;
    // The kind is worked out again from the operation type, which must not change between copy and
    // release, or the block would go to the wrong pool.
    const uint32_t number = op_number(info->operation_type);
    if (number > OP_NUMBER_MAX)
        return MW_ERR_BAD_OPERATION_TYPE;
    const ParaKind kind = para_kind(number);
    if (kind == PARA_NONE)
        return SUCCESS;
    // The texts go first, as their only pointers are inside the record.
    if (kind == PARA_DNS)
        mw_free(static_cast<OP_PARA_DNS *>(block)->host_name);
    else if (kind == PARA_OPEN)
        mw_free(static_cast<OP_PARA_FS_OPEN *>(block)->path);
    give_record(kind, block);
    return SUCCESS;
}

bool is_a_pending_op(const MSG *msg)
{
    // Compares the whole operation type, not just its number.
    if (msg == nullptr || msg->info.operation_type != OP_TYPE_FS_OPEN || msg->info.operation_parameter == nullptr)
        return false;
    return static_cast<const OP_PARA_FS_OPEN *>(msg->info.operation_parameter)->wanted_size != 0;
}

int32_t handle_msg(MSG *msg, int32_t *done)
{
    if (msg == nullptr || done == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const uint32_t number = op_number(msg->info.operation_type);
    if (number > OP_NUMBER_MAX)
        return MW_ERR_BAD_OPERATION_TYPE;
    // The routines use their record without checking it, so a missing one is stopped here and
    // reported as finished.
    if (para_kind(number) != PARA_NONE && msg->info.operation_parameter == nullptr)
        return finish(done, MW_ERR_INVALID_ARGUMENT);
    // These numbers must agree with para_kind, because each routine casts the record to the layout
    // chosen there.
    switch (number) {
    case 2: return op_accept(msg, done);
    case 3: return op_recv(msg, done);
    case 4: return op_send(msg, done);
    case 5: return op_recvfrom(msg, done);
    case 6: return op_sendto(msg, done);
    case 7: return op_connect(msg, done);
    case 8: return op_open(msg, done);
    case 9: return op_read(msg, done);
    case 10: return op_write(msg, done);
    case 11: return op_close(msg, done);
    default: return SUCCESS;  // 0 (and the lookup, run by its own reactor): nothing to do
    }
}

// Take differences in uint32_t so that a wrap does no harm: from 4294967290 to 10 is 16 bytes.
uint32_t socket_tcp_device_recved_bytes() { return g_tcp_recved.load(std::memory_order_relaxed); }
uint32_t socket_udp_device_recved_bytes() { return g_udp_recved.load(std::memory_order_relaxed); }
uint32_t socket_tcp_device_send_bytes() { return g_tcp_sent.load(std::memory_order_relaxed); }
uint32_t socket_udp_device_send_bytes() { return g_udp_sent.load(std::memory_order_relaxed); }

void set_fs_free_disk_fn(FS_FREE_DISK_FN fn) { g_device_handler_free_disk_fn.store(fn != nullptr ? fn : &mw_get_free_disk); }
