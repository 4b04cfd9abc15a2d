// Operation parameter records, their pooled copies, and the operation
// routines that the reactor threads run for each device operation.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "common/asyn_frame/msg.h"
#include "common/interface/os_socket.h"

struct OP_PARA_DNS {
    char *host_name;
    uint32_t name_length;  // callers count the terminating zero
    uint32_t *addresses;   // the poster's array of IPv4 addresses, network byte order
    uint32_t address_count;  // in: capacity of the array; out: addresses written
};

struct OP_PARA_ACCEPT {
    int32_t accepted_socket;  // out
    MW_SOCKADDR peer;         // out
};

struct OP_PARA_CONN_SOCKET_RW {
    char *buffer;
    uint32_t expected_length;
    uint32_t done_length;  // in/out: bytes moved so far
    uint32_t one_shot;     // non-zero: complete as soon as any bytes moved
};

struct OP_PARA_NOCONN_SOCKET_RW {
    char *buffer;
    uint32_t length;
    uint32_t done_length;  // out
    MW_SOCKADDR peer;      // destination of a send-to, source of a receive-from
};

struct OP_PARA_SOCKADDR {
    MW_SOCKADDR address;
};

constexpr uint32_t FS_OPEN_CREATE = 0x1;
// The opened file takes an exclusive advisory lock (flock) before anything
// else is done to it; held by another process, the open fails with
// MW_ERR_FILE_LOCKED. The lock goes with the file's close.
constexpr uint32_t FS_OPEN_LOCK = 0x2;

struct OP_PARA_FS_OPEN {
    char *path;
    uint32_t path_length;
    uint32_t open_flags;   // bit 0: create, bit 1: lock
    uint64_t wanted_size;  // 0 for none
    uint64_t file_size;    // out
};

struct OP_PARA_FS_RW {
    char *buffer;
    uint32_t length;
    uint64_t offset;
    uint32_t done_length;  // in/out
    // A write gathered from several buffers: piece_count pieces (the
    // poster's array, kept until the operation reports) stand for the
    // buffer, in file order, their lengths adding up to length. 0 pieces:
    // the buffer.
    const struct iovec *pieces = nullptr;
    uint32_t piece_count = 0;
};

// Preallocated counts of the parameter record pools.
constexpr uint32_t PARA_POOL_DNS = 256;
constexpr uint32_t PARA_POOL_ACCEPT = 2;
constexpr uint32_t PARA_POOL_CONN_SOCKET_RW = 64;
constexpr uint32_t PARA_POOL_NOCONN_SOCKET_RW = 64;
constexpr uint32_t PARA_POOL_FS_OPEN = 16;
constexpr uint32_t PARA_POOL_FS_RW = 16;
constexpr uint32_t PARA_POOL_SOCKADDR = 64;

// The open routine's limits.
constexpr uint64_t FS_OPEN_OVERSIZE_LIMIT = 2097152;  // existing file over the wanted size
constexpr uint64_t FS_OPEN_RESERVE_KB = 102400;       // free disk kept beyond the need

// Pools of parameter copies, created by the frame at start-up. Without them
// copies come straight from mw_malloc.
int32_t init_para_pools();
int32_t uninit_para_pools();

// Gives `copy` (the frame's MSG_INFO) its own copy of the parameter record of
// `poster`, selected by operation number; the host name of a lookup and the
// path of an open are copied into a new zero-terminated buffer. Number 0
// copies nothing. 2049 for a number above 11; 1624 when a record that the
// operation needs is missing (or its name or path is).
int32_t alloc_and_copy_para(MSG_INFO *copy, const MSG_INFO *poster);
// Releases the copy made by alloc_and_copy_para and clears the pointer.
int32_t dealloc_parameter(MSG_INFO *info);

// True for an open with a wanted size: it runs on the long-running file thread.
bool is_a_pending_op(const MSG *msg);

// Runs one attempt of the message's operation. *done is 1 on entry for the
// first attempt and 0 for a later one; on return 1 when the operation is
// finished (successfully or not), 0 when it must be called again (-2: after
// socket readiness; or at once, for the pre-sizing open). Number 0 returns 0
// and leaves the flag; a number above 11 gives 2049.
int32_t handle_msg(MSG *msg, int32_t *done);

// Bytes moved by the operation routines; process-wide, never reset, wrapping.
uint32_t socket_tcp_device_recved_bytes();
uint32_t socket_udp_device_recved_bytes();
uint32_t socket_tcp_device_send_bytes();
uint32_t socket_udp_device_send_bytes();

// Free disk space (in KB) as seen by the open routine; a seam for tests, by
// default mw_get_free_disk. Null restores the default.
typedef int32_t (*FS_FREE_DISK_FN)(const char *path, uint64_t *free_kb);
void set_fs_free_disk_fn(FS_FREE_DISK_FN fn);
