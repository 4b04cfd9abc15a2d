#include "common/xml/xml_service.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "common/common/blank.h"
#include "common/common/errcode.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"

static_assert(std::is_same_v<XML_Char, char>, "the XML service expects expat's UTF-8 interface");

namespace {

constexpr uint32_t kInlineText = 256;

// Parse states.
constexpr int32_t kBeforeDocument = 0; // no element seen yet
constexpr int32_t kAfterEnd = 1;       // after an end tag: text is not collected
constexpr int32_t kCollecting = 2;     // after a start tag: text is collected
constexpr int32_t kInCdata = 3;        // inside a CDATA section

} // namespace

struct XML_SERVICE {
    int32_t depth = -1;
    char inline_text[kInlineText] = {};
    char *heap_text = nullptr;  // from mw_malloc; reused until the service is destroyed
    uint32_t text_len = 0;
    uint32_t heap_capacity = 0;
    bool text_in_heap = false;  // the current element's text lives in heap_text
    int32_t state = kBeforeDocument;
    int32_t cdata = 0;          // the current element had a CDATA section
    int32_t pending_space = 0;  // collected text lost trailing blanks
    std::vector<void *> first_handles;
    std::vector<void *> second_handles;
    void *user_data = nullptr;
    XML_NODE_START_HANDLER on_start = nullptr;
    XML_NODE_END_HANDLER on_end = nullptr;
    XML_ATTR_HANDLER on_attribute = nullptr;
    XML_TEXT_HANDLER on_text = nullptr;

    XML_Parser parser = nullptr; // the running parse
    int32_t failure = SUCCESS;   // an error of our own that stopped the parse

    ~XML_SERVICE()
    {
        if (heap_text != nullptr)
            mw_free(heap_text);
    }

    char *text() { return text_in_heap ? heap_text : inline_text; }

    void drop_text()
    {
        text_len = 0;
        text_in_heap = false;
    }

    // Appends n bytes, with one space before them when asked. The text and
    // its terminator stay in the inline buffer while they fit; longer text
    // moves to the heap buffer. False when memory runs out (nothing added).
    bool append(const char *data, uint32_t n, bool space)
    {
        const uint64_t needed = uint64_t{text_len} + (space ? 1 : 0) + n + 1;
        char *dst = inline_text;
        if (text_in_heap || needed > kInlineText) {
            if (needed > UINT32_MAX)
                return false;
            if (heap_capacity < needed) {
                // Grow geometrically: text arrives line by line, and growing
                // by exactly the fragment would copy a long text once per line.
                const uint64_t grown = std::max<uint64_t>(needed, uint64_t{heap_capacity} * 2);
                const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(grown, UINT32_MAX));
                void *block = nullptr;
                if (mw_malloc(capacity, &block) != SUCCESS || block == nullptr)
                    return false;
                std::memcpy(block, text(), text_len);
                if (heap_text != nullptr)
                    mw_free(heap_text);
                heap_text = static_cast<char *>(block);
                heap_capacity = capacity;
            } else if (!text_in_heap) {
                std::memcpy(heap_text, inline_text, text_len);
            }
            text_in_heap = true;
            dst = heap_text;
        }
        if (space)
            dst[text_len++] = ' ';
        std::memcpy(dst + text_len, data, n);
        text_len += n;
        return true;
    }

    // Memory ran out for the handle stacks: end the parse with that error.
    void fail(int32_t error)
    {
        if (failure == SUCCESS)
            failure = error;
        XML_StopParser(parser, XML_FALSE);
    }
};

