/*
 * Defines the program's video lists as globals, builds the service's request URLs and cache file
 * paths for them, and loads their pages. The service host is one process-wide setting behind a
 * mutex: taken from the LUMEO_API_HOST environment variable on first use if that value passes
 * Valid, and replaceable later through SetApiHost. LoadListPage fetches page pagesLoaded + 1,
 * either with DownloadEx into Xml\temp.xml, which is parsed and only then copied into the cache,
 * or offline from the cached file itself. A page changes the list only once it has been read.
 * ShowMe loads a list's first page, restarting search lists each time, and LengthenMe fetches the
 * next page from the network.
 */
#include "listview.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>

#include "download.h"
#include "entryGlobals.h"
#include "log.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/lasterror.h"
#include "platform/sync.h"
#include "platform/winuser.h"
#include "platform/xmldom.h"

// Built in this order before the program's entry runs; destroyed in reverse order.
VideoList g_listSearch(RSS_SEARCH, L"搜索结果", nullptr, 100, 0, 0, 10);
VideoList g_listHot(RSS_HOT, L"热点推荐", L"热点推荐", 100, 0, 0, 10);
VideoList g_listNews(RSS_NEWS, L"资讯频道", L"资讯频道", 100, 0, 0, 10);
VideoList g_listOriginal(RSS_ORIGINAL, L"原创频道", L"原创频道", 100, 0, 0, 10);
VideoList g_listMusic(RSS_MUSIC, L"音乐频道", L"音乐频道", 100, 0, 0, 10);
VideoList g_listSport(RSS_SPORT, L"体育频道", L"体育频道", 100, 0, 0, 10);
VideoList g_listFunny(RSS_FUNNY, L"搞笑频道", L"搞笑频道", 100, 0, 0, 10);
// The ranking lists keep at most 50 items; their period goes into the request as pd and into the
// cache name, so the three lists of one ranking never share a cache file.
VideoList g_listMostPlayedToday(RSS_MOST_PLAYED, L"排行榜", L"今日最多播放", 50, 1, 1, 10);
VideoList g_listMostPlayedWeek(RSS_MOST_PLAYED, L"排行榜", L"本周最多播放", 50, 1, 2, 10);
VideoList g_listMostPlayedMonth(RSS_MOST_PLAYED, L"排行榜", L"本月最多播放", 50, 1, 3, 10);
VideoList g_listMostFavToday(RSS_MOST_FAV, L"排行榜", L"今日最多收藏", 50, 1, 1, 10);
VideoList g_listMostFavWeek(RSS_MOST_FAV, L"排行榜", L"本周最多收藏", 50, 1, 2, 10);
VideoList g_listMostFavMonth(RSS_MOST_FAV, L"排行榜", L"本月最多收藏", 50, 1, 3, 10);
VideoList g_listMostCommentToday(RSS_MOST_COMMENT, L"排行榜", L"今日最多评论", 50, 1, 1, 10);
VideoList g_listMostCommentWeek(RSS_MOST_COMMENT, L"排行榜", L"本周最多评论", 50, 1, 2, 10);
VideoList g_listMostCommentMonth(RSS_MOST_COMMENT, L"排行榜", L"本月最多评论", 50, 1, 3, 10);

namespace {

// Sent unchanged as rt, f, seg and rp in every request built here.
const int kRt = 1, kF = 8, kSeg = 1, kRp = 1;

// The environment value replaces DEFAULT_API_HOST only when Valid accepts it; a rejected value is
// ignored without a log.
struct HostSetting {
    std::mutex lock;
    std::wstring host = DEFAULT_API_HOST;
    HostSetting() {
        if (const char* env = std::getenv("LUMEO_API_HOST")) {
            std::wstring h = platform::Utf8ToWide(env);
            if (Valid(h)) host = h;
        }
    }
    // A name of 1 to 253 letters, digits, dots or hyphens, then optionally ':' and a port of 1 to
    // 5 digits in 1..65535. ":80" fails on the empty name, "a:65536" on the range, and "a:1:2"
    // because the port text holds a colon.
    static bool Valid(const std::wstring& h) {
        size_t colon = h.find(L':');
        std::wstring name = h.substr(0, colon);
        if (name.empty() || name.size() > 253) return false;
        for (wchar_t c : name)
            if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' ||
                  c == L'-'))
                return false;
        if (colon == std::wstring::npos) return true;
        std::wstring port = h.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (wchar_t c : port)
            if (c < L'0' || c > L'9') return false;
        long p = std::wcstol(port.c_str(), nullptr, 10);
        return p >= 1 && p <= 65535;
    }
};

