/*
 * Turns the raw bytes of an FTP control connection into the facts a caller acts on: a reply code
 * with its text, a data address, a transfer or file size. ftp_find_reply picks the line and gives
 * offsets into the caller's buffer; the parsers take a text as pointer and length, so no
 * terminator is needed. Numbers that leave the parsers go through parse_decimal, which bounds the
 * digits and refuses overflow. Nothing is kept between calls, and sizes and ports are written on
 * success alone.
 */
#include "download_engine/ftp_data_pipe/ftp_reply.h"

#include <cstring>

#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Position of the first "\r\n" at or after from, or length when none.
uint32_t find_crlf(const char *buffer, uint32_t from, uint32_t length)
{
    // The bound keeps buffer[i + 1] inside the data. A "\r" that is the last byte held therefore
    // counts as no line end until its "\n" has arrived.
    for (uint32_t i = from; i + 1 < length; ++i) {
        if (buffer[i] == '\r' && buffer[i + 1] == '\n')
            return i;
    }
    return length;
}

bool contains(const char *buffer, uint32_t from, uint32_t length, const char *needle)
{
    const uint32_t n = static_cast<uint32_t>(std::strlen(needle));
    for (uint32_t i = from; i + n <= length; ++i) {
        if (std::memcmp(buffer + i, needle, n) == 0)
            return true;
    }
    return false;
}

// Decimal digits [begin, end) into *value; false when empty, not all digits,
// longer than max_digits or beyond 64 bits.
bool parse_decimal(const char *text, uint32_t begin, uint32_t end, uint32_t max_digits, uint64_t *value)
{
    if (end <= begin || end - begin > max_digits)
        return false;
    uint64_t v = 0;
    for (uint32_t i = begin; i < end; ++i) {
        if (!is_digit(text[i]))
            return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before the multiplication, which could otherwise wrap. With v at
        // 1844674407370955161 a next digit of 5 still fits (it gives UINT64_MAX), while a 6 lowers
        // the limit to ...160 and is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

}  // namespace

int32_t ftp_find_reply(char *buffer, uint32_t *length, int32_t last_command, FTP_REPLY *reply)
{
    if (buffer == nullptr || length == nullptr || reply == nullptr)
        return -1;
    uint32_t pos = 0;
    while (pos < *length) {
        const uint32_t eol = find_crlf(buffer, pos, *length);
        if (eol == *length)
            return 0;  // the line is not complete yet
        const uint32_t line_len = eol - pos;
        const char *line = buffer + pos;
        // A line such as "226-more" has "-" in the fourth place and is passed over. The length
        // test comes first, so a bare "226" is taken without looking at a fourth character.
        const bool usable = line_len >= 3 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]) &&
                            (line_len == 3 || line[3] == ' ');
        if (!usable) {
            pos = eol + 2;
            continue;
        }
        const int32_t code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        // After the removal the next line stands at pos itself, so pos must not move. The ranges
        // overlap, hence memmove.
        if (code == 220) {
            // The greeting: drop it and read on.
            std::memmove(buffer + pos, buffer + eol + 2, *length - (eol + 2));
            *length -= line_len + 2;
            continue;
        }
        // A 226 that closes the previous transfer can arrive after PASV went out. It is skipped
        // just when the 227 is already behind it in the buffer; otherwise it is returned as the
        // reply.
        if (code == 451 || (code == 225 && last_command != FTP_CMD_ABOR) ||
            (code == 226 && last_command == FTP_CMD_PASV && contains(buffer, eol + 2, *length, "227"))) {
            pos = eol + 2;
            continue;
        }
        reply->code = code;
        // The offsets hold until the buffer is next changed. For "226 Done" at pos 0 the text
        // starts at 4 with length 4; "226" alone gives the line end and length 0.
        reply->text_offset = line_len > 4 ? pos + 4 : eol;
        reply->text_length = line_len > 4 ? line_len - 4 : 0;
        reply->line_end = eol + 2;
        return 1;
    }
    return 0;
}

