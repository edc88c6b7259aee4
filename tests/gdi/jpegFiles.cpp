/*
 * Builds JPEG test files with libjpeg and the pixels they hold. EncodeJpeg checks the buffer size
 * and inverts inks for the Adobe forms. It then runs libjpeg's compress steps into a memory
 * buffer, which it copies into a string. Pattern makes RGB triples, and InksOf turns them into the
 * CMYK inks that the CMYK forms of EncodeJpeg take.
 */
#include "jpegFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace testpictures {

std::string EncodeJpeg(int width, int height, const std::vector<uint8_t>& pixels, Ink ink, bool progressive,
                       int quality) {
    const int components = ink == Ink::Rgb ? 3 : 4;
    // A 4 x 2 CMYK picture needs 32 bytes; any other size throws before libjpeg is touched.
    if (pixels.size() != static_cast<size_t>(width) * height * components) throw std::invalid_argument("pixels");
    std::vector<uint8_t> samples = pixels;
    // Adobe's forms store 255 minus each ink, so "no ink" (0) is written as 255.
    if (ink == Ink::CmykAdobe || ink == Ink::YcckAdobe)
        for (uint8_t& s : samples) s = static_cast<uint8_t>(255 - s);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_CMYK;
    // The defaults are chosen from in_color_space, so it must be set first; the colour space calls
    // below then override the defaults.
    jpeg_set_defaults(&info);
    if (ink == Ink::YcckAdobe) jpeg_set_colorspace(&info, JCS_YCCK);
    if (ink == Ink::CmykAdobe || ink == Ink::CmykPlain) jpeg_set_colorspace(&info, JCS_CMYK);
    // Choosing JCS_CMYK turns the Adobe marker on, so it is cleared afterwards for the plain form.
    if (ink == Ink::CmykPlain) info.write_Adobe_marker = FALSE;
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = samples.data() + static_cast<size_t>(info.next_scanline) * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the buffer libjpeg allocated is freed.
    std::string bytes(reinterpret_cast<char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

std::vector<uint8_t> Pattern(int width, int height) {
    static const uint8_t kBlocks[8][3] = {{220, 30, 30}, {30, 200, 40}, {40, 60, 220}, {240, 220, 30},
                                          {30, 210, 220}, {210, 40, 200}, {250, 250, 250}, {20, 20, 20}};
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* d = &p[(static_cast<size_t>(y) * width + x) * 3];
            // Gradients span 64 to 191; for example, width 96 and x 48 give 64 + 128 * 48 / 96 =
            // 128.
            d[0] = static_cast<uint8_t>(64 + 128 * x / width);
            d[1] = static_cast<uint8_t>(64 + 128 * y / height);
            d[2] = static_cast<uint8_t>(160 - 96 * (x + y) / (width + height));
            // Blocks of an eighth of the width and a quarter of the height, in two rows.
            const int bx = x * 8 / width, by = y * 4 / height;
            // Only the top two of four bands and the left four of eight columns get a block, and
            // by * 4 + bx picks one of the eight.
            if (by < 2 && bx < 4) std::copy(kBlocks[by * 4 + bx], kBlocks[by * 4 + bx] + 3, d);
        }
    }
    return p;
}

std::vector<uint8_t> InksOf(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> inks(rgb.size() / 3 * 4);
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // Black is 255 minus the brightest channel, and each ink is (m - channel) * 255 / m. For
        // example, (200, 100, 0) gives C 0, M 127, Y 255 and K 55; pure black (m 0) gives K 255
        // and no other ink.
        const int m = std::max({r, g, b});
        inks[4 * i + 3] = static_cast<uint8_t>(255 - m);
        for (int c = 0; c < 3; ++c)
            inks[4 * i + c] = m == 0 ? 0 : static_cast<uint8_t>((m - rgb[3 * i + c]) * 255 / m);
    }
    return inks;
}

}  // namespace testpictures
