// The detail links of the application's URL scheme and the names of
// handed-over files: plain text functions, shared by the application
// delegate and the link parser's fuzz target.
//
// A detail link is any text containing "lumo://detail?" followed by two
// parts separated by "&": first one holding "type=" and the title type,
// then one holding "movieId=" and the title id, both decimal integers
// ("lumo://detail?type=1&movieId=12345"). A link whose second part is
// missing, one of whose parts lacks its key or its number, or whose keys
// come in the other order is not a detail link.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kDetailLinkPrefix = "lumo://detail?";

struct DetailLink {
    int32_t type = 0;
    int32_t movieId = 0;
};

// The integer at the start of text as a text's integer value reads it:
// leading blanks, an optional sign, then decimal digits up to the first
// other character, clamped to the 32-bit range. Nothing when no digit
// follows the blanks and sign.
inline std::optional<int32_t> detailLinkInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

// The type and id of a detail link; nothing for any other text.
inline std::optional<DetailLink> parseDetailLink(std::string_view text) {
    const size_t start = text.find(kDetailLinkPrefix);
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view query = text.substr(start + kDetailLinkPrefix.size());
    const size_t amp = query.find('&');
    if (amp == std::string_view::npos) return std::nullopt;
    const std::string_view first = query.substr(0, amp);
    std::string_view second = query.substr(amp + 1);
    // The second part ends at a further "&", as splitting at "&" ends it.
    if (const size_t next = second.find('&'); next != std::string_view::npos) second = second.substr(0, next);
    static constexpr std::string_view kType = "type=", kMovieId = "movieId=";
    const size_t t = first.find(kType);
    const size_t m = second.find(kMovieId);
    if (t == std::string_view::npos || m == std::string_view::npos) return std::nullopt;
    const auto type = detailLinkInteger(first.substr(t + kType.size()));
    const auto id = detailLinkInteger(second.substr(m + kMovieId.size()));
    if (!type || !id) return std::nullopt;
    return DetailLink{*type, *id};
}

// The display name of a handed-over file: the part of its path after the
// last "/" or "\"; the whole path when it has neither.
inline std::string handedOverFileName(std::string_view path) {
    const size_t sep = path.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// The longest path, in bytes of UTF-8, that a handed-over file may have.
inline constexpr size_t kHandedOverPathLimit = 1023;
