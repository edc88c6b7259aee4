// The shell's image loader: PNG and JPEG here, GIF through the program's decoder. The
// kind comes from the file's first bytes, whatever its name says.
#include "platform/image.h"

#include "internal.h"
#include "platform/files.h"
#include "platform/lasterror.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace platform {
namespace {

GifDecoder& gifDecoder() {
    static GifDecoder decoder;
    return decoder;
}

bool TooBig(uint64_t w, uint64_t h) {
    return w == 0 || h == 0 || w > 65535 || h > 65535 || w * h > static_cast<uint64_t>(kMaxImagePixels);
}

// Takes a picture's rows, top to bottom, and keeps what shows when the picture fills a
// width x height rectangle from its top-left corner (scaled to cover it, the excess to the
// right or bottom cut): that part, averaged down to width x height by the area each pixel
// covers when it is larger, as it is when it is not. A rectangle below 1 x 1 keeps the
// whole picture.
class FillScaler {
public:
    FillScaler(int width, int height) : fillW_(width), fillH_(height) {}
    FillScaler(const FillScaler&) = delete;
    FillScaler& operator=(const FillScaler&) = delete;

    bool bounded() const { return fillW_ > 0 && fillH_ > 0; }
    int fillWidth() const { return fillW_; }
    int fillHeight() const { return fillH_; }

