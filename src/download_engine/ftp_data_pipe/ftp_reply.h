// Parsing of FTP control replies: finding the reply line the pipe acts on in
// the bytes read so far, the passive address of a 227 reply, the size a
// 125/150 reply may state, and the number of a 213 SIZE reply.
//
// All functions work on bytes from the network and accept any content: they
// never read past the given length and never write past the given sizes.
#pragma once

#include <cstdint>

// Command codes (the code of the last command sent decides how a reply is read).
constexpr int32_t FTP_CMD_NONE = 0;
constexpr int32_t FTP_CMD_USER = 1;
constexpr int32_t FTP_CMD_PASS = 2;
constexpr int32_t FTP_CMD_FEAT = 3;
constexpr int32_t FTP_CMD_CWD = 4;
constexpr int32_t FTP_CMD_TYPE = 5;
constexpr int32_t FTP_CMD_MDTM = 6;
constexpr int32_t FTP_CMD_SIZE = 7;
constexpr int32_t FTP_CMD_PASV = 8;
constexpr int32_t FTP_CMD_REST = 9;
constexpr int32_t FTP_CMD_RETR = 10;
constexpr int32_t FTP_CMD_ABOR = 11;
constexpr int32_t FTP_CMD_QUIT = 12;

// Size of the reply buffer, and the longest passive host text.
constexpr uint32_t FTP_REPLY_BUFFER_SIZE = 4096;
constexpr uint32_t FTP_PASV_HOST_SIZE = 128;  // 127 characters and the terminator

// The reply found by ftp_find_reply.
struct FTP_REPLY {
    int32_t code;         // three-digit code
    uint32_t text_offset; // offset of the text after "NNN " in the buffer (line end when none)
    uint32_t text_length; // length of that text, without the line end
    uint32_t line_end;    // offset just past the reply line's "\r\n"
};

// Looks for the reply line in buffer[0, *length):
//  - lines end with "\r\n"; a line is usable when it is three digits, or
//    three digits and a space followed by any text; other lines
//    (continuation lines with "-", shorter lines) are passed over;
//  - a 220 line (greeting) is removed from the buffer (*length shrinks) and
//    the search goes on;
//  - a 451 line is passed over; a 225 line (ABOR's "no transfer to abort")
//    is passed over unless the last command was ABOR;
//  - a 226 line is passed over while the last command is PASV when "227"
//    follows it in the buffer.
// Returns 1 with *reply filled for the first other usable line, 0 when the
// buffer holds none yet, -1 for a null argument.
int32_t ftp_find_reply(char *buffer, uint32_t *length, int32_t last_command, FTP_REPLY *reply);

// The passive address of a 227 reply text: "(h1,h2,h3,h4,p1,p2)". host
// receives "h1.h2.h3.h4" (host_size bytes, terminated), *port p1 * 256 + p2.
// 0; 10268 for a missing part, a non-digit in the port or a port outside
// 1..65535; 10269 for a part too long (host text of 128 characters or
// more, a port number of more than 5 digits).
int32_t ftp_parse_pasv_reply(const char *text, uint32_t length, char *host, uint32_t host_size, uint16_t *port);

// The size stated by a 125/150 reply text such as "... (123456 bytes)":
// 0 with *size when the text has a "(" before its last ")" and 1 to 20
// digits follow the last "(" up to the first space after it (that space
// before the last ")"); 1 when there are no such parentheses; 10271 for
// anything else there (including a number beyond 64 bits).
int32_t ftp_parse_transfer_size(const char *text, uint32_t length, uint64_t *size);

// The number of a 213 SIZE reply text: decimal digits only (1 to 20, within
// 64 bits). 0 with *size, or 10267.
int32_t ftp_parse_size_reply(const char *text, uint32_t length, uint64_t *size);

// 1 when the text holds a carriage return, a line feed or a NUL within
// length bytes, else 0: such a text must never become part of a command.
int32_t ftp_text_has_line_break(const char *text, uint32_t length);
