/*
 * Keeps four handlers between calls and feeds them from a file or a memory buffer. Each parse
 * creates its own XML service, so no parser state carries over from one document to the next.
 */
#include "framework/CVDataPump/CXMLParser.h"

#include <memory>

namespace CVWX {

namespace {
struct ServiceDeleter {
    void operator()(XML_SERVICE *s) const { destroy_xml_service(s); }
};
using Service = std::unique_ptr<XML_SERVICE, ServiceDeleter>;
} // namespace

void CXMLParser::setXMLParserCallBackFunction(XML_NODE_START_HANDLER node, XML_NODE_END_HANDLER nodeEnd,
                                              XML_ATTR_HANDLER attr, XML_TEXT_HANDLER text) {
    m_node = node;
    m_nodeEnd = nodeEnd;
    m_attr = attr;
    m_text = text;
}

int CXMLParser::parse(const char *path, int length, void *user) {
    // Owned by the unique_ptr, so the service is destroyed on every return, after the read has
    // finished with the handlers.
    Service service(create_xml_service());
    if (!service) return XML_SERVICE_ERR_NO_PARSER;
    return read_xml_file(service.get(), path, static_cast<uint32_t>(length), user, m_node, m_nodeEnd, m_attr,
                         m_text);
}

int CXMLParser::parse(char *buffer, unsigned length, void *user) {
    Service service(create_xml_service());
    if (!service) return XML_SERVICE_ERR_NO_PARSER;
    return read_xml_buffer(service.get(), buffer, length, user, m_node, m_nodeEnd, m_attr, m_text);
}

} // namespace CVWX
