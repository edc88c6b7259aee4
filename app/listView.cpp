/*
 * Runs the list view child window. It paints the current video list through the Scroller of the
 * current orientation and turns pen input into scrolling, a hold menu, taps that open a video's
 * details, and loading more items at the list's end. Two KeptBuffers last from one paint to the
 * next. g_windowBuffer covers the whole window; g_viewBuffer covers the scroller's view and is
 * copied into it. g_penTracked and g_loadingMore, read through WaitDialogUp, keep stray moves,
 * lifts and timer ticks from acting while a wait dialog runs. The painters are also used from
 * outside: pressed rows, thumbnails with ranking badges, and single thumbnail repaints.
 * SetStartupText hands the startup text to the thread that owns the startup window.
 */
#include "listView.h"

#include "colours.h"
#include "download.h"
#include "listview.h"
#include "log.h"
#include "lumeo.h"
#include "pictures.h"
#include "scroller.h"
#include "skin.h"
#include "tools.h"
#include "waitDlg.h"

// This stays null when the menu resource fails to load, and then a hold shows no menu.
HMENU g_listViewPopup;
// It is reset at WM_CREATE and shared by the activation and setting-change handlers.
SHACTIVATEINFO g_listViewActivate;
int g_listViewWidth, g_listViewHeight;
// The Scroller's pen and timer calls write these. A set g_listAtEnd leads to LoadMore.
int g_listAtStart, g_listAtEnd;
// -1 matches no orientation, so the first paint always runs the orientation-change step.
int g_lastPaintOrientation = -1;

