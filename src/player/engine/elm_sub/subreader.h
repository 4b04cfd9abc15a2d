// Text subtitle readers: format detection, one line reader per format, the
// sorted entry table with its time fixing and overlap merging, the lookup of
// the entry for a play time, and the accumulator that inner text packets
// fill.
#pragma once

#include <cstdint>

struct stream_t;

constexpr int SUB_MAX_TEXT = 20;

enum sub_format_id {
    SUB_INVALID = -1,
    SUB_MICRODVD = 0,
    SUB_SUBRIP,
    SUB_SUBVIEWER,
    SUB_SAMI,
    SUB_VPLAYER,
    SUB_RT,
    SUB_SSA,
    SUB_PJS,
    SUB_MPSUB,
    SUB_AQTITLE,
    SUB_SUBVIEWER2,
    SUB_SUBRIP09,
    SUB_JACOSUB,
    SUB_MPL2,
    SUB_GOOGLE,
    SUB_LYRICS,
    SUB_PSB,
};

struct subtitle {
    int lines;
    unsigned long start;
    unsigned long end;
    char *text[SUB_MAX_TEXT];
    double endpts[SUB_MAX_TEXT];
    unsigned char alignment;
};

struct sub_data {
    subtitle *subtitles;
    char *filename;
    int sub_uses_time;
    int sub_num;
    int sub_errs;
    int sub_format;
};

// Reads a text subtitle file (UTF-8, or UTF-16 without a byte-order mark);
// null when no format is found, the file cannot be opened or read, or more
// than five lines are unreadable. fps is the frame rate of frame-counted
// formats.
sub_data *sub_read_file(const char *filename, float fps);
void sub_free(sub_data *subd);

// Shows the entry holding the time key (hundredths of a second, or a frame
// number for frame-counted files) through set_osd_subtitle; remembers where
// it is and the gaps it found, so steady play costs a comparison or two.
void find_sub(sub_data *subd, unsigned long key);
// Number of lookups that went past the fast checks (for the benchmark).
uint64_t find_sub_search_count();

// Accumulator of inner text subtitles.
void sub_add_text(subtitle *sub, const char *txt, int len, double endpts, int plain);
int sub_clear_text(subtitle *sub, double pts);
constexpr double SUB_NOPTS = -9223372036854775808.0;

// Reads one line (999 bytes and a NUL at most; the rest of a longer line is
// dropped) and checks it as UTF-8; null at the end or for an invalid line
// (which raises the line error count).
char *_stream_read_line(stream_t *s, char *buf, int max, int utf16);

// Set by the subtitle manager: the entry now shown.
void set_osd_subtitle(subtitle *sub);
subtitle *get_osd_subtitle();