namespace {

void XMLCALL on_element_start(void *ud, const XML_Char *name, const XML_Char **attributes)
{
    auto *svc = static_cast<XML_SERVICE *>(ud);
    ++svc->depth;
    void *parent_first = svc->first_handles.empty() ? nullptr : svc->first_handles.back();
    void *parent_second = svc->second_handles.empty() ? nullptr : svc->second_handles.back();
    if (svc->on_start != nullptr) {
        void *first = nullptr;
        void *second = nullptr;
        svc->on_start(svc->user_data, parent_first, parent_second, svc->depth, name, &first, &second);
        try {
            svc->first_handles.push_back(first);
            svc->second_handles.push_back(second);
        } catch (const std::bad_alloc &) {
            if (svc->second_handles.size() < svc->first_handles.size())
                svc->first_handles.pop_back();
            svc->fail(MW_ERR_OUT_OF_MEMORY);
            return;
        }
        if (svc->on_attribute != nullptr)
            for (const XML_Char **a = attributes; a[0] != nullptr; a += 2)
                svc->on_attribute(svc->user_data, first, second, svc->depth, a[0], a[1]);
    }
    // Text before a child's start tag belongs to no one; the child starts
    // with fresh text and no CDATA of its parent's.
    svc->drop_text();
    svc->state = kCollecting;
    svc->cdata = 0;
    svc->pending_space = 0;
}

void XMLCALL on_element_end(void *ud, const XML_Char *name)
{
    auto *svc = static_cast<XML_SERVICE *>(ud);
    void *first = nullptr;
    void *second = nullptr;
    if (!svc->first_handles.empty()) {
        first = svc->first_handles.back();
        svc->first_handles.pop_back();
    }
    if (!svc->second_handles.empty()) {
        second = svc->second_handles.back();
        svc->second_handles.pop_back();
    }
    if (svc->text_len > 0 && svc->on_text != nullptr) {
        char *text = svc->text();
        uint32_t n = svc->text_len;
        if (!svc->cdata)
            while (n > 0 && mw_is_blank(text[n - 1]))
                --n;
        if (n > 0) {
            text[n] = '\0';
            svc->on_text(svc->user_data, first, second, svc->depth, text);
        }
    }
    svc->drop_text();
    if (svc->on_end != nullptr)
        svc->on_end(svc->user_data, first, second, svc->depth, name);
    --svc->depth;
    svc->state = kAfterEnd;
    svc->cdata = 0;
    svc->pending_space = 0;
}

void XMLCALL on_character_data(void *ud, const XML_Char *s, int len)
{
    auto *svc = static_cast<XML_SERVICE *>(ud);
    if (len <= 0)
        return;
    if (svc->state == kInCdata) {
        svc->append(s, static_cast<uint32_t>(len), false);
        return;
    }
    // Text after an end tag, and text after a CDATA section of the same
    // element, is not collected.
    if (svc->state != kCollecting || svc->cdata)
        return;

    const char *begin = s;
    const char *end = s + len;
    bool lost_leading = false;
    bool lost_trailing = false;
    while (begin < end && mw_is_blank(*begin)) {
        ++begin;
        lost_leading = true;
    }
    while (end > begin && mw_is_blank(end[-1])) {
        --end;
        lost_trailing = true;
    }
    if (begin == end) {
        // Only blanks (the parser hands line breaks over as fragments of their
        // own): the next fragment is joined with one space.
        svc->pending_space = 1;
        return;
    }
    const bool space = svc->text_len > 0 && (svc->pending_space || lost_leading);
    if (svc->append(begin, static_cast<uint32_t>(end - begin), space))
        svc->pending_space = lost_trailing ? 1 : 0;
}

void XMLCALL on_cdata_start(void *ud)
{
    auto *svc = static_cast<XML_SERVICE *>(ud);
    svc->state = kInCdata;
    svc->cdata = 1;
    svc->drop_text();
}

void XMLCALL on_cdata_end(void *ud)
{
    static_cast<XML_SERVICE *>(ud)->state = kCollecting;
}

struct ParserDeleter {
    void operator()(XML_ParserStruct *p) const { XML_ParserFree(p); }
};
using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

// Creates the parser and resets the service for a new document.
ParserPtr begin_parse(XML_SERVICE *svc, void *user_data, XML_NODE_START_HANDLER start, XML_NODE_END_HANDLER end,
                      XML_ATTR_HANDLER attribute, XML_TEXT_HANDLER text)
{
    ParserPtr parser(XML_ParserCreate(nullptr));
    if (!parser)
        return parser;
    svc->depth = -1;
    svc->state = kBeforeDocument;
    svc->cdata = 0;
    svc->pending_space = 0;
    svc->drop_text();
    svc->first_handles.clear();
    svc->second_handles.clear();
    svc->user_data = user_data;
    svc->on_start = start;
    svc->on_end = end;
    svc->on_attribute = attribute;
    svc->on_text = text;
    svc->parser = parser.get();
    svc->failure = SUCCESS;
    XML_SetUserData(parser.get(), svc);
    XML_SetElementHandler(parser.get(), on_element_start, on_element_end);
    XML_SetCharacterDataHandler(parser.get(), on_character_data);
    XML_SetCdataSectionHandler(parser.get(), on_cdata_start, on_cdata_end);
    return parser;
}

// Feeds one fragment; 0 or the error that ends the parse.
int32_t parse_fragment(XML_SERVICE *svc, const char *data, int len, bool final)
{
    if (XML_Parse(svc->parser, data, len, final ? XML_TRUE : XML_FALSE) != XML_STATUS_ERROR)
        return SUCCESS;
    if (svc->failure != SUCCESS)
        return svc->failure;
    return static_cast<int32_t>(XML_GetErrorCode(svc->parser));
}

struct XmlServiceFileCloser {
    int32_t handle;
    ~XmlServiceFileCloser() { mw_close_ex(handle); }
};

} // namespace

