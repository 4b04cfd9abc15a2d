// An in-process network for the reliable-UDP transport: a virtual clock, the
// transport's timers and immediate messages on that clock, and a relay that
// carries datagrams between endpoints with loss, delay and reordering drawn
// from a seeded generator. Datagrams to an address no endpoint owns are kept
// in `captured` for the test to read.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/interface/os_mem.h"
#include "download_engine/p2p_transfer_layer/udt_device.h"

namespace udt_sim {

struct Datagram {
    uint32_t from_ip = 0;
    uint16_t from_port = 0;
    uint32_t to_ip = 0;
    uint16_t to_port = 0;
    std::vector<char> bytes;
    uint8_t type() const { return bytes.size() > 4 ? static_cast<uint8_t>(bytes[4]) : 0xFF; }
};

struct Relay {
    double loss = 0.0;         // share of datagrams dropped
    uint32_t delay_ms = 5;     // one-way delay
    uint32_t jitter_ms = 0;    // extra random delay, reorders datagrams
};

class Sim {
public:
    explicit Sim(uint32_t seed = 1) : rng_(seed)
    {
        UDT_IO io{this, &Sim::io_now, &Sim::io_sendto, &Sim::io_free, &Sim::io_start_timer, &Sim::io_cancel_timer};
        set_io_rc = udt_set_io(&io);
        init_udt_modular();
    }
    ~Sim()
    {
        uninit_udt_modular();
        drain_cancellations();
        UDT_IO io = udt_default_io();
        udt_set_io(&io);
    }

    // An endpoint: datagrams to this address are delivered to the transport.
    void add_endpoint(uint32_t ip, uint16_t port) { endpoints_.insert({ip, port}); }

    uint32_t now = 100000;
    Relay relay;
    int32_t set_io_rc = 0;
    std::vector<Datagram> captured;       // to addresses without an endpoint
    std::vector<Datagram> sent_log;       // every datagram sent, when logging is on
    bool log_sent = false;
    uint64_t dropped = 0;
    // When set, decides per datagram whether the relay drops it (after loss).
    std::function<bool(const Datagram &)> drop_filter;

    // Delivers one datagram to the transport as the dispatcher would.
    int32_t deliver(const Datagram &d)
    {
        void *block = nullptr;
        mw_malloc(static_cast<uint32_t>(d.bytes.size()), &block);
        char *buffer = static_cast<char *>(block);
        std::memcpy(buffer, d.bytes.data(), d.bytes.size());
        const auto len = static_cast<uint32_t>(d.bytes.size());
        bool kept = false;
        int32_t rc = -1;
        switch (d.type()) {
        case UDT_SYN_CMD_TYPE: rc = udt_handle_syn_cmd(buffer, len, d.from_ip, d.from_port); break;
        case UDT_RESET_CMD_TYPE: rc = udt_handle_reset_cmd(buffer, len, d.from_ip, d.from_port); break;
        case UDT_NAT_KEEPALIVE_CMD_TYPE: rc = udt_handle_nat_keepalive_cmd(buffer, len, d.from_ip, d.from_port); break;
        case UDT_ACK_CMD_TYPE: rc = udt_handle_ack_cmd(buffer, len, d.from_ip, d.from_port); break;
        case UDT_DATA_CMD_TYPE: rc = udt_handle_data_cmd(buffer, len, d.from_ip, d.from_port, &kept); break;
        default: break;
        }
        if (!kept)
            mw_free(buffer);
        last_kept = kept;
        return rc;
    }
    bool last_kept = false;

    // Runs events in time order until done() holds or the clock passes
    // `until`; true when done() held.
    bool run_until(const std::function<bool()> &done, uint32_t until)
    {
        while (!done()) {
            if (!step(until))
                return done();
        }
        return true;
    }
    // Advances the clock by ms, running everything due on the way.
    void advance(uint32_t ms)
    {
        const uint32_t until = now + ms;
        while (step(until)) {
        }
        now = until;
    }
    // Runs what is due now (immediate messages and their consequences).
    void settle() { advance(0); }

    // Which endpoint sent a datagram: the endpoint that is not its target
    // (two-endpoint tests), else the first endpoint.
    uint32_t source_ip = 0;
    uint16_t source_port = 0;

private:
    struct Timer {
        uint32_t due;
        uint32_t period;
        bool repeat;
        UDT_TIMER_FN fn;
        void *arg;
    };
    using EventKey = std::pair<uint32_t, uint64_t>;  // due time (relative to base), order

    static uint32_t io_now(void *ctx) { return static_cast<Sim *>(ctx)->now; }
    static void io_free(void *, char *buffer) { mw_free(buffer); }

