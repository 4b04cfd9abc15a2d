// Message authentication and text decoding for the screens' own clients:
// HMAC-SHA1 over OpenSSL's libcrypto, and bytes decoded by the text-encoding
// name a server's answer carries. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

// The 20-byte HMAC-SHA1 digest of data under key.
Bytes hmacSha1(std::string_view key, std::string_view data);

// The bytes as UTF-8 text: taken as UTF-8 when the encoding name is empty or
// names UTF-8 (any case), else converted from GB18030 (a superset of GBK and
// GB2312) through the C library's iconv. Invalid sequences become U+FFFD.
std::string decodeText(const Bytes &bytes, std::string_view encodingName);

} // namespace platform
