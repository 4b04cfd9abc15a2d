/*
 * Keeps length-counted text copies in pool memory and percent-encodes address parts. Construct
 * overwrites the struct without freeing, so a string that already holds text must go through clear
 * or copy, which release the old block first.
 */
#include "framework/CVDataPump/vstring.h"

#include <cstring>

#include "common/interface/os_mem.h"

int32_t _vstring_is_valid_cstr(const char *text, uint32_t length) {
    // The two empty tests must agree: null with 0 and text with 5 pass, null with 5 and text with
    // 0 fail.
    return (text == nullptr) == (length == 0) && length <= VSTRING_MAX_LEN ? 1 : 0;
}

int32_t _vstring_is_valid(const vstring *s) { return s && _vstring_is_valid_cstr(s->text, s->len); }

int32_t vstring_construct_from_cstr(vstring *s, const char *text, uint32_t length) {
    if (!s) return 0;
    s->text = nullptr;
    s->len = 0;
    if (!text || length == 0 || length > VSTRING_MAX_LEN) return 0;
    void *block = nullptr;
    const int32_t rc = mw_malloc(length + 1, &block);
    if (rc != 0 || !block) return rc != 0 ? rc : -1;
    auto *copy = static_cast<char *>(block);
    std::memset(copy, 0, length + 1);
    std::strncpy(copy, text, length); // stops after a zero byte
    s->text = copy;
    // len stays the requested length even if a zero byte ended the copy early; the rest of the
    // block is zeros.
    s->len = length;
    return 0;
}

int32_t vstring_clear(vstring *s) {
    if (!s || !s->text) return 0;
    mw_free(s->text);
    s->text = nullptr;
    s->len = 0;
    return 0;
}

int32_t vstring_copy_from_cstr(vstring *s, const char *text, uint32_t length) {
    if (!_vstring_is_valid(s) || !_vstring_is_valid_cstr(text, length)) return -1;
    vstring_clear(s);
    return vstring_construct_from_cstr(s, text, length);
}

const char *vstring_cstr(const vstring *s) { return _vstring_is_valid(s) ? s->text : nullptr; }

int32_t ui_url_object_need_escape(unsigned char c) {
    // Zero is caught here, before strchr, which would otherwise match it against the list's own
    // terminator.
    if (c <= 0x20 || c == 0x7F) return 1;
    return c < 0x80 && std::strchr("\"#%<>[\\]^`{|}~", c) ? 1 : 0;
}

namespace {
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
} // namespace

int32_t ui_url_object_encode(const char *src, char *out, uint32_t size) {
    if (!src || !out || size == 0 || size < std::strlen(src)) return -1;
    std::memset(out, 0, size);
    static const char kHex[] = "0123456789ABCDEF";
    int32_t escaped = 0;
    uint32_t o = 0;
    for (const char *p = src; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // An existing escape is copied whole, so "%2F" stays while "%zz" becomes "%25zz". p[2] is
        // read only when p[1] is a digit, so never past the terminator.
        if (c == '%' && isHex(p[1]) && isHex(p[2])) {
            if (o + 3 >= size) break; // the escape and the terminator must fit
            std::memcpy(out + o, p, 3);
            o += 3;
            p += 2;
        } else if (c >= 0x80 || ui_url_object_need_escape(c)) {
            if (o + 3 >= size) break;
            out[o++] = '%';
            out[o++] = kHex[c >> 4];
            out[o++] = kHex[c & 15];
            ++escaped;
        } else {
            if (o + 1 >= size) break;
            out[o++] = static_cast<char>(c);
        }
    }
    return escaped;
}
