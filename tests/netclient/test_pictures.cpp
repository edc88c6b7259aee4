// The picture cache: its bound and order of eviction, its files, and thumbnails fetched
// from the sample service.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "clientenv.h"
#include "download.h"
#include "entryGlobals.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "http_server.h"
#include "jpegFiles.h"
#include "raw_server.h"

namespace {

using nettest::ClientEnv;

// Makes distinct test vids of the form "lv" plus eight hex digits, 17 apart: Vid(0) is
// "lv3f2a0000" and Vid(1) is "lv3f2a0011".
std::string Vid(int i) {
    char vid[32];
    std::snprintf(vid, sizeof vid, "lv%08x", 0x3f2a0000u + static_cast<unsigned>(i) * 17u);
    return vid;
}
std::wstring WVid(int i) { return platform::Utf8ToWide(Vid(i)); }

// A deleted GDI handle no longer reports the bitmap type, so this tells whether the cache has
// freed a bitmap.
bool Alive(HBITMAP b) { return GetObjectType(b) == OBJ_BITMAP; }

// Creates 2 x 2 bitmaps at 32 bits per pixel, small enough to make hundreds in one test.
HBITMAP NewBitmap(int w = 2, int h = 2) { return CreateBitmap(w, h, 1, 32, nullptr); }

// emptyPic and picBk are handed to the downloader as its stock pictures. The tests compare
// returned handles with them to tell a miss from a hit.
struct PictureTest : ::testing::Test {
    ClientEnv& env = ClientEnv::Get();
    HBITMAP emptyPic = nullptr, picBk = nullptr;

    // Creates the Image folder before any picture file is written, and clears whatever a previous
    // test left in the cache before the new stock is set.
    void SetUp() override {
        env.Begin();
        std::filesystem::create_directories(env.dir().path() + "/Image");
        Clear();
        emptyPic = NewBitmap();
        picBk = NewBitmap();
        // With 0, 0 the cache keeps pictures at their served size, 120 x 90 in the fetch test. The
        // thumbnail test sets 112, 84 instead.
        SetPictureStock(&g_downloader, emptyPic, picBk, 0, 0);
    }
    // The stock is unset before its two bitmaps are deleted, so the downloader is not left holding
    // deleted handles.
    void TearDown() override {
        Clear();
        SetPictureStock(&g_downloader, nullptr, nullptr, 0, 0);
        DeleteObject(emptyPic);
        DeleteObject(picBk);
        env.End();
    }
    // Deletes every cached and retired bitmap and empties all four collections together while
    // holding csPicture.
    static void Clear() {
        EnterCriticalSection(&g_downloader.csPicture);
        for (auto& [vid, entry] : g_downloader.pictures) DeleteObject(entry.bitmap);
        for (HBITMAP b : g_downloader.retired) DeleteObject(b);
        g_downloader.pictures.clear();
        g_downloader.pictureOrder.clear();
        g_downloader.holds.clear();
        g_downloader.retired.clear();
        LeaveCriticalSection(&g_downloader.csPicture);
    }
    // Reads both sizes under the lock and checks them after release. The pictures map and the
    // eviction order must have one entry each per cached vid.
    static size_t Cached() {
        EnterCriticalSection(&g_downloader.csPicture);
        size_t n = g_downloader.pictures.size();
        size_t order = g_downloader.pictureOrder.size();
        LeaveCriticalSection(&g_downloader.csPicture);
        EXPECT_EQ(order, n) << "one place in the order of eviction per cached picture";
        return n;
    }
    // Picture files are named vid.jpg inside Image, which holds for these plain vids.
    std::string ImageFile(const std::string& vid) { return "Image/" + vid + ".jpg"; }
    void WriteImage(const std::string& vid, const std::string& bytes = "jpeg") {
        env.dir().Write(ImageFile(vid), bytes);
    }
    // The names of the files in the Image folder.
    std::vector<std::string> ImageFolder() {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(env.dir().path() + "/Image"))
            names.push_back(e.path().filename().string());
        return names;
    }
    // Fills the cache with pictures 0..n-1, each with a file; returns their bitmaps.
    std::vector<HBITMAP> Fill(int n, int keepFirst = 0) {
        std::vector<HBITMAP> bitmaps;
        for (int i = 0; i < n; ++i) {
            WriteImage(Vid(i));
            bitmaps.push_back(NewBitmap());
            AddPicture(&g_downloader, bitmaps.back(), WVid(i).c_str(), i < keepFirst ? 1 : 0);
        }
        return bitmaps;
    }
};