HostSetting& Host() {
    // Allocated on first use and never deleted, so it outlives every static object; local static
    // initialisation runs only once even with several threads.
    static HostSetting* h = new HostSetting();
    return *h;
}

// Cache and temporary files live under the program's Xml folder.
template <class... A>
bool CachePath(CStringW& out, const wchar_t* fmt, const A&... args) {
    // g_appDir is always the first argument, so every fmt starts with "%s" for the program folder.
    // A path of MAX_PATH or more is refused and `out` is left as it was.
    std::wstring p = platform::FormatW(fmt, g_appDir, args...);
    if (p.size() >= MAX_PATH) {
        LOG(LOG_WARNING, L"path too long : %s", p.c_str());
        return false;
    }
    out = p;
    return true;
}

bool Url(CStringW& out, const std::wstring& text) {
    // Too long a URL is refused and `out` is left as it was.
    if (text.size() >= LIST_URL_LEN) {
        LOG(LOG_WARNING, L"url too long : %s", text.c_str());
        return false;
    }
    out = text;
    return true;
}

// Only the five channel types have an id; BuildListRequest calls this for nothing else.
int ChannelId(int rssType) {
    switch (rssType) {
        case RSS_NEWS: return 91;
        case RSS_ORIGINAL: return 92;
        case RSS_MUSIC: return 95;
        case RSS_SPORT: return 98;
        case RSS_FUNNY: return 94;
    }
    return -1;
}

const wchar_t* ChannelPrefix(int rssType) {
    switch (rssType) {
        case RSS_NEWS: return L"news";
        case RSS_ORIGINAL: return L"original";
        case RSS_MUSIC: return L"music";
        case RSS_SPORT: return L"sport";
        case RSS_FUNNY: return L"funny";
    }
    return L"";
}

// A video id inside the related-videos query: characters that would end or bend the
// query, or read as a template directive later, are percent-encoded.
std::wstring QueryValue(const wchar_t* text) {
    std::wstring out;
    for (const wchar_t* p = text; p && *p; ++p) {
        wchar_t c = *p;
        // Characters above 0x7F pass through unchanged. For example, "a b%" becomes "a%20b%25".
        if (c == L'%' || c == L'&' || c == L'#' || c == L'?' || c == L' ' || c < 0x20 || c == 0x7F)
            out += platform::FormatW(L"%%%.2X", static_cast<unsigned>(c));
        else
            out += c;
    }
    return out;
}

}  // namespace

// total starts at maxTotal, so a new list counts as incomplete until a page reports its own total.
VideoList::VideoList(int rssType_, const wchar_t* title_, const wchar_t* subTitle_, int maxTotal_, int isRanking_,
                     int period_, int pageSize_)
    : rssType(rssType_),
      pagesLoaded(0),
      total(maxTotal_),
      maxTotal(maxTotal_),
      pageSize(pageSize_),
      title(title_),
      subTitle(subTitle_),
      isRanking(isRanking_),
      period(period_) {}

CStringW GetApiHost() {
    HostSetting& h = Host();
    std::lock_guard<std::mutex> g(h.lock);
    // The host is copied under the lock, so a later SetApiHost changes only requests built after
    // it.
    return CStringW(h.host);
}

