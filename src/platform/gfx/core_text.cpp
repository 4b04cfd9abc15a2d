#include "platform/gfx/core_text.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/gfx/context.h"
#include "platform/gfx/text_engine.h"

namespace platform {

// ---- attributed strings ---------------------------------------------------

namespace {
Range clampRange(Range r, size_t length) {
    if (r.location > length) return {length, 0};
    return {r.location, std::min(r.length, length - r.location)};
}
} // namespace

void AttributedString::setFont(Range r, const Font &font) {
    r = clampRange(r, length());
    if (r.length) runs_.push_back({r, font, std::nullopt, std::nullopt});
}

void AttributedString::setForegroundColor(Range r, const Color &color) {
    r = clampRange(r, length());
    if (r.length) runs_.push_back({r, std::nullopt, color, std::nullopt});
}

void AttributedString::setParagraphStyle(Range r, const ParagraphStyle &style) {
    r = clampRange(r, length());
    if (r.length) runs_.push_back({r, std::nullopt, std::nullopt, style});
}

AttributedString::Attributes AttributedString::attributesAt(size_t index) const {
    Attributes a;
    for (const Run &run : runs_) {
        if (index < run.range.location || index >= run.range.end()) continue;
        if (run.font) a.font = *run.font;
        if (run.color) a.color = *run.color;
        if (run.paragraph) a.paragraph = *run.paragraph;
    }
    return a;
}

// ---- laying out ------------------------------------------------------------

struct TextLayoutData {
    PangoLayout *layout = nullptr;
    size_t start = 0;        // UTF-16 index of the laid-out text in its string
    std::string text;        // the laid-out part
    struct LineInfo {
        Range range;         // in the whole string
        double x = 0;        // left of the line's text
        double baseline = 0; // from the top of the layout, y down
        double top = 0, bottom = 0;
    };
    std::vector<LineInfo> lines;
    ~TextLayoutData() {
        if (layout) g_object_unref(layout);
    }
};

namespace {

// UTF-16 units of the text's bytes [0, byteEnd).
size_t unitsBefore(const std::string &text, int byteEnd) {
    return utf16Length(std::string_view(text).substr(0, static_cast<size_t>(std::max(0, byteEnd))));
}

// Width, wrapping and alignment of a layout by the paragraph style; width
// < 0 means unlimited. fitting: truncating styles wrap (to tell what fits)
// instead of shortening the line.
void setParagraph(PangoLayout *layout, const ParagraphStyle &style, double width, bool fitting) {
    const LineBreakMode mode = style.lineBreakMode;
    const bool truncating = mode == LineBreakMode::TruncateHead || mode == LineBreakMode::TruncateTail ||
                            mode == LineBreakMode::TruncateMiddle;
    if (width >= 0) pango_layout_set_width(layout, text_engine::units(width));
    if (mode == LineBreakMode::CharWrap) {
        pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    } else if (mode == LineBreakMode::Clip && !fitting) {
        pango_layout_set_width(layout, -1);
    } else if (truncating && !fitting && width >= 0) {
        // One line per paragraph, shortened with an ellipsis.
        pango_layout_set_ellipsize(layout, mode == LineBreakMode::TruncateHead   ? PANGO_ELLIPSIZE_START
                                           : mode == LineBreakMode::TruncateTail ? PANGO_ELLIPSIZE_END
                                                                                 : PANGO_ELLIPSIZE_MIDDLE);
    } else {
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    switch (style.alignment) {
    case CTTextAlignment::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    case CTTextAlignment::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    case CTTextAlignment::Justified: pango_layout_set_justify(layout, TRUE); break;
    default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
    }
}

// Lays out range of s; width < 0 means unlimited. fitting: truncating
// paragraph styles wrap (to tell what fits) instead of shortening the line.
// The engine's lock is held.
std::shared_ptr<TextLayoutData> layOut(const AttributedString &s, Range range, double width, bool fitting) {
    const size_t total = s.length();
    if (range.length == 0 || range.end() > total) range.length = total > range.location ? total - range.location : 0;
    range = clampRange(range, total);
    auto out = std::make_shared<TextLayoutData>();
    out->start = range.location;
    out->text = substringWithRange(s.string(), range);
    PangoLayout *layout = pango_layout_new(text_engine::context());
    out->layout = layout;
    pango_layout_set_text(layout, out->text.data(), static_cast<int>(out->text.size()));

    // Attributes over segments between every boundary of the settings, the
    // last setting covering a segment winning.
    std::set<size_t> cuts{0, range.length};
    for (const auto &run : s.settings()) {
        for (size_t at : {run.range.location, run.range.end()})
            if (at > range.location && at < range.end()) cuts.insert(at - range.location);
    }
    PangoAttrList *attrs = pango_attr_list_new();
    std::vector<size_t> bounds(cuts.begin(), cuts.end());
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const auto a = s.attributesAt(range.location + bounds[i]);
        const auto startByte = static_cast<guint>(utf8OffsetOfUtf16Index(out->text, bounds[i]));
        const auto endByte = static_cast<guint>(utf8OffsetOfUtf16Index(out->text, bounds[i + 1]));
        PangoFontDescription *d = text_engine::describe(a.font);
        PangoAttribute *fa = pango_attr_font_desc_new(d);
        pango_font_description_free(d);
        PangoAttribute *ca = pango_attr_foreground_new(static_cast<guint16>(a.color.red() * 65535),
                                                       static_cast<guint16>(a.color.green() * 65535),
                                                       static_cast<guint16>(a.color.blue() * 65535));
        PangoAttribute *aa = pango_attr_foreground_alpha_new(static_cast<guint16>(a.color.alpha() * 65535));
        for (PangoAttribute *attr : {fa, ca, aa}) {
            attr->start_index = startByte;
            attr->end_index = endByte;
            pango_attr_list_insert(attrs, attr);
        }
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);

    setParagraph(layout, s.attributesAt(range.location).paragraph, width, fitting);

    PangoLayoutIter *it = pango_layout_get_iter(layout);
    do {
        PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        TextLayoutData::LineInfo info;
        const size_t a = unitsBefore(out->text, line->start_index);
        info.range = {range.location + a, 0};
        info.x = text_engine::points(logical.x);
        info.baseline = text_engine::points(pango_layout_iter_get_baseline(it));
        info.top = text_engine::points(logical.y);
        info.bottom = text_engine::points(logical.y + logical.height);
        out->lines.push_back(info);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    // A line's range runs to the next line's start (its line break included).
    for (size_t i = 0; i < out->lines.size(); ++i) {
        const size_t end = i + 1 < out->lines.size() ? out->lines[i + 1].range.location : range.end();
        out->lines[i].range.length = end - out->lines[i].range.location;
    }
    return out;
}

// The number of lines that fit height (< 0: all).
size_t linesFitting(const TextLayoutData &d, double height) {
    size_t n = 0;
    for (const auto &l : d.lines) {
        if (height >= 0 && l.bottom > height + 0.001) break;
        ++n;
    }
    return n;
}

double lineWidth(PangoLayout *layout, int index) {
    PangoLayoutLine *line = pango_layout_get_line_readonly(layout, index);
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    return text_engine::points(logical.width);
}

} // namespace

namespace {
// A constraint's width or height as the layout takes it (< 0: unlimited).
double constraintOf(CGFloat v) { return v > 0 && v < kUnlimited / 2 ? v : -1; }
} // namespace

Size Framesetter::suggestFrameSize(Range range, Size constraints, Range *fitRange) const {
    std::lock_guard<std::mutex> lock(text_engine::lock());
    const double w = constraintOf(constraints.width);
    const double h = constraintOf(constraints.height);
    auto d = layOut(string_, range, w, true);
    const size_t n = linesFitting(*d, h);
    double width = 0, bottom = 0;
    for (size_t i = 0; i < n; ++i) {
        width = std::max(width, lineWidth(d->layout, static_cast<int>(i)));
        bottom = d->lines[i].bottom;
    }
    if (fitRange) {
        const size_t end = n == 0 ? d->start : d->lines[n - 1].range.end();
        *fitRange = {d->start, end - d->start};
    }
    return {static_cast<CGFloat>(std::ceil(width - 1e-4)), static_cast<CGFloat>(std::ceil(bottom - 1e-4))};
}

Frame Framesetter::createFrame(Range range, const Rect &rect) const {
    std::lock_guard<std::mutex> lock(text_engine::lock());
    const Rect r = rect.standardized();
    auto d = layOut(string_, range, r.width(), false);
    Frame f;
    f.layout_ = d;
    f.rect_ = r;
    const size_t n = linesFitting(*d, r.height());
    const size_t endAll = d->lines.empty() ? d->start : d->lines.back().range.end();
    f.range_ = {d->start, endAll - d->start};
    const size_t endVisible = n == 0 ? d->start : d->lines[n - 1].range.end();
    f.visible_ = {d->start, endVisible - d->start};
    for (size_t i = 0; i < n; ++i) {
        Line line;
        line.layout_ = d;
        line.index_ = static_cast<int>(i);
        line.range_ = d->lines[i].range;
        f.lines_.push_back(line);
    }
    return f;
}

std::vector<Point> Frame::lineOrigins() const {
    std::vector<Point> out;
    if (!layout_) return out;
    for (const Line &l : lines_) {
        const auto &info = layout_->lines[static_cast<size_t>(l.index_)];
        out.push_back({static_cast<CGFloat>(info.x), static_cast<CGFloat>(rect_.height() - info.baseline)});
    }
    return out;
}

void Frame::draw(GraphicsContext &ctx) const {
    if (!layout_ || lines_.empty()) return;
    std::lock_guard<std::mutex> lock(text_engine::lock());
    cairo_t *cr = ctx.cairo();
    cairo_save(cr);
    // y-up: the first line at the top (largest y) of the rectangle, glyphs
    // growing towards larger y.
    cairo_translate(cr, rect_.minX(), rect_.maxY());
    cairo_scale(cr, 1, -1);
    cairo_set_source_rgba(cr, 0, 0, 0, ctx.alpha());
    for (const Line &l : lines_) {
        const auto &info = layout_->lines[static_cast<size_t>(l.index_)];
        cairo_move_to(cr, info.x, info.baseline);
        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout_->layout, l.index_));
    }
    cairo_restore(cr);
    ctx.notePaint();
}

