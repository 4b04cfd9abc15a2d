/*
 * Converts Value trees to and from XML property lists and replaces files on disk in one step.
 * Writing recurses through the tree and appends text to one string, giving up at the first value
 * that has no XML form. Reading is driven by expat callbacks, which share a Reader: start opens
 * containers, chars gathers text, and end turns a finished element into a Value and hands it to
 * its parent. Both directions build their result aside and pass it to the caller only on success,
 * so a failure leaves the caller's output as it was.
 */
#include "platform/foundation/plist.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/foundation/strings.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(DateObject, "NSDate", Object)

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const Bytes &b)
{
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap round for an empty input. Each three
    // bytes give four characters: 77, 97, 110 make 0x4D616E, whose six-bit groups 19, 22, 5, 46
    // give "TWFu".
    for (; i + 2 < b.size(); i += 3) {
        const uint32_t v = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i < b.size()) {
        // One or two bytes are left over. A lone 77 gives groups 19 and 16, then two pads: "TQ==".
        uint32_t v = b[i] << 16;
        if (i + 1 < b.size())
            v |= b[i + 1] << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < b.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Appends to out, which may hold part of the data when the result is false. Whitespace is skipped,
// so wrapped lines are accepted; any other character outside the alphabet, or data after a '=', is
// refused.
bool unbase64(const std::string &s, Bytes &out)
{
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const char *p = std::strchr(kB64, c);
        // strchr also finds the terminating zero of the table, so a zero character needs its own
        // test.
        if (p == nullptr || c == 0 || padding)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast keeps the low eight bits, so older bits still in acc do no harm. For
            // "TQ==", acc is 1232 with 12 bits; shifting by 4 gives 77, and the 4 bits left are
            // never written.
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return true;
}

// Whether an XML 1.0 document may hold the character at all.
bool xml_char(char32_t cp)
{
    // Leaves out the surrogates (0xD800 to 0xDFFF), 0xFFFE and 0xFFFF, and the control characters
    // other than tab, line feed and carriage return.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           cp >= 0x10000;
}

// A text as the content of an element of a document declared UTF-8, such
// that the reader gives it back: markup characters escaped, a carriage
// return as a reference (a reader turns a raw one into a line feed), and
// each byte that is not well-formed UTF-8 and each character XML cannot
// carry (control characters) replaced by U+FFFD. Without the replacement
// the document is refused by every reader, and all it holds is lost.
void escape(std::string &out, const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t n = utf8Sequence(s, i, &cp);
        if (n == 0 || !xml_char(cp)) {
            out += "\xEF\xBF\xBD";
            // A malformed byte advances by one, so reading picks up again at the very next byte; a
            // well-formed but forbidden character is skipped whole and gives a single replacement.
            i += n == 0 ? 1 : n;
            continue;
        }
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        // A bare '>' is mostly legal, but the sequence "]]>" is not allowed in element content.
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out.append(s, i, n);
        }
        i += n;
    }
}