int SetApiHost(const wchar_t* host) {
    // On -1, from a null or invalid host, the setting stays as it was.
    if (!host || !HostSetting::Valid(host)) return -1;
    HostSetting& h = Host();
    std::lock_guard<std::mutex> g(h.lock);
    h.host = host;
    return 0;
}

// Every character outside [A-Za-z0-9_-] is percent-escaped, '%' included, so two different texts
// never give one name. "a..b" gives "a.%2Eb", "x." gives "x%2E", and U+00E9 gives its UTF-8 bytes
// "%C3%A9". Empty or null text gives "%00", which no non-empty text can produce.
CStringW SafeFileNamePart(const wchar_t* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    auto escape = [&](unsigned byte) {
        out += L'%';
        out += static_cast<wchar_t>(kHex[byte >> 4]);
        out += static_cast<wchar_t>(kHex[byte & 15]);
    };
    const wchar_t* s = text ? text : L"";
    if (!*s) return CStringW(L"%00");  // no text holds a zero character
    for (const wchar_t* p = s; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
        // A dot stays only between two other characters and never beside another dot, so
        // no name is ".", "..", ends in a dot or holds "..".
        if (c == '.') kept = p != s && p[-1] != L'.' && p[1] != 0;
        if (kept) {
            out += static_cast<wchar_t>(c);
        } else if (c < 0x80) {
            escape(c);
        } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Not a character: its value, so that it stays apart from every character.
            out += platform::FormatW(L"%%u%08X", static_cast<unsigned>(c));
        } else {
            std::string utf8 = platform::WideToUtf8(std::wstring_view(p, 1));
            for (unsigned char b : utf8) escape(b);
        }
    }
    return CStringW(out);
}

// pg is the 1-based page number. The search URL keeps a literal "%s" for the keyword, which
// Download fills in, and search has one cache file for all pages. On -1, cachePath may already
// hold the new path while url is left as it was.
int BuildListRequest(const VideoList* list, int pg, CStringW& url, CStringW& cachePath) {
    CStringW host = GetApiHost();
    std::wstring u;
    bool pathOk = false;
    int pz = list->pageSize, pd = list->period;
    switch (list->rssType) {
        case RSS_NEWS:
        case RSS_ORIGINAL:
        case RSS_MUSIC:
        case RSS_SPORT:
        case RSS_FUNNY:
            u = platform::FormatW(
                L"http://%s/openapi-common/listChannelVideos?pid=%s&cid=%d&pg=%d&pz=%d&rt=%d&f=%d&seg=%d&rp=%d",
                host.GetString(), PARTNER_ID, ChannelId(list->rssType), pg, pz, kRt, kF, kSeg, kRp);
            pathOk = CachePath(cachePath, L"%s\\Xml\\%s_%d.xml", ChannelPrefix(list->rssType), pg);
            break;
        case RSS_HOT:
            u = platform::FormatW(L"http://%s/openapi-common/getTopVideos?pid=%s&pz=%d&pg=%d&rt=%d&f=%d&seg=%d&rp=%d",
                                  host.GetString(), PARTNER_ID, pz, pg, kRt, kF, kSeg, kRp);
            pathOk = CachePath(cachePath, L"%s\\Xml\\%s_%d.xml", L"recommend", pg);
            break;
        case RSS_SEARCH:
            u = platform::FormatW(
                L"http://%s/openapi-common/searchVideos?pid=%s&keyword=%%s&pg=%d&pz=%d&rt=%d&f=%d&seg=%d&rp=%d",
                host.GetString(), PARTNER_ID, pg, pz, kRt, kF, kSeg, kRp);
            pathOk = CachePath(cachePath, L"%s\\Xml\\%s.xml", L"search");
            break;
        case RSS_MOST_PLAYED:
        case RSS_MOST_COMMENT:
        case RSS_MOST_FAV: {
            const wchar_t* method = list->rssType == RSS_MOST_PLAYED    ? L"getVideosOrderByPv"
                                    : list->rssType == RSS_MOST_COMMENT ? L"getVideosOrderByRel"
                                                                        : L"getVideosOrderByFav";
            // Most favourited has a cache name of its own, apart from most commented.
            const wchar_t* prefix = list->rssType == RSS_MOST_PLAYED    ? L"mostviewed"
                                    : list->rssType == RSS_MOST_COMMENT ? L"mostcomment"
                                                                        : L"mostfav";
            u = platform::FormatW(L"http://%s/openapi-common/%s?pid=%s&pg=%d&pz=%d&rt=%d&f=%d&pd=%d&seg=%d&rp=%d",
                                  host.GetString(), method, PARTNER_ID, pg, pz, kRt, kF, pd, kSeg, kRp);
            pathOk = CachePath(cachePath, L"%s\\Xml\\%s_%d_%d.xml", prefix, pd, pg);
            break;
        }
        default:
            LOG(LOG_WARNING, L"unknown RSS type : %d", list->rssType);
            return -1;
    }
    // Url runs only when the cache path was built.
    return pathOk && Url(url, u) ? 0 : -1;
}

