// The engine's thin layer over the operating system: bounded pointer
// queues, parkable threads, mutexes, sleeping and the clock, a version
// comparison, the device queries and the C-library shims. Everything above
// is written against these names.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

// ---- Ring queue --------------------------------------------------------------
// n + 1 pointer slots for n entries (one slot always stays empty). One
// producer and one consumer may work at once: the head is written only by
// the consumer, the tail only by the producer, both published atomically.
struct elm_queue {
    void **slots = nullptr;
    std::atomic<uint32_t> head{0};
    std::atomic<uint32_t> tail{0};
    uint32_t size = 51;
};

elm_queue *elm_queue_create();
void elm_queue_set_max_size(elm_queue *q, uint32_t n);
int elm_queue_alloc(elm_queue *q);  // 0, or 1 when out of memory
uint32_t elm_queue_get_len(const elm_queue *q);
int elm_queue_is_empty(const elm_queue *q);
int elm_queue_is_full(const elm_queue *q);
int elm_queue_push(elm_queue *q, void *p);  // 0, or -1 when full
void *elm_queue_pop(elm_queue *q);
void *elm_queue_pre_pop(elm_queue *q);
void elm_queue_clean(elm_queue *q);
void elm_queue_destroy(elm_queue *q);

// Queue handle: one ring queue, and a way for its consumer to wait for the
// next push instead of polling. Every operation accepts a null handle.
struct elm_queue_new {
    elm_queue q;
    std::mutex wait_lock;
    std::condition_variable wait_cond;
    std::atomic<int> waiting{0};
};

elm_queue_new *queue_create_new(uint32_t capacity);
void queue_destory_new(elm_queue_new *h);
int queue_push_new(elm_queue_new *h, void *p);  // 0, or -1 (null handle, full)
void *queue_pop_new(elm_queue_new *h);
void *queue_pre_pop_new(elm_queue_new *h);
uint32_t queue_get_len_new(elm_queue_new *h);
int queue_is_full_new(elm_queue_new *h);
int queue_is_empty_new(elm_queue_new *h);
// Consumer side: waits until the queue holds an entry or the time (in
// microseconds; negative = no limit) has passed. 1 when an entry is there.
int queue_wait_new(elm_queue_new *h, int64_t timeout_us);
// Wakes a consumer waiting in queue_wait_new without pushing anything.
void queue_wake_new(elm_queue_new *h);

// ---- Threads -------------------------------------------------------------------
typedef void *(*elm_thread_func)(void *);

struct elm_thread {
    pthread_t thread{};
    std::mutex lock;
    std::condition_variable cond;
    bool suspended = false;
    elm_thread_func func = nullptr;
    void *arg = nullptr;
};

elm_thread *elm_thread_create(elm_thread_func func, void *arg);
void elm_thread_suspend(elm_thread *t);
void elm_thread_resume(elm_thread *t);
// Called by the thread itself at the top of its loop: parks while marked.
void elm_thread_check_status(elm_thread *t);
int elm_thread_is_suspended(elm_thread *t);
int elm_thread_join(elm_thread *t, void **result);
void elm_thread_set_priority(elm_thread *t, int priority);

// ---- Locks and time --------------------------------------------------------------
struct elm_mutex {
    pthread_mutex_t m;
};
elm_mutex *elm_mutex_create();
void elm_mutex_destroy(elm_mutex *m);
void elm_mutex_lock(elm_mutex *m);
void elm_mutex_unlock(elm_mutex *m);

// Holds a lock for a scope. It is given the lock itself, read once: a lock
// kept in a record that is cleared meanwhile (an engine object at the end
// of its close) is still the one let go.
class elm_mutex_guard {
public:
    explicit elm_mutex_guard(elm_mutex *m) : m_(m) { elm_mutex_lock(m_); }
    ~elm_mutex_guard() { elm_mutex_unlock(m_); }
    elm_mutex_guard(const elm_mutex_guard &) = delete;
    elm_mutex_guard &operator=(const elm_mutex_guard &) = delete;

private:
    elm_mutex *m_;
};

void elm_sleep(int64_t microseconds);
// Engine time in microseconds from a monotonic clock (a step of the wall
// clock neither freezes nor rushes the picture); 0 when it cannot be read.
int64_t elm_get_time_in_microsecond();
// Seconds since 1970, for the records that carry calendar time.
uint32_t elm_get_calendar_seconds();

// ---- Version and device -------------------------------------------------------------
int elm_version_cmp(const char *a, const char *b);
const char *elm_get_os_version();
float elm_get_os_version_f();
int elm_get_screen_width();
int elm_get_screen_height();
const char *elm_get_home_path();
const char *elm_getcwd();
int elm_get_cpu_count();
void elm_ios_stop_background_play();
void elm_char_nslog(const char *text);
// Forgets the cached device facts (the tests change them between cases).
void elm_base_reset_device_cache();

// ---- C-library shims -------------------------------------------------------------------
void *elm_malloc(size_t size);
void *elm_calloc(size_t count, size_t size);
void elm_free(void *p);
void *elm_memset(void *dst, int value, size_t n);
void *elm_memcpy(void *dst, const void *src, size_t n);
int elm_memcmp(const void *a, const void *b, size_t n);
size_t elm_strlen(const char *s);
// The copy shims take the destination's size and always terminate it;
// they answer the destination, or null when the text did not fit (the
// destination then holds the cut text).
char *elm_strcpy(char *dst, size_t dst_size, const char *src);
char *elm_strncpy(char *dst, size_t dst_size, const char *src, size_t n);
char *elm_strcat(char *dst, size_t dst_size, const char *src);
int elm_strcmp(const char *a, const char *b);
char *elm_strstr(const char *hay, const char *needle);
char *elm_strdup(const char *s);
char *elm_strchr(const char *s, int c);
char *elm_strrchr(const char *s, int c);
unsigned long elm_strtoul(const char *s, char **end, int base);
long elm_strtol(const char *s, char **end, int base);
// vsnprintf into a buffer of the given size: the length written, or -1
// when the text did not fit.
int elm_sprintf(char *dst, size_t dst_size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
FILE *elm_fopen(const char *path, const char *mode);
int elm_fclose(FILE *f);
size_t elm_fread(void *buf, size_t size, size_t n, FILE *f);
size_t elm_fwrite(const void *buf, size_t size, size_t n, FILE *f);
int elm_fseek(FILE *f, long offset, int whence);
long elm_ftell(FILE *f);
int elm_feof(FILE *f);
int elm_remove(const char *path);
int elm_mkdir(const char *path);
void *elm_opendir(const char *path);
int elm_closedir(void *dir);

// Word helpers for fields that several engine threads read and write.
template <class T>
inline T elm_ld(const T &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <class T>
inline void elm_st(T &v, T x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}
template <class T>
inline T elm_add(T &v, T d)
{
    return __atomic_add_fetch(&v, d, __ATOMIC_ACQ_REL);
}
