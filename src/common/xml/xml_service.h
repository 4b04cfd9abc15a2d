// The XML service: a thin event layer over the expat parser that turns a
// document (a file or a memory buffer) into four caller callbacks: element
// start, attribute, element text and element end.
//
// For every open element the service keeps the two handles the start
// callback left, so each callback receives the handles of its element and a
// start callback those of the parent (0 and 0 for the document element).
// Element text is trimmed of blanks (space, tab, CR, LF) and joined, so an
// element gets at most one text callback, just before its end callback; text
// that stands before or after a child element is not delivered to the
// parent, and a CDATA section replaces the text before it and drops the text
// after it (its own content is kept untrimmed).
//
// A service belongs to one parse at a time on one thread; the callbacks run
// inside the read, on the calling thread. Names, values and texts are UTF-8;
// the document's own declaration decides its encoding. External entities are
// never loaded, and expat's limits on entity expansion stay on.
#pragma once

#include <cstdint>

struct XML_SERVICE;

// start: user data; parent's first and second handle; the element's depth
// (the document element has depth 0); its name; where to store the element's
// own first and second handle (both 0 on entry).
using XML_NODE_START_HANDLER = int32_t (*)(void *user_data, void *parent_first, void *parent_second, int32_t depth,
                                           const char *name, void **first, void **second);
// attribute: user data; the element's handles and depth; name and value.
// Called once per attribute in document order, only when a start handler
// is given.
using XML_ATTR_HANDLER = int32_t (*)(void *user_data, void *first, void *second, int32_t depth, const char *name,
                                     const char *value);
// text: user data; the element's handles and depth; the element's text,
// zero-terminated and never empty.
using XML_TEXT_HANDLER = int32_t (*)(void *user_data, void *first, void *second, int32_t depth, const char *text);
// end: user data; the element's handles and depth; its name.
using XML_NODE_END_HANDLER = int32_t (*)(void *user_data, void *first, void *second, int32_t depth,
                                         const char *name);

// Result when no parser can be created.
constexpr int32_t XML_SERVICE_ERR_NO_PARSER = 1;

// Chunk size of file reading.
constexpr uint32_t XML_READ_CHUNK = 1024;

// A new service, or null when memory runs out.
XML_SERVICE *create_xml_service(void);
// Frees the service and everything it holds. Null is ignored.
void destroy_xml_service(XML_SERVICE *service);

// Parses the file at path (path_len is not used). Any callback may be null.
// Result: 0; 1 when no parser can be created; the error of opening or
// reading the file; or the parser's error code (expat's XML_Error).
int32_t read_xml_file(XML_SERVICE *service, const char *path, uint32_t path_len, void *user_data,
                      XML_NODE_START_HANDLER start, XML_NODE_END_HANDLER end, XML_ATTR_HANDLER attribute,
                      XML_TEXT_HANDLER text);
// Parses len bytes of memory as a complete document. Result: 0; 1 when no
// parser can be created; or the parser's error code when the document is
// malformed or truncated (the callbacks up to the error have run).
// 1624 for a null service, or a null buffer with a non-zero length.
int32_t read_xml_buffer(XML_SERVICE *service, const char *buffer, uint32_t len, void *user_data,
                        XML_NODE_START_HANDLER start, XML_NODE_END_HANDLER end, XML_ATTR_HANDLER attribute,
                        XML_TEXT_HANDLER text);
