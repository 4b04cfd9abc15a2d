#include "widgets/CVGifImageView.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/gfx/context.h"

using platform::Bytes;
using platform::Image;
using platform::ImagePtr;

PLATFORM_DEFINE_CLASS(CVAnimatedGifFrame, platform::Object)
PLATFORM_DEFINE_CLASS(CVGifImageView, platform::ImageView)

namespace {

std::atomic<uint64_t> g_composedLimit{64ull << 20};

uint16_t le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

void append(Bytes &to, const Bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

cairo_surface_t *newCanvas(int w, int h) {
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

const cairo_user_data_key_t kPixelsKey{};

// A copy of the canvas's pixels, in memory that is written once (a new
// image surface would be cleared first).
cairo_surface_t *copyOf(cairo_surface_t *canvas) {
    cairo_surface_flush(canvas);
    const int w = cairo_image_surface_get_width(canvas), h = cairo_image_surface_get_height(canvas);
    const int stride = cairo_image_surface_get_stride(canvas);
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
    auto *pixels = static_cast<unsigned char *>(std::malloc(bytes));
    if (!pixels) return nullptr;
    std::memcpy(pixels, cairo_image_surface_get_data(canvas), bytes);
    cairo_surface_t *copy = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, stride);
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(copy, &kPixelsKey, pixels, std::free) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        std::free(pixels);
        return nullptr;
    }
    return copy;
}

// The canvas's pixels inside a rectangle (cut to the canvas), kept and put
// back: what disposal 3 restores (drawing was restricted to that rectangle,
// so the rest of the canvas never changed).
class SavedArea {
public:
    void save(cairo_surface_t *canvas, const platform::Rect &area) {
        cairo_surface_flush(canvas);
        const int w = cairo_image_surface_get_width(canvas), h = cairo_image_surface_get_height(canvas);
        const platform::Rect r = area.integral().intersection({0, 0, static_cast<platform::CGFloat>(w),
                                                               static_cast<platform::CGFloat>(h)});
        rows_ = 0;
        if (r.isEmpty()) return;
        x_ = static_cast<int>(r.minX()), y_ = static_cast<int>(r.minY());
        width_ = static_cast<int>(r.width()), rows_ = static_cast<int>(r.height());
        pixels_.resize(static_cast<size_t>(width_) * static_cast<size_t>(rows_));
        const int stride = cairo_image_surface_get_stride(canvas);
        const unsigned char *data = cairo_image_surface_get_data(canvas);
        for (int row = 0; row < rows_; ++row)
            std::memcpy(&pixels_[static_cast<size_t>(row) * width_],
                        data + static_cast<size_t>(y_ + row) * stride + static_cast<size_t>(x_) * 4,
                        static_cast<size_t>(width_) * 4);
    }
    void restore(cairo_surface_t *canvas) const {
        cairo_surface_flush(canvas);
        const int stride = cairo_image_surface_get_stride(canvas);
        unsigned char *data = cairo_image_surface_get_data(canvas);
        for (int row = 0; row < rows_; ++row)
            std::memcpy(data + static_cast<size_t>(y_ + row) * stride + static_cast<size_t>(x_) * 4,
                        &pixels_[static_cast<size_t>(row) * width_], static_cast<size_t>(width_) * 4);
        cairo_surface_mark_dirty(canvas);
    }

private:
    std::vector<uint32_t> pixels_;
    int x_ = 0, y_ = 0, width_ = 0, rows_ = 0;
};

bool readWholeFile(const std::string &path, Bytes &out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    in.seekg(0);
    return size == 0 || static_cast<bool>(in.read(reinterpret_cast<char *>(out.data()), size));
}

} // namespace

CVGifImageView::CVGifImageView() = default;

CVGifImageView::CVGifImageView(ImagePtr still) : platform::ImageView(std::move(still)) {}

uint64_t CVGifImageView::composedBytesLimit() { return g_composedLimit.load(); }
void CVGifImageView::setComposedBytesLimit(uint64_t bytes) { g_composedLimit.store(bytes); }

bool CVGifImageView::isGifImage(const Bytes &data) { return data.size() >= 4 && std::memcmp(data.data(), "GIF8", 4) == 0; }

