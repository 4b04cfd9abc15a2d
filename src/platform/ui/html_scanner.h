// A tolerant scanner of HTML for the web view's text: the title, the body's
// text with white space collapsed, line breaks for <br> and block elements,
// links (<a href>) and character references. Scripts, style sheets and
// comments are skipped; anything it does not understand is ignored, never an
// error.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct HtmlRun {
    std::string text;  // "\n" alone for a line break
    std::string href;  // the link's address, empty outside links
};

struct HtmlDocument {
    std::string title;
    std::vector<HtmlRun> runs;
    // The text of every run, for tests and searches.
    std::string plainText() const;
};

HtmlDocument scanHtml(const std::string &html);
// Plain text as a document: its lines as runs.
HtmlDocument plainTextDocument(const std::string &text);

} // namespace platform