// Any miss, including a null vid, gives the background picture rather than null.
TEST_F(PictureTest, UnknownVidGivesTheBackgroundPicture) {
    EXPECT_EQ(GetPicture(&g_downloader, L"nothing"), picBk);
    EXPECT_EQ(GetPicture(&g_downloader, nullptr), picBk);
    EXPECT_NE(GetPicture(&g_downloader, L"nothing"), nullptr);
}

// In case 0 every picture is added without the keep flag, so the oldest's file goes at eviction.
// In case 1 vid 0's file is kept.
TEST_F(PictureTest, FiveHundredStayAndTheFiveHundredFirstEvictsExactlyTheOldest) {
    struct Case {
        int keepFile;
        bool fileStays;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepFile);
        Clear();
        // The checks that follow show that PICTURE_CACHE_LIMIT is 500.
        std::vector<HBITMAP> b = Fill(PICTURE_CACHE_LIMIT, c.keepFile);
        EXPECT_EQ(Cached(), 500u);
        for (int i = 0; i < 500; ++i) ASSERT_EQ(GetPicture(&g_downloader, WVid(i).c_str()), b[i]) << i;

        // Adding the 501st picture evicts only vid 0, the first added, and deletes its bitmap. The
        // other 499 keep their bitmaps and files.
        HBITMAP newest = NewBitmap();
        WriteImage(Vid(500));
        AddPicture(&g_downloader, newest, WVid(500).c_str(), 0);
        EXPECT_EQ(Cached(), 500u);
        EXPECT_EQ(GetPicture(&g_downloader, WVid(0).c_str()), picBk);
        EXPECT_FALSE(Alive(b[0])) << "the evicted bitmap is deleted";
        EXPECT_EQ(env.dir().Exists(ImageFile(Vid(0))), c.fileStays);
        for (int i = 1; i < 500; ++i) {
            ASSERT_EQ(GetPicture(&g_downloader, WVid(i).c_str()), b[i]) << i;
            ASSERT_TRUE(Alive(b[i]));
            ASSERT_TRUE(env.dir().Exists(ImageFile(Vid(i))));
        }
        EXPECT_EQ(GetPicture(&g_downloader, WVid(500).c_str()), newest);

        // Each further picture evicts the next oldest, one at a time.
        AddPicture(&g_downloader, NewBitmap(), WVid(501).c_str(), 0);
        EXPECT_EQ(Cached(), 500u);
        EXPECT_EQ(GetPicture(&g_downloader, WVid(1).c_str()), picBk);
        EXPECT_FALSE(Alive(b[1]));
        EXPECT_EQ(GetPicture(&g_downloader, WVid(2).c_str()), b[2]);
    }
}

