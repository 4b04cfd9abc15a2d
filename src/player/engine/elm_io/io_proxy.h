// The I/O proxy: the functions the decoder reads "http://" media through.
// A local path is served from the file; anything else from a network
// reader on a VOD task. When the reader runs dry the read reports that it
// is blocked, which starts the engine's buffering.
#pragma once

#include <cstdint>
#include <cstdio>

#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_decoder/dec_proxy.h"

struct net_reader;

typedef void (*io_blocked_func)(void *handle, void *word);
typedef int (*io_interrupt_func)(const char *url);
typedef void (*io_download_interrupted_func)(struct io_handle *handle, void *word);

struct io_handle {
    int network;
    FILE *file;
    net_reader *reader;
    int blocked;
    io_blocked_func blocked_start;
    void *blocked_start_word;
    io_blocked_func blocked_end;
    void *blocked_end_word;
    char url[2200];
    int last_result;
    elm_mutex *mutex;
    pthread_cond_t cond;
    int reader_suspended;
    int failure_told;  // the download's failure was told (under the notice lock)
};

// The marker host of the movie-info pseudo-URL.
constexpr const char *IO_MOVIE_INFO_HOST = "lumo-movie-info";

int io_init(const char *path);
io_handle *io_open(const char *url);
void io_close(io_handle *h);
int io_read(void *buffer, int length, io_handle *h);
int64_t io_seek(int64_t offset, io_handle *h);
int64_t io_get_length(io_handle *h);
int64_t io_get_havedownloaded_file_offset(io_handle *h);
int64_t io_get_file_read_pos(io_handle *h);
uint32_t io_get_movie_bitrate(io_handle *h);
int io_get_rate(io_handle *h);
void io_reset_buffered_buffer_pos(io_handle *h);
int io_get_buffered_percents(io_handle *h);
void io_interrupt_all(io_handle *h);
void io_interrupt_read(io_handle *h);
void io_resume_read(io_handle *h);
void io_do_block(io_handle *h, int seconds);
int io_report_user_data(io_handle *h, const uint8_t *record, uint32_t length);
int io_is_download_finished(io_handle *h);
int io_set_real_read_size(io_handle *h, int size);
void io_enable_vod_read(io_handle *h, int flag);
uint32_t io_get_vod_task_id(io_handle *h);
void io_suspend_read_thread(io_handle *h);
void io_resume_read_thread(io_handle *h);
int get_io_read_result(io_handle *h);
// The open I/O handle of a URL, or null.
io_handle *get_io_handle(const char *url);
// The open I/O handle whose reader this is, or null.
io_handle *get_io_handle_by_reader(net_reader *reader);

void set_io_interrupt_func(io_interrupt_func func);
void set_io_blocked_start_func(io_handle *h, io_blocked_func func, void *word);
void set_io_blocked_end_func(io_handle *h, io_blocked_func func, void *word);
void io_set_download_interrupted_callback(io_download_interrupted_func func, void *word);

// 1 when the URL names a network medium (anything but a path that starts
// with exactly one "/" and holds no ":").
int io_is_network_url(const char *url);

// Turns the buffer holding a URL into the movie-info pseudo-URL
// "http://<marker>/<token>/<length>/<old text>": 1, or 0 when it does not
// fit (the buffer is then unchanged).
int io_pack_user_data_to_url(char *buffer, size_t buffer_size, uint64_t token, int length);
// Parses a pseudo-URL: 1 with the token and the length.
int io_unpack_user_data_url(const char *url, uint64_t *token, int *length);

// The engine's I/O functions as the decoder's record.
void io_fill_callbacks(elm_io_callbacks *record);

// Which record a movie-info token names: the copy that io_open hands to the
// reader, or null. Set by the engine objects.
typedef const uint8_t *(*io_movie_info_lookup)(uint64_t token, int length);
void io_set_movie_info_lookup(io_movie_info_lookup lookup);