    static int32_t io_sendto(void *ctx, const char *buffer, uint32_t len, uint32_t ip, uint16_t port,
                             UDT_SEND_DONE_FN done, void *token)
    {
        auto *s = static_cast<Sim *>(ctx);
        Datagram d;
        d.to_ip = ip;
        d.to_port = port;
        s->fill_source(&d);
        d.bytes.assign(buffer, buffer + len);
        // The send ends at once: the bytes are copied.
        done(token);
        if (s->log_sent)
            s->sent_log.push_back(d);
        if (s->endpoints_.count({ip, port}) == 0) {
            s->captured.push_back(std::move(d));
            return 0;
        }
        std::uniform_real_distribution<double> coin(0.0, 1.0);
        if ((s->relay.loss > 0.0 && coin(s->rng_) < s->relay.loss) || (s->drop_filter && s->drop_filter(d))) {
            ++s->dropped;
            return 0;
        }
        uint32_t delay = s->relay.delay_ms;
        if (s->relay.jitter_ms > 0)
            delay += std::uniform_int_distribution<uint32_t>(0, s->relay.jitter_ms)(s->rng_);
        s->net_.emplace(EventKey{s->now + delay, s->order_++}, std::move(d));
        return 0;
    }

    void fill_source(Datagram *d) const
    {
        for (const auto &[ip, port] : endpoints_) {
            if (ip != d->to_ip || port != d->to_port) {
                d->from_ip = ip;
                d->from_port = port;
                return;
            }
        }
        d->from_ip = source_ip;
        d->from_port = source_port;
    }

    static int32_t io_start_timer(void *ctx, uint32_t timeout_ms, int16_t count, UDT_TIMER_FN fn, void *arg,
                                  int32_t *id)
    {
        auto *s = static_cast<Sim *>(ctx);
        const int32_t tid = s->next_id_++;
        s->timers_[tid] = Timer{s->now + timeout_ms, timeout_ms, count < 0, fn, arg};
        s->timer_queue_.emplace(EventKey{s->now + timeout_ms, s->order_++}, tid);
        *id = tid;
        return 0;
    }

    static void io_cancel_timer(void *ctx, int32_t id)
    {
        auto *s = static_cast<Sim *>(ctx);
        auto it = s->timers_.find(id);
        if (it == s->timers_.end())
            return;
        s->cancelled_.push_back({it->second.fn, it->second.arg});
        s->timers_.erase(it);
    }

    void drain_cancellations()
    {
        while (!cancelled_.empty()) {
            auto list = std::move(cancelled_);
            cancelled_.clear();
            for (auto &[fn, arg] : list)
                fn(arg, -2);
        }
    }

    // One event at or before `until`; false when none is left.
    bool step(uint32_t until)
    {
        if (!cancelled_.empty()) {
            drain_cancellations();
            return true;
        }
        // Drop queue entries of cancelled timers.
        while (!timer_queue_.empty() && timers_.count(timer_queue_.begin()->second) == 0)
            timer_queue_.erase(timer_queue_.begin());
        const bool has_timer = !timer_queue_.empty();
        const bool has_net = !net_.empty();
        if (!has_timer && !has_net)
            return false;
        const bool timer_first = has_timer && (!has_net || timer_queue_.begin()->first <= net_.begin()->first);
        const uint32_t due = timer_first ? timer_queue_.begin()->first.first : net_.begin()->first.first;
        if (static_cast<int32_t>(due - until) > 0)
            return false;
        if (static_cast<int32_t>(due - now) > 0)
            now = due;
        if (timer_first) {
            const int32_t tid = timer_queue_.begin()->second;
            timer_queue_.erase(timer_queue_.begin());
            Timer t = timers_[tid];
            if (t.repeat) {
                timers_[tid].due = now + t.period;
                timer_queue_.emplace(EventKey{now + t.period, order_++}, tid);
            } else {
                timers_.erase(tid);
            }
            t.fn(t.arg, -1);
        } else {
            Datagram d = std::move(net_.begin()->second);
            net_.erase(net_.begin());
            deliver(d);
        }
        return true;
    }

    std::mt19937 rng_;
    uint64_t order_ = 0;
    int32_t next_id_ = 1;
    std::map<int32_t, Timer> timers_;
    std::map<EventKey, int32_t> timer_queue_;
    std::multimap<EventKey, Datagram> net_;
    std::vector<std::pair<UDT_TIMER_FN, void *>> cancelled_;
    std::set<std::pair<uint32_t, uint16_t>> endpoints_;
};

}  // namespace udt_sim