XML_SERVICE *create_xml_service(void)
{
    void *block = nullptr;
    if (mw_malloc(sizeof(XML_SERVICE), &block) != SUCCESS || block == nullptr)
        return nullptr;
    return new (block) XML_SERVICE();
}

void destroy_xml_service(XML_SERVICE *service)
{
    if (service == nullptr)
        return;
    service->~XML_SERVICE();
    mw_free(service);
}

int32_t read_xml_file(XML_SERVICE *service, const char *path, uint32_t /*path_len*/, void *user_data,
                      XML_NODE_START_HANDLER start, XML_NODE_END_HANDLER end, XML_ATTR_HANDLER attribute,
                      XML_TEXT_HANDLER text)
{
    if (service == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    ParserPtr parser = begin_parse(service, user_data, start, end, attribute, text);
    if (!parser)
        return XML_SERVICE_ERR_NO_PARSER;

    int32_t handle = -1;
    int32_t result = mw_open_ex(path, MW_FILE_RDONLY, &handle);
    if (result == SUCCESS) {
        XmlServiceFileCloser closer{handle};
        char chunk[XML_READ_CHUNK];
        for (;;) {
            uint32_t got = 0;
            result = mw_read(handle, chunk, sizeof chunk, &got);
            if (result != SUCCESS)
                break;
            // A short chunk is the last; a file whose length is a multiple
            // of the chunk size ends with an empty one.
            const bool final = got < sizeof chunk;
            result = parse_fragment(service, chunk, static_cast<int>(got), final);
            if (result != SUCCESS || final)
                break;
        }
    }
    service->parser = nullptr;
    return result;
}

int32_t read_xml_buffer(XML_SERVICE *service, const char *buffer, uint32_t len, void *user_data,
                        XML_NODE_START_HANDLER start, XML_NODE_END_HANDLER end, XML_ATTR_HANDLER attribute,
                        XML_TEXT_HANDLER text)
{
    if (service == nullptr || (buffer == nullptr && len != 0))
        return MW_ERR_INVALID_ARGUMENT;
    ParserPtr parser = begin_parse(service, user_data, start, end, attribute, text);
    if (!parser)
        return XML_SERVICE_ERR_NO_PARSER;

    // The parser takes an int length: larger buffers go in fragments, the last
    // one final.
    constexpr uint32_t kMaxFragment = 1u << 30;
    int32_t result = SUCCESS;
    uint32_t left = len;
    const char *p = buffer;
    do {
        const uint32_t n = std::min(left, kMaxFragment);
        left -= n;
        result = parse_fragment(service, p, static_cast<int>(n), left == 0);
        p += n;
    } while (result == SUCCESS && left > 0);
    service->parser = nullptr;
    return result;
}
