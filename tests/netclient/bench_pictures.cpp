// The picture cache full: 500 thumbnails fetched over loopback and cached, as the skin
// with the largest thumbnails (112 x 84) keeps them: the sample service's own (120 x 90),
// and pictures of 4096 x 4096, the largest the decoder takes. Reports the bitmaps' own
// bytes, the growth of the process's resident memory at its peak and after the fill (goal:
// within 25 MiB whatever the pictures' size), and the time to fill the cache.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "download.h"
#include "entryGlobals.h"
#include "helpers.h"
#include "jpegFiles.h"
#include "listview.h"
#include "platform/codepage.h"
#include "platform/format.h"
#include "platform/gdi.h"

namespace {

std::string Vid(int i) {
    char vid[32];
    std::snprintf(vid, sizeof vid, "lv%08x", 0x3f2a0000u + static_cast<unsigned>(i) * 17u);
    return vid;
}

// A value of /proc/self/status in MiB ("VmRSS", or "VmHWM", the peak since the last reset).
double StatusMiB(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
    return 0;
}

// Makes the peak start again from what the process holds now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void Clear() {
    EnterCriticalSection(&g_downloader.csPicture);
    for (auto& [vid, entry] : g_downloader.pictures) DeleteObject(entry.bitmap);
    g_downloader.pictures.clear();
    g_downloader.pictureOrder.clear();
    LeaveCriticalSection(&g_downloader.csPicture);
}

// The picture of the given side, served by the sample service: its own thumbnails for 120,
// else one 4096 x 4096 JPEG under as many names as there are videos.
struct Served {
    nettest::TempDir dir, files;
    nettest::SampleService* service = nullptr;
    std::vector<std::wstring> vids, urls;
    explicit Served(int side) {
        const bool own = side == 120;
        if (!own) {
            std::vector<uint8_t> rgb = testpictures::Pattern(side, side);
            std::ofstream(files.path() + "/large.jpg", std::ios::binary)
                << testpictures::EncodeJpeg(side, side, rgb, testpictures::Ink::Rgb);
        }
        std::vector<std::string> args = {"--videos", "500"};
        if (!own) args.insert(args.end(), {"--files", files.path()});
        service = new nettest::SampleService(args);
        for (int i = 0; i < PICTURE_CACHE_LIMIT; ++i) {
            vids.push_back(platform::Utf8ToWide(Vid(i)));
            const std::string path = own ? "/img/" + Vid(i) + ".jpg" : "/files/large.jpg";
            urls.push_back(platform::Utf8ToWide("http://" + service->host() + path));
        }
    }
    ~Served() { delete service; }
};

void BM_FiveHundredThumbnails(benchmark::State& state) {
    Served served(static_cast<int>(state.range(0)));
    std::filesystem::create_directories(served.dir.path() + "/Image");
    platform::CopyCut(g_appDir, APP_DIR_LEN, served.dir.wpath());
    SetApiHost(platform::Utf8ToWide(served.service->host()).c_str());
    SetPictureStock(&g_downloader, nullptr, nullptr, 112, 84);
    double rssBefore = 0, pixelBytes = 0, rssGrowth = 0, peakGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Clear();
        std::filesystem::remove_all(served.dir.path() + "/Image");
        std::filesystem::create_directories(served.dir.path() + "/Image");
        // What an earlier run freed goes back first, so each run counts only its own.
        malloc_trim(0);
        if (rssBefore == 0) rssBefore = StatusMiB("VmRSS");
        ResetPeak();
        state.ResumeTiming();
        for (size_t i = 0; i < served.vids.size(); ++i) {
            HBITMAP out = nullptr;
            DownloadPicture(&g_downloader, served.vids[i].c_str(), served.urls[i].c_str(), 1, 0, &out);
        }
        state.PauseTiming();
        pixelBytes = 0;
        EnterCriticalSection(&g_downloader.csPicture);
        size_t cached = g_downloader.pictures.size();
        for (auto& [vid, entry] : g_downloader.pictures) {
            BITMAP bm{};
            GetObjectW(entry.bitmap, sizeof bm, &bm);
            pixelBytes += static_cast<double>(bm.bmWidthBytes) * bm.bmHeight;
        }
        LeaveCriticalSection(&g_downloader.csPicture);
        if (cached != served.vids.size()) state.SkipWithError("not every thumbnail was cached");
        rssGrowth = StatusMiB("VmRSS") - rssBefore;
        peakGrowth = std::max(peakGrowth, StatusMiB("VmHWM") - rssBefore);
        state.ResumeTiming();
    }
    Clear();
    SetPictureStock(&g_downloader, nullptr, nullptr, 0, 0);
    state.counters["bitmaps_MiB"] = pixelBytes / (1024.0 * 1024.0);
    state.counters["rss_growth_MiB"] = rssGrowth;
    state.counters["peak_growth_MiB"] = peakGrowth;
    state.counters["goal_MiB"] = 25;
}
BENCHMARK(BM_FiveHundredThumbnails)->ArgName("side")->Arg(120)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
