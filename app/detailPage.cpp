// The detail page: the current video's thumbnail, facts and description, and the related
// videos that a thread of its own fetches.
#include "detailPage.h"

#include <algorithm>
#include <memory>

#include "colours.h"
#include "connMgr.h"
#include "download.h"
#include "entryGlobals.h"
#include "gif.h"
#include "listView.h"
#include "listview.h"
#include "log.h"
#include "lumeo.h"
#include "pictures.h"
#include "player.h"
#include "skin.h"
#include "platform/aygshell.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/gdi.h"

// Index into g_relVideos of the related row drawn highlighted, or -1 for none; PlayRelated sets it
// and StartRelated resets it for each new video.
int g_relSel = -1;
// The thumbnail PaintDetail draws; when it is null the skin's picBk takes its place. ShowDtlInfo
// and PictureArrived release the old one through ReleasePicture before storing a new one.
HBITMAP g_dtlPicture;
// Holds a handle only between CreateThread and CloseHandle in StartRelated; the thread is never
// waited on and reports back by message.
HANDLE g_hRelThread;
// Submenu 0 of the detail menu, shown on tap-and-hold; it stays null when the menu cannot be
// loaded, and then the gesture shows nothing.
HMENU g_hDtlPopup;
// The single owner-drawn button; its id routes both its WM_DRAWITEM and its WM_COMMAND.
const ButtonDef DtlButtons[1] = {{BS_OWNERDRAW, L"PLAY", IDC_DETAIL_PLAY}};
HWND g_hDtlBtn[1];
// Raised once per StartRelated, and each job carries the value it got. A job or result whose
// number differs from the current one is dropped: if jobs 3 and 4 overlap, job 3 finds 4 here when
// it finishes and posts nothing.
std::atomic<LONG> g_relRequest{0};

