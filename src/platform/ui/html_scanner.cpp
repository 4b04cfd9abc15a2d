/*
 * Turns HTML or plain text into a flat list of text runs, each with the link it belongs to, where
 * a run holding a single newline stands for a line break. scanHtml walks the markup once, hands
 * text between tags to a Builder, and maps tags to line breaks or to the current link. The Builder
 * carries the open link and a postponed space from one piece of text to the next, so pieces must
 * arrive in document order. Tags without a meaning here are dropped and their text kept.
 */
#include "platform/ui/html_scanner.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which bytes above 127 can be as
    // plain char.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Zero, surrogates and values beyond Unicode become the replacement character U+FFFD, so the
// output stays valid UTF-8. For example, 0xA9 gives the bytes C2 A9, and 0x2026 gives E2 80 A6.
void appendUtf8(std::string &out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Replaces character references; an unknown or broken one stays as written.
std::string decodeReferences(const std::string &s) {
    static const struct {
        const char *name;
        uint32_t cp;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0},
                  {"copy", 0xA9}, {"reg", 0xAE}, {"middot", 0xB7}, {"hellip", 0x2026}, {"mdash", 0x2014},
                  {"ndash", 0x2013}, {"laquo", 0xAB}, {"raquo", 0xBB}};
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i + 1);
        // Limits a reference to 11 characters between the ampersand and the semicolon, so a bare
        // ampersand does not pair with a semicolon far along in the text.
        if (semi == std::string::npos || semi - i > 12) {
            out += '&';
            continue;
        }
        const std::string ref = s.substr(i + 1, semi - i - 1);
        bool done = false;
        if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string digits = ref.substr(hex ? 2 : 1);
            // Eight digits fit in 32 bits in either base; values that are too large are then
            // replaced in appendUtf8.
            bool valid = !digits.empty() && digits.size() <= 8;
            // Every digit is checked because strtoul would accept a sign or leading space and stop
            // quietly at the first bad character.
            for (char c : digits) valid = valid && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
            if (valid) {
                appendUtf8(out, static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10)));
                done = true;
            }
        } else {
            // Names match in exact case, so an upper-case variant stays as written.
            for (const auto &n : kNamed)
                if (ref == n.name) {
                    appendUtf8(out, n.cp);
                    done = true;
                    break;
                }
        }
        // Skips the whole reference, so its result is not decoded again: "&amp;lt;" yields "&lt;".
        // Otherwise just the ampersand is copied and scanning resumes right after it, which still
        // finds a valid reference further on, as in "&x&amp;".
        if (done) i = semi;
        else out += '&';
    }
    return out;
}

// Expects a lower-case name, as scanHtml passes it.
bool isBlock(const std::string &tag) {
    static const char *const kBlocks[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol", "tr",
                                          "table", "blockquote", "pre", "section", "article", "header", "footer",
                                          "nav", "dl", "dt", "dd", "hr", "form", "body", "center"};
    for (const char *b : kBlocks)
        if (tag == b) return true;
    return false;
}

// The value of an attribute inside a tag's text, or empty.
std::string attribute(const std::string &tagText, const std::string &name) {
    // Searches a lower-case copy but cuts the value from the original, so its case survives; the
    // positions agree because lower keeps the length. The name must be given in lower case.
    const std::string low = lower(tagText);
    size_t pos = 0;
    while ((pos = low.find(name, pos)) != std::string::npos) {
        // Demands whitespace before the name, so looking for href does not stop at data-href.
        const bool startOk = pos > 0 && std::isspace(static_cast<unsigned char>(low[pos - 1]));
        size_t p = pos + name.size();
        while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) ++p;
        if (!startOk || p >= low.size() || low[p] != '=') {
            pos += name.size();
            continue;
        }
        ++p;
        while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) ++p;
        if (p >= low.size()) return {};
        if (tagText[p] == '"' || tagText[p] == '\'') {
            const char q = tagText[p];
            const size_t end = tagText.find(q, p + 1);
            // Without a closing quote the value runs to the end of the tag.
            return decodeReferences(tagText.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1));
        }
        size_t end = p;
        while (end < tagText.size() && !std::isspace(static_cast<unsigned char>(tagText[end])) && tagText[end] != '>') ++end;
        return decodeReferences(tagText.substr(p, end - p));
    }
    return {};
}