std::shared_ptr<CVGifImageView> CVGifImageView::initWithGIFData(Bytes data) {
    if (data.size() <= 3) return nullptr;
    std::shared_ptr<CVGifImageView> view;
    if (isGifImage(data)) {
        view = std::make_shared<CVGifImageView>();
        view->decodeGIF(std::move(data));
        if (!view->GIF_frames_.empty()) {
            view->loadImageData();
            // Nothing usable to animate: the still picture it shows gives the view its size.
            if (!view->isAnimating() && view->image()) view->setFrame({{0, 0}, view->image()->size()});
            return view;
        }
        data = std::move(view->GIF_pointer);
    }
    view = std::make_shared<CVGifImageView>(Image::withData(data));
    return view;
}

std::shared_ptr<CVGifImageView> CVGifImageView::initWithGIFFile(const std::string &path) {
    Bytes data;
    if (!readWholeFile(path, data)) return nullptr;
    return initWithGIFData(std::move(data));
}

std::optional<std::vector<CVAnimatedGifFramePtr>> CVGifImageView::getGifFrames(const Bytes &data) {
    auto view = initWithGIFData(data);
    if (!view) return std::nullopt;
    return view->GIF_frames_;
}

// ---- splitting ----------------------------------------------------------------

bool CVGifImageView::GIFGetBytes(size_t n) {
    if (GIF_pointer.size() - dataPointer < n) return false;
    const auto from = GIF_pointer.begin() + static_cast<std::ptrdiff_t>(dataPointer);
    GIF_buffer.assign(from, from + static_cast<std::ptrdiff_t>(n));
    dataPointer += n;
    return true;
}

bool CVGifImageView::GIFSkipBytes(size_t n) {
    if (GIF_pointer.size() - dataPointer < n) return false;
    dataPointer += n;
    return true;
}

// Passes over data sub-blocks up to and including the zero-length one.
bool CVGifImageView::GIFSkipSubBlocks() {
    for (;;) {
        if (!GIFGetBytes(1)) return false;
        const size_t length = GIF_buffer[0];
        if (length == 0) return true;
        if (!GIFSkipBytes(length)) return false;
    }
}

void CVGifImageView::decodeGIF(Bytes data) {
    GIF_pointer = std::move(data);
    dataPointer = 0;
    GIF_buffer.clear();
    GIF_screen.clear();
    GIF_global.clear();
    GIF_frames_.clear();

    if (GIFSkipBytes(6) && GIFGetBytes(7)) {
        GIF_screen = GIF_buffer;
        const uint8_t packed = GIF_screen[4];
        GIF_colorF = (packed >> 7) & 1;
        GIF_sorted = (packed >> 3) & 1;
        GIF_colorC = packed & 7;
        GIF_colorS = 2 << GIF_colorC;
        bool more = true;
        if (GIF_colorF) {
            more = GIFGetBytes(3 * static_cast<size_t>(GIF_colorS));
            if (more) GIF_global = GIF_buffer;
        }
        // Blocks until the trailer or the end of the data; bytes between
        // blocks that start none are passed over.
        while (more && GIFGetBytes(1)) {
            const uint8_t introducer = GIF_buffer[0];
            if (introducer == 0x3B) break;
            if (introducer == 0x2C) more = GIFReadDescriptor();
            else if (introducer == 0x21) more = GIFReadExtensions();
        }
    }
    Bytes().swap(GIF_buffer);
    Bytes().swap(GIF_screen);
    Bytes().swap(GIF_global);
}

