// Request heads as any host on the LAN may send them to the Wi-Fi transfer
// web server: the head's line-end state machine, the request line, header
// lines and the end of the head (unescaping, path cleaning, mapping, the
// start of an upload with its name rules), run through a connection record
// without a socket. The folders do not exist, so nothing is opened or created.
#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "logic/http_service/http_server.h"

namespace {

// Plenty of room, so uploads get as far as their names.
int roomy(const char *, struct statvfs *figures)
{
    std::memset(figures, 0, sizeof *figures);
    figures->f_frsize = 4096;
    figures->f_bsize = 4096;
    figures->f_bavail = uint64_t(1) << 40;
    return 0;
}

bool setup()
{
    http_service::build_needs_escape();
    http_service::settings().document_root = "/nonexistent-lumo-fuzz/www";
    http_service::settings().tempdir = "/nonexistent-lumo-fuzz/VERezu";
    http_service::settings().server_name = "192.168.1.100";
    http_service::set_fs_figures(roomy);
    http_service::set_test_clock(true, 784111777);
    // Nearly every input is a rejected head, each logged with a line.
    http_service::set_log_quiet(true);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = setup();
    (void)ready;
    std::string reply;
    http_service::feed_request_without_socket(reinterpret_cast<const char *>(data), size, &reply);
    if (reply.size() > static_cast<size_t>(http_service::BUFFER_SIZE))
        __builtin_trap();
    return 0;
}
