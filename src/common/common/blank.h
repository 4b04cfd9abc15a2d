// The blank characters the runtime's text parsers skip.
#pragma once

// A space, tab, carriage return or line feed.
constexpr bool mw_is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