// Re-adding vid 0 with a new bitmap deletes the one it replaces.
TEST_F(PictureTest, ReAddingAVidReplacesItsBitmapAndMakesItTheNewest) {
    std::vector<HBITMAP> b = Fill(500);
    HBITMAP again = NewBitmap();
    AddPicture(&g_downloader, again, WVid(0).c_str(), 0);
    EXPECT_EQ(Cached(), 500u);
    EXPECT_EQ(GetPicture(&g_downloader, WVid(0).c_str()), again);
    EXPECT_FALSE(Alive(b[0])) << "the replaced bitmap is not leaked";

    // The same bitmap added again stays.
    AddPicture(&g_downloader, again, WVid(0).c_str(), 0);
    EXPECT_TRUE(Alive(again));
    EXPECT_EQ(Cached(), 500u);

    // Vid 0 is now the newest: the next two pictures evict 1 and 2.
    AddPicture(&g_downloader, NewBitmap(), WVid(500).c_str(), 0);
    AddPicture(&g_downloader, NewBitmap(), WVid(501).c_str(), 0);
    EXPECT_EQ(Cached(), 500u);
    EXPECT_EQ(GetPicture(&g_downloader, WVid(0).c_str()), again);
    EXPECT_EQ(GetPicture(&g_downloader, WVid(1).c_str()), picBk);
    EXPECT_EQ(GetPicture(&g_downloader, WVid(2).c_str()), picBk);
    EXPECT_EQ(GetPicture(&g_downloader, WVid(3).c_str()), b[3]);
    // Vid 0's file stays because vid 0 is cached again, while vid 1's file was deleted at its
    // eviction.
    EXPECT_TRUE(env.dir().Exists(ImageFile(Vid(0))));
    EXPECT_FALSE(env.dir().Exists(ImageFile(Vid(1))));
}

// HoldPicture counts each hold, and an evicted bitmap stays alive until every hold is released. A
// miss hands back picBk, and releasing picBk is accepted.
TEST_F(PictureTest, AHeldBitmapOutlivesItsEvictionUntilReleased) {
    std::vector<HBITMAP> b = Fill(500);
    HBITMAP shown = HoldPicture(&g_downloader, WVid(0).c_str());
    ASSERT_EQ(shown, b[0]);
    HBITMAP twice = HoldPicture(&g_downloader, WVid(0).c_str());
    ASSERT_EQ(twice, b[0]);
    EXPECT_EQ(HoldPicture(&g_downloader, L"nothing"), picBk);
    ReleasePicture(&g_downloader, picBk);

    // The 501st add evicts vid 0 while it is held twice.
    AddPicture(&g_downloader, NewBitmap(), WVid(500).c_str(), 0);
    EXPECT_EQ(GetPicture(&g_downloader, WVid(0).c_str()), picBk) << "evicted from the cache";
    EXPECT_TRUE(Alive(b[0])) << "but still drawn";
    ReleasePicture(&g_downloader, b[0]);
    EXPECT_TRUE(Alive(b[0])) << "held twice";
    ReleasePicture(&g_downloader, b[0]);
    EXPECT_FALSE(Alive(b[0]));

    // A held bitmap replaced by a re-added picture goes at its release too.
    HBITMAP held = HoldPicture(&g_downloader, WVid(5).c_str());
    AddPicture(&g_downloader, NewBitmap(), WVid(5).c_str(), 0);
    EXPECT_TRUE(Alive(held));
    ReleasePicture(&g_downloader, held);
    EXPECT_FALSE(Alive(held));

    // A bitmap selected into a DC at eviction goes once it is free.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, b[1]);
    // GDI cannot delete a bitmap that is still selected into a DC, so at eviction it is set aside.
    // Once deselected, the next AddPicture deletes it.
    AddPicture(&g_downloader, NewBitmap(), WVid(501).c_str(), 0);
    EXPECT_TRUE(Alive(b[1]));
    SelectObject(dc, old);
    DeleteDC(dc);
    AddPicture(&g_downloader, NewBitmap(), WVid(502).c_str(), 0);
    EXPECT_FALSE(Alive(b[1]));
}

