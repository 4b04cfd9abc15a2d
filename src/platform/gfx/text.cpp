/*
 * Measures and draws text with pango and cairo, using one typeface whatever family a font names.
 * Measuring and drawing both turn their arguments into a key and fetch a laid-out text from a
 * least-recently-used cache, which builds it on a miss, so text measured and then drawn with the
 * same key is laid out once. One mutex guards the pango context and the cache; public functions
 * take it, and the internal helpers that build or look up layouts expect it to be held. A
 * process-wide switch replaces measurement, but not drawing, with simple arithmetic that needs no
 * font.
 */
#include "platform/gfx/text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <list>
#include <unordered_map>
#include <vector>

#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"
#include "platform/gfx/text_engine.h"

// g++ names an address-sanitizer build with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define LUMO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stands in its own #if because a preprocessor without __has_feature could not
// parse the call, even behind a defined() check on the same line.
#define LUMO_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(LUMO_ADDRESS_SANITIZER)
// fontconfig keeps its caches for the life of the process; the leak checker
// reports them at exit.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace platform {

namespace {

// Used both to find the font files and in each description, so the two must name the same family.
constexpr const char *kFamily = "WenQuanYi Micro Hei";

// Synthetic bold and oblique for a typeface that has neither.
constexpr const char *kSyntheticRules = R"(<?xml version="1.0"?>
<fontconfig>
  <match target="font">
    <test name="weight" compare="less_eq"><const>medium</const></test>
    <test target="pattern" name="weight" compare="more_eq"><const>bold</const></test>
    <edit name="embolden" mode="assign"><bool>true</bool></edit>
    <edit name="weight" mode="assign"><const>bold</const></edit>
  </match>
  <match target="font">
    <test name="slant"><const>roman</const></test>
    <test target="pattern" name="slant" compare="not_eq"><const>roman</const></test>
    <edit name="matrix" mode="assign">
      <times><name>matrix</name>
        <matrix><double>1</double><double>0.2</double><double>0</double><double>1</double></matrix>
      </times>
    </edit>
    <edit name="slant" mode="assign"><const>oblique</const></edit>
  </match>
</fontconfig>)";

// State shared by text work in the process. The mutex guards the context and also the layout
// cache; file is set once during creation and is empty when the typeface is not installed.
struct Engine {
    std::mutex mutex;
    PangoFontMap *map = nullptr;
    PangoContext *context = nullptr;
    std::string file;
};

// Finds the typeface through the system's font configuration, then builds a private configuration
// holding only those files and the synthetic style rules, and hangs the font map and context on
// it.
Engine *createEngine() {
    auto *e = new Engine;
    FcInit();
    // The typeface's files, as the system's own configuration lists them.
    std::vector<std::string> files;
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(kFamily));
    // Only the file path is asked for, as nothing else of the listed fonts is used.
    FcObjectSet *os = FcObjectSetBuild(FC_FILE, nullptr);
    if (FcFontSet *set = FcFontList(nullptr, pattern, os)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8 *file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file) {
                std::string f(reinterpret_cast<const char *>(file));
                // A collection file can hold several faces and so be listed more than once under
                // one path; it is added a single time.
                if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
            }
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pattern);
    if (!files.empty()) e->file = files.front();

    // A new configuration starts empty, so the system's other fonts and substitution rules have no
    // say in layout, and a character missing from the typeface is not filled in from another one.
    FcConfig *config = FcConfigCreate();
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(kSyntheticRules), FcTrue);
    for (const std::string &f : files) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8 *>(f.c_str()));

    // The FreeType type is asked for explicitly because the cast and the private configuration
    // below work only on a fontconfig-based map.
    e->map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(e->map), config);
    // The map holds its own reference to the configuration; this drops only the one from its
    // creation.
    FcConfigDestroy(config);
    e->context = pango_font_map_create_context(e->map);
    cairo_font_options_t *fo = cairo_font_options_create();
    // Without hinting of outlines and metrics, advances scale evenly with the font size instead of
    // snapping to whole pixels.
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(e->context, fo);
    cairo_font_options_destroy(fo);
    // Keeps fractional glyph positions. With rounding on, each glyph could shift the line by part
    // of a point, and the error would add up over a long text.
    pango_context_set_round_glyph_positions(e->context, FALSE);
    return e;
}

