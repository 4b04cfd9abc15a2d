// Feeds arbitrary bytes to the control socket's message decoder. A message
// it takes must encode back to one that decodes to the same message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/app/control_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    platform::ControlMessage m;
    std::string error;
    if (!platform::decodeControlMessage(data, size, m, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::string again = platform::encodeControlMessage(m);
    platform::ControlMessage back;
    if (!platform::decodeControlMessage(reinterpret_cast<const uint8_t *>(again.data()), again.size(), back, error))
        std::abort();
    if (back.kind != m.kind || back.url != m.url || !(platform::Value(back.payload) == platform::Value(m.payload)))
        std::abort();
    return 0;
}
