/*
 * Computes HMAC-SHA1 digests and turns received bytes into well-formed UTF-8. decodeText() chooses
 * the way by encoding name: validUtf8() checks bytes taken as UTF-8, and iconv converts the rest.
 * validUtf8() also serves when the converter cannot be opened.
 */
#include "platform/foundation/digest.h"

#include <iconv.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <strings.h>

#include "platform/foundation/run_loop.h"

namespace platform {

Bytes hmacSha1(std::string_view key, std::string_view data) {
    // Sized for the library's longest digest, then cut to the length it reports; a failed call
    // leaves an empty result.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
              data.size(), out.data(), &len))
        len = 0;
    out.resize(len);
    // The library keeps state per thread; a worker of the global queues
    // lives on, so it is let go at once.
    if (!RunLoop::isMainThread()) OPENSSL_thread_stop();
    return out;
}

namespace {

// Copies well-formed sequences whole. On a bad one it replaces a single byte and tries again at
// the next, so E4 BD 41 gives two replacement characters and then A.
std::string validUtf8(const Bytes &bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const uint8_t c = bytes[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (bytes[i + k] & 0xC0) == 0x80;
        // C0 and C1 could only encode values below 0x80, which must take one byte.
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            const uint32_t cp = ((c & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F);
            // Refuses values that fit in two bytes, and the surrogate range, which UTF-8 does not
            // allow.
            ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok && len == 4) {
            const uint32_t cp = ((c & 0x07) << 18) | ((bytes[i + 1] & 0x3F) << 12) | ((bytes[i + 2] & 0x3F) << 6) |
                                (bytes[i + 3] & 0x3F);
            ok = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(reinterpret_cast<const char *>(&bytes[i]), len);
        i += len;
    }
    return out;
}

} // namespace

std::string decodeText(const Bytes &bytes, std::string_view encodingName) {
    if (encodingName.empty() || (encodingName.size() == 5 && strncasecmp(encodingName.data(), "utf-8", 5) == 0))
        return validUtf8(bytes);
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return validUtf8(bytes);
    std::string out;
    std::string buf(4096, '\0');
    char *in = const_cast<char *>(reinterpret_cast<const char *>(bytes.data()));
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char *o = buf.data();
        size_t oLeft = buf.size();
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf.data(), buf.size() - oLeft);
        if (r == static_cast<size_t>(-1)) {
            // The buffer was merely full. Its content is already appended and iconv has moved in
            // and inLeft forward, so the next round resumes there.
            if (errno == E2BIG) continue;
            // An invalid or cut sequence: one replacement character, then on.
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace platform