// Places a file beside the Image folder where a raw vid containing ".." and a separator would
// point.
TEST_F(PictureTest, FileNamesFromTheNetworkStayInsideTheImageFolder) {
    const std::string outside = env.dir().path() + "/evil_x.jpg";
    std::FILE* f = std::fopen(outside.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);

    CStringW path;
    // Dots and both separators are percent-encoded, so the name stays a single file inside Image.
    ASSERT_EQ(GetPicturePath(L"..\\evil_x", path), 0);
    EXPECT_EQ(path, CStringW(env.dir().wpath() + L"\\Image\\%2E%2E%5Cevil_x.jpg"));
    ASSERT_EQ(GetPicturePath(L"../evil_x", path), 0);
    EXPECT_EQ(path, CStringW(env.dir().wpath() + L"\\Image\\%2E%2E%2Fevil_x.jpg"));
    // A 600-character vid is refused with -1 rather than shortened.
    EXPECT_EQ(GetPicturePath(std::wstring(600, L'a').c_str(), path), -1) << "a cut name could be another file";

    // Evicting such a vid deletes its file inside the folder, never the one outside.
    WriteImage("%2E%2E%5Cevil_x");
    // The encoded vid is added without the keep flag, then 500 kept pictures push it out. Its file
    // inside Image is deleted, and the outside file is untouched.
    AddPicture(&g_downloader, NewBitmap(), L"..\\evil_x", 0);
    for (int i = 0; i < 500; ++i) AddPicture(&g_downloader, NewBitmap(), WVid(i).c_str(), 1);
    EXPECT_EQ(GetPicture(&g_downloader, L"..\\evil_x"), picBk);
    EXPECT_FALSE(env.dir().Exists(ImageFile("%2E%2E%5Cevil_x")));
    EXPECT_TRUE(std::filesystem::exists(outside));
    std::filesystem::remove(outside);
}

// Two ids a name-mangling mapping folds together: evicting one leaves the other's file.
TEST_F(PictureTest, EvictingAPictureLeavesAnotherIdsFile) {
    // In each pair the first id is added unkept, the second kept, then 499 more kept: 501 pictures
    // in all, so exactly the first is evicted.
    struct Pair {
        const wchar_t *evicted, *kept;
    } pairs[] = {{L"a/b", L"a_b"}, {L"a..b", L"a__b"}, {L"", L"_"}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(platform::WideToUtf8(p.evicted));
        Clear();
        std::filesystem::remove_all(env.dir().path() + "/Image");
        std::filesystem::create_directories(env.dir().path() + "/Image");
        CStringW evictedPath, keptPath;
        ASSERT_EQ(GetPicturePath(p.evicted, evictedPath), 0);
        ASSERT_EQ(GetPicturePath(p.kept, keptPath), 0);
        ASSERT_NE(evictedPath, keptPath);
        for (const CStringW* path : {&evictedPath, &keptPath}) {
            std::FILE* file = _wfopen(*path, L"wb");
            ASSERT_NE(file, nullptr);
            std::fputs("jpeg", file);
            std::fclose(file);
        }
        AddPicture(&g_downloader, NewBitmap(), p.evicted, 0);
        AddPicture(&g_downloader, NewBitmap(), p.kept, 1);
        for (int i = 0; i < 499; ++i) AddPicture(&g_downloader, NewBitmap(), WVid(i).c_str(), 1);
        EXPECT_EQ(GetPicture(&g_downloader, p.evicted), picBk);
        EXPECT_NE(GetPicture(&g_downloader, p.kept), picBk);
        EXPECT_FALSE(std::filesystem::exists(platform::ToNativePath(evictedPath)));
        EXPECT_TRUE(std::filesystem::exists(platform::ToNativePath(keptPath))) << "the other id's file stays";
    }
}