namespace {

const wchar_t kEmptyText[] = L"暂无视频，请稍候重试。";
const wchar_t kMoreText[] = L"\r\n读取更多视频\r\n……";
// Long titles wrap inside their rectangle, and the last visible line ends with an ellipsis.
const UINT kRowText = DT_WORDBREAK | DT_NOCLIP | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS;

HMENU g_listViewMenu;  // the loaded resource; its first pop-up is g_listViewPopup
// The pen went down on a row here and has not lifted yet. A hold (whose lift the popup
// menu swallows) and a drag cut short by the wait dialog leave it clear, so a stray move
// or lift of that gesture neither scrolls nor taps.
bool g_penTracked;
// Set while this window runs the load-more dialog.
bool g_loadingMore;

// A memory bitmap kept from one paint to the next: a glide repaints twenty times a second,
// and a fresh bitmap of the whole view each time costs more than painting its rows.
class KeptBuffer {
public:
    // A new DC and bitmap are made only when there is none yet or the size changed. Otherwise the
    // same DC comes back with the previous paint's pixels, so callers must redraw everything they
    // show.
    HDC Get(HDC like, int w, int h) {
        if (!dc_ || w != w_ || h != h_) {
            Release();
            dc_ = CreateCompatibleDC(like);
            bmp_ = CreateCompatibleBitmap(like, w, h);
            old_ = SelectObject(dc_, bmp_);
            w_ = w;
            h_ = h;
        }
        return dc_;
    }
    // Does nothing when nothing is held, and leaves the buffer ready for a fresh Get.
    void Release() {
        if (!dc_) return;
        SelectObject(dc_, old_);
        DeleteObject(bmp_);
        DeleteDC(dc_);
        dc_ = nullptr;
        bmp_ = nullptr;
        w_ = h_ = 0;
    }

private:
    HDC dc_ = nullptr;
    HBITMAP bmp_ = nullptr;
    HGDIOBJ old_ = nullptr;
    int w_ = 0, h_ = 0;
};
// Both buffers are released at WM_DESTROY.
KeptBuffer g_windowBuffer, g_viewBuffer;

// Orientation 1 is portrait; every other value uses the landscape scroller.
Scroller* CurrentScroller() { return g_orientation == 1 ? &g_scrollerPortrait : &g_scrollerLandscape; }

const RowLayout& LayoutOf(int orientation) { return orientation == 1 ? g_skin.portrait : g_skin.landscape; }

// Rows sit side by side only in landscape with columns; elsewhere one under another.
bool ColumnsIn(int orientation) { return orientation != 1 && g_skin.landscapeColumns; }

// A null list counts as empty.
int ItemCount(VideoList* list) { return list ? static_cast<int>(GetItems(list).size()) : 0; }

POINT PointOf(LPARAM lParam) { return POINT{LOWORD(lParam), HIWORD(lParam)}; }

// True while any wait dialog exists, or while this window runs its own load-more dialog.
bool WaitDialogUp() { return g_hWaitDlg != nullptr || g_loadingMore; }

// For example, a titleRect of {10, 5, 100 wide, 20 high} with dy 60 gives the RECT {10, 65, 110,
// 85}.
RECT Offset(const LayoutRect& r, int dx, int dy) { return RECT{r.x + dx, r.y + dy, r.x + dx + r.w, r.y + dy + r.h}; }

// Title, duration and publisher of one row; dx, dy place the row's own coordinates.
void DrawRowTexts(HDC dc, const RowLayout& layout, const VideoItem& item, int dx, int dy) {
    RECT r = Offset(layout.titleRect, dx, dy);
    DrawTextW(dc, item.title.GetString(), -1, &r, kRowText);
    r = Offset(layout.durationRect, dx, dy);
    DrawTextW(dc, item.duration.GetString(), -1, &r, kRowText);
    if (g_skin.showPublisher) {
        // Drawn only when the skin turns it on, with the publisher name after a prefix.
        CStringW publisher = CStringW(L"发布:") + item.user;
        r = Offset(layout.publisherRect, dx, dy);
        DrawTextW(dc, publisher.GetString(), -1, &r, kRowText);
    }
}

void DrawRowThumbnail(HDC dc, const RowLayout& layout, const VideoItem& item, int index, int dx, int dy) {
    // Held while drawn: a picture thread may evict it meanwhile.
    HBITMAP picture = HoldPicture(&g_downloader, item.vid.GetString());
    // The frame sits one pixel outside the picture on each side. A thumbnail at (8,4) of 80×60
    // gets a frame at (7,3) of 82×62.
    int x = layout.thumbPos.x + dx, y = layout.thumbPos.y + dy;
    PaintThumbnail(dc, g_skin.thumbFramePen, kThumbFrameBlue, picture, x - 1, y - 1, g_skin.thumbWidth + 2,
                   g_skin.thumbHeight + 2, x, y, g_skin.thumbWidth, g_skin.thumbHeight, index);
    ReleasePicture(&g_downloader, picture);
}

void Line(HDC dc, int x1, int y1, int x2, int y2) {
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

// ---- The window ----

int ListViewCreateControls() {
    // A failed load leaves both menu handles null, and creation still returns 0.
    g_listViewMenu = LoadMenuW(g_hInst, L"IDR_MENU_LV");
    g_listViewPopup = g_listViewMenu ? GetSubMenu(g_listViewMenu, 0) : nullptr;
    return 0;
}

// Without a current list nothing is loaded, and 0 is returned.
int LoadPictures(Scroller* scroller) {
    if (!g_curList) return 0;
    return LoadPicture(&g_downloader, GetItems(g_curList), 1, scroller, GetRssType(g_curList));
}

// The next page under the wait dialog. The scroll stops and the pen is let go first: no
// tick or move of this gesture may reach the list while the dialog runs.
int LoadMore(HWND hwnd, Scroller* scroller) {
    if (!g_curList) return 0;
    // When the list is already complete, the scroll and the mouse capture are left alone, but the
    // dialog is still shown.
    if (!IsComplete(g_curList)) {
        scroller->StopScroll(hwnd);
        if (GetCapture() == hwnd) ReleaseCapture();
        g_penTracked = false;
    }
    // The dialog runs while this flag is set, so moves, lifts and ticks that arrive meanwhile are
    // dropped through WaitDialogUp.
    g_loadingMore = true;
    int result = ShowDlgBox(hwnd, 2, kMoreText);
    g_loadingMore = false;
    if (result != 0) {
        LOG(LOG_WARNING, L"ShowDlgBox failed");
        return -1;
    }
    return 0;
}

LRESULT OnPaint(HWND hwnd) {
    Scroller* scroller = CurrentScroller();
    // When the orientation changed since the last paint, the other scroller's first visible item
    // is carried over. The index is clamped so the view does not run past the end. With 20 items
    // and 5 per view, a first index of 18 becomes 15. Pictures for the rows now shown are then
    // requested.
    if (g_orientation != g_lastPaintOrientation) {
        g_lastPaintOrientation = g_orientation;
        Scroller* other = scroller == &g_scrollerPortrait ? &g_scrollerLandscape : &g_scrollerPortrait;
        // A glide of the other orientation ends here: its ticks would reach this scroller.
        if (other->IsActive()) other->StopScroll(hwnd);
        int index = other->GetFirstVisible();
        int last = scroller->GetItemCount() - scroller->GetItemsPerView();
        if (index > last) index = last;
        scroller->ScrollTo(index);
        if (LoadPictures(scroller) != 0) LOG(LOG_WARNING, L"LoadPicture failed");
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // A zero size from WM_SIZE becomes 1, matching the buffer's need for a valid size.
    int w = g_listViewWidth > 0 ? g_listViewWidth : 1, h = g_listViewHeight > 0 ? g_listViewHeight : 1;
    PaintListViewWindow(dc, 0, 0, w, h, scroller, g_orientation);
    EndPaint(hwnd, &ps);
    return 0;
}

LRESULT OnPenDown(HWND hwnd, LPARAM lParam) {
    Scroller* scroller = CurrentScroller();
    POINT pt = PointOf(lParam);
    SHRGINFO hold{};
    hold.cbSize = sizeof(hold);
    hold.hwndClient = hwnd;
    hold.ptDown = pt;
    hold.dwFlags = SHRG_RETURNCMD;
    // SHRG_RETURNCMD makes SHRecognizeGesture return GN_CONTEXTMENU for a hold instead of sending
    // a message. The hold's lift is then not tracked.
    if (SHRecognizeGesture(&hold) == GN_CONTEXTMENU) {
        g_penTracked = false;
        POINT hit = pt;
        RECT cell;
        int index = scroller->HitTest(&hit, &cell);
        // The index is checked against the item count too, so g_curVideo is only taken from inside
        // the list. It is set before the menu opens, so menu commands act on the held row.
        if (index >= 0 && index < ItemCount(g_curList)) {
            g_curVideo = GetItems(g_curList)[static_cast<size_t>(index)];
            POINT screen = pt;
            ClientToScreen(hwnd, &screen);
            if (g_listViewPopup) TrackPopupMenu(g_listViewPopup, 0, screen.x, screen.y, 0, hwnd, nullptr);
        }
        return 0;
    }
    // Any press that is not a hold belongs to the scroller as the start of a drag or tap.
    g_penTracked = true;
    scroller->PenDown(hwnd, &pt);
    return 0;
}

LRESULT OnPenMove(HWND hwnd, LPARAM lParam) {
    if (!g_penTracked || WaitDialogUp()) return 0;
    Scroller* scroller = CurrentScroller();
    POINT pt = PointOf(lParam);
    scroller->PenMove(hwnd, &pt, &g_listAtStart, &g_listAtEnd);
    // Reaching the end while dragging stops the scroller's active state and loads more. LoadMore's
    // -1 on failure becomes this message's result.
    if (g_listAtEnd) {
        scroller->ResetActive();
        return LoadMore(hwnd, scroller);
    }
    return 0;
}

LRESULT OnPenUp(HWND hwnd, LPARAM lParam) {
    if (!g_penTracked || WaitDialogUp()) return 0;
    // Tracking is cleared first, so a second lift of the same gesture does nothing.
    g_penTracked = false;
    Scroller* scroller = CurrentScroller();
    POINT pt = PointOf(lParam);
    // PenUp and HitTest each get their own copy of the point, because both take it by pointer.
    POINT up = pt;
    // Only a result of 1 from PenUp goes on to hit testing and opening a row.
    if (scroller->PenUp(hwnd, &up, &g_listAtStart, &g_listAtEnd) != 1) return 0;
    POINT hit = pt;
    RECT cell;
    int index = scroller->HitTest(&hit, &cell);
    if (index < 0 || index >= ItemCount(g_curList)) return 0;
    // The pressed look is painted right away, before the details open. The scroller decides the
    // orientation code: 1 for portrait, 2 for landscape.
    PaintPressedRow(hwnd, &cell, index, scroller == &g_scrollerPortrait ? 1 : 2);
    g_curVideo = GetItems(g_curList)[static_cast<size_t>(index)];
    g_dtlOpenMode = 1;
    g_dtlViewMode = 1;
    if (ShowDtlInfo(hwnd) != 0) LOG(LOG_WARNING, L"ShowDtlInfo failed.");
    return 0;
}

LRESULT OnTick(HWND hwnd, WPARAM timerId) {
    Scroller* scroller = CurrentScroller();
    // A glide does not run on under a wait dialog: the list may be replaced meanwhile.
    if (WaitDialogUp()) {
        scroller->StopScroll(hwnd);
        return 0;
    }
    // ended is nonzero when this tick finished the glide. Pictures are only requested then, not on
    // every tick.
    int ended = scroller->OnTimer(hwnd, timerId, &g_listAtStart, &g_listAtEnd);
    // Reaching the end of a list that is not complete stops the glide before the dialog starts. A
    // failed load answers the timer message with -1.
    if (g_listAtEnd && g_curList && !IsComplete(g_curList)) {
        scroller->StopScroll(hwnd);
        if (LoadMore(hwnd, scroller) != 0) return -1;
    }
    if (ended) {
        if (LoadPictures(scroller) != 0) LOG(LOG_WARNING, L"LoadPicture failed");
        // The repaint happens at once, so newly requested pictures and the final position show
        // without waiting for the queue.
        InvalidateRect(g_hListView, nullptr, FALSE);
        UpdateWindow(g_hListView);
    }
    return 0;
}

}  // namespace

LRESULT ListViewWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE:
        // All per-window state is reset, so a window created again starts with no tracked pen, no
        // load in progress and a fresh orientation check.
        g_listViewActivate = SHACTIVATEINFO{};
        g_listViewActivate.cbSize = 12;
        g_lastPaintOrientation = -1;
        g_penTracked = false;
        g_loadingMore = false;
        if (ListViewCreateControls() != 0) return CreateControlsFailed();
        return 0;
    case WM_DESTROY:
        // The buffers are freed here because they outlive single paints.
        g_windowBuffer.Release();
        g_viewBuffer.Release();
        if (g_listViewMenu) DestroyMenu(g_listViewMenu);
        g_listViewMenu = nullptr;
        g_listViewPopup = nullptr;
        PostMessageW(g_hFrame, WM_DESTROY, 0, 0);
        return 0;
    case WM_SIZE:
        g_listViewWidth = LOWORD(lParam);
        g_listViewHeight = HIWORD(lParam);
        return 0;
    case WM_ACTIVATE:
        SHHandleWMActivate(hwnd, wParam, lParam, &g_listViewActivate, 0);
        return 0;
    case WM_SETTINGCHANGE:
        SHHandleWMSettingChange(hwnd, wParam, lParam, &g_listViewActivate);
        return 0;
    case WM_PAINT:
        return OnPaint(hwnd);
    case WM_COMMAND:
        if (OnCommand(hwnd, LOWORD(wParam), HIWORD(wParam), lParam) == 1) return 0;
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    case WM_LBUTTONDOWN:
        return OnPenDown(hwnd, lParam);
    case WM_MOUSEMOVE:
        return OnPenMove(hwnd, lParam);
    case WM_LBUTTONUP:
        return OnPenUp(hwnd, lParam);
    case WM_TIMER:
        return OnTick(hwnd, wParam);
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// ---- Painters ----

void PaintListViewWindow(HDC dc, int x, int y, int w, int h, Scroller* scroller, int orientation) {
    // The window buffer matches the window. PaintListView draws into it at its origin through the
    // view buffer, and the result is copied to dc at (x, y). This makes two buffers per paint.
    HDC mem = g_windowBuffer.Get(dc, w, h);
    // Before the first layout the scroller's view is smaller than the window.
    if (scroller->GetViewWidth() < w || scroller->GetViewHeight() < h) {
        RECT all{0, 0, w, h};
        HBRUSH back = CreateSolidBrush(kLightGrey);
        FillRect(mem, &all, back);
        DeleteObject(back);
    }
    if (PaintListView(mem, scroller, g_curList, orientation, kEmptyText) != 0) LOG(LOG_WARNING, L"PaintListView failed");
    BitBlt(dc, x, y, w, h, mem, 0, 0, SRCCOPY);
}

// It returns 0 in every case, including when the view has no size and nothing is drawn.
int PaintListView(HDC hdc, Scroller* scroller, VideoList* list, int orientation, const wchar_t* emptyText) {
    int viewW = scroller->GetViewWidth(), viewH = scroller->GetViewHeight();
    if (viewW <= 0 || viewH <= 0) return 0;
    HDC mem = g_viewBuffer.Get(hdc, viewW, viewH);
    HFONT font = CreateFontIndirectW(&g_skin.fonts[0]);
    HGDIOBJ oldFont = SelectObject(mem, font);
    SetTextColor(mem, kBlack);
    SetBkMode(mem, TRANSPARENT);
    HDC arrowDc = nullptr;
    HGDIOBJ oldArrow = nullptr;
    SIZE arrow{0, 0};
    if (g_skin.hasArrow) {
        // The arrow is only loaded when the skin has one. Rows then get arrow[0], its normal look.
        arrowDc = CreateCompatibleDC(hdc);
        oldArrow = SelectObject(arrowDc, g_skin.arrow[0]);
        arrow = BitmapSize(g_skin.arrow[0]);
    }

    COLORREF back = scroller->GetBackColour();
    HPEN backPen = CreatePen(PS_SOLID, 1, back);
    HBRUSH backBrush = CreateSolidBrush(back);
    HGDIOBJ oldPen = SelectObject(mem, backPen);
    HGDIOBJ oldBrush = SelectObject(mem, backBrush);
    // The view is first filled with the scroller's background colour. The rows are drawn on top of
    // it.
    Rectangle(mem, 0, 0, viewW, viewH);

    int count = ItemCount(list);
    if (count > 0) {
        const RowLayout& layout = LayoutOf(orientation);
        bool columns = ColumnsIn(orientation);
        int cellW = layout.rowRect.w, cellH = layout.rowRect.h;
        HPEN separator = CreatePen(PS_SOLID, 1, kSeparatorBlue);
        std::vector<VideoItem>& items = GetItems(list);
        int first = scroller->GetFirstVisible(), last = scroller->GetLastVisible(), n = scroller->GetItemsPerView();
        // Only the n slots from the first visible index are drawn. Indices outside 0..last or past
        // the item count are skipped.
        for (int k = 0; k < n; ++k) {
            int index = first + k;
            if (index < 0 || index > last || index >= count) continue;
            const VideoItem& item = items[static_cast<size_t>(index)];
            RECT cell;
            scroller->GetItemRect(index, &cell);
            // Row coordinates are offset by the cell's left edge in columns, or by its top edge in
            // rows. In rows, a cell whose top is 120 with a cell height of 60 gets its separator
            // at y = 179.
            int dx = columns ? cell.left : 0, dy = columns ? 0 : cell.top;
            SelectObject(mem, separator);
            if (columns)
                Line(mem, cell.left + cellW - 1, cell.top, cell.left + cellW - 1, cell.top + cellH);
            else
                Line(mem, cell.left, cell.top + cellH - 1, cell.left + cellW, cell.top + cellH - 1);
            // backPen is selected again before the separator is deleted later. The frame Rectangle
            // in PaintThumbnail also fills with the selected backBrush before the picture goes
            // over it.
            SelectObject(mem, backPen);
            if (arrowDc)
                BitBlt(mem, layout.arrowPos.x + dx, layout.arrowPos.y + dy, arrow.cx, arrow.cy, arrowDc, 0, 0, SRCCOPY);
            DrawRowTexts(mem, layout, item, dx, dy);
            DrawRowThumbnail(mem, layout, item, index, dx, dy);
        }
        SelectObject(mem, backPen);
        DeleteObject(separator);
    } else if (emptyText) {
        RECT all{0, 0, viewW, viewH};
        DrawTextW(mem, emptyText, -1, &all, DT_CENTER | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX);
    }
    // The scroll bar appears only while the scroller is active.
    if (scroller->IsActive()) scroller->DrawScrollBar(mem);

    // The bitmap stays selected in the view buffer for the next paint; only the pen, brush and
    // font are restored.
    BitBlt(hdc, 0, 0, viewW, viewH, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldPen);
    SelectObject(mem, oldBrush);
    SelectObject(mem, oldFont);
    DeleteObject(backPen);
    DeleteObject(backBrush);
    DeleteObject(font);
    if (arrowDc) {
        SelectObject(arrowDc, oldArrow);
        DeleteDC(arrowDc);
    }
    return 0;
}

// Draws one row straight onto the window, outside WM_PAINT, through a temporary bitmap the size of
// the cell. The row is drawn with no offset, in pressed colours and with arrow[1]. An empty cell
// or an out-of-range index draws nothing.
void PaintPressedRow(HWND hwnd, RECT* cell, int index, int orientation) {
    if (!g_curList || index < 0 || index >= ItemCount(g_curList)) return;
    const VideoItem& item = GetItems(g_curList)[static_cast<size_t>(index)];
    const RowLayout& layout = LayoutOf(orientation);
    int w = cell->right - cell->left, h = cell->bottom - cell->top;
    if (w <= 0 || h <= 0) return;
    HDC window = GetDC(hwnd);
    HDC mem = CreateCompatibleDC(window);
    HBITMAP bmp = CreateCompatibleBitmap(window, w, h);
    HGDIOBJ oldBmp = SelectObject(mem, bmp);
    HPEN pen = CreatePen(PS_SOLID, 1, kPressedRowBlue);
    HBRUSH brush = CreateSolidBrush(kPressedRowBlue);
    HPEN separator = CreatePen(PS_SOLID, 1, kSeparatorBlue);
    HGDIOBJ oldPen = SelectObject(mem, pen);
    HGDIOBJ oldBrush = SelectObject(mem, brush);
    Rectangle(mem, 0, 0, w, h);
    SelectObject(mem, separator);
    Line(mem, layout.rowRect.x, layout.rowRect.y + h, layout.rowRect.x + w, layout.rowRect.y + h);
    SelectObject(mem, pen);
    if (g_skin.hasArrow && g_skin.arrow[1]) {
        HDC arrowDc = CreateCompatibleDC(window);
        HGDIOBJ oldArrow = SelectObject(arrowDc, g_skin.arrow[1]);
        SIZE a = BitmapSize(g_skin.arrow[1]);
        BitBlt(mem, layout.arrowPos.x, layout.arrowPos.y, a.cx, a.cy, arrowDc, 0, 0, SRCCOPY);
        SelectObject(arrowDc, oldArrow);
        DeleteDC(arrowDc);
    }
    HFONT font = CreateFontIndirectW(&g_skin.fonts[0]);
    HGDIOBJ oldFont = SelectObject(mem, font);
    SetTextColor(mem, kBlack);
    SetBkMode(mem, TRANSPARENT);
    DrawRowTexts(mem, layout, item, 0, 0);
    DrawRowThumbnail(mem, layout, item, index, 0, 0);
    BitBlt(window, cell->left, cell->top, w, h, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldFont);
    SelectObject(mem, oldPen);
    SelectObject(mem, oldBrush);
    SelectObject(mem, oldBmp);
    DeleteObject(font);
    DeleteObject(pen);
    DeleteObject(brush);
    DeleteObject(separator);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(hwnd, window);
}

void PaintThumbnail(HDC hdc, int penWidth, COLORREF frameColour, HBITMAP picture, int frameX, int frameY, int frameW,
                    int frameH, int x, int y, int w, int h, int index) {
    HPEN pen = CreatePen(PS_SOLID, penWidth, frameColour);
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    Rectangle(hdc, frameX, frameY, frameX + frameW, frameY + frameH);
    SelectObject(hdc, oldPen);
    DeleteObject(pen);

    BITMAP info{};
    if (picture && GetObjectW(picture, sizeof(info), &info) != 0 && info.bmWidth > 0 && info.bmHeight > 0 && w > 0 &&
        h > 0) {
        // Fill the rectangle; the picture's excess to the right or bottom is cut.
        double sx = static_cast<double>(w) / info.bmWidth, sy = static_cast<double>(h) / info.bmHeight;
        double scale = sx > sy ? sx : sy;
        HDC src = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(src, picture);
        StretchBlt(hdc, x, y, w, h, src, 0, 0, static_cast<int>(w / scale), static_cast<int>(h / scale), SRCCOPY);
        SelectObject(src, old);
        DeleteDC(src);
    }

    // The badge is only drawn for ranking lists, for a real row index, when the picture is not the
    // skin's placeholder, and when the badge bitmap exists. It goes at the thumbnail's bottom-left
    // and shows index + 1, so the first row reads 1.
    if (index != -1 && g_curList && IsRanking(g_curList) == 1 && picture != g_skin.picBk && g_skin.rankNumBk) {
        SIZE badge = BitmapSize(g_skin.rankNumBk);
        int by = y + h - badge.cy;
        HDC src = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(src, g_skin.rankNumBk);
        BitBlt(hdc, x, by, badge.cx, badge.cy, src, 0, 0, SRCCOPY);
        SelectObject(src, old);
        DeleteDC(src);
        wchar_t number[16];
        _snwprintf(number, 16, L"%d", index + 1);
        // _snwprintf leaves the buffer unterminated when the text fills it, so the last character
        // is forced to zero.
        number[15] = 0;
        HFONT font = CreateFontIndirectW(&g_skin.fonts[3]);
        HGDIOBJ oldFont = SelectObject(hdc, font);
        SetTextColor(hdc, kWhite);
        RECT r{x, by, x + badge.cx, by + badge.cy};
        DrawTextW(hdc, number, -1, &r, DT_CENTER | DT_VCENTER | DT_NOPREFIX);
        // Black is restored for the row text that callers draw on the same DC.
        SetTextColor(hdc, kBlack);
        SelectObject(hdc, oldFont);
        DeleteObject(font);
    }
}

// Redraws only the thumbnail of one row, at the row's place in the scroller of the given
// orientation. A row whose cell comes back empty is skipped.
void RepaintThumbnail(HDC hdc, int index, int orientation) {
    if (!g_curList || index < 0 || index >= ItemCount(g_curList)) return;
    Scroller* scroller = orientation == 1 ? &g_scrollerPortrait : &g_scrollerLandscape;
    RECT cell;
    scroller->GetItemRect(index, &cell);
    if (IsRectEmpty(&cell)) return;
    bool columns = ColumnsIn(orientation);
    DrawRowThumbnail(hdc, LayoutOf(orientation), GetItems(g_curList)[static_cast<size_t>(index)], index,
                     columns ? cell.left : 0, columns ? 0 : cell.top);
}

void SetStartupText(const CStringW& text) {
    HWND stup = g_hStupWnd;
    // The screen paints the text on its own thread; only that thread changes it.
    if (stup && IsWindow(stup) && GetWindowThreadProcessId(stup, nullptr) != GetCurrentThreadId()) {
        // SendMessageW waits until the owning thread has handled the message, so the address of
        // text stays valid for that handler.
        SendMessageW(stup, WM_STARTUP_TEXT, 0, reinterpret_cast<LPARAM>(&text));
        return;
    }
    g_startupText = text;
    if (!stup) return;
    const LayoutRect& r = g_skin.startupTextRect;
    // Only the text area is repainted. Its height comes from startupTextHeight, not from the
    // rectangle's own height.
    RECT area{r.x, r.y, r.x + r.w, r.y + g_skin.startupTextHeight};
    InvalidateRect(stup, &area, FALSE);
    UpdateWindow(stup);
}
