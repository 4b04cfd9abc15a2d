/*
 * Feeds a whole in-memory document to expat in one call and passes the events on to a delegate.
 * parse() registers static callbacks with the object as user data, and these turn expat's C
 * strings into C++ values. abortParsing() works with parse() through two shared fields: aborted_,
 * which decides the outcome, and parser_, which is set just while a parse runs.
 */
#include "platform/net/xml_parser.h"

#include <expat.h>

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(XMLParser, "NSXMLParser", Object)

namespace {
const Selector kStartDocument("parserDidStartDocument:");
const Selector kStartElement("parser:didStartElement:namespaceURI:qualifiedName:attributes:");
const Selector kCharacters("parser:foundCharacters:");
const Selector kEndElement("parser:didEndElement:namespaceURI:qualifiedName:");
const Selector kEndDocument("parserDidEndDocument:");
const Selector kError("parser:parseErrorOccurred:");
// The platform's code for a parse the delegate aborted.
constexpr int64_t kXMLParserDelegateAbortedParseError = 512;
} // namespace

struct XMLParser::Callbacks {
    static void start(void *user, const XML_Char *name, const XML_Char **atts) {
        auto *self = static_cast<XMLParser *>(user);
        std::map<std::string, std::string> attributes;
        // expat passes attributes as alternating names and values ended by a null: {"id", "7",
        // null} gives the single pair id=7, and the loop stops at index 2.
        for (size_t i = 0; atts && atts[i] && atts[i + 1]; i += 2) attributes[atts[i]] = atts[i + 1];
        tell<XMLParserDelegate>(self->delegate_, kStartElement,
                                [&](XMLParserDelegate &d) { d.parser_didStartElement(*self, name, attributes); });
    }
    static void end(void *user, const XML_Char *name) {
        auto *self = static_cast<XMLParser *>(user);
        tell<XMLParserDelegate>(self->delegate_, kEndElement, [&](XMLParserDelegate &d) { d.parser_didEndElement(*self, name); });
    }
    static void characters(void *user, const XML_Char *s, int len) {
        auto *self = static_cast<XMLParser *>(user);
        // The text has no terminating null, so the length must be used. expat may split one run of
        // text over several calls, so a delegate has to join the pieces.
        const std::string text(s, static_cast<size_t>(len));
        tell<XMLParserDelegate>(self->delegate_, kCharacters, [&](XMLParserDelegate &d) { d.parser_foundCharacters(*self, text); });
    }
};

bool XMLParser::parse() {
    // Holds the object until the end, since a delegate may drop the last other reference during a
    // call.
    auto keep = shared_from_this();
    XML_Parser p = XML_ParserCreate(nullptr);
    if (!p) return false;
    parser_ = p;
    aborted_ = false;
    error_.reset();
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Callbacks::start, &Callbacks::end);
    XML_SetCharacterDataHandler(p, &Callbacks::characters);
    tell<XMLParserDelegate>(delegate_, kStartDocument, [&](XMLParserDelegate &d) { d.parserDidStartDocument(*this); });
    // A delegate that aborts in the start call keeps expat from reading the document at all.
    // XML_TRUE marks the data as complete, so a document cut short is an error.
    const XML_Status status = aborted_ ? XML_STATUS_ERROR
                                       : XML_Parse(p, reinterpret_cast<const char *>(data_.data()),
                                                   static_cast<int>(data_.size()), XML_TRUE);
    line_ = static_cast<int64_t>(XML_GetCurrentLineNumber(p));
    bool ok = status == XML_STATUS_OK && !aborted_;
    if (!ok) {
        const XML_Error code = XML_GetErrorCode(p);
        Dictionary info;
        info[kLocalizedDescriptionKey] = Value(aborted_ ? std::string("aborted by the delegate")
                                                        : std::string(XML_ErrorString(code)));
        info["line"] = Value(line_);
        error_ = Error::make(kXMLParserErrorDomain, aborted_ ? kXMLParserDelegateAbortedParseError : static_cast<int64_t>(code), std::move(info));
        // An abort shows only in the false result and in error_; the delegate that asked for it
        // gets no error call.
        if (!aborted_)
            tell<XMLParserDelegate>(delegate_, kError, [&](XMLParserDelegate &d) { d.parser_parseErrorOccurred(*this, *error_); });
    } else {
        tell<XMLParserDelegate>(delegate_, kEndDocument, [&](XMLParserDelegate &d) { d.parserDidEndDocument(*this); });
    }
    XML_ParserFree(p);
    parser_ = nullptr;
    return ok;
}

void XMLParser::abortParsing() {
    aborted_ = true;
    // XML_FALSE makes the stop final instead of a pause that could be resumed.
    if (parser_) XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

} // namespace platform