// The id is encoded twice: with QueryValue for the URL and with SafeFileNamePart for the cache
// name.
int BuildRelatedVideosRequest(const wchar_t* vid, int pz, CStringW& url, CStringW& cachePath) {
    std::wstring u = platform::FormatW(L"http://%s/openapi-common/relatedVideos?pid=%s&vid=%s&pz=%d&rt=%d&f=%d&seg=%d&rp=%d",
                                       GetApiHost().GetString(), PARTNER_ID, QueryValue(vid).c_str(), pz, kRt, kF,
                                       kSeg, kRp);
    // The id comes from the service: it must stay one file name inside the Xml folder.
    CStringW safe = SafeFileNamePart(vid);
    if (!CachePath(cachePath, L"%s\\Xml\\%s_%s.xml", L"RelVideo", safe.GetString())) return -1;
    return Url(url, u) ? 0 : -1;
}

int BuildVersionRequest(CStringW& url, CStringW& cachePath) {
    std::wstring u = platform::FormatW(L"http://%s/openapi-common/getVersionInfo?pid=%s&ver=%s",
                                       GetApiHost().GetString(), PARTNER_ID, PROGRAM_VERSION);
    if (!CachePath(cachePath, L"%s\\Xml\\%s.xml", L"Update")) return -1;
    return Url(url, u) ? 0 : -1;
}

// Example: maxTotal 50 and a page reporting total 37 make the list complete at 37 items.
int IsComplete(VideoList* list) {
    int n = static_cast<int>(list->items.size());
    return (n >= list->maxTotal || n >= list->total) ? 1 : 0;
}

