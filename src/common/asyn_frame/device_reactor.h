// DEVICE_REACTOR: the link between the frame thread and one reactor. The
// frame registers and unregisters messages through the register queue;
// reactor threads hand messages back through the complete queue, which never
// allocates on their side (reserved entries, with the room event as
// back-pressure when it is full).
#pragma once

#include <atomic>
#include <cstdint>

#include "common/asyn_frame/msg.h"
#include "common/asyn_frame/notice.h"
#include "common/common/list.h"
#include "common/interface/os_task.h"
#include "common/interface/sevent.h"

struct QUEUE_NODE;

constexpr int32_t DEVICE_REACTOR_QUEUE_ENTRIES = 16;

// g++ names an address-sanitizer build with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define LUMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_ADDRESS_SANITIZER 1
#endif
#endif

// Stack size for a runtime thread: the given size, four times larger in
// sanitizer builds, whose instrumented frames need the room.
constexpr uint32_t runtime_stack_size(uint32_t bytes)
{
#if defined(LUMO_ADDRESS_SANITIZER)
    return bytes * 4;
#else
    return bytes;
#endif
}

struct DEVICE_REACTOR {
    NOTICE_QUEUE register_queue;  // registrations and unregistrations from the frame
    NOTICE_QUEUE complete_queue;  // completions from reactor threads, reserved entries
    // Set by the reactor thread that raised the complete queue's notice,
    // cleared by the frame right before it sleeps (after which it looks at
    // the queue once more): while it is set the frame is known to collect
    // again before it sleeps, so further completions need no wake-up of their
    // own.
    std::atomic<bool> complete_raised{false};
    // The same for the register queue of a reactor served by one thread: set
    // by the frame when it raises the notice, cleared by that thread right
    // before it sleeps. A reactor whose threads share the register queue
    // raises a counting notice for every entry instead, so that each waiting
    // thread takes one.
    bool shared_register = false;
    std::atomic<bool> register_raised{false};
    // Entries pushed so far on each queue (wrapping): a thread that stays
    // awake a moment for the other side's next entry watches these.
    std::atomic<uint32_t> complete_pushes{0};
    std::atomic<uint32_t> register_pushes{0};
    SEVENT_HANDLE room_event;     // signalled by the frame after every collected completion
    LIST unregistered_list;       // messages withdrawn before a reactor thread took them
    TASK_LOCK mutex;              // serialises taking registrations and the move to running
};

// shared: the register queue is served by several threads (see above).
int32_t device_reactor_init(DEVICE_REACTOR *reactor, bool shared = false);

// Stays awake up to `us` microseconds, without sleeping or a system call,
// until `counter` moves from `seen`; true when it moved. A thread that has
// just handed work to the other side spins here a moment before it sleeps:
// the answer usually comes within that time, and then neither side pays for
// a wake-up.
bool spin_for_change(const std::atomic<uint32_t> &counter, uint32_t seen, uint32_t us);
int32_t device_reactor_uninit(DEVICE_REACTOR *reactor);

// Frame side. The message must be idle with no reactor entries (else 2148);
// it becomes registered with one entry and is pushed on the register queue.
// With a slot argument, the register-queue slot holding it is written there
// and into the message's link (so that it can be withdrawn later).
int32_t register_event(DEVICE_REACTOR *reactor, MSG *msg, QUEUE_NODE **slot);
// The message must be registered or running (else 2148); its state becomes
// the reason (MSG_CANCELLED or MSG_TIMEOUT), it gains a reactor entry and is
// pushed again as an unregistration.
int32_t unregister_event(DEVICE_REACTOR *reactor, MSG *msg, uint8_t reason);
// The message must be registered or running (else 2148). A registered one
// (not yet taken by a reactor thread) has its queue slot blanked, so reactor
// threads skip it, and joins the unregistered-at-once list; in both states the
// state becomes the reason.
int32_t unregister_event_immediately(DEVICE_REACTOR *reactor, MSG *msg, uint8_t reason, QUEUE_NODE *slot);

// Reactor side: the next register entry, null when none. A reactor thread
// consumes the register notice after its wait and pops until null; before it
// waits again it calls rearm_register_notice and pops once more.
int32_t pop_register_event(DEVICE_REACTOR *reactor, MSG **msg);
// Reactor side, right before sleeping: later register entries raise the
// notice again. The caller looks at the queue once more afterwards: an entry
// pushed just before this call raised nothing.
void rearm_register_notice(DEVICE_REACTOR *reactor);
// As pop_register_event under the reactor's mutex, skipping withdrawn slots;
// a registered message moves to running.
int32_t pop_register_event_with_lock(DEVICE_REACTOR *reactor, MSG **msg);
// Stores the result in the message and pushes it on the complete queue
// without allocating, waiting for room while the queue is full. Only the
// push that finds no wake-up outstanding raises the notice.
int32_t notice_complete_event(DEVICE_REACTOR *reactor, int32_t result, MSG *msg);

// Frame side: the next completion (the unregistered-at-once list first), null
// when none; lowers the message's reactor entries by one. The frame collects
// until this answers null, calls rearm_complete_notice and collects once more
// before it waits, and consumes the notice after its wait.
int32_t pop_complete_event(DEVICE_REACTOR *reactor, MSG **msg);
// Frame side, stopping a reactor thread whose state asks it to stop: waits
// (up to 10 s) for it to finish, emptying the completion queue at every
// check, since the thread may still hand back completions and wait for room
// in a full queue. The completions taken stay the frame's.
void wait_reactor_thread(DEVICE_REACTOR *reactor, THREAD_STATE *state);
// Frame side, right before sleeping: later completions raise the notice
// again (the frame then collects once more, see above).
void rearm_complete_notice(DEVICE_REACTOR *reactor);