std::string format_date(Date d)
{
    // The cast drops the fraction of a second, so a date comes back in whole seconds: 1.9 is
    // written as 1970-01-01T00:00:01Z.
    const time_t t = static_cast<time_t>(d.timeIntervalSince1970());
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

bool parse_date(const std::string &s, Date &d)
{
    struct tm tm {};
    const char *end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // strptime stops after the pattern, so trailing text must be refused here.
    if (end == nullptr || *end != 0)
        return false;
    // timegm reads the fields as UTC, matching gmtime_r in format_date; mktime would shift the
    // date by the local time zone.
    d = Date::fromTimeIntervalSince1970(static_cast<double>(timegm(&tm)));
    return true;
}

// Appends v at the given depth, one tab per level. On false, error says why and out may end in the
// middle of a container, so the caller must throw the text away.
bool write_value(std::string &out, const Value &v, int depth, std::string &error)
{
    const std::string indent(depth, '\t');
    switch (v.type()) {
    case Value::Type::Nil:
        error = "a nil value cannot be written";
        return false;
    case Value::Type::Bool:
        out += indent + (v.boolValue() ? "<true/>\n" : "<false/>\n");
        return true;
    case Value::Type::Int:
        out += indent + "<integer>" + std::to_string(v.intValue()) + "</integer>\n";
        return true;
    case Value::Type::Double: {
        char buf[40];
        // 17 significant digits are enough for a double to read back as the same value; 0.1 is
        // written as 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", v.doubleValue());
        out += indent + "<real>" + buf + "</real>\n";
        return true;
    }
    case Value::Type::String:
        out += indent + "<string>";
        // No line break or indent goes inside the element, since the reader would take it as part
        // of the string.
        escape(out, v.stringValue());
        out += "</string>\n";
        return true;
    case Value::Type::Bytes:
        out += indent + "<data>" + base64(v.bytesValue()) + "</data>\n";
        return true;
    case Value::Type::Array:
        if (v.arrayValue().empty()) {
            out += indent + "<array/>\n";
            return true;
        }
        out += indent + "<array>\n";
        for (const Value &e : v.arrayValue())
            if (!write_value(out, e, depth + 1, error))
                return false;
        out += indent + "</array>\n";
        return true;
    case Value::Type::Dictionary:
        if (v.dictionaryValue().empty()) {
            out += indent + "<dict/>\n";
            return true;
        }
        out += indent + "<dict>\n";
        for (const auto &[k, e] : v.dictionaryValue()) {
            out += indent + "\t<key>";
            escape(out, k);
            out += "</key>\n";
            if (!write_value(out, e, depth + 1, error))
                return false;
        }
        out += indent + "</dict>\n";
        return true;
    case Value::Type::Object:
        if (auto d = v.objectAs<DateObject>()) {
            out += indent + "<date>" + format_date(d->date) + "</date>\n";
            return true;
        }
        error = "an object of class " + v.objectValue()->objClass().name() + " cannot be written";
        return false;
    }
    return false;
}

// The parser's state: a stack of open containers and the text of the
// element being read.
struct Reader {
    struct Open {
        std::string element;
        Array array;
        Dictionary dict;
        std::string pendingKey;
        // A separate flag, because an empty key is valid and pendingKey alone could not tell it
        // from no key.
        bool haveKey = false;
    };
    std::vector<Open> stack;
    std::string text;
    bool inPlist = false, done = false, failed = false;
    Value root;
    XML_Parser parser = nullptr;

    void fail()
    {
        failed = true;
        // XML_FALSE makes the stop final, and XML_Parse then reports an error. Expat may still
        // deliver an end callback after this, which is why end tests failed first.
        XML_StopParser(parser, XML_FALSE);
    }

    // Places a finished value in the innermost open container, or makes it the root when none is
    // open. A second root, or a dictionary value without a key before it, fails the parse; for a
    // repeated key the last value wins.
    void add(Value v)
    {
        if (stack.empty()) {
            if (done)
                return fail();
            root = std::move(v);
            done = true;
            return;
        }
        Open &top = stack.back();
        if (top.element == "array") {
            top.array.push_back(std::move(v));
        } else {
            if (!top.haveKey)
                return fail();
            top.dict[top.pendingKey] = std::move(v);
            top.haveKey = false;
        }
    }

    static void XMLCALL start(void *ud, const XML_Char *name, const XML_Char **)
    {
        auto *r = static_cast<Reader *>(ud);
        const std::string n = name;
        // Drops the whitespace between elements, which chars has gathered as well.
        r->text.clear();
        if (n == "plist") {
            if (r->inPlist || r->done)
                r->fail();
            r->inPlist = true;
            return;
        }
        if (!r->inPlist)
            return r->fail();
        if (n == "dict" || n == "array") {
            r->stack.push_back(Open{n, {}, {}, {}, false});
            return;
        }
        static const char *leaves[] = {"key", "string", "integer", "real", "true", "false", "date", "data"};
        for (const char *l : leaves)
            if (n == l)
                return;
        r->fail();
    }

    static void XMLCALL end(void *ud, const XML_Char *name)
    {
        auto *r = static_cast<Reader *>(ud);
        if (r->failed)
            return;
        const std::string n = name;
        if (n == "plist") {
            if (!r->stack.empty() || !r->done)
                r->fail();
            return;
        }
        if (n == "dict" || n == "array") {
            // Taken off the stack before add, so that the finished container goes to its parent
            // and not into itself. The stack cannot be empty: expat matches end tags to start
            // tags, and start pushed an entry for this one.
            Open top = std::move(r->stack.back());
            r->stack.pop_back();
            if (top.haveKey)
                return r->fail();
            r->add(n == "dict" ? Value(std::move(top.dict)) : Value(std::move(top.array)));
            return;
        }
        const std::string t = r->text;
        r->text.clear();
        if (n == "key") {
            if (r->stack.empty() || r->stack.back().element != "dict" || r->stack.back().haveKey)
                return r->fail();
            r->stack.back().pendingKey = t;
            r->stack.back().haveKey = true;
        } else if (n == "string") {
            r->add(Value(t));
        } else if (n == "integer") {
            char *e = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old error
            // would be mistaken for a new one.
            errno = 0;
            const long long v = std::strtoll(t.c_str(), &e, 10);
            // Empty text needs its own test, as the end pointer then already stands on the
            // terminating zero. "12x" fails on the 'x'.
            if (t.empty() || *e != 0 || errno != 0)
                return r->fail();
            r->add(Value(v));
        } else if (n == "real") {
            char *e = nullptr;
            const double v = std::strtod(t.c_str(), &e);
            if (t.empty() || *e != 0)
                return r->fail();
            r->add(Value(v));
        } else if (n == "true" || n == "false") {
            r->add(Value(n == "true"));
        } else if (n == "date") {
            Date d;
            if (!parse_date(t, d))
                return r->fail();
            r->add(DateObject::make(d));
        } else if (n == "data") {
            Bytes b;
            if (!unbase64(t, b))
                return r->fail();
            r->add(Value(std::move(b)));
        }
    }

    static void XMLCALL chars(void *ud, const XML_Char *s, int len)
    {
        // Expat may deliver the text of one element in several pieces, for example around an
        // entity, so each piece is appended.
        static_cast<Reader *>(ud)->text.append(s, static_cast<size_t>(len));
    }
};

} // namespace