// Returns 1 without doing anything when the list is complete, and -1 on failure. It returns 0
// after a page was read, and also offline when no cache file exists or the list is a search, both
// of which leave the list unchanged.
int LoadListPage(VideoList* list, int download) {
    if (IsComplete(list)) return 1;
    list->pageItems.clear();
    int pg = list->pagesLoaded + 1;
    CStringW tempPath = platform::FormatW(L"%s\\Xml\\temp.xml", g_appDir);
    wchar_t keyword[LIST_KEYWORD_LEN] = {0};
    CStringW url, cachePath;
    // Only search URLs hold a "%s"; other lists pass the empty keyword.
    if (list->rssType == RSS_SEARCH) GetWindowTextW(g_hSearchEdit, keyword, LIST_KEYWORD_LEN);
    if (BuildListRequest(list, pg, url, cachePath) != 0) return -1;

    // A page counts only once its answer has been read (and, from the network, kept in
    // the cache): a failed or missing page leaves the list as it was, so the next load
    // tries again.
    int result = 0;
    bool answered = false;
    // The parser writes into this copy, so list->total changes only for a page that was read.
    int total = list->total;
    auto readPage = [&](const CStringW& path) {
        EnterCriticalSection(&g_csXml);
        // g_csXml keeps parsing to one thread at a time.
        int r = GetVideoList(path, list->pageItems, total, list->maxTotal);
        LeaveCriticalSection(&g_csXml);
        if (r != 0) LOG(LOG_WARNING, L"parse xml failed, wXMLUrlFormat=%s, wQuery=%s", url.GetString(), keyword);
        return r == 0;
    };
    if (download) {
        LOG(LOG_NOTICE, L"wXMLUrlFormat=%s", url.GetString());
        CStringA unused;
        // An answer the reader would refuse is not fetched beyond the reader's limit.
        if (DownloadEx(&g_downloader, url, keyword, tempPath, 0, 1, unused, 1, XmlDocument::kMaxFileBytes) !=
            0) {
            LOG(LOG_WARNING, L"DownloadEx failed");
            result = -1;
        } else {
            // The answer is read where it came and goes into the cache only once it reads,
            // so that the cache never holds an answer that cannot be read.
            if (!readPage(tempPath)) {
                result = -1;
            } else {
                EnterCriticalSection(&g_csRunning);
                // Checked, like the copy below, while holding g_csRunning. When g_running is not
                // 1, the read page is dropped and the cache is left untouched.
                if (g_running != 1) {
                    LOG(LOG_NOTICE, L"cancel copy");
                    LeaveCriticalSection(&g_csRunning);
                    DeleteFileW(tempPath);
                    list->pageItems.clear();
                    return -1;
                }
                // FALSE lets the copy overwrite an older cached page. The error code is kept in
                // lastError.
                if (!CopyFileW(tempPath, cachePath, FALSE)) {
                    list->lastError = static_cast<int>(GetLastError());
                    LOG(LOG_WARNING, L"CopyFile failed, errno=%d", list->lastError);
                    result = -1;
                } else {
                    answered = true;
                }
                LeaveCriticalSection(&g_csRunning);
            }
            // The temporary file goes whether or not the page could be read.
            DeleteFileW(tempPath);
        }
    } else if (list->rssType != RSS_SEARCH) {
        // Opened only to test that the cached page exists; a missing file is no error and returns
        // 0.
        FILE* f = _wfopen(cachePath, L"r");
        if (f) {
            fclose(f);
            if (readPage(cachePath)) answered = true;
            else result = -1;
        }
    }

    if (!answered) {
        list->pageItems.clear();
        return result;
    }
    list->total = total;
    if (!list->pageItems.empty()) {
        list->items.insert(list->items.end(), list->pageItems.begin(), list->pageItems.end());
        list->pagesLoaded += 1;
    } else {
        // A page without records ends the list at what it holds.
        list->total = static_cast<int>(list->items.size());
    }
    return result;
}

// A search list starts again from page one on every call, while any other list loads only while it
// is empty. A result of 1 (already complete) counts as success.
int ShowMe(VideoList* list, int online) {
    if (list->rssType == RSS_SEARCH) {
        list->pagesLoaded = 0;
        list->total = list->maxTotal;
        list->items.clear();
    } else if (!list->items.empty()) {
        return 0;
    }
    int r = LoadListPage(list, online);
    if (r != 0 && r != 1) {
        LOG(LOG_WARNING, L"ShowMe error : result=%d", r);
        return -1;
    }
    return 0;
}

// Always loads from the network, and returns LoadListPage's result unchanged, 1 included.
int LengthenMe(VideoList* list) { return LoadListPage(list, 1); }

// A reference into the list itself, so pages appended later show through it; iterators taken from
// it are invalidated by those appends.
std::vector<VideoItem>& GetItems(VideoList* list) { return list->items; }
int GetRssType(VideoList* list) { return list->rssType; }
const CStringW& GetTitle(VideoList* list) { return list->title; }
const CStringW& GetSubTitle(VideoList* list) { return list->subTitle; }
int IsRanking(VideoList* list) { return list->isRanking; }
int GetPeriod(VideoList* list) { return list->period; }