double Line::typographicBounds(CGFloat *ascent, CGFloat *descent, CGFloat *leading) const {
    if (!layout_) return 0;
    std::lock_guard<std::mutex> lock(text_engine::lock());
    PangoLayoutLine *line = pango_layout_get_line_readonly(layout_->layout, index_);
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    if (ascent) *ascent = static_cast<CGFloat>(text_engine::points(-logical.y));
    if (descent) *descent = static_cast<CGFloat>(text_engine::points(logical.y + logical.height));
    if (leading) *leading = 0;
    return text_engine::points(logical.width);
}

void Line::draw(GraphicsContext &ctx) const {
    if (!layout_) return;
    std::lock_guard<std::mutex> lock(text_engine::lock());
    cairo_t *cr = ctx.cairo();
    cairo_save(cr);
    const Point p = ctx.textPosition();
    const AffineTransform &m = ctx.textMatrix();
    cairo_translate(cr, p.x, p.y);
    if (m.a * m.d - m.b * m.c != 0) {
        cairo_matrix_t cm;
        cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, m.tx, m.ty);
        cairo_transform(cr, &cm);
    }
    cairo_scale(cr, 1, -1);
    cairo_set_source_rgba(cr, 0, 0, 0, ctx.alpha());
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout_->layout, index_));
    cairo_restore(cr);
    ctx.notePaint();
}

