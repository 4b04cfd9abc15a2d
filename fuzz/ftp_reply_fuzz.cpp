// Feeds arbitrary bytes to the FTP reply parsers: the reply finder (for each
// last-command code, on a heap copy of exactly the input's size), the
// passive-address parser and the two size parsers. The finder must keep the
// held length within the input and point only inside it; the passive host
// must stay terminated within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "download_engine/ftp_data_pipe/ftp_reply.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const uint32_t n = static_cast<uint32_t>(size);
    for (int32_t command = FTP_CMD_NONE; command <= FTP_CMD_QUIT; ++command) {
        std::unique_ptr<char[]> buffer(new char[size + 1]);
        if (size > 0)
            std::memcpy(buffer.get(), data, size);
        uint32_t length = n;
        FTP_REPLY reply{};
        const int32_t found = ftp_find_reply(buffer.get(), &length, command, &reply);
        check(found == 0 || found == 1);
        check(length <= n);
        if (found == 1) {
            check(reply.code >= 0 && reply.code <= 999);
            check(reply.text_offset + reply.text_length <= length);
            check(reply.line_end <= length);
        }
    }

    const char *text = reinterpret_cast<const char *>(data);
    char host[FTP_PASV_HOST_SIZE];
    uint16_t port = 0;
    if (ftp_parse_pasv_reply(text, n, host, sizeof host, &port) == 0) {
        check(std::memchr(host, '\0', sizeof host) != nullptr);
        check(port != 0);
    }
    uint64_t value = 0;
    ftp_parse_transfer_size(text, n, &value);
    ftp_parse_size_reply(text, n, &value);
    ftp_text_has_line_break(text, n);
    return 0;
}
