// The framework's small helpers on texts, arrays, the bundle, the device and
// the file system: file-size text, URL encoding and decoding, query values,
// detail-document addresses, safe array access, the device model and the
// well-known folders. Each keeps no state except the resource bundle, which
// is looked up once. All may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

// ---- texts ----

// A byte count as text: below 1000 the number itself; then "%.2f" of the
// count in KB, M, G or TB, the unit changing when the value in the smaller
// unit reaches 1000.
std::string cv_stringWithFileSize(uint64_t bytes);

// True for nil, the empty text, or a text made only of spaces, tabs, line
// feeds and carriage returns.
bool cv_isEmptyString(const platform::Value &text);

// Capture group 1 of the first match of pattern in text (ICU syntax), or the
// whole match when the pattern has no group; nothing when nothing matches,
// the group took no part in the match, or the pattern is invalid.
std::optional<std::string> cv_stringFromWithRegex(std::string_view text, std::string_view pattern);

// Decodes "%XX" escapes over the text's UTF-16 units; any other unit gives
// its low byte. The bytes are read as UTF-8: a zero byte ends the text,
// bytes that are not UTF-8 give nothing. A "%" followed by fewer than two
// units stands for itself.
std::optional<std::string> cv_urlDecodedString(std::string_view text);

// The value of a hexadecimal text (any case, optional "0x"); characters that
// are not hexadecimal digits count 0 but keep their place. Each digit's term
// is computed in single precision, so values of up to six digits are exact;
// a value beyond the 32-bit range gives the largest 32-bit value.
int32_t cv_intValueFromHexString(std::string_view text);

// The elements with the delimiter between neighbours.
std::string cv_stringFromArrayWithDelimiter(const std::vector<std::string> &items, std::string_view delimiter);

// "key=value" pairs, each side percent-encoded, joined with "&", in the
// dictionary's key order. Values that are not texts give their description.
std::string cv_urlEncodedWtihDictionary(const platform::Dictionary &dict);

// The text percent-encoded as UTF-8: every character not allowed in an
// address and every one of "!*'();:@&=+$,/?%#[]".
std::string cv_urlEncodedString(std::string_view text);

// The value of key in a query: it starts after the first "key=" anywhere in
// the text (a longer key ending with key matches too) and ends before the
// next "&" or at the end; nothing when "key=" does not occur.
std::optional<std::string> cv_getUrlValueOfName(std::string_view text, std::string_view key);

// The data server's base for the detail documents: its address followed by
// "/ipad/".
std::string cv_dataServerBase();
// The addresses of a title's detail and episode documents:
// base, the type's folder, "/", id / 1000, "/", id, ".xml".
std::string cv_constructDetailUrl(int32_t movieId, int32_t type);
std::string cv_constructEpisodeUrl(int32_t movieId, int32_t type);

// ---- bundle ----

// The folder of the resource bundle "CVResources.bundle" inside the main
// bundle, looked up on the first call and answered on every later one;
// nothing when the application has no such bundle.
std::optional<std::string> cv_getResBundle();

// ---- arrays ----

// The element at index, or nil at or beyond the end.
platform::Value objectAtIndexIfNotBeyond(const platform::Array &array, size_t index);
// Appends object unless it is nil.
void addObjectIfNotNil(platform::Array &array, const platform::Value &object);

// ---- device ----

// The model code of a hardware model text (0 to 13, see the table in the
// source) and of this machine's; the machine's text with "," replaced by "_".
int32_t deviceModelOf(std::string_view machine);
int32_t deviceModel();
std::string deviceModelStr();

// ---- folders and files ----

// The documents, library and caches folders, followed by the relative path
// as a path component when one is given (non-empty).
std::string pathInDocuments(std::string_view relative = {});
std::string pathInLibrary(std::string_view relative = {});
std::string pathInLibraryCaches(std::string_view relative = {});

// Creates (or replaces) the file with the data. With
// withIntermediateDirectories and a "/" in the path, the folder before the
// last "/" is created first with its parents (errors ignored). The
// attributes may give "NSFilePosixPermissions". True when the file was
// written.
bool createFileAtPath(const std::string &path, const platform::Bytes &contents,
                      const platform::Dictionary &attributes, bool withIntermediateDirectories);