namespace {

// Passed to SHHandleWMActivate and SHHandleWMSettingChange on every activation and setting change.
SHACTIVATEINFO g_dtlActivate;
// Related threads alive. It is raised before CreateThread, so RelVideoThreadsRunning already
// counts a thread that is about to start, and lowered by the thread as its last step or by
// StartRelated when creation fails.
std::atomic<int> g_relThreads{0};
// Client size from WM_SIZE; it sizes the back buffer and bounds RelatedArea.
int g_dtlWidth, g_dtlHeight;

// Body text wraps at words; rows lack DT_WORDBREAK, so a related row stays on one line and is cut
// with an ellipsis.
const UINT kBodyFlags = DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS;
const UINT kRowFlags = DT_NOCLIP | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS;

// Width and height become right and bottom: {10, 20, 30, 40} gives {10, 20, 40, 60}.
RECT Rect(const LayoutRect& r) { return RECT{r.x, r.y, r.x + r.w, r.y + r.h}; }

// Compares the job's stamp with the newest request number.
bool Superseded(const RelVideoParam& job) { return g_relRequest.load() != job.request; }

// Opens the file only to learn that it exists and can be read; it serves as the cache test.
bool Readable(const wchar_t* path) {
    FILE* f = _wfopen(path, L"r");
    if (!f) return false;
    fclose(f);
    return true;
}

// The related list of the job's video: the cached answer when there is one, else (online)
// the service's, which is cached only once it has come whole; an answer that cannot be
// read is not kept. 0 or -1.
int FetchRelated(const RelVideoParam& job, std::vector<VideoItem>& items) {
    CStringW url, cachePath;
    // Builds both the service URL and the cache file path from the video and the row count; a
    // failure returns before any download.
    if (BuildRelatedVideosRequest(job.vid, job.pz, url, cachePath) != 0) return -1;
    // A cache miss while offline ends here, leaving an empty list.
    if (!Readable(cachePath)) {
        if (!job.online) return -1;
        LOG(LOG_NOTICE, L"RelVideo XML : %s", url.GetString());
        // The request number in the name keeps two jobs for the same video off each other's file:
        // request 7 writes "<cachePath>.7.part".
        CStringW part = platform::FormatW(L"%s.%ld.part", cachePath.GetString(), static_cast<long>(job.request));
        CStringA unused;
        if (DownloadEx(&g_downloader, url, nullptr, part, 0, 0, unused, 1) != 0) {
            LOG(LOG_WARNING, L"DownloadEx failed");  // it leaves nothing under `part`
            return -1;
        }
        // Another request for this video may have stored its answer meanwhile; either is whole.
        if (!MoveFileW(part, cachePath)) DeleteFileW(part);
    }
    // Checked after any download, so a job overtaken meanwhile skips parsing while the downloaded
    // file stays in the cache for later.
    if (Superseded(job)) return -1;
    int total = 0;
    // g_csXml lets only one thread at a time run GetVideoList.
    EnterCriticalSection(&g_csXml);
    int r = GetVideoList(cachePath, items, total, job.pz);
    LeaveCriticalSection(&g_csXml);
    // A cache file that does not parse is deleted, so the next request downloads it again instead
    // of failing on it.
    if (r != 0) {
        LOG(LOG_WARNING, L"parse xml failed");
        items.clear();
        DeleteFileW(cachePath);
        return -1;
    }
    // Keeps at most pz rows: with pz 6 and 10 items in the answer, 6 remain.
    if (static_cast<int>(items.size()) > job.pz) items.resize(static_cast<size_t>(job.pz));
    return 0;
}

// Starts the related-videos thread for g_curVideo; its answer comes back as WM_REL_VIDEOS.
void StartRelated(HWND page) {
    // Clearing first means the page never shows the previous video's rows while the new ones load.
    g_relSel = -1;
    g_relVideos.clear();
    // The larger of the two row counts is asked for, so one answer fills either orientation. The
    // incremented request number makes every older job stale, and the connection state decides
    // whether FetchRelated may download.
    auto* job = new RelVideoParam{page, g_curVideo.vid, std::max(g_skin.relatedRowsPortrait, g_skin.relatedRowsLandscape),
                                  ++g_relRequest, GetConnectStatus(&g_connMgr) ? 1 : 0};
    // While this is 1, PaintDetail plays the loading animation.
    g_relLoading = 1;
    ++g_relThreads;
    g_hRelThread = CreateThread(nullptr, 0, RelVideoThread, job, 0, nullptr);
    // On failure everything raised above is undone, so no loading animation waits for a thread
    // that never ran.
    if (!g_hRelThread) {
        LOG(LOG_WARNING, L"RelVideoThread Create failed");
        --g_relThreads;
        delete job;
        g_relLoading = 0;
        return;
    }
    CloseHandle(g_hRelThread);
    g_hRelThread = nullptr;
}

// Everything below the details: the related rows and the loading animation.
RECT RelatedArea() {
    const DetailLayout& d = g_skin.detail;
    // A negative separatorY means the layout has no separator line, and the area then starts at
    // the description. With separatorY 200 it starts at 201, so the line itself is not repainted.
    int top = d.separatorY >= 0 ? d.separatorY + 1 : d.desc.y;
    return RECT{0, top, g_dtlWidth, g_dtlHeight};
}

void RelatedArrived(HWND hwnd, RelVideoResult* result) {
    // Takes ownership of the result RelVideoThread posted, so it is freed on every return, stale
    // answers included.
    std::unique_ptr<RelVideoResult> r(result);
    // Only the answer of the latest request, for the video still shown, is taken.
    if (r->request != g_relRequest.load() || r->vid != g_curVideo.vid) return;
    // A failed fetch keeps the list StartRelated emptied, and the loading state still ends.
    if (r->ok == 0) g_relVideos = std::move(r->items);
    StopGif(&g_dtlGif);
    g_relLoading = 0;
    // Repaints only when the related rows are visible: in the wide layout, or in view mode 2.
    if (g_skin.wideDetail || g_dtlViewMode == 2) {
        RECT area = RelatedArea();
        InvalidateRect(hwnd, &area, FALSE);
        UpdateWindow(hwnd);
    }
}

int CreateDetailControls(HWND hwnd) {
    // The button is made with zero size; MoveDetailControls places it on every paint.
    for (int i = 0; i < 1; ++i) {
        const ButtonDef& row = DtlButtons[i];
        g_hDtlBtn[i] = CreateWindowExW(0x100, L"button", row.caption,
                                       static_cast<DWORD>(row.style) | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), g_hInst, nullptr);
        if (!g_hDtlBtn[i]) {
            LOG(LOG_WARNING, L"CreateWindow failed.");
            return -1;
        }
    }
    // The pop-up is named in the resources by its name or by its number.
    HMENU menu = LoadMenuW(g_hInst, L"IDR_MENU_DETAIL");
    if (!menu) menu = LoadMenuW(g_hInst, MAKEINTRESOURCEW(IDR_MENU_DETAIL));
    // A missing menu is only logged; a failed button or animation makes WM_CREATE fail through
    // CreateControlsFailed.
    g_hDtlPopup = menu ? GetSubMenu(menu, 0) : nullptr;
    if (!g_hDtlPopup) LOG(LOG_WARNING, L"LoadMenu failed : IDR_MENU_DETAIL");
    // The animation draws straight onto this window DC, outside WM_PAINT.
    InitGif(&g_dtlGif, GetDC(hwnd));
    if (!LoadGif(&g_dtlGif, g_skin.imagePath[SKIN_REL_VIDEO_GIF])) {
        LOG(LOG_WARNING, L"gif load failed");
        return -1;
    }
    return 0;
}

