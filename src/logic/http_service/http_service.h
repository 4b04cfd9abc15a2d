// The Wi-Fi transfer web server: a small HTTP/1.0 server that serves the
// transfer pages from the resource folder's "www" and takes uploads into the
// home folder's "VERezu". One server per process, run by one loop thread;
// every step of an upload is reported through one event function.
#pragma once

#include <cstdint>

// One upload event, refilled for every event and handed to the event
// function for the time of the call (the function copies what it keeps).
struct t_hnf {
    int32_t event;      // 0 new, 1 resumed, 2 progress, 3 finished, 4 failed reading, 5 failed writing
    int32_t file_id;    // the upload's number
    char name[1024];    // the file's name inside the upload folder
    uint64_t total;     // size the file will have when the upload completes
    uint64_t received;  // body bytes received so far (a resume starts at the existing size)
    int32_t source;     // 1 desktop transfer client, 2 web browser form
    void *receiver;     // the pointer given with http_set_server_callback
};

// Event values of t_hnf.event and t_hnf.source.
enum {
    HTTP_EVENT_NEW = 0,
    HTTP_EVENT_RESUMED = 1,
    HTTP_EVENT_PROGRESS = 2,
    HTTP_EVENT_FINISHED = 3,
    HTTP_EVENT_READ_FAILED = 4,
    HTTP_EVENT_WRITE_FAILED = 5,
};
enum {
    HTTP_SOURCE_DESKTOP_CLIENT = 1,
    HTTP_SOURCE_BROWSER_FORM = 2,
};

typedef int (*http_file_callback)(t_hnf *record);

// Starts the server: document root = resource folder + "www", upload folder =
// home folder + "VERezu" (both folders end with a path separator; the log
// folder is accepted and not used). 0 when the loop thread runs; -1 for a
// missing argument, no listening socket or no free port; the thread-creation
// error number when the thread cannot be started.
int http_start_server(const char *log_folder, const char *resource_folder, const char *home_folder);

// Stops the loop, ends every connection and releases the paths; uploads cut
// short are reported failed (event 4) on the calling thread. -1 when no
// server runs, else 0.
int http_stop_server();

// The port bound by the last start; one past the search range (15677) after
// a start that found no free port.
int http_get_server_port();

// Stores the event function and its receiver; events raised while no
// function is set are dropped. 0.
int http_set_server_callback(http_file_callback callback, void *receiver);

// Fills the one event record and calls the event function with it (a name is
// copied only when it is not empty; it replaces the previous one).
void boa_file_callback(int32_t event, int32_t file_id, const char *name, uint64_t total, uint64_t received,
                       int32_t source);
