/*
 * Parses a predicate format such as "movieID == %@ AND location == %d" from left to right and
 * pairs each placeholder with the next argument. withFormat drives a Parser whose single position
 * only moves forward: key, "==", placeholder, then andWord decides whether another comparison
 * follows. The first mismatch ends the work with an error and a null result, so a caller gets a
 * predicate only when the whole text and all the arguments were used.
 */
#include "platform/store/predicate.h"

#include "platform/store/store_error.h"

namespace platform {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isKeyStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isKeyChar(char c) { return isKeyStart(c) || (c >= '0' && c <= '9'); }

struct Parser {
    std::string_view s;
    size_t pos = 0;
    void skipSpace() {
        while (pos < s.size() && isSpace(s[pos])) ++pos;
    }
    bool atEnd() {
        skipSpace();
        return pos == s.size();
    }
    bool literal(std::string_view lit) {
        skipSpace();
        if (s.substr(pos, lit.size()) != lit) return false;
        pos += lit.size();
        return true;
    }
    bool key(std::string &out) {
        skipSpace();
        if (pos >= s.size() || !isKeyStart(s[pos])) return false;
        const size_t start = pos;
        while (pos < s.size() && isKeyChar(s[pos])) ++pos;
        out.assign(s.substr(start, pos - start));
        return true;
    }
    // AND as a word (any letter case) with blanks on both sides.
    bool andWord() {
        const size_t before = pos;
        skipSpace();
        // At least one blank has to be consumed here, so "%@AND" is refused even though the
        // letters match.
        if (pos == before) return false;
        // Room is needed for three letters and the blank after them; pos never exceeds the size,
        // so the subtraction cannot wrap. A trailing " AND" leaves three characters and fails
        // here, and withFormat then reports unexpected text.
        if (s.size() - pos < 4) return false;
        // Setting bit 0x20 folds ASCII capitals to small letters: 'A' (0x41) becomes 'a' (0x61).
        for (size_t i = 0; i < 3; ++i)
            if ((s[pos + i] | 0x20) != "and"[i]) return false;
        if (!isSpace(s[pos + 3])) return false;
        pos += 3;
        return true;
    }
};

} // namespace

PredicatePtr Predicate::withFormat(std::string_view format, std::initializer_list<Value> args, ErrorPtr *error) {
    return withFormat(format, std::vector<Value>(args), error);
}

PredicatePtr Predicate::withFormat(std::string_view format, const std::vector<Value> &args, ErrorPtr *error) {
    auto fail = [&](const std::string &why) {
        setError(error, makeStoreError(kStoreErrorInvalidPredicate,
                                       "unsupported predicate \"" + std::string(format) + "\": " + why));
        return nullptr;
    };
    auto p = std::make_shared<Predicate>();
    p->format_ = std::string(format);
    Parser ps{format};
    size_t next = 0;
    do {
        Comparison c;
        if (!ps.key(c.key)) return fail("a key is expected at offset " + std::to_string(ps.pos));
        if (!ps.literal("==")) return fail("\"==\" is expected after " + c.key);
        ps.skipSpace();
        if (ps.literal("%@")) {
            if (next >= args.size()) return fail("too few arguments");
            c.argument = args[next++];
            if (!(c.argument.isNil() || c.argument.isNumber() || c.argument.isString()))
                return fail("the argument for " + c.key + " is neither a number nor a text");
        } else if (ps.literal("%d")) {
            if (next >= args.size()) return fail("too few arguments");
            c.argument = args[next++];
            if (!(c.argument.isInt() || c.argument.isBool())) return fail("%d takes an integer, for " + c.key);
        } else {
            return fail("%@ or %d is expected after " + c.key + " ==");
        }
        p->comparisons_.push_back(std::move(c));
    } while (ps.andWord());
    if (!ps.atEnd()) return fail("unexpected text at offset " + std::to_string(ps.pos));
    // Each placeholder takes one argument, so next equals the count when all were used: two
    // placeholders with three arguments stop at 2 and are refused.
    if (next != args.size()) return fail("too many arguments");
    return p;
}

std::string Predicate::description() const {
    std::string out;
    for (const Comparison &c : comparisons_) {
        if (!out.empty()) out += " AND ";
        out += c.key + " == " + c.argument.description();
    }
    return out;
}

} // namespace platform