// Always succeeds; being called on every paint keeps the button on the current skin layout.
int MoveDetailControls() {
    const LayoutRect& b = g_skin.detail.playBtn;
    MoveWindow(g_hDtlBtn[0], b.x, b.y, b.w, b.h, FALSE);
    return 0;
}

void DrawBody(HDC dc, const wchar_t* text, const LayoutRect& where) {
    RECT r = Rect(where);
    DrawTextW(dc, text, -1, &r, kBodyFlags);
}

// All drawing goes to a back buffer whose block closes before EndPaint, so its lifetime ends while
// the paint DC is still valid.
void PaintDetail(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    {
        const Skin& s = g_skin;
        const DetailLayout& d = s.detail;
        int W = g_dtlWidth, H = g_dtlHeight;
        BackBuffer b(dc, W, H);
        FillSolidRect(b.dc, 0, 0, W, H, kLightGrey);
        SIZE bar = BitmapSize(s.innerTitleBar);
        DrawPicture(b.dc, s.innerTitleBar, 0, 0, W, bar.cy);
        HBITMAP picture = g_dtlPicture ? g_dtlPicture : s.picBk;
        if (picture)
            PaintThumbnail(b.dc, s.thumbFramePen, kDetailFrameBlue, picture, d.thumb.x - 1, d.thumb.y - 1, d.thumb.w + 2,
                           d.thumb.h + 2, d.thumb.x, d.thumb.y, d.thumb.w, d.thumb.h, -1);
        // Only the wide layout has the separator line at separatorY.
        if (s.wideDetail) {
            HPEN pen = CreatePen(PS_SOLID, 1, kSeparatorBlue);
            HGDIOBJ oldPen = SelectObject(b.dc, pen);
            MoveToEx(b.dc, 0, d.separatorY, nullptr);
            LineTo(b.dc, W, d.separatorY);
            SelectObject(b.dc, oldPen);
            DeleteObject(pen);
        }

        SetBkMode(b.dc, TRANSPARENT);
        // Title, body and row fonts come from skin fonts 1, 0 and 2. All three are created on each
        // paint and deleted after the old font is selected back.
        HFONT titleFont = CreateFontIndirectW(&s.fonts[1]);
        HFONT bodyFont = CreateFontIndirectW(&s.fonts[0]);
        HFONT rowFont = CreateFontIndirectW(&s.fonts[2]);
        HGDIOBJ oldFont = SelectObject(b.dc, titleFont);
        SetTextColor(b.dc, kWhite);
        RECT title = Rect(s.titleRect);
        DrawTextW(b.dc, L"视频详情", -1, &title, DT_NOPREFIX);

        const VideoItem& v = g_curVideo;
        SelectObject(b.dc, bodyFont);
        SetTextColor(b.dc, kBlack);
        DrawBody(b.dc, v.title, d.title);
        DrawBody(b.dc, CStringW(L"时长:") + v.duration, d.duration);
        DrawBody(b.dc, CStringW(L"发布:") + v.user, d.published);
        DrawBody(b.dc, platform::FormatW(L"播放:%d", static_cast<int>(v.pv)).c_str(), d.plays);
        DrawBody(b.dc, CStringW(L"标签:") + v.tags, d.tags);
        // The narrow layout shows either the description (view mode 1) or the related rows (mode
        // 2); the wide layout shows both.
        if (s.wideDetail || g_dtlViewMode == 1) DrawBody(b.dc, CleanDescription(v.desc), d.desc);
        if (s.showRelatedCaption) {
            SelectObject(b.dc, titleFont);
            DrawBody(b.dc, L"相关视频", d.caption);
        }

        SelectObject(b.dc, rowFont);
        // The visible row count depends on orientation: a limit of 4 and 6 loaded videos draw 4
        // rows.
        int limit = g_orientation == 1 ? s.relatedRowsPortrait : s.relatedRowsLandscape;
        int n = std::min(limit, static_cast<int>(g_relVideos.size()));
        for (int i = 0; i < n; ++i) {
            RECT r;
            // A row with no place in the current layout is skipped.
            if (!GetRelatedRowRect(i, &r, nullptr)) continue;
            const VideoItem& rel = g_relVideos[static_cast<size_t>(i)];
            CStringW text = CStringW(L"● ") + rel.duration + L" " + rel.title;
            // Only the chosen row gets an opaque background; transparency is set back after each
            // row, so no other row is filled.
            if (i == g_relSel) {
                SetBkMode(b.dc, OPAQUE);
                SetBkColor(b.dc, kSelectedRelatedBlue);
            }
            DrawTextW(b.dc, text, -1, &r, kRowFlags);
            SetBkMode(b.dc, TRANSPARENT);
        }
        SelectObject(b.dc, oldFont);
        DeleteObject(titleFont);
        DeleteObject(bodyFont);
        DeleteObject(rowFont);
    }
    EndPaint(hwnd, &ps);
    // Runs after EndPaint, so the animation draws over the finished page; PlayGif returns at once
    // if it already runs.
    if (g_relLoading == 1 && (g_skin.wideDetail || g_dtlViewMode == 2)) {
        SetGifPosition(&g_dtlGif, g_skin.detail.loadingPos.x, g_skin.detail.loadingPos.y);
        PlayGif(&g_dtlGif);
    } else {
        StopGif(&g_dtlGif);
    }
}