Engine &engine() {
    // Initialization of a function-local static is thread-safe, so the first callers may race
    // here. Creating the engine does not take its mutex.
    static Engine *e = createEngine(); // lives for the process: layouts may be drawn at exit
    return *e;
}

} // namespace

namespace text_engine {
// The mutex is not recursive: code that holds it must not call measureText, drawText or the font
// metrics, which lock it themselves.
std::mutex &lock() { return engine().mutex; }
PangoContext *context() { return engine().context; }

// The caller owns the result and frees it. Only weight, slant and size come from the font; its
// family name is not used.
PangoFontDescription *describe(const Font &font) {
    PangoFontDescription *d = pango_font_description_new();
    pango_font_description_set_family(d, kFamily);
    pango_font_description_set_weight(d, font.isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, font.isItalic() ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
    // An absolute size is in device units and ignores the screen resolution: 20 points become 20 *
    // 1024 pango units. A negative size is treated as 0.
    pango_font_description_set_absolute_size(d, std::max(0.0f, font.pointSize()) * PANGO_SCALE);
    return d;
}
} // namespace text_engine

// ---- fonts ----------------------------------------------------------------

Font::Font(std::string name, CGFloat size) : name_(std::move(name)), size_(size) {
    // Style is found by searching a lowercased copy, so "Arial-BoldMT" is bold, while name_ keeps
    // the spelling the caller gave.
    std::string lower;
    // The cast matters for bytes above 127: tolower is undefined for a negative char, which UTF-8
    // names could otherwise produce.
    for (char c : name_) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bold_ = lower.find("bold") != std::string::npos || lower.find("heavy") != std::string::npos ||
            lower.find("black") != std::string::npos;
    italic_ = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
}

namespace {
struct Metrics {
    double ascent, descent;
};
// Takes the engine's lock itself, so it must not be called with the lock held. Both values come
// back as positive distances from the baseline.
Metrics fontMetrics(const Font &f) {
    std::lock_guard<std::mutex> lock(text_engine::lock());
    PangoFontDescription *d = text_engine::describe(f);
    PangoFontMetrics *m = pango_context_get_metrics(text_engine::context(), d, nullptr);
    Metrics out{text_engine::points(pango_font_metrics_get_ascent(m)),
                text_engine::points(pango_font_metrics_get_descent(m))};
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    return out;
}
} // namespace

CGFloat Font::ascender() const { return static_cast<CGFloat>(fontMetrics(*this).ascent); }
// Negated so that a depth below the baseline reads as a negative number.
CGFloat Font::descender() const { return -static_cast<CGFloat>(fontMetrics(*this).descent); }
CGFloat Font::lineHeight() const {
    // One lookup gives both parts, so the lock is taken once rather than twice.
    const Metrics m = fontMetrics(*this);
    return static_cast<CGFloat>(m.ascent + m.descent);
}

// Needs no lock, as the path is not changed once the engine exists.
std::string resolvedFontFile() { return engine().file; }

// ---- layouts and their cache -------------------------------------------

namespace {

// Everything that shapes a layout or its measured size has to be here; an input left out would let
// two different layouts share one entry.
struct LayoutKey {
    std::string text;
    std::string font;
    float size;
    float width;  // < 0: unlimited
    float height; // limit of the lines counted; < 0: unlimited
    int mode;
    int alignment;
    bool operator==(const LayoutKey &o) const {
        return text == o.text && font == o.font && size == o.size && width == o.width && height == o.height &&
               mode == o.mode && alignment == o.alignment;
    }
};
struct LayoutKeyHash {
    size_t operator()(const LayoutKey &k) const {
        size_t h = std::hash<std::string>()(k.text);
        // The shifts make the result depend on order, so equal values in different fields, such as
        // width and height, do not cancel out.
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>()(k.font));
        mix(std::hash<float>()(k.size));
        mix(std::hash<float>()(k.width));
        mix(std::hash<float>()(k.height));
        // Packs two small numbers into one. A collision would only cost time, since equality
        // compares each field.
        mix(static_cast<size_t>(k.mode * 8 + k.alignment));
        return h;
    }
};

// A laid-out text: the pango layout, the size it needs (rounded up) and the
// height of the lines that fit the limit (unrounded, for clipping).
struct CachedLayout {
    // An owned reference, released by the destructor.
    PangoLayout *layout = nullptr;
    Size size;
    double fitHeight = 0;
    ~CachedLayout() {
        if (layout) g_object_unref(layout);
    }
};

constexpr size_t kCacheCapacity = 2048;

// A list in order of use with an index into it. List iterators stay valid when nodes move or
// others are erased, so the index can keep them.
struct LayoutCache {
    using Entry = std::pair<LayoutKey, std::shared_ptr<CachedLayout>>;
    std::list<Entry> order; // most recent first
    std::unordered_map<LayoutKey, std::list<Entry>::iterator, LayoutKeyHash> index;
    uint64_t hits = 0, misses = 0;
};
// Created on first use and not destroyed, so no layout is released during static destruction.
LayoutCache &cache() {
    static LayoutCache *c = new LayoutCache;
    return *c;
}

bool singleLine(LineBreakMode m) { return m != LineBreakMode::WordWrap && m != LineBreakMode::CharWrap; }

// Builds a layout; the engine's lock is held.
std::shared_ptr<CachedLayout> buildLayout(const LayoutKey &k) {
    auto out = std::make_shared<CachedLayout>();
    PangoLayout *layout = pango_layout_new(text_engine::context());
    // Handed to the owner at once, so the layout is released even if a later step throws.
    out->layout = layout;
    pango_layout_set_text(layout, k.text.data(), static_cast<int>(k.text.size()));
    PangoFontDescription *d = text_engine::describe(Font(k.font, k.size));
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    const auto mode = static_cast<LineBreakMode>(k.mode);
    if (k.width >= 0) pango_layout_set_width(layout, text_engine::units(k.width));
    if (singleLine(mode)) {
        // Keeps line breaks in the text from starting new paragraphs, so these modes yield a
        // single line.
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        PangoEllipsizeMode e = PANGO_ELLIPSIZE_NONE;
        if (mode == LineBreakMode::TruncateHead) e = PANGO_ELLIPSIZE_START;
        if (mode == LineBreakMode::TruncateTail) e = PANGO_ELLIPSIZE_END;
        if (mode == LineBreakMode::TruncateMiddle) e = PANGO_ELLIPSIZE_MIDDLE;
        pango_layout_set_ellipsize(layout, e);
        // Without ellipsis a set width would make pango wrap, so it is removed again.
        if (e == PANGO_ELLIPSIZE_NONE) pango_layout_set_width(layout, -1); // clipping: one line, cut when drawn
    } else {
        // Word wrapping falls back to breaking inside a word that is wider than the line.
        pango_layout_set_wrap(layout, mode == LineBreakMode::CharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    }
    if (k.width >= 0) {
        pango_layout_set_alignment(layout, k.alignment == 1   ? PANGO_ALIGN_CENTER
                                           : k.alignment == 2 ? PANGO_ALIGN_RIGHT
                                                              : PANGO_ALIGN_LEFT);
    }
    double width = 0, bottom = 0;
    if (k.height < 0) {
        // No height limit: the whole layout's extents.
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        width = text_engine::points(logical.width);
        bottom = text_engine::points(logical.y + logical.height);
    } else {
        // The lines that fit the height limit (at least one).
        PangoLayoutIter *it = pango_layout_get_iter(layout);
        bool first = true;
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            const double lineBottom = text_engine::points(logical.y + logical.height);
            // The first line is exempt, so a limit smaller than one line still gives a size. The
            // small tolerance keeps a line that ends right on the limit.
            if (!first && lineBottom > k.height + 0.001) break;
            // Widths are of the text itself, wherever alignment puts it.
            PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
            PangoRectangle lineLogical;
            pango_layout_line_get_extents(line, nullptr, &lineLogical);
            width = std::max(width, text_engine::points(lineLogical.width));
            bottom = lineBottom;
            first = false;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
    }
    if (k.width >= 0 && !singleLine(mode)) width = std::min<double>(width, k.width);
    // Clip is left out: its text is measured at full length and is cut only when drawn.
    if (singleLine(mode) && k.width >= 0 && mode != LineBreakMode::Clip) width = std::min<double>(width, k.width);
    // Taking off a hair before rounding up absorbs float noise: 40.00005 gives 40, while 40.3
    // gives 41. For a width of 0 the result is a negative zero, which compares equal to 0.
    out->size = {static_cast<CGFloat>(std::ceil(width - 1e-4)), static_cast<CGFloat>(std::ceil(bottom - 1e-4))};
    out->fitHeight = bottom;
    return out;
}

// The engine's lock must be held. The shared pointer keeps the layout alive for the caller even if
// its entry is dropped from the cache.
std::shared_ptr<CachedLayout> layoutFor(const LayoutKey &k) {
    LayoutCache &c = cache();
    auto it = c.index.find(k);
    if (it != c.index.end()) {
        ++c.hits;
        // Moves the entry to the front without copying; the iterator in the index stays valid.
        c.order.splice(c.order.begin(), c.order, it->second);
        return it->second->second;
    }
    ++c.misses;
    auto layout = buildLayout(k);
    c.order.emplace_front(k, layout);
    c.index[k] = c.order.begin();
    if (c.order.size() > kCacheCapacity) {
        // Must come before pop_back, because the key used for the erase lives in the list node
        // that pop_back destroys. The new entry is at the front and so is not the one evicted.
        c.index.erase(c.order.back().first);
        c.order.pop_back();
    }
    return layout;
}

// ---- fixed-advance metrics for geometry tests ----
std::atomic<bool> g_fixed{false};
// Advance and line height as multiples of the font size: the defaults give 10 and 25 at 20 points.
std::atomic<float> g_fixedAdvance{0.5f}, g_fixedLine{1.25f};

// Works out a size by counting characters, without layouts, cache or lock. Negative width or
// height means unlimited, as in the layout key.
Size fixedMeasure(std::string_view text, const Font &font, float width, float height, LineBreakMode mode) {
    const double adv = g_fixedAdvance * font.pointSize(), lh = g_fixedLine * font.pointSize();
    // Characters as UTF-16 units, words split at spaces.
    std::vector<std::string> words;
    std::string cur;
    for (char ch : text) {
        // A space stays at the end of the word before it and counts toward that line's width.
        cur += ch;
        if (ch == ' ') {
            words.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) words.push_back(cur);
    auto len = [](const std::string &w) { return static_cast<double>(utf16Length(w)); };
    double maxW = 0;
    int lines = 1;
    if (width < 0 || singleLine(mode)) {
        maxW = utf16Length(text) * adv;
        if (width >= 0 && singleLine(mode) && mode != LineBreakMode::Clip) maxW = std::min<double>(maxW, width);
    } else {
        // At least one character per line, so the loop below makes progress even in a box narrower
        // than one character. From here to the end of the branch, widths are counted in
        // characters.
        const double perLine = std::max(1.0, std::floor(width / adv));
        double used = 0;
        for (const std::string &w : words) {
            double n = len(w);
            // Breaks before a word that does not fit, unless the line is empty; a word too long
            // for an empty line is split by the loop below.
            if (mode == LineBreakMode::WordWrap && used > 0 && used + n > perLine) {
                maxW = std::max(maxW, used);
                ++lines;
                used = 0;
            }
            // With five per line and one word of eight, the first pass takes five and leaves three
            // on line two. If the line is already full, take is 0 and only the line break happens.
            while (used + n > perLine) { // a word longer than a line, or char wrapping
                const double take = perLine - used;
                n -= take;
                maxW = std::max(maxW, perLine);
                ++lines;
                used = 0;
            }
            used += n;
        }
        maxW = std::max(maxW, used) * adv;
    }
    // Counts the lines that fit the height, but at least one. The small addition keeps a height of
    // exactly two lines from being floored to one by float error.
    if (height >= 0) lines = std::max(1, std::min(lines, static_cast<int>(std::floor(height / lh + 1e-6))));
    return {static_cast<CGFloat>(std::ceil(maxW - 1e-4)), static_cast<CGFloat>(std::ceil(lines * lh - 1e-4))};
}

} // namespace

Size measureText(std::string_view text, const Font &font) {
    if (g_fixed) return fixedMeasure(text, font, -1, -1, LineBreakMode::Clip);
    std::lock_guard<std::mutex> lock(text_engine::lock());
    // Clip with no limits lays the text on one line at its natural width.
    return layoutFor({std::string(text), font.fontName(), font.pointSize(), -1, -1, int(LineBreakMode::Clip), 0})
        ->size;
}

Size measureText(std::string_view text, const Font &font, Size constraint, LineBreakMode mode) {
    // Values from half of kUnlimited up count as unlimited, so a caller may subtract margins from
    // it first. Negative limits become 0, because a negative number in the key would mean no
    // limit.
    const float w = constraint.width >= kUnlimited / 2 ? -1.0f : std::max(0.0f, constraint.width);
    const float h = constraint.height >= kUnlimited / 2 ? -1.0f : std::max(0.0f, constraint.height);
    if (g_fixed) return fixedMeasure(text, font, w, h, mode);
    std::lock_guard<std::mutex> lock(text_engine::lock());
    // Alignment is fixed at 0, so measurements that differ only in alignment share one entry; it
    // moves lines but does not change the size.
    return layoutFor({std::string(text), font.fontName(), font.pointSize(), w, h, int(mode), 0})->size;
}

namespace {
void setSourceColor(cairo_t *cr, GraphicsContext &ctx);
} // namespace

Size drawText(GraphicsContext &ctx, std::string_view text, const Rect &rect, const Font &font, LineBreakMode mode,
              TextAlignment alignment) {
    // Nothing is drawn for empty text or a rectangle without width, and the size returned is
    // empty.
    if (text.empty() || rect.width() <= 0) return {};
    std::lock_guard<std::mutex> lock(text_engine::lock());
    // Declared after the lock, so the pointer is released first, while the lock is still held. A
    // height of 0 or less means no limit here, whereas measureText counts one line for it.
    auto l = layoutFor({std::string(text), font.fontName(), font.pointSize(), rect.width(),
                        rect.height() > 0 ? rect.height() : -1.0f, int(mode), int(alignment)});
    cairo_t *cr = ctx.cairo();
    cairo_save(cr);
    // Lines below the rectangle are not drawn; a clipped line is cut at its right edge.
    const double clipW = mode == LineBreakMode::Clip ? rect.width() : 1e5;
    const double clipX = mode == LineBreakMode::Clip ? rect.x() : rect.x() - 1e5 / 2;
    cairo_new_path(cr);
    // The height of the fitting lines hides those below them; the extra point leaves room for ink
    // at the bottom edge.
    cairo_rectangle(cr, clipX, rect.y(), clipW, l->fitHeight + 1);
    cairo_clip(cr);
    setSourceColor(cr, ctx);
    // Pango draws from the current point, which has to be set after the clip because cairo_clip
    // clears the path and the point with it.
    cairo_move_to(cr, rect.x(), rect.y());
    pango_cairo_show_layout(cr, l->layout);
    cairo_restore(cr);
    ctx.notePaint();
    return l->size;
}

Size drawText(GraphicsContext &ctx, std::string_view text, Point p, const Font &font) {
    if (text.empty()) return {};
    std::lock_guard<std::mutex> lock(text_engine::lock());
    // The same key as the unconstrained measureText, so measuring first makes this a cache hit.
    // The text stays on one line and is not clipped here.
    auto l = layoutFor({std::string(text), font.fontName(), font.pointSize(), -1, -1, int(LineBreakMode::Clip), 0});
    cairo_t *cr = ctx.cairo();
    cairo_save(cr);
    setSourceColor(cr, ctx);
    cairo_move_to(cr, p.x, p.y);
    pango_cairo_show_layout(cr, l->layout);
    cairo_restore(cr);
    ctx.notePaint();
    return l->size;
}

namespace {
void setSourceColor(cairo_t *cr, GraphicsContext &ctx) {
    const Color &c = ctx.fillColor();
    // The context's overall alpha scales the fill color's own: 0.5 and 0.5 give 0.25.
    cairo_set_source_rgba(cr, c.red(), c.green(), c.blue(), c.alpha() * ctx.alpha());
}
} // namespace

// The values are stored before the switch, so a thread that sees it turn on also sees them. The
// layout cache needs no clearing, as fixed measurements do not go through it.
void useFixedAdvanceMetrics(CGFloat advance, CGFloat lineHeight) {
    g_fixedAdvance = advance;
    g_fixedLine = lineHeight;
    g_fixed = true;
}

void useTypefaceMetrics() { g_fixed = false; }

TextCacheStats textCacheStats() {
    // Size and counts are read under one lock, so they belong to the same moment.
    std::lock_guard<std::mutex> lock(text_engine::lock());
    LayoutCache &c = cache();
    return {c.order.size(), c.hits, c.misses};
}

void clearTextCache() {
    std::lock_guard<std::mutex> lock(text_engine::lock());
    LayoutCache &c = cache();
    // The index holds iterators into the list, so both are emptied under the same lock; leaving
    // either filled would make later lookups follow dead entries or miss live ones.
    c.index.clear();
    c.order.clear();
    c.hits = c.misses = 0;
}

} // namespace platform