bool serializePropertyList(const Value &root, std::string &xml, std::string *error)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    std::string why;
    if (!write_value(out, root, 0, why)) {
        if (error != nullptr)
            *error = why;
        return false;
    }
    out += "</plist>\n";
    xml = std::move(out);
    return true;
}

bool parsePropertyList(const std::string &xml, Value &out)
{
    Reader r;
    r.parser = XML_ParserCreate("UTF-8");
    if (r.parser == nullptr)
        return false;
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, Reader::start, Reader::end);
    XML_SetCharacterDataHandler(r.parser, Reader::chars);
    const bool ok = XML_Parse(r.parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(r.parser);
    if (!ok || r.failed || !r.done)
        return false;
    out = std::move(r.root);
    return true;
}

// A file that is missing, malformed or has another root type gives an empty dictionary, which
// callers cannot tell from a stored empty one.
Dictionary readPropertyListDictionary(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::stringstream ss;
    ss << in.rdbuf();
    Value v;
    if (!parsePropertyList(ss.str(), v) || !v.isDictionary())
        return {};
    return v.dictionaryValue();
}

bool writeFileAtomically(const std::string &path, const std::string &data)
{
    // The temporary file is in the target's own directory because rename cannot cross file
    // systems. The process id keeps two processes from writing to the same one.
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t off = 0;
    while (off < data.size()) {
        // write may take fewer bytes than asked: of 10 bytes it may take 4, and the next round
        // offers the other 6. A call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        off += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the final name does not point
    // to a file whose contents never reached the disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // rename replaces an existing file in one step, so a reader opening path gets either the old
    // contents or the complete new ones.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace platform
