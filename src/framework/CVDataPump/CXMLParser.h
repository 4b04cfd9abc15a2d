// The pump's XML bridge: a holder of four SAX callbacks that parses a file
// or a buffer with the runtime's XML service (expat underneath).
#pragma once

#include <cstdint>

#include "common/xml/xml_service.h"

namespace CVWX {

class CXMLParser {
public:
    CXMLParser() = default;
    ~CXMLParser() { setXMLParserCallBackFunction(nullptr, nullptr, nullptr, nullptr); }

    void setXMLParserCallBackFunction(XML_NODE_START_HANDLER node, XML_NODE_END_HANDLER nodeEnd,
                                      XML_ATTR_HANDLER attr, XML_TEXT_HANDLER text);

    // The XML service's outcome: 0 when the document parsed, the parser's
    // error for malformed text, the file error when it cannot be read, 1
    // when no parser (or no service) could be made. length is not used.
    int parse(const char *path, int length, void *user);
    int parse(char *buffer, unsigned length, void *user);

private:
    XML_NODE_START_HANDLER m_node = nullptr;
    XML_NODE_END_HANDLER m_nodeEnd = nullptr;
    XML_ATTR_HANDLER m_attr = nullptr;
    XML_TEXT_HANDLER m_text = nullptr;
};

} // namespace CVWX
