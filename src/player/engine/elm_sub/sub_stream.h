// Buffered input streams for the subtitle readers, the option records that
// fill a stream driver's settings from an address, and the start-up of the
// libass library object. Only local files are opened this way: the stream
// drivers are tried in table order and the file driver takes plain paths and
// "file://" addresses.
#pragma once

#include <cstdint>
#include <cstdio>

typedef struct ass_library ASS_Library;

constexpr int STREAM_BUFFER_SIZE = 2048;
constexpr int STREAM_TYPE_FILE = 0;
constexpr int STREAM_TYPE_STREAM = 2;
constexpr int STREAM_READ = 0;
constexpr int STREAM_WRITE = 1;
constexpr int STREAM_CTRL_GET_SIZE = 7;
constexpr int STREAM_OK = 1;
constexpr int STREAM_UNSUPPORTED = -1;
constexpr int STREAM_ERROR = 0;
constexpr int MP_STREAM_SEEK = 6;  // both seek directions

// Option types and option records.
struct m_option_t;
struct m_option_type_t {
    const char *name;
    unsigned size;
    // 1 on success, a negative code on error.
    int (*parse)(const m_option_t *opt, const char *name, const char *param, void *dst);
    char *(*print)(const m_option_t *opt, const void *val);
    void (*copy)(const m_option_t *opt, void *dst, const void *src);
    void (*free)(void *dst);
};

struct m_option_t {
    const char *name;
    void *p;  // offset of the field in its record, as a pointer-sized number
    const m_option_type_t *type;
    void *priv;  // for the custom URL type: the record's description
};

struct m_struct_t {
    const char *name;
    unsigned size;
    const void *defaults;
    const m_option_t *fields;  // ends with a null name
};

extern const m_option_type_t m_option_type_string;
extern const m_option_type_t m_option_type_custom_url;

const m_option_t *m_option_list_find(const m_option_t *list, const char *name);
void *m_struct_alloc(const m_struct_t *st);
int m_struct_set(const m_struct_t *st, void *obj, const char *field, const char *param);
const m_option_t *m_struct_get_field(const m_struct_t *st, const char *field);
void m_struct_free(const m_struct_t *st, void *obj);

int parse_custom_url(const m_option_t *opt, const char *name, const char *url, void *dst);
// Copies text into out (at least strlen(text) + 1 bytes), turning each "%"
// followed by two hexadecimal digits into that byte.
void url_unescape_string(char *out, const char *text);

struct stream_t {
    int (*fill_buffer)(stream_t *s, char *buffer, int max_len);
    int (*write_buffer)(stream_t *s, const char *buffer, int len);
    int (*seek)(stream_t *s, int64_t pos);
    int (*control)(stream_t *s, int cmd, void *arg);
    void (*close)(stream_t *s);

    int fd;
    int type;
    int flags;
    int sector_size;
    unsigned buf_pos;
    unsigned buf_len;
    int64_t pos;      // file position of the end of the buffer
    int64_t end_pos;  // file size, 0 when unknown
    int eof;
    void *priv;
    char *url;
    FILE *capture_file;
    unsigned char buffer[STREAM_BUFFER_SIZE];
};

struct stream_info_t {
    const char *info;
    const char *name;
    int (*open)(stream_t *st, int mode, void *opts, int *file_format);
    const char *protocols[5];
    const m_struct_t *opts;
    int opts_url;  // the address is parsed into the options as "stream url"
};

stream_t *open_stream(const char *filename, char **options, int *file_format);
stream_t *open_stream_full(const char *filename, int mode, char **options, int *file_format);
stream_t *new_stream(int fd, int type);
void free_stream(stream_t *s);
int stream_fill_buffer(stream_t *s);
int stream_read_internal(stream_t *s, void *buf, int len);
int stream_seek_long(stream_t *s, int64_t pos);
void stream_reset(stream_t *s);

inline int64_t stream_tell(const stream_t *s)
{
    return s->pos + s->buf_pos - s->buf_len;
}

// Next byte, or -256 at the end of the stream.
int stream_read_char(stream_t *s);
int stream_read(stream_t *s, char *mem, int total);
int stream_seek(stream_t *s, int64_t pos);
int stream_skip(stream_t *s, int64_t len);
// Reads up to and including the delimiter (size - 1 bytes at most) and ends
// the text with NUL; null when nothing was read at the end. utf16 1 and 2
// read little- and big-endian UTF-16 and write UTF-8.
unsigned char *stream_read_until(stream_t *s, unsigned char *mem, int max, unsigned char term, int utf16);

// Starts the libass library object of the subtitle module (fonts folder from
// the configuration path, embedded fonts extracted, messages discarded).
ASS_Library *ass_init();