// Collects runs while collapsing whitespace as HTML does. A newline run is kept apart from text,
// since the line-start and break tests look for exactly that run.
class Builder {
public:
    HtmlDocument doc;
    std::string href;
    bool pendingSpace = false;
    void text(const std::string &raw) {
        std::string t;
        for (char c : raw) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                pendingSpace = true;
                continue;
            }
            // A space is written when the next visible character arrives, so it vanishes at line
            // starts and before breaks. In "see <a>here</a>" it therefore ends up in the link's
            // run.
            if (pendingSpace && !atLineStart(t)) t += ' ';
            pendingSpace = false;
            t += c;
        }
        // Whitespace alone adds no run, but pendingSpace stays set for the next piece.
        if (t.empty()) return;
        // Decoded after collapsing, so spaces written as references survive.
        const std::string decoded = decodeReferences(t);
        // Joins text with the same link, so tags such as b do not split a run.
        if (!doc.runs.empty() && doc.runs.back().href == href && doc.runs.back().text != "\n")
            doc.runs.back().text += decoded;
        else doc.runs.push_back({decoded, href});
    }
    void lineBreak(bool collapse) {
        pendingSpace = false;
        // Block tags ask for a collapsed break, so "</p><p>" gives one newline and none at the
        // very start, while two br tags give two.
        if (collapse && (doc.runs.empty() || doc.runs.back().text == "\n")) return;
        doc.runs.push_back({"\n", ""});
    }

private:
    bool atLineStart(const std::string &t) const {
        if (!t.empty()) return false;
        return doc.runs.empty() || doc.runs.back().text == "\n";
    }
};

} // namespace

std::string HtmlDocument::plainText() const {
    std::string s;
    for (const auto &r : runs) s += r.text;
    return s;
}

HtmlDocument scanHtml(const std::string &html) {
    Builder b;
    size_t i = 0;
    const size_t n = html.size();
    while (i < n) {
        if (html[i] != '<') {
            const size_t next = html.find('<', i);
            b.text(html.substr(i, next == std::string::npos ? std::string::npos : next - i));
            i = next == std::string::npos ? n : next;
            continue;
        }
        // Tested before the search for '>', because a comment may contain that character. An
        // unclosed comment swallows the rest.
        if (html.compare(i, 4, "<!--") == 0) {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string::npos ? n : end + 3;
            continue;
        }
        const size_t close = html.find('>', i + 1);
        if (close == std::string::npos) break; // an unfinished tag ends the text
        const std::string tagText = html.substr(i + 1, close - i - 1);
        i = close + 1;
        const bool closing = !tagText.empty() && tagText[0] == '/';
        size_t s = closing ? 1 : 0, e = s;
        while (e < tagText.size() && (std::isalnum(static_cast<unsigned char>(tagText[e])))) ++e;
        const std::string tag = lower(tagText.substr(s, e - s));
        if (tag.empty()) continue; // <!DOCTYPE>, <?xml?> and stray '<'
        if (!closing && (tag == "script" || tag == "style" || tag == "title")) {
            // The content of these elements is not markup: other closing tags inside are stepped
            // over, and the end tag is compared in lower case so that "</SCRIPT>" counts.
            const std::string end = "</" + tag;
            size_t stop = i;
            for (;;) {
                stop = html.find("</", stop);
                if (stop == std::string::npos || lower(html.substr(stop, end.size())) == end) break;
                stop += 2;
            }
            const std::string inner = html.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
            if (tag == "title") {
                // A separate Builder gives the title the same space and reference handling while
                // keeping it out of the body's runs.
                Builder t;
                t.text(inner);
                b.doc.title = t.doc.plainText();
            }
            // Checked after the title is stored, so an unclosed title still keeps its text.
            if (stop == std::string::npos) break;
            const size_t gt = html.find('>', stop);
            i = gt == std::string::npos ? n : gt + 1;
            continue;
        }
        if (tag == "br") b.lineBreak(false);
        else if (tag == "a") b.href = closing ? std::string() : attribute(tagText, "href");
        else if (isBlock(tag)) b.lineBreak(true);
    }
    while (!b.doc.runs.empty() && b.doc.runs.back().text == "\n") b.doc.runs.pop_back();
    while (!b.doc.runs.empty() && b.doc.runs.front().text == "\n") b.doc.runs.erase(b.doc.runs.begin());
    return b.doc;
}

// Keeps spaces, references and breaks as they are, without the collapsing and trimming of
// scanHtml: "a\n\nb" becomes the runs a, newline, newline, b. An empty line adds no text run, and
// empty input gives no runs.
HtmlDocument plainTextDocument(const std::string &text) {
    HtmlDocument d;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        const std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty()) d.runs.push_back({line, ""});
        if (nl == std::string::npos) break;
        d.runs.push_back({"\n", ""});
        start = nl + 1;
    }
    return d;
}

} // namespace platform
