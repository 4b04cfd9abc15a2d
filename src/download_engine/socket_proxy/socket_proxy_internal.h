// Internals shared by the files of the socket proxy: the record pools, the
// callback record that travels with a frame operation, and the posting of
// the frame's socket operations.
#pragma once

#include <cstdint>
#include <new>
#include <unordered_map>

#include "common/interface/os_mem.h"
#include "download_engine/socket_proxy/socket_proxy.h"

// Records of one type, taken from a slab created at module start. A record
// is value-initialised (zeroed) when taken.
//
// A record that travels with a frame operation is named there by its token,
// not by its address: a completion that comes back after the record was
// released (its module stopped meanwhile) finds no record under its token and
// is dropped, instead of reading freed memory. Tokens are never reused, also
// not across a stop and a new start of the module.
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
        for (const auto &entry : outstanding_) {
            entry.first->~T();
            mpool_free_slip(slab_, entry.first);
        }
        outstanding_.clear();
        by_token_.clear();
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
        const uintptr_t token = ++last_token_;
        outstanding_.emplace(record, token);
        by_token_.emplace(token, record);
        return record;
    }
    void give(T *record)
    {
        if (record == nullptr || slab_ == nullptr)
            return;
        auto it = outstanding_.find(record);
        if (it == outstanding_.end())
            return;  // not one of this pool's live records
        by_token_.erase(it->second);
        outstanding_.erase(it);
        record->~T();
        mpool_free_slip(slab_, record);
    }
    // The token that names a live record in a frame operation.
    void *token_of(const T *record) const
    {
        auto it = outstanding_.find(const_cast<T *>(record));
        return it != outstanding_.end() ? reinterpret_cast<void *>(it->second) : nullptr;
    }
    // The live record a token names, or null once it was released.
    T *find(const void *token) const
    {
        auto it = by_token_.find(reinterpret_cast<uintptr_t>(token));
        return it != by_token_.end() ? it->second : nullptr;
    }
    // Calls fn with every record still out.
    template <typename Fn>
    void for_each(Fn fn) const
    {
        for (const auto &entry : outstanding_)
            fn(entry.first);
    }
    bool ready() const { return slab_ != nullptr; }

private:
    SLAB *slab_ = nullptr;
    std::unordered_map<T *, uintptr_t> outstanding_;
    std::unordered_map<uintptr_t, T *> by_token_;
    uintptr_t last_token_ = 0;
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