// The picture the page waited for is in the cache, or could not be had.
void PictureArrived(HWND hwnd) {
    // When TakeDetailPicture reports nothing for the current video, the page stays as it is.
    if (!TakeDetailPicture(g_curVideo.vid)) return;
    HBITMAP picture = HoldPicture(&g_downloader, g_curVideo.vid);
    // The placeholder here means the picture could not be had, so the empty picture replaces it.
    if (picture == g_skin.picBk) picture = g_skin.emptyPic;
    ReleasePicture(&g_downloader, g_dtlPicture);
    g_dtlPicture = picture;
    // The thumbnail with its frame.
    const LayoutRect& t = g_skin.detail.thumb;
    // The margin adds the frame pen and one pixel: a pen of 2 invalidates 3 pixels around the
    // thumbnail.
    int m = g_skin.thumbFramePen + 1;
    RECT r{t.x - m, t.y - m, t.x + t.w + m, t.y + t.h + m};
    InvalidateRect(hwnd, &r, FALSE);
    UpdateWindow(hwnd);
}

void PlayCurrent(HWND hwnd) {
    // g_playBusy, read and set under g_csPlay, lets only one start run at a time; taps made while
    // it is set are ignored. It is cleared here only when the start fails.
    EnterCriticalSection(&g_csPlay);
    if (g_playBusy) {
        LeaveCriticalSection(&g_csPlay);
        return;
    }
    g_playBusy = 1;
    LeaveCriticalSection(&g_csPlay);
    if (BeginPlayVideo(hwnd) != 0) {
        LOG(LOG_WARNING, L"BeginPlayVideo failed.");
        EnterCriticalSection(&g_csPlay);
        g_playBusy = 0;
        LeaveCriticalSection(&g_csPlay);
    }
}

void PlayRelated(HWND hwnd, int index, const RECT& row) {
    // The highlight is painted at once, even when a start is already under way and this tap plays
    // nothing.
    g_relSel = index;
    InvalidateRect(hwnd, &row, FALSE);
    UpdateWindow(hwnd);
    EnterCriticalSection(&g_csPlay);
    if (g_playBusy) {
        LeaveCriticalSection(&g_csPlay);
        return;
    }
    g_playBusy = 1;
    LeaveCriticalSection(&g_csPlay);
    // The page keeps its video unless the related one really starts.
    VideoItem shown = g_curVideo;
    // BeginPlayVideo plays g_curVideo, so the related video is put there first.
    g_curVideo = g_relVideos[static_cast<size_t>(index)];
    if (BeginPlayVideo(hwnd) == 0) {
        // Open mode 2 makes ShowDtlInfo fetch the picture through a thread and repaint in place
        // instead of switching pages.
        g_dtlOpenMode = 2;
        if (ShowDtlInfo(hwnd) != 0) LOG(LOG_WARNING, L"ShowDtlInfo failed.");
    } else {
        LOG(LOG_WARNING, L"BeginPlayVideo failed");
        g_curVideo = shown;
        EnterCriticalSection(&g_csPlay);
        g_playBusy = 0;
        LeaveCriticalSection(&g_csPlay);
    }
}