// An online fetch with 1 as the fourth argument downloads into Image, decodes, caches and returns
// the bitmap at the served 120 x 90.
TEST_F(PictureTest, OnlineFetchStoresTheServedPictureOnceAndCachesIt) {
    const std::string vid = Vid(3);
    const std::wstring url = env.WUrl("/img/" + vid + ".jpg");
    HBITMAP out = nullptr;
    ASSERT_EQ(DownloadPicture(&g_downloader, platform::Utf8ToWide(vid).c_str(), url.c_str(), 1, 0, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, emptyPic);
    EXPECT_EQ(GetPicture(&g_downloader, platform::Utf8ToWide(vid).c_str()), out);
    BITMAP bm{};
    ASSERT_NE(GetObjectW(out, sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 120);
    EXPECT_EQ(bm.bmHeight, 90);

    // A second call is answered from the cache with the same handle and no second request. The
    // Image folder then holds only the final file, with the served bytes.
    HBITMAP again = nullptr;
    ASSERT_EQ(DownloadPicture(&g_downloader, platform::Utf8ToWide(vid).c_str(), url.c_str(), 1, 0, &again), 0);
    EXPECT_EQ(again, out);
    EXPECT_EQ(env.RequestsWith("/img/").size(), 1u) << "a cached picture is not fetched again";
    EXPECT_EQ(ImageFolder(), std::vector<std::string>{vid + ".jpg"}) << "no temporary file stays";
    EXPECT_EQ(env.dir().Read(ImageFile(vid)), env.service().Get("/img/" + vid + ".jpg"));
}

// Each fault is queued twice, for the try and its retry. The call still returns 0 but hands back
// emptyPic, caches nothing and leaves no file.
TEST_F(PictureTest, AFailedOrCutShortDownloadLeavesNoFileAndCachesNothing) {
    struct Case {
        const char* fault;
        const char* logged;
    } cases[] = {
        {"status:404", "HTTP error answer : status=404"},  // a failed download, tried again once
        {"status:500", "HTTP error answer : status=500"},
        {"status:302", "HTTP error answer : status=302"},  // a redirection without a Location
        {"drop", "DownloadEx failed"},                     // half the body, then the connection closes
        {"status:204", "SHLoadImageFile failed : path="},   // no body at all: not a picture
    };
    // n gives each case its own vid, so one case's file or cache entry cannot satisfy another
    // case.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string vid = Vid(10 + n++);
        const std::wstring wvid = platform::Utf8ToWide(vid);
        const int before = env.LogCount(c.logged);
        env.service().QueueFault(c.fault, 2, "/img/" + vid);
        HBITMAP out = nullptr;
        ASSERT_EQ(DownloadPicture(&g_downloader, wvid.c_str(), env.WUrl("/img/" + vid + ".jpg").c_str(), 1, 0, &out),
                  0);
        EXPECT_EQ(out, emptyPic);
        EXPECT_EQ(GetPicture(&g_downloader, wvid.c_str()), picBk) << "tried again by the next load";
        EXPECT_TRUE(ImageFolder().empty());
        EXPECT_GT(env.LogCount(c.logged), before);
        // rfind at position 0 tests whether logged starts with the load-failure text. Only for
        // that case must the log line name the picture's own path, exactly once.
        if (std::string(c.logged).rfind("SHLoadImageFile", 0) == 0) {
            CStringW own;
            ASSERT_EQ(GetPicturePath(wvid.c_str(), own), 0);
            EXPECT_EQ(env.LogCount(std::string(c.logged) + platform::WideToUtf8(own.str())), 1)
                << "the line names the picture's own file";
        }
        // Offline, nothing half-written is found later.
        ASSERT_EQ(DownloadPicture(&g_downloader, wvid.c_str(), L"", 0, 0, &out), 0);
        EXPECT_EQ(out, emptyPic);
    }
    EXPECT_TRUE(env.Boxes().empty()) << "thumbnails never show a message box";
}

// A server that sends no length and closes early: the body looks whole to HTTP, but the
// picture does not decode whole, so it is a failed download as well.
TEST_F(PictureTest, APictureCutShortWithoutALengthIsNotKept) {
    // The sample picture must end with FF D9, so the "all but the end marker" case cuts exactly
    // those two bytes.
    const std::string vid = Vid(40);
    const std::wstring wvid = platform::Utf8ToWide(vid);
    const std::string jpeg = env.service().Get("/img/" + vid + ".jpg");
    ASSERT_GT(jpeg.size(), 100u);
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << "ends with its end-of-image marker";
    struct Case {
        const char* name;
        size_t sent;
        bool kept;
    } cases[] = {
        {"whole", jpeg.size(), true},
        {"half", jpeg.size() / 2, false},
        {"all but the end marker", jpeg.size() - 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        std::filesystem::remove_all(env.dir().path() + "/Image");
        std::filesystem::create_directories(env.dir().path() + "/Image");
        // The raw server sends a 200 with no Content-Length and then closes. HTTP therefore sees
        // every cut body as complete, and only decoding can tell the difference.
        testing_support::RawServer server(
            [&](int fd, const std::string&, int) {
                testing_support::RawServer::SendAll(
                    fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n" +
                            jpeg.substr(0, c.sent));
            },
            2);
        // A cut picture is refused when it is loaded, which logs one load failure.
        const int failures = env.LogCount("SHLoadImageFile failed : path=");
        HBITMAP out = nullptr;
        ASSERT_EQ(DownloadPicture(&g_downloader, wvid.c_str(),
                                  platform::Utf8ToWide(server.url("/img/" + vid + ".jpg")).c_str(), 1, 0, &out),
                  0);
        if (c.kept) {
            EXPECT_NE(out, emptyPic);
            EXPECT_EQ(env.dir().Read(ImageFile(vid)), jpeg);
            continue;
        }
        EXPECT_EQ(out, emptyPic);
        EXPECT_EQ(GetPicture(&g_downloader, wvid.c_str()), picBk);
        EXPECT_TRUE(ImageFolder().empty()) << "the cut picture was kept";
        EXPECT_EQ(env.LogCount("SHLoadImageFile failed : path="), failures + 1);
        // Nor is anything found by the next offline start.
        ASSERT_EQ(DownloadPicture(&g_downloader, wvid.c_str(), L"", 0, 0, &out), 0);
        EXPECT_EQ(out, emptyPic);
    }
}

// A file that already holds a good picture survives a refresh that fails twice with 503. The call
// gives emptyPic, and the folder still holds just that file with its bytes.
TEST_F(PictureTest, AFailedDownloadKeepsAnEarlierGoodFile) {
    const std::string vid = Vid(20);
    const std::string good = env.service().Get("/img/" + vid + ".jpg");
    WriteImage(vid, good);
    env.service().QueueFault("status:503", 2, "/img/" + vid);
    HBITMAP out = nullptr;
    DownloadPicture(&g_downloader, platform::Utf8ToWide(vid).c_str(), env.WUrl("/img/" + vid + ".jpg").c_str(), 1, 0,
                    &out);
    EXPECT_EQ(out, emptyPic);
    EXPECT_EQ(env.dir().Read(ImageFile(vid)), good);
    EXPECT_EQ(ImageFolder().size(), 1u);
}

// Offline with 1 as the fifth argument, the good file loads and is cached. The HTML file and the
// missing one give emptyPic and picBk, with no request and no load-failure log line.
TEST_F(PictureTest, OfflineReadsOnlyTheFile) {
    const std::string vid = Vid(30), broken = Vid(31), missing = Vid(32);
    WriteImage(vid, env.service().Get("/img/" + vid + ".jpg"));
    WriteImage(broken, "<html><body>404</body></html>");
    env.Reset();
    const int loadFailures = env.LogCount("SHLoadImageFile failed");

    HBITMAP out = nullptr;
    ASSERT_EQ(DownloadPicture(&g_downloader, platform::Utf8ToWide(vid).c_str(),
                              env.WUrl("/img/" + vid + ".jpg").c_str(), 0, 1, &out),
              0);
    EXPECT_NE(out, emptyPic);
    EXPECT_EQ(GetPicture(&g_downloader, platform::Utf8ToWide(vid).c_str()), out);
    for (const std::string& v : {broken, missing}) {
        ASSERT_EQ(DownloadPicture(&g_downloader, platform::Utf8ToWide(v).c_str(), env.WUrl("/img/" + v + ".jpg").c_str(),
                                  0, 1, &out),
                  0);
        EXPECT_EQ(out, emptyPic) << v;
        EXPECT_EQ(GetPicture(&g_downloader, platform::Utf8ToWide(v).c_str()), picBk) << v;
    }
    EXPECT_TRUE(env.RequestsWith("/img/").empty());
    EXPECT_EQ(env.LogCount("SHLoadImageFile failed"), loadFailures) << "offline failures are silent";
}

// Whatever size the server sends, a picture is kept no larger than the skin draws a
// thumbnail (112 x 84 at the largest), fetched or read from its file offline; CMYK ones,
// Adobe's inverted form included, are pictures too. The file keeps the bytes served.
TEST_F(PictureTest, ThumbnailsAreKeptAtTheSkinsSizeWhateverTheServerSends) {
    using testpictures::Ink;
    // Builds a test JPEG of w x h from a pattern, converted to inks for the non-RGB kinds and
    // optionally progressive.
    auto jpeg = [](int w, int h, Ink ink, bool progressive = false) {
        std::vector<uint8_t> rgb = testpictures::Pattern(w, h);
        return testpictures::EncodeJpeg(w, h, ink == Ink::Rgb ? rgb : testpictures::InksOf(rgb), ink, progressive);
    };
    // Every picture larger than the bound is kept at exactly 112 x 84, the square ones included.
    // The 80 x 60 one stays as it is.
    struct Case {
        const char* name;
        std::string bytes;
        int width, height;  // of the kept bitmap
    } cases[] = {
        {"4096 x 4096", jpeg(4096, 4096, Ink::Rgb), 112, 84},
        {"4096 x 4096, CMYK in Adobe's form", jpeg(4096, 4096, Ink::CmykAdobe), 112, 84},
        {"YCCK in Adobe's form", jpeg(640, 480, Ink::YcckAdobe), 112, 84},
        {"CMYK without Adobe's marker", jpeg(640, 480, Ink::CmykPlain), 112, 84},
        {"progressive, 2048 x 1536", jpeg(2048, 1536, Ink::Rgb, true), 112, 84},
        {"the sample service's 120 x 90", env.service().Get("/img/" + Vid(50) + ".jpg"), 112, 84},
        {"smaller than the thumbnail: kept as it shows", jpeg(80, 60, Ink::Rgb), 80, 60},
    };
    // Serves cases[i].bytes at /img/i.jpg, taking the index from the path.
    testing_support::HttpServer server;
    server.server().set_keep_alive_max_count(1);  // no connection outlives its answer
    server.server().Get(R"(/img/(\d+)\.jpg)", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(cases[std::stoul(req.matches[1])].bytes, "image/jpeg");
    });
    server.Start();
    // Sets the thumbnail bound to 112 x 84 for this test; TearDown resets the stock afterwards.
    SetPictureStock(&g_downloader, emptyPic, picBk, 112, 84);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string vid = Vid(60 + static_cast<int>(i));
        const std::wstring wvid = platform::Utf8ToWide(vid);
        // Each case is fetched first, which writes the file, then read back offline from that file
        // after Clear. Both paths must scale the same bytes to the same size.
        for (int online : {1, 0}) {
            SCOPED_TRACE(online ? "fetched" : "read offline");
            Clear();
            HBITMAP out = nullptr;
            ASSERT_EQ(DownloadPicture(&g_downloader, wvid.c_str(),
                                      server.wurl("/img/" + std::to_string(i) + ".jpg").c_str(), online, 0, &out),
                      0);
            ASSERT_NE(out, emptyPic);
            EXPECT_EQ(GetPicture(&g_downloader, wvid.c_str()), out);
            BITMAP bm{};
            ASSERT_NE(GetObjectW(out, sizeof bm, &bm), 0);
            EXPECT_EQ(bm.bmWidth, c.width);
            EXPECT_EQ(bm.bmHeight, c.height);
            // The file keeps the served bytes, not the scaled bitmap.
            EXPECT_EQ(env.dir().Read(ImageFile(vid)), c.bytes);
        }
    }
}

}  // namespace