// After 0x21: the label, then the extension's sub-blocks. Only a graphic
// control extension (label 0xF9 and a first block of 4 bytes) makes a
// frame record; every other extension (application data such as a loop
// count, comments, plain text) is passed over whole, whatever its bytes
// hold. False when the data ends inside the extension.
bool CVGifImageView::GIFReadExtensions() {
    if (!GIFGetBytes(1)) return false;
    if (GIF_buffer[0] != 0xF9) return GIFSkipSubBlocks();
    if (!GIFGetBytes(1)) return false;
    const size_t blockSize = GIF_buffer[0];
    if (blockSize != 4) return blockSize == 0 || (GIFSkipBytes(blockSize) && GIFSkipSubBlocks());
    if (!GIFGetBytes(4)) return false;
    auto frame = std::make_shared<CVAnimatedGifFrame>();
    const uint8_t *p = GIF_buffer.data();
    frame->disposalMethod = (p[0] >> 2) & 7;
    frame->delay = p[1] + 256.0 * p[2];
    frame->header = {0x21, 0xF9, 0x04, p[0], p[1], p[2], p[3], 0x00};
    GIF_frames_.push_back(std::move(frame));
    return GIFSkipSubBlocks(); // the block terminator (and any stray blocks before it)
}

// After 0x2C: the image descriptor, a local colour table, the LZW code size
// and the image data, written out as the last frame record's single-image
// file. An image before any graphic control extension is read and dropped;
// a second image after one replaces the first. An image without any colour
// table (neither local nor global) gives its record no file. False when the
// data ends inside the image: the cut image gives no file.
bool CVGifImageView::GIFReadDescriptor() {
    if (!GIFGetBytes(9)) return false;
    const Bytes descriptor = GIF_buffer;
    CVAnimatedGifFrame *frame = GIF_frames_.empty() ? nullptr : GIF_frames_.back().get();
    if (frame)
        frame->area = {static_cast<platform::CGFloat>(le16(descriptor, 0)),
                       static_cast<platform::CGFloat>(le16(descriptor, 2)),
                       static_cast<platform::CGFloat>(le16(descriptor, 4)),
                       static_cast<platform::CGFloat>(le16(descriptor, 6))};
    const uint8_t packed = descriptor[8];
    GIF_colorF = (packed >> 7) & 1;
    int sizeBits = GIF_colorC, sorted = GIF_sorted;
    if (GIF_colorF) {
        sizeBits = packed & 7;
        sorted = (packed >> 5) & 1;
    }
    GIF_screen[4] = static_cast<uint8_t>(0x80 | (GIF_screen[4] & 0x70) | (sorted ? 0x08 : 0) | sizeBits);

    Bytes file;
    // Room for the headers and, within reason, the image data that follows.
    file.reserve(std::min(GIF_pointer.size() - dataPointer, size_t(1) << 20) + GIF_global.size() + 800);
    static const uint8_t kSignature[6] = {'G', 'I', 'F', '8', '9', 'a'};
    file.insert(file.end(), kSignature, kSignature + 6);
    append(file, GIF_screen);
    bool hasTable = true;
    if (GIF_colorF) {
        if (!GIFGetBytes(3 * (size_t(2) << sizeBits))) return false;
        append(file, GIF_buffer);
    } else {
        hasTable = !GIF_global.empty();
        append(file, GIF_global);
    }
    if (frame) append(file, frame->header);
    file.push_back(0x2C);
    file.insert(file.end(), descriptor.begin(), descriptor.begin() + 8);
    file.push_back(packed & 0x40);
    if (!GIFGetBytes(1)) return false; // the LZW minimum code size
    append(file, GIF_buffer);
    for (;;) {
        if (!GIFGetBytes(1)) return false;
        const size_t length = GIF_buffer[0];
        file.push_back(static_cast<uint8_t>(length));
        if (length == 0) break;
        if (!GIFGetBytes(length)) return false;
        append(file, GIF_buffer);
    }
    file.push_back(0x3B);
    if (frame && hasTable) frame->data = std::move(file);
    return true;
}

// ---- composing ------------------------------------------------------------------

void CVGifImageView::showStill(ImagePtr still) {
    stopAnimating();
    setAnimationImages({});
    setImage(std::move(still));
}