void Tapped(HWND hwnd, POINT p) {
    SHRGINFO gesture{};
    gesture.cbSize = sizeof(gesture);
    gesture.hwndClient = hwnd;
    gesture.ptDown = p;
    gesture.dwFlags = SHRG_RETURNCMD;
    // With SHRG_RETURNCMD, a tap-and-hold returns GN_CONTEXTMENU; the menu wants screen
    // coordinates.
    if (SHRecognizeGesture(&gesture) == GN_CONTEXTMENU) {
        if (g_hDtlPopup) {
            POINT screen = p;
            ClientToScreen(hwnd, &screen);
            TrackPopupMenu(g_hDtlPopup, 0, screen.x, screen.y, 0, hwnd, nullptr);
        }
        return;
    }
    const LayoutRect& t = g_skin.detail.thumb;
    // Thumbnail edges count as inside. Posting IDC_DETAIL_PLAY sends the tap through WM_COMMAND,
    // just like the button.
    if (p.x >= t.x && p.x <= t.x + t.w && p.y >= t.y && p.y <= t.y + t.h) {
        PostMessageW(hwnd, WM_COMMAND, IDC_DETAIL_PLAY, 0);
        return;
    }
    int limit = g_orientation == 1 ? g_skin.relatedRowsPortrait : g_skin.relatedRowsLandscape;
    int n = std::min(limit, static_cast<int>(g_relVideos.size()));
    for (int i = 0; i < n; ++i) {
        RECT r;
        // Given a point, GetRelatedRowRect returns 1 only for the row that contains it; the first
        // such row is played.
        if (GetRelatedRowRect(i, &r, &p) == 1) {
            PlayRelated(hwnd, i, r);
            return;
        }
    }
}

}  // namespace

// Tabs count as spaces, CR and LF are dropped, and a run of blanks keeps only its last one. "a\t
// \tb\r\nc" gives "a bc": note that a line break joins words without a space. A null text gives an
// empty string.
CStringW CleanDescription(const wchar_t* text) {
    std::wstring out;
    if (!text) return CStringW();
    auto blankOf = [](wchar_t c) { return c == L'\t' ? L' ' : c; };
    for (const wchar_t* c = text; *c; ++c) {
        wchar_t ch = blankOf(*c);
        if (ch == L'\r' || ch == L'\n') continue;
        if (ch == L' ' && c[1] && blankOf(c[1]) == L' ') continue;
        out += ch;
    }
    return CStringW(out);
}

// Returns 0 for an index beyond the orientation's limit or the list, or when the layout shows no
// rows. Otherwise it returns 1, or, when a point is given, 1 only if the row contains it.
int GetRelatedRowRect(int index, RECT* out, POINT* point) {
    const Skin& s = g_skin;
    const DetailLayout& d = s.detail;
    int limit = g_orientation == 1 ? s.relatedRowsPortrait : s.relatedRowsLandscape;
    if (index < 0 || index >= limit || index >= static_cast<int>(g_relVideos.size())) return 0;
    int step = d.relatedRowHeight + d.relatedGap;
    int left = d.relatedStart.x, top;
    // Portrait uses one column, shown only in the wide layout or view mode 2.
    if (g_orientation == 1) {
        if (!s.wideDetail && g_dtlViewMode != 2) return 0;
        top = d.relatedStart.y + step * index;
    } else if (s.wideDetail) {
        if (index % 2) left += d.relatedWidth + d.relatedGap;
        top = d.relatedStart.y + step * (index / 2);
    } else {
        // Narrow landscape uses one column, shown only in view mode 2.
        if (g_dtlViewMode != 2) return 0;
        top = d.relatedStart.y + step * index;
    }
    RECT r{left, top, left + d.relatedWidth, top + d.relatedRowHeight};
    if (out) *out = r;
    return point ? (PtInRect(&r, *point) ? 1 : 0) : 1;
}

int RelVideoThreadsRunning() { return g_relThreads.load(); }

