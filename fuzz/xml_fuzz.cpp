// Feeds arbitrary bytes to the XML service as a memory document; every
// callback reads all of its arguments so that the sanitizers see any bad
// pointer or unterminated text the service hands out.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/xml/xml_service.h"

namespace {

struct Sink {
    uintptr_t sum = 0;
    uintptr_t next = 1;
};

void touch(Sink &s, const char *text)
{
    s.sum += std::strlen(text);
    for (const char *p = text; *p; ++p)
        s.sum += static_cast<unsigned char>(*p);
}

void touch_handles(Sink &s, void *a, void *b, int32_t depth)
{
    s.sum += reinterpret_cast<uintptr_t>(a) ^ (reinterpret_cast<uintptr_t>(b) << 1) ^ static_cast<uint32_t>(depth);
}

int32_t on_start(void *ud, void *pf, void *ps, int32_t depth, const char *name, void **first, void **second)
{
    Sink &s = *static_cast<Sink *>(ud);
    touch_handles(s, pf, ps, depth);
    touch(s, name);
    touch_handles(s, *first, *second, depth);
    // Hand out distinct handles so that mixed-up stacks would show.
    *first = reinterpret_cast<void *>(s.next++);
    *second = reinterpret_cast<void *>(s.next++);
    return 0;
}

int32_t on_attr(void *ud, void *f, void *sec, int32_t depth, const char *name, const char *value)
{
    Sink &s = *static_cast<Sink *>(ud);
    touch_handles(s, f, sec, depth);
    touch(s, name);
    touch(s, value);
    return 0;
}

int32_t on_text(void *ud, void *f, void *sec, int32_t depth, const char *text)
{
    Sink &s = *static_cast<Sink *>(ud);
    touch_handles(s, f, sec, depth);
    touch(s, text);
    if (text[0] == '\0')
        __builtin_trap(); // text callbacks never get empty text
    return 0;
}

int32_t on_end(void *ud, void *f, void *sec, int32_t depth, const char *name)
{
    Sink &s = *static_cast<Sink *>(ud);
    touch_handles(s, f, sec, depth);
    touch(s, name);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    XML_SERVICE *service = create_xml_service();
    if (service == nullptr)
        return 0;
    Sink sink;
    const char *text = reinterpret_cast<const char *>(data);
    const auto len = static_cast<uint32_t>(size);
    read_xml_buffer(service, text, len, &sink, on_start, on_end, on_attr, on_text);
    // The same service again with only some callbacks: state left by the
    // first read must not leak into the second.
    read_xml_buffer(service, text, len, &sink, nullptr, on_end, on_attr, on_text);
    destroy_xml_service(service);
    return 0;
}
