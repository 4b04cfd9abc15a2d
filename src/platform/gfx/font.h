// Fonts: a requested name and point size, kept readable as asked ("Arial",
// "HelveticaNeue-Bold", 22), with bold and italic taken from the name or the
// constructor. Every family resolves to the one typeface the layer ships
// with (WenQuanYi Micro Hei: CJK and Latin; bold and italic synthesised), so
// metrics and pictures are the same on every machine.
#pragma once

#include <string>

#include "platform/gfx/geometry.h"

namespace platform {

class Font {
public:
    Font() : Font("Helvetica", 12) {}
    Font(std::string name, CGFloat size);
    static Font systemFont(CGFloat size) { return Font("Helvetica", size); }
    static Font boldSystemFont(CGFloat size) { return Font("Helvetica-Bold", size); }
    static Font italicSystemFont(CGFloat size) { return Font("Helvetica-Oblique", size); }
    static Font named(const std::string &name, CGFloat size) { return Font(name, size); }

    const std::string &fontName() const { return name_; }
    CGFloat pointSize() const { return size_; }
    bool isBold() const { return bold_; }
    bool isItalic() const { return italic_; }
    Font withSize(CGFloat size) const { return Font(name_, size); }

    // Metrics of the resolved typeface at this size.
    CGFloat ascender() const;
    CGFloat descender() const; // negative, as the platform reports it
    CGFloat lineHeight() const;

    bool operator==(const Font &o) const { return name_ == o.name_ && size_ == o.size_; }
    bool operator!=(const Font &o) const { return !(*this == o); }

private:
    std::string name_;
    CGFloat size_;
    bool bold_ = false, italic_ = false;
};

// The file of the typeface every font resolves to (empty when it is missing).
std::string resolvedFontFile();

} // namespace platform
