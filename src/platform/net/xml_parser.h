// An event parser of XML documents over expat: the delegate hears each
// element's start (with its attributes), its characters and its end, in
// document order. Parsing stops at the first error; what the delegate was
// told before it stays told, and parse() answers false with parserError().
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

namespace platform {

class XMLParser;

inline constexpr const char *kXMLParserErrorDomain = "NSXMLParserErrorDomain";

// The delegate's methods, all optional, declared by the implementing class
// ("parserDidStartDocument:", "parser:didStartElement:namespaceURI:qualifiedName:attributes:",
// "parser:foundCharacters:", "parser:didEndElement:namespaceURI:qualifiedName:",
// "parserDidEndDocument:", "parser:parseErrorOccurred:").
class XMLParserDelegate {
public:
    virtual ~XMLParserDelegate() = default;
    virtual void parserDidStartDocument(XMLParser &) {}
    virtual void parser_didStartElement(XMLParser &, const std::string & /*name*/,
                                        const std::map<std::string, std::string> & /*attributes*/) {}
    virtual void parser_foundCharacters(XMLParser &, const std::string &) {}
    virtual void parser_didEndElement(XMLParser &, const std::string & /*name*/) {}
    virtual void parserDidEndDocument(XMLParser &) {}
    virtual void parser_parseErrorOccurred(XMLParser &, const Error &) {}
};

class XMLParser : public Object {
    PLATFORM_DECLARE_CLASS(XMLParser)
public:
    explicit XMLParser(Bytes data) : data_(std::move(data)) {}
    // Not retained.
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    // Runs the whole document through the delegate; false at the first error.
    bool parse();
    // The delegate may stop the parse from inside a call.
    void abortParsing();
    const ErrorPtr &parserError() const { return error_; }
    // Where the parser is (1-based line), for error messages.
    int64_t lineNumber() const { return line_; }

private:
    struct Callbacks;
    Bytes data_;
    WeakObjectPtr delegate_;
    ErrorPtr error_;
    void *parser_ = nullptr;
    bool aborted_ = false;
    int64_t line_ = 0;
};

} // namespace platform
