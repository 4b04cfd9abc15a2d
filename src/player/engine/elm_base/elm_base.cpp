/*
 * Passes raw pointers between one producer and one consumer, parks and joins threads, and wraps
 * locks, time, device facts and the C library behind plain functions. A ring queue is sized, then
 * allocated, then used; the queue handle does both set-up steps itself and adds a wait that pairs
 * a flag with a condition variable. Thread records carry a suspend mark that takes effect when the
 * running thread checks it. Device facts are read once, kept in globals under one lock, and handed
 * out as pointers into those globals until the cache is reset. The string shims differ from their
 * C namesakes in bounding writes by the destination's size.
 */
#include "player/engine/elm_base/elm_base.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/foundation/environment.h"

// ---- Ring queue --------------------------------------------------------------

elm_queue *elm_queue_create()
{
    return new (std::nothrow) elm_queue;
}

// Must run before elm_queue_alloc: the slots are allocated for the size set here, and a later
// change would wrap the indexes at a length the array does not have. One slot is added because
// head == tail has to mean empty, so n = 4 gives 5 slots; 0 selects the default of 50 entries.
void elm_queue_set_max_size(elm_queue *q, uint32_t n)
{
    if (q != nullptr)
        q->size = n == 0 ? 51 : n + 1;
}

int elm_queue_alloc(elm_queue *q)
{
    if (q == nullptr)
        return 1;
    // A second call keeps the existing ring and its entries.
    if (q->slots == nullptr)
        q->slots = static_cast<void **>(std::calloc(q->size, sizeof(void *)));
    return q->slots == nullptr ? 1 : 0;
}

uint32_t elm_queue_get_len(const elm_queue *q)
{
    // Acquire on the tail pairs with the release store in elm_queue_push, so a consumer that sees
    // the new tail also sees the pointer in the slot.
    const uint32_t head = q->head.load(std::memory_order_acquire);
    const uint32_t tail = q->tail.load(std::memory_order_acquire);
    // Adding size first keeps the unsigned difference from going below zero once the tail has
    // wrapped: size 5, head 4, tail 1 gives (1 + 5 - 4) % 5 = 2 entries.
    return (tail + q->size - head) % q->size;
}

int elm_queue_is_empty(const elm_queue *q)
{
    return elm_queue_get_len(q) == 0 ? 1 : 0;
}

int elm_queue_is_full(const elm_queue *q)
{
    return elm_queue_get_len(q) >= q->size - 1 ? 1 : 0;
}

// Producer side only. The full check may be out of date, but only towards too little room, since
// the other thread can do no more than remove entries. On -1 the pointer was not stored and stays
// with the caller.
int elm_queue_push(elm_queue *q, void *p)
{
    if (q->slots == nullptr || elm_queue_is_full(q))
        return -1;
    const uint32_t tail = q->tail.load(std::memory_order_relaxed);
    q->slots[tail] = p;
    // The slot must be written before this release store; the other way round the consumer could
    // read a slot not yet filled.
    q->tail.store((tail + 1) % q->size, std::memory_order_release);
    return 0;
}

// Consumer side only: shows the oldest entry and leaves it in place, so a following pop returns
// the same pointer.
void *elm_queue_pre_pop(elm_queue *q)
{
    if (q->slots == nullptr || elm_queue_is_empty(q))
        return nullptr;
    return q->slots[q->head.load(std::memory_order_relaxed)];
}

// A null result means empty, unallocated, or a null that was pushed; callers that need to tell
// these apart must not queue null.
void *elm_queue_pop(elm_queue *q)
{
    if (q->slots == nullptr || elm_queue_is_empty(q))
        return nullptr;
    const uint32_t head = q->head.load(std::memory_order_relaxed);
    void *p = q->slots[head];
    // Moving the head gives the slot back to the producer, so the pointer has to be copied out
    // first.
    q->head.store((head + 1) % q->size, std::memory_order_release);
    return p;
}

// Drops the queued pointers without freeing what they point to; a caller that owns the entries
// pops and releases them beforehand. Neither side may be using the queue. Pushes fail afterwards
// until elm_queue_alloc is called again.
void elm_queue_clean(elm_queue *q)
{
    if (q == nullptr)
        return;
    while (elm_queue_pop(q) != nullptr) {
    }
    std::free(q->slots);
    q->slots = nullptr;
    q->head.store(0);
    q->tail.store(0);
}

void elm_queue_destroy(elm_queue *q)
{
    elm_queue_clean(q);
    delete q;
}

elm_queue_new *queue_create_new(uint32_t capacity)
{
    auto *h = new (std::nothrow) elm_queue_new;
    if (h == nullptr)
        return nullptr;
    elm_queue_set_max_size(&h->q, capacity);
    if (elm_queue_alloc(&h->q) != 0) {
        delete h;
        return nullptr;
    }
    return h;
}