Line Line::withAttributedString(const AttributedString &s) {
    std::lock_guard<std::mutex> lock(text_engine::lock());
    AttributedString unwrapped = s;
    auto d = layOut(unwrapped, {0, 0}, -1, false);
    pango_layout_set_single_paragraph_mode(d->layout, TRUE);
    Line l;
    l.layout_ = d;
    l.index_ = 0;
    l.range_ = {0, s.length()};
    return l;
}

// ---- fitting one text at font after font ------------------------------------

struct FitMeasure::Data {
    std::string text;
    size_t length = 0;
    double height = -1; // < 0: unlimited
    int width = -1;     // in layout units; < 0: unlimited
    ParagraphStyle paragraph;
    PangoLayout *layout = nullptr; // at the box's width
    PangoLayout *open = nullptr;   // unwrapped, for fitsWhole
};

namespace {
// The font as the framesetter gives it: an attribute over the whole text.
void setWholeFont(PangoLayout *layout, const std::string &text, const Font &font) {
    PangoAttrList *attrs = pango_attr_list_new();
    PangoFontDescription *desc = text_engine::describe(font);
    PangoAttribute *fa = pango_attr_font_desc_new(desc);
    pango_font_description_free(desc);
    fa->start_index = 0;
    fa->end_index = static_cast<guint>(text.size());
    pango_attr_list_insert(attrs, fa);
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

// Where the fit of a laid-out text ends: whole lines within the height, up
// to where the first line that does not fit starts.
size_t fitEnd(PangoLayout *layout, const std::string &text, size_t length, double height) {
    size_t end = length;
    PangoLayoutIter *it = pango_layout_get_iter(layout);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        if (height >= 0 && text_engine::points(logical.y + logical.height) > height + 0.001) {
            end = unitsBefore(text, pango_layout_iter_get_line_readonly(it)->start_index);
            break;
        }
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return end;
}
} // namespace

FitMeasure::FitMeasure(std::string text, const ParagraphStyle &paragraph, Size box) : d_(std::make_unique<Data>()) {
    d_->text = std::move(text);
    d_->length = utf16Length(d_->text);
    d_->height = constraintOf(box.height);
    const double width = constraintOf(box.width);
    d_->width = width >= 0 ? text_engine::units(width) : -1;
    d_->paragraph = paragraph;
    std::lock_guard<std::mutex> lock(text_engine::lock());
    d_->layout = pango_layout_new(text_engine::context());
    pango_layout_set_text(d_->layout, d_->text.data(), static_cast<int>(d_->text.size()));
    setParagraph(d_->layout, paragraph, width, true);
}

FitMeasure::~FitMeasure() {
    std::lock_guard<std::mutex> lock(text_engine::lock());
    g_object_unref(d_->layout);
    if (d_->open) g_object_unref(d_->open);
}

size_t FitMeasure::fitLength(const Font &font) {
    if (d_->length == 0) return 0;
    std::lock_guard<std::mutex> lock(text_engine::lock());
    setWholeFont(d_->layout, d_->text, font);
    return fitEnd(d_->layout, d_->text, d_->length, d_->height);
}

bool FitMeasure::fitsWhole(const Font &font) {
    if (d_->length == 0) return true;
    {
        std::lock_guard<std::mutex> lock(text_engine::lock());
        if (!d_->open) {
            d_->open = pango_layout_new(text_engine::context());
            pango_layout_set_text(d_->open, d_->text.data(), static_cast<int>(d_->text.size()));
            setParagraph(d_->open, d_->paragraph, -1, true);
        }
        setWholeFont(d_->open, d_->text, font);
        // The lines as they stand (one per paragraph). While every one is
        // narrower than the box, the layout at the box's width breaks none
        // and has the same lines.
        bool narrower = true, decided = false, whole = true;
        const PangoLogAttr *attrs = nullptr;
        gint nAttrs = 0;
        PangoLayoutIter *it = pango_layout_get_iter(d_->open);
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            const double top = text_engine::points(logical.y), height = text_engine::points(logical.height);
            PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
            if (d_->width < 0 || logical.width < d_->width) {
                // Kept whole at the box's width, above every line broken later.
                if (d_->height >= 0 && top + height > d_->height + 0.001 && narrower) {
                    // Not within the height: the fit ends at its start, the
                    // whole text only when nothing follows.
                    whole = unitsBefore(d_->text, line->start_index) == d_->length;
                    decided = true;
                    break;
                }
                continue;
            }
            narrower = false;
            // This line breaks at the box's width: its second part starts at
            // top + height when every part is as high as the line (one font
            // for all its runs). When that part cannot fit the height, the
            // text does not fit. The line must break: wider than the box by
            // more than rounding, with a place to break inside it, and no
            // trailing white space that could hang past the edge.
            if (d_->height < 0 || top + 2 * height <= d_->height + 0.001) break;
            if (logical.width <= d_->width + PANGO_SCALE / 16) break;
            PangoFont *font0 = nullptr;
            bool oneFont = true;
            for (GSList *r = line->runs; r; r = r->next) {
                auto *run = static_cast<PangoLayoutRun *>(r->data);
                if (!font0) font0 = run->item->analysis.font;
                else if (run->item->analysis.font != font0) oneFont = false;
            }
            if (!oneFont || line->length < 2) break;
            const char *start = d_->text.data() + line->start_index;
            const char *end = start + line->length;
            const gunichar last = g_utf8_get_char(g_utf8_find_prev_char(start, end));
            if (g_unichar_isspace(last)) break;
            if (!attrs) attrs = pango_layout_get_log_attrs_readonly(d_->open, &nAttrs);
            const glong first = g_utf8_pointer_to_offset(d_->text.data(), start);
            const glong past = first + g_utf8_strlen(start, line->length);
            bool breakable = false;
            for (glong c = first + 1; c < past && c < nAttrs; ++c) breakable = breakable || attrs[c].is_char_break;
            if (!breakable) break;
            whole = false;
            decided = true;
            break;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        if (decided) return whole;
        if (narrower) return true; // every line stands as it is, within the height

    }
    return fitLength(font) == d_->length;
}

} // namespace platform
