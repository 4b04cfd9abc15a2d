// Internals shared by the files of the socket proxy: the record pools, the
// callback record that travels with a frame operation, and the posting of
// the frame's socket operations.
#pragma once

#include <cstdint>
#include <new>
#include <unordered_set>

#include "common/interface/os_mem.h"
#include "download_engine/socket_proxy/socket_proxy.h"

// Records of one type, taken from a slab created at module start. A record
// is value-initialised (zeroed) when taken.
template <typename T>
class SocketProxyPool {
public:
    int32_t create(uint32_t count) { return mpool_create_slab(sizeof(T), count, &slab_); }
    // Records still out when the module stops belong to operations the
    // stopping frame will never report; they are released with the pool.
    void destroy()
    {
        if (slab_ == nullptr)
            return;
        for (T *record : outstanding_) {
            record->~T();
            mpool_free_slip(slab_, record);
        }
        outstanding_.clear();
        mpool_destory_slab(slab_);
        slab_ = nullptr;
    }
    // Null when the module is not started or no block can be had.
    T *take()
    {
        void *block = nullptr;
        if (slab_ == nullptr || mpool_get_slip(slab_, &block) != 0 || block == nullptr)
            return nullptr;
        T *record = new (block) T{};
        outstanding_.insert(record);
        return record;
    }
    void give(T *record)
    {
        if (record == nullptr || slab_ == nullptr)
            return;
        outstanding_.erase(record);
        record->~T();
        mpool_free_slip(slab_, record);
    }
    bool ready() const { return slab_ != nullptr; }

private:
    SLAB *slab_ = nullptr;
    std::unordered_set<T *> outstanding_;
};

// One of the caller's callbacks; which member is live follows from the
// operation it belongs to.
union SOCKET_PROXY_CALLBACK {
    SOCKET_PROXY_CONNECT_HANDLER connect;
    SOCKET_PROXY_ACCEPT_HANDLER accept;
    SOCKET_PROXY_SEND_HANDLER send;
    SOCKET_PROXY_RECV_HANDLER recv;
    SOCKET_PROXY_RECVFROM_HANDLER recvfrom;
};

// The runtime's internal error value reaches engine callers as -1.
int32_t socket_proxy_map_error(int32_t rc);

// The pending count reported with a callback of this socket: what
// socket_proxy_peek_op_count answers (0 when it fails).
uint32_t socket_proxy_pending_count(int32_t sock, uint16_t device_type);

// Frame operations, each with a callback record of its own (12289 when none
// can be taken; nothing is posted then). The callback reports once.
int32_t socket_proxy_post_recv(int32_t sock, char *buffer, uint32_t len, int32_t partial, uint32_t timeout_ms,
                               SOCKET_PROXY_RECV_HANDLER callback, void *user_data);
int32_t socket_proxy_post_send(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_SEND_HANDLER callback,
                               void *user_data);
int32_t socket_proxy_post_recvfrom(int32_t sock, char *buffer, uint32_t len, SOCKET_PROXY_RECVFROM_HANDLER callback,
                                   void *user_data);
int32_t socket_proxy_post_sendto(int32_t sock, char *buffer, uint32_t len, const MW_SOCKADDR *addr,
                                 SOCKET_PROXY_SENDTO_HANDLER callback, void *user_data);

// Name cache and host table (socket_proxy_domain.cpp).
int32_t init_socket_proxy_domain();
int32_t uninit_socket_proxy_domain();
// Name lookups registered for the socket in the look-up set of that type.
uint32_t socket_proxy_domain_lookup_count(int32_t sock, uint16_t device_type);
// Cancels them by message id; 0 or the first error.
int32_t socket_proxy_domain_cancel(int32_t sock, uint16_t device_type);

// Limiter queues (socket_proxy_speed_limit.cpp). A request is added and the
// queue run at once. 12289 when no request record can be taken.
int32_t speed_limit_add_recv_request(int32_t sock, uint16_t device_type, char *buffer, uint32_t len,
                                     int32_t partial, SOCKET_PROXY_CALLBACK callback, void *user_data);
// addr: the destination of a send-to, null for a TCP send.
int32_t speed_limit_add_send_request(int32_t sock, uint16_t device_type, char *buffer, uint32_t len,
                                     const MW_SOCKADDR *addr, SOCKET_PROXY_CALLBACK callback, void *user_data);
// Requests of the socket and type still waiting in either queue.
int32_t speed_limit_peek_op_count(int32_t sock, uint16_t device_type, uint32_t *count);
// Marks them cancelled; each reports -2 when a run of its queue reaches it.
int32_t speed_limit_cancel_request(int32_t sock, uint16_t device_type);
// One run of the download queue and of the upload queue.
int32_t speed_limit_update_request();
int32_t speed_limit_update_send_request();