// No thread may still be inside queue_wait_new, because the mutex and condition variable go away
// with the handle.
void queue_destory_new(elm_queue_new *h)
{
    if (h == nullptr)
        return;
    elm_queue_clean(&h->q);
    delete h;
}

int queue_push_new(elm_queue_new *h, void *p)
{
    if (h == nullptr || elm_queue_push(&h->q, p) != 0)
        return -1;
    // A consumer that announced its wait is woken; the fence pairs with the
    // one in queue_wait_new so that either it sees the entry or we see it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (h->waiting.load(std::memory_order_relaxed) != 0) {
        // The consumer holds this lock from setting its flag until the wait releases it, so the
        // notification cannot fall between its last check and its sleep.
        std::lock_guard<std::mutex> guard(h->wait_lock);
        h->wait_cond.notify_one();
    }
    return 0;
}

void *queue_pop_new(elm_queue_new *h)
{
    return h == nullptr ? nullptr : elm_queue_pop(&h->q);
}

void *queue_pre_pop_new(elm_queue_new *h)
{
    return h == nullptr ? nullptr : elm_queue_pre_pop(&h->q);
}

uint32_t queue_get_len_new(elm_queue_new *h)
{
    return h == nullptr ? 0 : elm_queue_get_len(&h->q);
}

// A null handle reads as not full, although a push to it is refused.
int queue_is_full_new(elm_queue_new *h)
{
    return h == nullptr ? 0 : elm_queue_is_full(&h->q);
}

int queue_is_empty_new(elm_queue_new *h)
{
    return h == nullptr ? 1 : elm_queue_is_empty(&h->q);
}

int queue_wait_new(elm_queue_new *h, int64_t timeout_us)
{
    if (h == nullptr)
        return 0;
    // Fast path: with an entry already queued, no lock or fence is needed.
    if (!elm_queue_is_empty(&h->q))
        return 1;
    std::unique_lock<std::mutex> guard(h->wait_lock);
    h->waiting.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Ends the wait for an entry or for a cleared flag. The flag is how queue_wake_new gets
    // through; without it the predicate would put the consumer back to sleep on an empty queue.
    auto ready = [h] { return !elm_queue_is_empty(&h->q) || h->waiting.load(std::memory_order_relaxed) == 0; };
    if (timeout_us < 0)
        h->wait_cond.wait(guard, ready);
    else
        h->wait_cond.wait_for(guard, std::chrono::microseconds(timeout_us), ready);
    h->waiting.store(0, std::memory_order_relaxed);
    // The queue is asked again because a timeout and a wake end the wait alike; both give 0 unless
    // an entry has arrived.
    return elm_queue_is_empty(&h->q) ? 0 : 1;
}

void queue_wake_new(elm_queue_new *h)
{
    if (h == nullptr)
        return;
    std::lock_guard<std::mutex> guard(h->wait_lock);
    h->waiting.store(0, std::memory_order_relaxed);
    h->wait_cond.notify_all();
}

// ---- Threads -------------------------------------------------------------------

namespace {

void *thread_function(void *arg)
{
    auto *t = static_cast<elm_thread *>(arg);
    return t->func(t->arg);
}

} // namespace

