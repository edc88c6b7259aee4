// The image loader: good PNG and JPEG files load with their pixels; anything else, of any
// content or size, fails cleanly.
#include "platform/gdi.h"
#include "platform/image.h"
#include "platform/lasterror.h"
#include "platform/surface.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "jpegFiles.h"

namespace fs = std::filesystem;

namespace {

class Images : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lumeo-gdi-images-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    // The test pattern of width x height as a PNG file; its path.
    std::string PatternPng(const char* name, int w, int h) {
        platform::Surface s(w, h);
        std::vector<uint8_t> rgb = testpictures::Pattern(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                s.row(y)[x] = (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
            }
        std::string path = (dir / name).string();
        EXPECT_TRUE(platform::WritePng(s, path));
        return path;
    }
    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }
};

// Pixels of a loaded bitmap, through a DC as a program reads them.
COLORREF PixelOf(HBITMAP bmp, int x, int y) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A JPEG of one colour all over.
std::vector<uint8_t> SolidJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    return Bytes(testpictures::EncodeJpeg(w, h, rgb, testpictures::Ink::Rgb, false, 95));
}

void Be32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// A PNG signature and header chunk (valid CRC) claiming the given size, then no data.
std::vector<uint8_t> PngHeaderOnly(uint32_t w, uint32_t h) {
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> chunk = {'I', 'H', 'D', 'R'};
    Be32(chunk, w);
    Be32(chunk, h);
    chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
    Be32(v, 13);
    v.insert(v.end(), chunk.begin(), chunk.end());
    Be32(v, static_cast<uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
    return v;
}

TEST_F(Images, PngLoadsWithItsPixelsAndSize) {
    platform::Surface s(5, 3, 0x112233);
    s.row(1)[4] = 0xFF8000;
    std::string path = (dir / "a.png").string();
    ASSERT_TRUE(platform::WritePng(s, path));
    HBITMAP bmp = SHLoadImageFile(Wide(path).c_str());
    ASSERT_NE(bmp, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectW(bmp, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 5);
    EXPECT_EQ(bm.bmHeight, 3);
    EXPECT_EQ(bm.bmPlanes, 1);
    EXPECT_GT(bm.bmBitsPixel, 1);
    EXPECT_EQ(PixelOf(bmp, 0, 0), RGB(0x11, 0x22, 0x33));
    EXPECT_EQ(PixelOf(bmp, 4, 1), RGB(0xFF, 0x80, 0x00));
    // The pieces of a strip are made with the picture's own planes and depth.
    HBITMAP piece = CreateBitmap(2, 3, bm.bmPlanes, bm.bmBitsPixel, nullptr);
    EXPECT_NE(piece, nullptr);
    DeleteObject(piece);
    DeleteObject(bmp);
}

TEST_F(Images, JpegLoadsWhateverTheFileIsCalled) {
    // Thumbnails are stored as .jpg whatever they are: a JPEG named .png loads too.
    std::string path = Write("thumb.png", SolidJpeg(16, 8, 200, 40, 90));
    HBITMAP bmp = SHLoadImageFile(Wide(path).c_str());
    ASSERT_NE(bmp, nullptr);
    BITMAP bm{};
    GetObjectW(bmp, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 16);
    EXPECT_EQ(bm.bmHeight, 8);
    COLORREF c = PixelOf(bmp, 7, 3);
    EXPECT_NEAR(GetRValue(c), 200, 4);
    EXPECT_NEAR(GetGValue(c), 40, 4);
    EXPECT_NEAR(GetBValue(c), 90, 4);
    DeleteObject(bmp);
}

TEST_F(Images, BrokenFilesFailCleanly) {
    platform::Surface s(40, 30, 0x445566);
    std::string good = (dir / "good.png").string();
    ASSERT_TRUE(platform::WritePng(s, good));
    std::vector<uint8_t> png = Read(good);
    std::vector<uint8_t> jpeg = SolidJpeg(32, 32, 1, 2, 3);
    const std::string html = "<html><body>404 Not Found</body></html>";
    struct { const char* name; std::vector<uint8_t> bytes; } cases[] = {
        {"empty.jpg", {}},
        {"page.jpg", std::vector<uint8_t>(html.begin(), html.end())},
        {"cut.png", std::vector<uint8_t>(png.begin(), png.begin() + 40)},
        {"cut-header.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20)},
        {"zero.png", PngHeaderOnly(0, 10)},
        {"huge.png", PngHeaderOnly(60000, 60000)},
        {"giant.png", PngHeaderOnly(0x7FFFFFFF, 0x7FFFFFFF)},
        {"gif-without-decoder.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}},
    };
    for (auto& k : cases) {
        std::string path = Write(k.name, k.bytes);
        SetLastError(0);
        HBITMAP bmp = SHLoadImageFile(Wide(path).c_str());
        EXPECT_EQ(bmp, nullptr) << k.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << k.name;
    }
    SetLastError(0);
    EXPECT_EQ(SHLoadImageFile(Wide((dir / "missing.png").string()).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(SHLoadImageFile(nullptr), nullptr);

    // A JPEG cut short after its header loads or fails, never anything else.
    std::string cut = Write("cut-body.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    if (HBITMAP b = SHLoadImageFile(Wide(cut).c_str())) {
        BITMAP bm{};
        GetObjectW(b, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 32);
        DeleteObject(b);
    }
}

TEST_F(Images, DamagedBytesNeverCrash) {
    platform::Surface s(24, 24, 0x808080);
    std::string good = (dir / "good.png").string();
    ASSERT_TRUE(platform::WritePng(s, good));
    const std::vector<uint8_t> sources[] = {Read(good), SolidJpeg(24, 24, 9, 99, 199)};
    std::mt19937 rng(1234);
    for (const auto& src : sources) {
        for (int i = 0; i < 150; ++i) {
            std::vector<uint8_t> bytes = src;
            int flips = 1 + static_cast<int>(rng() % 8);
            for (int f = 0; f < flips; ++f) bytes[8 + rng() % (bytes.size() - 8)] = static_cast<uint8_t>(rng());
            if (rng() % 3 == 0) bytes.resize(8 + rng() % (bytes.size() - 8));
            std::string path = Write("damaged", bytes);
            if (HBITMAP b = SHLoadImageFile(Wide(path).c_str())) {
                BITMAP bm{};
                GetObjectW(b, sizeof bm, &bm);
                EXPECT_GT(bm.bmWidth, 0);
                EXPECT_GT(bm.bmHeight, 0);
                DeleteObject(b);
            }
        }
    }
}

TEST_F(Images, GifGoesThroughTheProgramsDecoder) {
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0, 0, 0, ';'};
    std::string path = Write("x.gif", gif);
    size_t seen = 0;
    platform::SetGifDecoder([&](const uint8_t*, size_t size) {
        seen = size;
        return std::make_shared<platform::Surface>(3, 2, 0x00FF00);
    });
    HBITMAP bmp = SHLoadImageFile(Wide(path).c_str());
    platform::SetGifDecoder(nullptr);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(seen, gif.size());
    EXPECT_EQ(PixelOf(bmp, 2, 1), RGB(0, 255, 0));
    DeleteObject(bmp);
}

// ---- Pictures as ImageMagick decodes them ----

// The real ImageMagick, by the names Debian and upstream give it.
std::string ImageMagick() {
    for (const char* name : {"convert-im6.q16", "convert-im6", "magick", "convert"}) {
        std::string found;
        if (FILE* p = popen(("command -v " + std::string(name) + " 2>/dev/null").c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) found += buf;
            pclose(p);
        }
        if (!found.empty()) return name;
    }
    return "";
}

// What `convert ARGS` writes to its standard output.
std::string Convert(const std::string& args) {
    static const std::string convert = ImageMagick();
    std::string out;
    if (convert.empty()) return out;
    if (FILE* p = popen((convert + " " + args + " 2>/dev/null").c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A bitmap's pixels as RGB triples, row after row.
std::string RgbOf(HBITMAP bmp) {
    std::shared_ptr<platform::Surface> s = platform::SurfaceOfBitmap(bmp);
    std::string rgb;
    if (!s) return rgb;
    for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x) {
            uint32_t p = s->at(x, y);
            rgb += static_cast<char>(p >> 16);
            rgb += static_cast<char>(p >> 8);
            rgb += static_cast<char>(p);
        }
    return rgb;
}

struct Difference {
    double psnr;  // dB, over all channels
    int largest;  // the largest difference of one channel
};
Difference Compare(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return {0, 255};
    double squares = 0;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
        squares += d * d;
        largest = std::max(largest, std::abs(d));
    }
    double mse = squares / static_cast<double>(a.size());
    return {mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), largest};
}

// ImageMagick's RGB of `args` (a file and what is done to it), worked at 16 bits and
// rounded to 8 (its own 8-bit output cuts the fraction off).
std::string ImageMagickRgb(const std::string& args) {
    const std::string wide = Convert(args + " -depth 16 -endian MSB rgb:-");
    std::string rgb(wide.size() / 2, '\0');
    for (size_t i = 0; i < rgb.size(); ++i) {
        const unsigned v = (static_cast<uint8_t>(wide[2 * i]) << 8) | static_cast<uint8_t>(wide[2 * i + 1]);
        rgb[i] = static_cast<char>((v * 255u + 32767u) / 65535u);
    }
    return rgb;
}

// CMYK and YCCK pictures, in Adobe's inverted form (as Adobe's programs and ImageMagick
// write them) or with the inks as they are (no Adobe marker), show the colours ImageMagick
// shows of them.
TEST_F(Images, CmykPicturesShowTheirColours) {
    ASSERT_FALSE(ImageMagick().empty()) << "ImageMagick is not installed (scripts/install-deps installs it)";
    const int w = 96, h = 64;
    const std::string png = PatternPng("source.png", w, h);
    const std::string inks = Convert(png + " -colorspace CMYK -depth 8 cmyk:-");
    ASSERT_EQ(inks.size(), static_cast<size_t>(w * h * 4));
    const std::string ours = Write("cmyk.jpg", Bytes(testpictures::EncodeJpeg(w, h, Bytes(inks),
                                                                              testpictures::Ink::CmykAdobe, false, 95)));
    Convert(png + " -colorspace CMYK -quality 95 " + (dir / "im.jpg").string());
    Convert(png + " -colorspace CMYK -quality 95 -interlace JPEG " + (dir / "im-progressive.jpg").string());
    struct Case {
        const char* name;
        std::string file;
        std::string reference;  // the file ImageMagick decodes for the expectation
    } cases[] = {
        {"ImageMagick's (YCCK, Adobe's inverted inks)", (dir / "im.jpg").string(), (dir / "im.jpg").string()},
        {"ImageMagick's, progressive", (dir / "im-progressive.jpg").string(), (dir / "im-progressive.jpg").string()},
        {"CMYK, Adobe's inverted inks", ours, ours},
        {"YCCK, Adobe's inverted inks",
         Write("ycck.jpg", Bytes(testpictures::EncodeJpeg(w, h, Bytes(inks), testpictures::Ink::YcckAdobe, false, 95))),
         ""},
        {"CMYK, progressive",
         Write("cmyk-p.jpg", Bytes(testpictures::EncodeJpeg(w, h, Bytes(inks), testpictures::Ink::CmykAdobe, true, 95))),
         ""},
        // ImageMagick takes every CMYK picture for Adobe's form: it shows this one as the
        // same inks in that form.
        {"CMYK without Adobe's marker, the inks as they are",
         Write("plain.jpg", Bytes(testpictures::EncodeJpeg(w, h, Bytes(inks), testpictures::Ink::CmykPlain, false, 95))),
         ours},
    };
    // Flat pictures decode without loss: the colour of each is ImageMagick's to the unit.
    // (200 and 130 of the paper left: 101.96.)
    const uint8_t flats[][4] = {{55, 0, 255, 125}, {0, 128, 64, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}};
    for (const uint8_t* ink : flats) {
        for (testpictures::Ink form : {testpictures::Ink::CmykAdobe, testpictures::Ink::CmykPlain}) {
            SCOPED_TRACE(std::to_string(ink[0]) + " " + std::to_string(ink[1]) + " " + std::to_string(ink[2]) + " " +
                         std::to_string(ink[3]) + (form == testpictures::Ink::CmykPlain ? ", plain" : ", Adobe's"));
            std::vector<uint8_t> inks;
            for (int i = 0; i < 16 * 16; ++i) inks.insert(inks.end(), ink, ink + 4);
            const std::string adobe =
                Write("flat-adobe.jpg", Bytes(testpictures::EncodeJpeg(16, 16, inks, testpictures::Ink::CmykAdobe, false, 100)));
            const std::string file =
                Write("flat.jpg", Bytes(testpictures::EncodeJpeg(16, 16, inks, form, false, 100)));
            HBITMAP bmp = SHLoadImageFile(Wide(file).c_str());
            ASSERT_NE(bmp, nullptr);
            Difference d = Compare(RgbOf(bmp), ImageMagickRgb(adobe + " -colorspace sRGB"));
            EXPECT_EQ(d.largest, 0);
            DeleteObject(bmp);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reference = c.reference.empty() ? c.file : c.reference;
        const std::string expected = ImageMagickRgb(reference + " -colorspace sRGB");
        ASSERT_EQ(expected.size(), static_cast<size_t>(w * h * 3));
        HBITMAP bmp = SHLoadImageFile(Wide(c.file).c_str());
        ASSERT_NE(bmp, nullptr);
        BITMAP bm{};
        GetObjectW(bmp, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, w);
        EXPECT_EQ(bm.bmHeight, h);
        Difference d = Compare(RgbOf(bmp), expected);
        EXPECT_LE(d.largest, 3);
        EXPECT_GE(d.psnr, 48.0);
        DeleteObject(bmp);
    }
}

// A thumbnail keeps what shows when it fills its rectangle from the top left (scaled to
// cover it, cut at the right or bottom): that part averaged down to the rectangle's size
// when larger, as ImageMagick's -scale averages, and as it is when not. 112 x 84 is the
// largest thumbnail the skins draw.
TEST_F(Images, ThumbnailsKeepOnlyWhatFillsTheirRectangle) {
    ASSERT_FALSE(ImageMagick().empty()) << "ImageMagick is not installed (scripts/install-deps installs it)";
    const int W = 112, H = 84;
    // The part that shows, in whole pixels, averaged down to the rectangle.
    auto fill = [](const char* shows) { return std::string(" -crop ") + shows + "+0+0 +repage -scale 112x84!"; };
    auto jpeg = [&](const char* name, int w, int h, testpictures::Ink ink, bool progressive) {
        std::vector<uint8_t> rgb = testpictures::Pattern(w, h);
        return Write(name, Bytes(testpictures::EncodeJpeg(
                               w, h, ink == testpictures::Ink::Rgb ? rgb : testpictures::InksOf(rgb), ink, progressive)));
    };
    auto png = [&](const char* name, int w, int h) { return PatternPng(name, w, h); };
    auto checks = [&](const char* name, int w, int h) {
        platform::Surface s(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) s.row(y)[x] = x % 2 && y % 2 ? 0xFFFFFF : 0x000000;
        std::string path = (dir / name).string();
        EXPECT_TRUE(platform::WritePng(s, path));
        return path;
    };
    // A JPEG decoded at 1/8 of its size shows the part in eighths: where the part that
    // shows ends within an eighth, the picture differs by that much (the smaller PSNRs).
    struct Case {
        const char* name;
        std::string file;
        int width, height;      // of the bitmap
        std::string reference;  // ImageMagick's arguments after the file
        double psnr;
    } cases[] = {
        {"4096 x 4096", jpeg("square.jpg", 4096, 4096, testpictures::Ink::Rgb, false), W, H, fill("4096x3072"), 55},
        {"4096 x 4096, CMYK", jpeg("cmyk.jpg", 4096, 4096, testpictures::Ink::CmykAdobe, false), W, H,
         " -colorspace sRGB" + fill("4096x3072"), 55},
        {"2048 x 2048, progressive", jpeg("progressive.jpg", 2048, 2048, testpictures::Ink::Rgb, true), W, H, fill("2048x1536"), 50},
        {"4096 x 1024", jpeg("wide.jpg", 4096, 1024, testpictures::Ink::Rgb, false), W, H, fill("1365x1024"), 36},
        {"1024 x 4096", jpeg("tall.jpg", 1024, 4096, testpictures::Ink::Rgb, false), W, H, fill("1024x768"), 44},
        {"113 x 85", jpeg("just-larger.jpg", 113, 85, testpictures::Ink::Rgb, false), W, H, fill("113x84"), 99},
        {"1600 x 1200 PNG", png("large.png", 1600, 1200), W, H, fill("1600x1200"), 55},
        // Smaller: it shows 1.4 times as large, so its left 80 x 60 show, and stay so.
        {"100 x 60 PNG", png("small.png", 100, 60), 80, 60, " -crop 80x60+0+0", 99},
        // 62 rows show 84 high: 82.67 columns show, of which 82 whole.
        {"100 x 62 PNG", png("small-62.png", 100, 62), 82, 62, " -crop 82x62+0+0", 99},
        // Only at 5/8 of its size is it still as high as the rectangle.
        {"2000 x 150", jpeg("strip.jpg", 2000, 150, testpictures::Ink::Rgb, false), W, H, fill("200x150"), 38},
        // Every kept pixel the mean of 2 x 2 pixels, one of them white: 63.75.
        {"224 x 168 PNG of single pixels", checks("checks.png", 224, 168), W, H, fill("224x168"), 99},
        {"112 x 84", jpeg("exact.jpg", 112, 84, testpictures::Ink::Rgb, false), W, H, "", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HBITMAP bmp = LoadImageFileToFill(Wide(c.file).c_str(), W, H);
        ASSERT_NE(bmp, nullptr);
        BITMAP bm{};
        GetObjectW(bmp, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, c.width);
        EXPECT_EQ(bm.bmHeight, c.height);
        Difference d = Compare(RgbOf(bmp), ImageMagickRgb(c.file + c.reference));
        EXPECT_GE(d.psnr, c.psnr) << "largest difference " << d.largest;
        DeleteObject(bmp);
    }

    // Without a rectangle the whole picture loads.
    HBITMAP whole = LoadImageFileToFill(Wide(cases[0].file).c_str(), 0, 0);
    ASSERT_NE(whole, nullptr);
    BITMAP bm{};
    GetObjectW(whole, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 4096);
    EXPECT_EQ(bm.bmHeight, 4096);
    DeleteObject(whole);

    // Decoded small or not, a picture cut short is no picture.
    std::vector<uint8_t> bytes = Read(cases[0].file);
    for (size_t keep : {bytes.size() - 2, bytes.size() / 2}) {
        SCOPED_TRACE(keep);
        std::string cut = Write("cut.jpg", std::vector<uint8_t>(bytes.begin(), bytes.begin() + keep));
        SetLastError(0);
        EXPECT_EQ(LoadImageFileToFill(Wide(cut).c_str(), W, H), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
}

}  // namespace