    // The picture's size; false when the kept part cannot be allocated.
    bool Begin(int width, int height) {
        int64_t vw = width, vh = height;
        if (bounded()) {
            // The side that meets the rectangle's edge first decides the scale; of the other,
            // the whole pixels that show (as the thumbnail is drawn).
            if (static_cast<int64_t>(width) * fillH_ >= static_cast<int64_t>(height) * fillW_)
                vw = std::max<int64_t>(1, static_cast<int64_t>(fillW_) * height / fillH_);
            else
                vh = std::max<int64_t>(1, static_cast<int64_t>(fillH_) * width / fillW_);
        }
        visibleW_ = static_cast<int>(vw);
        visibleH_ = static_cast<int>(vh);
        // Only a part larger than the rectangle is scaled: never up.
        const bool larger = bounded() && (visibleW_ > fillW_ || visibleH_ > fillH_);
        outW_ = larger ? fillW_ : visibleW_;
        outH_ = larger ? fillH_ : visibleH_;
        outY_ = 0;
        out_ = std::make_shared<Surface>();
        if (!out_->Resize(outW_, outH_, 0xFFFFFF)) return false;
        if (!larger) return true;
        // In units of 1/outW_ of a picture pixel, picture pixel x spans [x * outW_, (x + 1) * outW_)
        // and kept pixel i spans [i * visibleW_, (i + 1) * visibleW_): each picture pixel
        // falls into one kept pixel, or into two, by the length that overlaps each.
        try {
            column_.resize(static_cast<size_t>(visibleW_));
            rowSums_.assign(static_cast<size_t>(outW_) * 3, 0);
            sums_.assign(static_cast<size_t>(outW_) * 3, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int x = 0; x < visibleW_; ++x) {
            const int64_t from = static_cast<int64_t>(x) * outW_;
            const int first = static_cast<int>(from / visibleW_);
            const int64_t inFirst = std::min<int64_t>(static_cast<int64_t>(first + 1) * visibleW_, from + outW_) - from;
            column_[static_cast<size_t>(x)] = {first, static_cast<uint32_t>(inFirst)};
        }
        return true;
    }

    // Row `y` of the picture as 0xRRGGBB pixels; rows come in order.
    void Row(int y, const uint32_t* pixels) {
        if (y >= visibleH_ || outY_ >= outH_) return;
        if (outW_ == visibleW_ && outH_ == visibleH_) {
            std::memcpy(out_->row(outY_++), pixels, static_cast<size_t>(outW_) * sizeof(uint32_t));
            return;
        }
        // Across: the row's pixels weighted into the kept pixels.
        std::fill(rowSums_.begin(), rowSums_.end(), 0);
        for (int x = 0; x < visibleW_; ++x) {
            const uint32_t p = pixels[x];
            const Span& c = column_[static_cast<size_t>(x)];
            const uint64_t rest = static_cast<uint64_t>(outW_) - c.inFirst;
            const uint64_t rgb[3] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
            uint64_t* first = &rowSums_[static_cast<size_t>(c.first) * 3];
            for (int k = 0; k < 3; ++k) first[k] += rgb[k] * c.inFirst;
            if (rest)
                for (int k = 0; k < 3; ++k) first[3 + k] += rgb[k] * rest;
        }
        // Down: the same between this row and the kept rows it overlaps.
        const int64_t from = static_cast<int64_t>(y) * outH_, to = from + outH_;
        const int64_t rowEnd = static_cast<int64_t>(outY_ + 1) * visibleH_;
        const uint64_t inThis = static_cast<uint64_t>(std::min(rowEnd, to) - from);
        for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += rowSums_[i] * inThis;
        if (to < rowEnd) return;
        Emit();
        const uint64_t rest = static_cast<uint64_t>(outH_) - inThis;
        if (rest && outY_ < outH_)
            for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += rowSums_[i] * rest;
    }

    std::shared_ptr<Surface> Finish() { return out_; }

private:
    struct Span {
        int first;         // the kept pixel it falls into first
        uint32_t inFirst;  // by this length; the rest falls into the next
    };

    void Emit() {
        // Every kept pixel covers visibleW_ x visibleH_ units.
        const uint64_t area = static_cast<uint64_t>(visibleW_) * visibleH_;
        uint32_t* d = out_->row(outY_);
        for (int ox = 0; ox < outW_; ++ox) {
            uint64_t* sum = &sums_[static_cast<size_t>(ox) * 3];
            uint32_t v[3];
            for (int k = 0; k < 3; ++k) v[k] = static_cast<uint32_t>(std::min<uint64_t>(255, (sum[k] + area / 2) / area));
            d[ox] = (v[0] << 16) | (v[1] << 8) | v[2];
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        ++outY_;
    }

    const int fillW_, fillH_;
    int visibleW_ = 0, visibleH_ = 0, outW_ = 0, outH_ = 0, outY_ = 0;
    std::vector<Span> column_;
    std::vector<uint64_t> rowSums_, sums_;
    std::shared_ptr<Surface> out_;
};

// A whole decoded picture through the scaler.
std::shared_ptr<Surface> Fill(std::shared_ptr<Surface> picture, FillScaler& fill) {
    if (!picture || !fill.bounded()) return picture;
    if (!fill.Begin(picture->width(), picture->height())) return nullptr;
    for (int y = 0; y < picture->height(); ++y) fill.Row(y, picture->row(y));
    return fill.Finish();
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Nothing is printed. Data that ends before the picture does (a cut download) is only a
// warning to libjpeg, which fills the rest with grey: here it fails the decode.
void JpegQuiet(j_common_ptr info, int level) {
    if (level >= 0) return;
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) JpegFail(info);
}

// One decoded scanline as 0xRRGGBB pixels. libjpeg gives RGB for grey and colour pictures;
// CMYK and YCCK ones come as CMYK (libjpeg converts nothing of them to RGB), whose inks are
// stored inverted when the picture carries Adobe's marker, as Adobe's programs write them.
void ToXrgb(const unsigned char* in, unsigned width, int components, bool inverted, uint32_t* out) {
    if (components == 3) {
        for (unsigned x = 0; x < width; ++x)
            out[x] = (static_cast<uint32_t>(in[3 * x]) << 16) | (in[3 * x + 1] << 8) | in[3 * x + 2];
        return;
    }
    for (unsigned x = 0; x < width; ++x) {
        // What is left of the white paper under each ink, 0 to 255.
        unsigned paper[4];
        for (int c = 0; c < 4; ++c) paper[c] = inverted ? in[4 * x + c] : 255u - in[4 * x + c];
        const unsigned k = paper[3];
        out[x] = (((paper[0] * k + 127) / 255) << 16) | (((paper[1] * k + 127) / 255) << 8) | ((paper[2] * k + 127) / 255);
    }
}

// Decodes into `fill`, at the smallest of libjpeg's scales (1/8 to 8/8) that still covers
// its rectangle, so a large picture never needs its full size in memory. Every scanline is
// read, so that a picture cut short fails.
// No C++ object with a destructor lives in this frame: longjmp leaves it.
bool DecodeJpegInto(const uint8_t* data, size_t size, FillScaler* fill) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.emit_message = JpegQuiet;
    unsigned char* volatile row = nullptr;
    uint32_t* volatile pixels = nullptr;
    if (setjmp(err.jump)) {
        std::free(row);
        std::free(pixels);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || TooBig(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    if (fill->bounded()) {
        for (unsigned num = 1; num <= 8; ++num) {
            info.scale_num = num;
            info.scale_denom = 8;
            jpeg_calc_output_dimensions(&info);
            if (info.output_width >= static_cast<unsigned>(fill->fillWidth()) &&
                info.output_height >= static_cast<unsigned>(fill->fillHeight()))
                break;
        }
    }
    jpeg_start_decompress(&info);
    const int components = cmyk ? 4 : 3;
    if (info.output_components != components ||
        !fill->Begin(static_cast<int>(info.output_width), static_cast<int>(info.output_height))) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(info.output_width) * components));
    pixels = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(info.output_width) * sizeof(uint32_t)));
    if (!row || !pixels) {
        std::free(row);
        std::free(pixels);
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        const unsigned y = info.output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) {
            std::free(row);
            std::free(pixels);
            jpeg_destroy_decompress(&info);
            return false;
        }
        ToXrgb(row, info.output_width, components, info.saw_Adobe_marker != 0, pixels);
        fill->Row(static_cast<int>(y), pixels);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::free(row);
    std::free(pixels);
    return true;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    bool ok = n >= 0;
    if (ok) {
        try {
            data.resize(static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ok = ok && std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    return ok;
}

}  // namespace

std::shared_ptr<Surface> DecodePng(const uint8_t* data, size_t size) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return nullptr;
    if (TooBig(image.width, image.height)) {
        png_image_free(&image);
        return nullptr;
    }
    // Pictures are copied, never blended: transparent parts show white.
    image.format = PNG_FORMAT_BGRA;
    auto s = std::make_shared<Surface>();
    if (!s->Resize(static_cast<int>(image.width), static_cast<int>(image.height))) {
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, s->pixels(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    uint32_t* p = s->pixels();
    const size_t n = static_cast<size_t>(s->width()) * s->height();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p + i);
        unsigned a = b[3];
        unsigned bl = b[0], g = b[1], r = b[2];
        if (a != 255) {
            r = (r * a + 255 * (255 - a) + 127) / 255;
            g = (g * a + 255 * (255 - a) + 127) / 255;
            bl = (bl * a + 255 * (255 - a) + 127) / 255;
        }
        p[i] = (r << 16) | (g << 8) | bl;
    }
    return s;
}

std::shared_ptr<Surface> DecodeJpeg(const uint8_t* data, size_t size) {
    FillScaler whole(0, 0);
    return DecodeJpegInto(data, size, &whole) ? whole.Finish() : nullptr;
}

void SetGifDecoder(GifDecoder decoder) {
    std::lock_guard lock(GdiMutex());
    gifDecoder() = std::move(decoder);
}

}  // namespace platform

using namespace platform;

namespace {

HBITMAP LoadPictureFile(LPCWSTR path, int width, int height) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<uint8_t> data;
    if (!ReadFile(ToNativePath(path), data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    FillScaler fill(width, height);
    std::shared_ptr<Surface> s;
    const uint8_t* d = data.data();
    const size_t n = data.size();
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) {
        s = Fill(DecodePng(d, n), fill);
    } else if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        if (DecodeJpegInto(d, n, &fill)) s = fill.Finish();
    } else if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) {
        GifDecoder decode;
        {
            std::lock_guard lock(GdiMutex());
            decode = gifDecoder();
        }
        if (decode) s = decode(d, n);
        if (s && (s->width() <= 0 || s->height() <= 0)) s.reset();
        s = Fill(std::move(s), fill);
    }
    if (!s) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return CreateBitmapFromSurface(std::move(s));
}

}  // namespace

HBITMAP SHLoadImageFile(LPCWSTR path) { return LoadPictureFile(path, 0, 0); }

HBITMAP LoadImageFileToFill(LPCWSTR path, int width, int height) {
    return LoadPictureFile(path, std::max(width, 0), std::max(height, 0));
}