elm_thread *elm_thread_create(elm_thread_func func, void *arg)
{
    auto *t = new (std::nothrow) elm_thread;
    if (t == nullptr)
        return nullptr;
    // Function and argument are set before pthread_create, as the new thread may read them at
    // once.
    t->func = func;
    t->arg = arg;
    if (pthread_create(&t->thread, nullptr, thread_function, t) != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

// Only sets the mark. The thread goes on running until it next calls elm_thread_check_status.
void elm_thread_suspend(elm_thread *t)
{
    if (t == nullptr)
        return;
    std::lock_guard<std::mutex> guard(t->lock);
    t->suspended = true;
}

void elm_thread_resume(elm_thread *t)
{
    if (t == nullptr)
        return;
    std::lock_guard<std::mutex> guard(t->lock);
    t->suspended = false;
    t->cond.notify_all();
}

void elm_thread_check_status(elm_thread *t)
{
    if (t == nullptr)
        return;
    std::unique_lock<std::mutex> guard(t->lock);
    // The predicate covers spurious wake-ups and a resume that came before the thread got here.
    t->cond.wait(guard, [t] { return !t->suspended; });
}

int elm_thread_is_suspended(elm_thread *t)
{
    if (t == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(t->lock);
    return t->suspended ? 1 : 0;
}

// Frees the record whatever pthread_join returns, so the handle is dead afterwards. A parked
// thread has to be resumed first, or the join never ends.
int elm_thread_join(elm_thread *t, void **result)
{
    if (t == nullptr)
        return -1;
    const int rc = pthread_join(t->thread, result);
    delete t;
    return rc;
}

void elm_thread_set_priority(elm_thread *, int) {}

// ---- Locks and time --------------------------------------------------------------

elm_mutex *elm_mutex_create()
{
    auto *m = new (std::nothrow) elm_mutex;
    if (m != nullptr)
        pthread_mutex_init(&m->m, nullptr);
    return m;
}

void elm_mutex_destroy(elm_mutex *m)
{
    if (m == nullptr)
        return;
    pthread_mutex_destroy(&m->m);
    delete m;
}

void elm_mutex_lock(elm_mutex *m)
{
    if (m != nullptr)
        pthread_mutex_lock(&m->m);
}

void elm_mutex_unlock(elm_mutex *m)
{
    if (m != nullptr)
        pthread_mutex_unlock(&m->m);
}

void elm_sleep(int64_t microseconds)
{
    if (microseconds <= 0)
        return;
    timespec ts{static_cast<time_t>(microseconds / 1000000), static_cast<long>((microseconds % 1000000) * 1000)};
    // After a signal nanosleep leaves the unslept time in ts, so the loop continues with the rest
    // instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int64_t elm_get_time_in_microsecond()
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint32_t elm_get_calendar_seconds()
{
    return static_cast<uint32_t>(::time(nullptr));
}

// ---- Version and device -------------------------------------------------------------

int elm_version_cmp(const char *a, const char *b)
{
    if (a == b)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;
    while (*a != '\0' || *b != '\0') {
        unsigned long x = 0;
        unsigned long y = 0;
        while (*a >= '0' && *a <= '9')
            x = x * 10 + static_cast<unsigned long>(*a++ - '0');
        while (*b >= '0' && *b <= '9')
            y = y * 10 + static_cast<unsigned long>(*b++ - '0');
        if (x > y)
            return 1;
        if (x < y)
            return -1;
        // Past this component's other characters and its dot.
        while (*a != '\0' && *a != '.')
            ++a;
        while (*b != '\0' && *b != '.')
            ++b;
        if (*a == '.')
            ++a;
        if (*b == '.')
            ++b;
    }
    return 0;
}

namespace {

// Guards the cached values below. Empty strings and a width of -1 mean not read yet.
std::mutex g_device_lock;
std::string g_os_version;
std::string g_home_path;
std::string g_cwd;
int g_screen_width = -1;
int g_screen_height = -1;

// The caller holds g_device_lock. Both sizes are set together, so the width alone tells whether
// they are known.
void cache_screen()
{
    if (g_screen_width >= 0)
        return;
    const platform::ScreenFacts s = platform::Device::current().screen();
    double w = s.width;
    double h = s.height;
    // The longer side is reported as the width however the screen is turned: 375 x 667 at scale 2
    // gives 1334 x 750.
    if (h > w)
        std::swap(w, h);
    const double scale = s.scale > 0 ? s.scale : 1.0;
    g_screen_width = static_cast<int>(w * scale + 0.5);
    g_screen_height = static_cast<int>(h * scale + 0.5);
}

} // namespace

const char *elm_get_os_version()
{
    std::lock_guard<std::mutex> guard(g_device_lock);
    if (g_os_version.empty())
        g_os_version = platform::Device::current().systemVersion();
    return g_os_version.c_str();
}

// Asks the device directly, past the cache, and keeps only the leading number: "7.1.2" becomes
// 7.1.
float elm_get_os_version_f()
{
    return std::strtof(platform::Device::current().systemVersion().c_str(), nullptr);
}

int elm_get_screen_width()
{
    std::lock_guard<std::mutex> guard(g_device_lock);
    cache_screen();
    return g_screen_width;
}

int elm_get_screen_height()
{
    std::lock_guard<std::mutex> guard(g_device_lock);
    cache_screen();
    return g_screen_height;
}

const char *elm_get_home_path()
{
    std::lock_guard<std::mutex> guard(g_device_lock);
    if (g_home_path.empty()) {
        g_home_path = platform::AppFolders::documents() + "/.config/";
        if (g_home_path.size() > 1024)
            g_home_path.resize(1024);
    }
    return g_home_path.c_str();
}

const char *elm_getcwd()
{
    // Fetched before the lock is taken, because elm_get_home_path locks the same non-recursive
    // mutex.
    const std::string home = elm_get_home_path();
    std::lock_guard<std::mutex> guard(g_device_lock);
    if (g_cwd.empty())
        g_cwd = home + "/";
    return g_cwd.c_str();
}

// Pointers returned earlier by the string getters must not be used after this.
void elm_base_reset_device_cache()
{
    std::lock_guard<std::mutex> guard(g_device_lock);
    g_os_version.clear();
    g_home_path.clear();
    g_cwd.clear();
    g_screen_width = -1;
    g_screen_height = -1;
}

int elm_get_cpu_count()
{
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<int>(n) : 1;
}

// The platform has no audio session here: other programs' sound is not ours
// to stop, and nobody reads a result.
void elm_ios_stop_background_play() {}

void elm_char_nslog(const char *) {}

// ---- C-library shims -------------------------------------------------------------------

void *elm_malloc(size_t size)
{
    return std::malloc(size);
}

void *elm_calloc(size_t count, size_t size)
{
    return std::calloc(count, size);
}

void elm_free(void *p)
{
    std::free(p);
}

void *elm_memset(void *dst, int value, size_t n)
{
    return std::memset(dst, static_cast<unsigned char>(value), n);
}

void *elm_memcpy(void *dst, const void *src, size_t n)
{
    return std::memcpy(dst, src, n);
}

int elm_memcmp(const void *a, const void *b, size_t n)
{
    return std::memcmp(a, b, n);
}

size_t elm_strlen(const char *s)
{
    return std::strlen(s);
}

char *elm_strncpy(char *dst, size_t dst_size, const char *src, size_t n)
{
    if (dst == nullptr || dst_size == 0)
        return nullptr;
    // Looks at no more than n characters, so src needs no terminator within that range.
    size_t len = strnlen(src, n);
    const bool fits = len < dst_size;
    // Cut to leave room for the terminator: "abcdef" into 4 bytes stores "abc" and returns null.
    if (!fits)
        len = dst_size - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
    return fits ? dst : nullptr;
}

char *elm_strcpy(char *dst, size_t dst_size, const char *src)
{
    return elm_strncpy(dst, dst_size, src, static_cast<size_t>(-1));
}

char *elm_strcat(char *dst, size_t dst_size, const char *src)
{
    if (dst == nullptr || dst_size == 0)
        return nullptr;
    const size_t used = strnlen(dst, dst_size);
    // No terminator inside the buffer, so there is no end to append to.
    if (used >= dst_size)
        return nullptr;
    // elm_strcpy answers the place of the append, hence the return of dst itself.
    return elm_strcpy(dst + used, dst_size - used, src) == nullptr ? nullptr : dst;
}

int elm_strcmp(const char *a, const char *b)
{
    return std::strcmp(a, b);
}

char *elm_strstr(const char *hay, const char *needle)
{
    return const_cast<char *>(std::strstr(hay, needle));
}

// The copy comes from malloc; the caller releases it with elm_free.
char *elm_strdup(const char *s)
{
    return strdup(s);
}

char *elm_strchr(const char *s, int c)
{
    return const_cast<char *>(std::strchr(s, c));
}

char *elm_strrchr(const char *s, int c)
{
    return const_cast<char *>(std::strrchr(s, c));
}

unsigned long elm_strtoul(const char *s, char **end, int base)
{
    return std::strtoul(s, end, base);
}

long elm_strtol(const char *s, char **end, int base)
{
    return std::strtol(s, end, base);
}

int elm_sprintf(char *dst, size_t dst_size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(dst, dst_size, fmt, ap);
    va_end(ap);
    // vsnprintf returns the full length without the terminator, so a result equal to dst_size is
    // already cut: "1234" into 4 bytes gives 4, hence -1.
    return n < 0 || static_cast<size_t>(n) >= dst_size ? -1 : n;
}

FILE *elm_fopen(const char *path, const char *mode)
{
    return std::fopen(path, mode);
}

int elm_fclose(FILE *f)
{
    return std::fclose(f);
}

size_t elm_fread(void *buf, size_t size, size_t n, FILE *f)
{
    return std::fread(buf, size, n, f);
}

size_t elm_fwrite(const void *buf, size_t size, size_t n, FILE *f)
{
    return std::fwrite(buf, size, n, f);
}

int elm_fseek(FILE *f, long offset, int whence)
{
    return std::fseek(f, offset, whence);
}

long elm_ftell(FILE *f)
{
    return std::ftell(f);
}

int elm_feof(FILE *f)
{
    return std::feof(f);
}

int elm_remove(const char *path)
{
    return std::remove(path);
}

// Creates one level only; missing parents or an existing directory give -1.
int elm_mkdir(const char *path)
{
    return ::mkdir(path, 0755);
}

void *elm_opendir(const char *path)
{
    return ::opendir(path);
}

int elm_closedir(void *dir)
{
    return ::closedir(static_cast<DIR *>(dir));
}