int32_t ftp_parse_pasv_reply(const char *text, uint32_t length, char *host, uint32_t host_size, uint16_t *port)
{
    if (text == nullptr || host == nullptr || host_size == 0 || port == nullptr)
        return FTP_PIPE_ERR_BAD_PASV;
    uint32_t open = length;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == '(') {
            open = i;
            break;
        }
    }
    if (open == length)
        return FTP_PIPE_ERR_BAD_PASV;
    uint32_t close = length;
    for (uint32_t i = open + 1; i < length; ++i) {
        if (text[i] == ')') {
            close = i;
            break;
        }
    }
    if (close == length)
        return FTP_PIPE_ERR_BAD_PASV;

    // Five commas split the six numbers.
    uint32_t commas[5];
    uint32_t count = 0;
    for (uint32_t i = open + 1; i < close && count < 5; ++i) {
        if (text[i] == ',')
            commas[count++] = i;
    }
    if (count < 5)
        return FTP_PIPE_ERR_BAD_PASV;

    // Host: the first four numbers joined by dots.
    const uint32_t host_begin = open + 1;
    const uint32_t host_end = commas[3];
    // Using >= in both tests leaves one byte for the terminator.
    if (host_end - host_begin >= FTP_PASV_HOST_SIZE || host_end - host_begin >= host_size)
        return FTP_PIPE_ERR_PASV_TOO_LONG;
    uint32_t prev = host_begin;
    // Refuses an empty number, as in "10,,0,5". Other characters of the host part are copied as
    // they stand.
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t end = k < 3 ? commas[k] : host_end;
        if (end == prev)
            return FTP_PIPE_ERR_BAD_PASV;
        prev = end + 1;
    }
    for (uint32_t i = host_begin; i < host_end; ++i)
        host[i - host_begin] = text[i] == ',' ? '.' : text[i];
    host[host_end - host_begin] = '\0';

    // Port: two decimal numbers.
    uint64_t high = 0;
    uint64_t low = 0;
    const uint32_t high_begin = commas[3] + 1;
    const uint32_t low_begin = commas[4] + 1;
    if (commas[4] - high_begin > 5 || close - low_begin > 5)
        return FTP_PIPE_ERR_PASV_TOO_LONG;
    // The comma search stops at five, so a sixth comma ends up in the low part and fails as a
    // non-digit.
    if (!parse_decimal(text, high_begin, commas[4], 5, &high) || !parse_decimal(text, low_begin, close, 5, &low))
        return FTP_PIPE_ERR_BAD_PASV;
    const uint64_t value = high * 256 + low;
    if (high > 255 || low > 255 || value == 0 || value > 65535)
        return FTP_PIPE_ERR_BAD_PASV;
    *port = static_cast<uint16_t>(value);
    return 0;
}

int32_t ftp_parse_transfer_size(const char *text, uint32_t length, uint64_t *size)
{
    if (text == nullptr || size == nullptr)
        return FTP_PIPE_ERR_BAD_FILE_SIZE;
    uint32_t last_close = length;
    // The search runs from the end because a file name earlier in the text may hold parentheses
    // too: "for a(1).zip (123456 bytes)" yields 123456, not 1.
    for (uint32_t i = length; i > 0; --i) {
        if (text[i - 1] == ')') {
            last_close = i - 1;
            break;
        }
    }
    if (last_close == length)
        return 1;
    uint32_t last_open = length;
    for (uint32_t i = last_close; i > 0; --i) {
        if (text[i - 1] == '(') {
            last_open = i - 1;
            break;
        }
    }
    if (last_open == length)
        return 1;
    uint32_t space = last_close;
    for (uint32_t i = last_open + 1; i < last_close; ++i) {
        if (text[i] == ' ') {
            space = i;
            break;
        }
    }
    // Parentheses without a space inside are an error, unlike a text without parentheses, which
    // merely states no size.
    if (space == last_close)
        return FTP_PIPE_ERR_BAD_FILE_SIZE;
    uint64_t value = 0;
    if (!parse_decimal(text, last_open + 1, space, 20, &value))
        return FTP_PIPE_ERR_BAD_FILE_SIZE;
    *size = value;
    return 0;
}

int32_t ftp_parse_size_reply(const char *text, uint32_t length, uint64_t *size)
{
    if (text == nullptr || size == nullptr)
        return FTP_PIPE_ERR_SIZE_NOT_NUMBER;
    uint64_t value = 0;
    if (!parse_decimal(text, 0, length, 20, &value))
        return FTP_PIPE_ERR_SIZE_NOT_NUMBER;
    *size = value;
    return 0;
}

int32_t ftp_text_has_line_break(const char *text, uint32_t length)
{
    if (text == nullptr)
        return 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0')
            return 1;
    }
    return 0;
}