void CVGifImageView::loadImageData() {
    std::erase_if(GIF_frames_, [](const CVAnimatedGifFramePtr &f) { return !f || f->data.empty(); });

    // The canvas is the size of the first frame's picture.
    ImagePtr first;
    size_t index = 0;
    while (index < GIF_frames_.size() && !first) {
        first = Image::withData(GIF_frames_[index]->data);
        if (!first || first->pixelWidth() == 0 || first->pixelHeight() == 0) {
            first.reset();
            GIF_frames_.erase(GIF_frames_.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }
    if (!first) {
        showStill(Image::withData(GIF_pointer));
        return;
    }
    const int W = first->pixelWidth(), H = first->pixelHeight();
    const uint64_t composedBytes = uint64_t(W) * uint64_t(H) * 4u * GIF_frames_.size();
    if (W > kMaxCanvasSide || H > kMaxCanvasSide || composedBytes > composedBytesLimit()) {
        showStill(first);
        return;
    }

    cairo_surface_t *canvas = newCanvas(W, H); // transparent
    if (!canvas) {
        showStill(first);
        return;
    }
    cairo_t *cr = cairo_create(canvas);
    SavedArea saved;
    std::vector<ImagePtr> pictures;
    pictures.reserve(GIF_frames_.size());
    std::vector<CVAnimatedGifFramePtr> kept;
    kept.reserve(GIF_frames_.size());
    for (size_t i = 0; i < GIF_frames_.size(); ++i) {
        const CVAnimatedGifFramePtr &frame = GIF_frames_[i];
        ImagePtr picture = i == 0 ? std::move(first) : Image::withData(frame->data);
        if (!picture || !picture->surface()) continue; // unreadable: dropped
        const int disposal = static_cast<int>(frame->disposalMethod);
        const bool restricted = disposal >= 1 && disposal <= 3;
        const platform::Rect area = frame->area;

        if (disposal == 3) saved.save(canvas, area);
        cairo_save(cr);
        if (restricted) {
            cairo_rectangle(cr, area.origin.x, area.origin.y, area.size.width, area.size.height);
            cairo_clip(cr);
        }
        if (picture->pixelWidth() == W && picture->pixelHeight() == H) {
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            cairo_set_source_surface(cr, picture->surface(), 0, 0);
            cairo_paint(cr);
        } else {
            platform::GraphicsContext ctx(cr);
            picture->drawInRect(ctx, {0, 0, static_cast<platform::CGFloat>(W), static_cast<platform::CGFloat>(H)});
        }
        cairo_restore(cr);

        if (frame->delay <= 0) frame->delay = 10;
        // The copy is made while the decoded picture is still held, so that
        // the next frame's picture takes this one's memory again rather than
        // new pages.
        cairo_surface_t *composed = copyOf(canvas);
        picture.reset();
        if (!composed) continue;
        pictures.push_back(std::make_shared<Image>(composed));
        kept.push_back(frame);

        if (disposal == 2) {
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_rectangle(cr, area.origin.x, area.origin.y, area.size.width, area.size.height);
            cairo_fill(cr);
            cairo_restore(cr);
        } else if (disposal == 3) {
            saved.restore(canvas); // exactly the canvas before this frame
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(canvas);
    GIF_frames_ = std::move(kept);

    if (pictures.empty()) {
        showStill(Image::withData(GIF_pointer));
        return;
    }
    stopAnimating();
    setImage(pictures.front());
    setAnimationImages(std::move(pictures));
    setFSpeedRate(fSpeedRate_);
}

void CVGifImageView::setGIF_frames(std::vector<CVAnimatedGifFramePtr> frames) {
    GIF_frames_ = std::move(frames);
    loadImageData();
}

void CVGifImageView::setFSpeedRate(float rate) {
    if (!(rate > 0)) rate = 1;
    fSpeedRate_ = rate;
    double sum = 0;
    for (const auto &frame : GIF_frames_) sum += frame->delay;
    stopAnimating();
    setAnimationDuration(sum / rate / 100);
    setAnimationRepeatCount(0);
    startAnimating();
}

const Bytes *CVGifImageView::getFrameAsDataAtIndex(int64_t index) const {
    if (index < 0 || static_cast<uint64_t>(index) >= GIF_frames_.size()) return nullptr;
    return &GIF_frames_[static_cast<size_t>(index)]->data;
}

ImagePtr CVGifImageView::getFrameAsImageAtIndex(int64_t index) const {
    const Bytes *data = getFrameAsDataAtIndex(index);
    if (!data || data->empty()) return nullptr;
    return Image::withData(*data);
}