DWORD RelVideoThread(LPVOID param) {
    // The thread owns the job and frees it when it returns.
    std::unique_ptr<RelVideoParam> job(static_cast<RelVideoParam*>(param));
    // A job overtaken before it starts fetches nothing.
    if (!Superseded(*job)) {
        auto result = std::make_unique<RelVideoResult>();
        result->request = job->request;
        result->vid = job->vid;
        result->ok = FetchRelated(*job, result->items);
        // Ownership passes to the window only when the post succeeds; a stale result or a failed
        // post is freed here.
        if (!Superseded(*job) && PostMessageW(job->owner, WM_REL_VIDEOS, 0, reinterpret_cast<LPARAM>(result.get())))
            result.release();
    }
    // Lowered last, after every use of the job and result.
    --g_relThreads;
    return 0;
}

int ShowDtlInfo(HWND) {
    // A result equal to picBk is treated as "not cached".
    HBITMAP picture = HoldPicture(&g_downloader, g_curVideo.vid);
    if (g_dtlOpenMode != 1) {
        // A related video: its picture comes through a thumbnail thread, and the page shows
        // the placeholder until then (WM_DTL_PICTURE).
        if (picture == g_skin.picBk && LoadDetailPicture(&g_downloader, g_curVideo, g_hDtlWnd) != 0)
            picture = g_skin.emptyPic;
    } else if (picture == g_skin.picBk) {
        picture = g_skin.emptyPic;
    }
    // The reference to the previous picture is given back before the new one is stored.
    ReleasePicture(&g_downloader, g_dtlPicture);
    g_dtlPicture = picture;
    // Every video shown starts its own related-videos request.
    StartRelated(g_hDtlWnd);
    // The page may be shown already (a related video): it shows the new video at once.
    InvalidateRect(g_hDtlWnd, nullptr, FALSE);
    // Mode 1 brings the page forward and swaps the menu bar; otherwise the page is already up and
    // paints at once.
    if (g_dtlOpenMode == 1) {
        SwitchPage(g_hDtlWnd);
        if (MyChangeMenu(&g_menuBar, &g_hFrame, IDB_DETAIL, 0) != 0) LOG(LOG_WARNING, L"MyChangeMenu Failed");
    } else {
        UpdateWindow(g_hDtlWnd);
    }
    return 0;
}

LRESULT DtlWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE:
        g_dtlActivate = SHACTIVATEINFO{};
        g_dtlActivate.cbSize = 12;
        if (CreateDetailControls(hwnd) != 0) return CreateControlsFailed();
        return 0;
    case WM_DESTROY:
        // Closing this page asks the frame window to close as well.
        PostMessageW(g_hFrame, WM_DESTROY, 0, 0);
        return 0;
    case WM_SIZE:
        g_dtlWidth = LOWORD(lParam);
        g_dtlHeight = HIWORD(lParam);
        return 0;
    case WM_ACTIVATE:
        SHHandleWMActivate(hwnd, wParam, lParam, &g_dtlActivate, 0);
        return 0;
    case WM_SETTINGCHANGE:
        SHHandleWMSettingChange(hwnd, wParam, lParam, &g_dtlActivate);
        return 0;
    case WM_DRAWITEM: {
        auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        // Other owner-drawn items go to default handling.
        if (!di || di->CtlID != IDC_DETAIL_PLAY) return DefWindowProcW(hwnd, msg, wParam, lParam);
        // Skin image 0 is drawn while pressed, image 1 otherwise.
        DrawPicture(di->hDC, g_skin.detailBtn[(di->itemState & ODS_SELECTED) ? 0 : 1], 0, 0);
        return TRUE;
    }
    case WM_PAINT:
        if (MoveDetailControls() != 0) {
            LOG(LOG_WARNING, L"MoveControls failed");
            SendMessageW(hwnd, WM_DESTROY, 0, 0);
            return 0;
        }
        PaintDetail(hwnd);
        return 0;
    case WM_COMMAND:
        // OnCommand gets the first chance and returns 1 when it has handled the command.
        if (OnCommand(hwnd, LOWORD(wParam), HIWORD(wParam), lParam) == 1) return 0;
        if (LOWORD(wParam) == IDC_DETAIL_PLAY) {
            PlayCurrent(hwnd);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_LBUTTONDOWN:
        // The SHORT casts keep the sign of coordinates left of or above the client area.
        Tapped(hwnd, POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))});
        return 0;
    case WM_REL_VIDEOS:
        // lParam is the result pointer posted by RelVideoThread; RelatedArrived takes ownership of
        // it.
        RelatedArrived(hwnd, reinterpret_cast<RelVideoResult*>(lParam));
        return 0;
    case WM_DTL_PICTURE:
        PictureArrived(hwnd);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
