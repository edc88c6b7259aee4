// The search page: the search box with its 搜索 button, and the remembered search words
// with their 清空 button.
#include "searchPage.h"

#include <algorithm>

#include "colours.h"
#include "entryGlobals.h"
#include "lumeo.h"
#include "log.h"
#include "registry.h"
#include "skin.h"
#include "waitDlg.h"
#include "platform/aygshell.h"
#include "platform/gdi.h"

// Index 0 is the search button and index 1 the clear button; g_hSearchBtn uses the same order, and
// MoveSearchControls moves index 1 aside when there is no history.
const ButtonDef g_searchButtons[2] = {
    {BS_OWNERDRAW, L"搜索", IDC_SEARCH},
    {BS_OWNERDRAW, L"清空", IDC_SEARCH_CLEAR},
};
// Filled in table order by CreateSearchControls.
HWND g_hSearchBtn[2];
// The edit box's own procedure, saved when it is subclassed; SearchEditProc passes every message
// it does not take to it.
WNDPROC g_hOldSearchEditProc;

namespace {

// Client size from the last WM_SIZE; PaintSearch sizes its back buffer with it.
int g_searchWidth, g_searchHeight;

// Creates the buttons and the edit box at zero size under page; MoveSearchControls places them on
// each paint. It returns -1 at the first window that cannot be made.
int CreateSearchControls(HWND page) {
    for (int i = 0; i < 2; ++i) {
        const ButtonDef& row = g_searchButtons[i];
        g_hSearchBtn[i] = CreateWindowExW(0x100, L"button", row.caption,
                                          static_cast<DWORD>(row.style) | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, page,
                                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), g_hInst, nullptr);
        if (!g_hSearchBtn[i]) {
            LOG(LOG_WARNING, L"CreateWindow failed.");
            return -1;
        }
    }
    g_hSearchEdit = CreateWindowExW(0, L"edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 0, 0, page,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SEARCH_EDIT)), g_hInst, nullptr);
    if (!g_hSearchEdit) {
        LOG(LOG_WARNING, L"CreateWindow failed.");
        return -1;
    }
    // Limits typed text to SEARCH_TEXT_LIMIT characters.
    SendMessageW(g_hSearchEdit, EM_LIMITTEXT, SEARCH_TEXT_LIMIT, 0);
    // SetWindowLongPtrW returns the previous procedure, which is stored at once so SearchEditProc
    // can forward messages to it.
    g_hOldSearchEditProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(g_hSearchEdit, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&SearchEditProc)));
    return 0;
}

// Places the controls from g_skin.search on every WM_PAINT, so a new layout such as
// FitAboveThePanel's takes effect at the next paint. FALSE skips a repaint per move, because the
// page is painting anyway.
int MoveSearchControls() {
    const SearchLayout& l = g_skin.search;
    int m = g_skin.searchMetric1;
    // The box sits inside the one-pixel frame that the page draws around it.
    MoveWindow(g_hSearchEdit, l.editX, l.editY, l.editWidth - m, l.editHeight - m, FALSE);
    MoveWindow(g_hSearchBtn[0], l.button.x, l.button.y, l.button.w, l.button.h, FALSE);
    // Without history the clear button is not hidden but shifted 2000 pixels to the right of its
    // place.
    int away = l.historyShown ? 0 : 2000;
    MoveWindow(g_hSearchBtn[1], l.clear.x + away, l.clear.y, l.clear.w, l.clear.h, FALSE);
    return 0;
}

// While the input panel is open the frame ends at the panel's top and the pages keep their
// size beneath it: the search page is laid out on the part that still shows. Closing the
// panel lays the whole window out again.
void FitAboveThePanel() {
    const LayoutRect& p = g_skin.pageRect;
    // The height still shown is the lesser of the page height and the client height below the page
    // top: a page at y=40 and 400 high with a client height of 300 gives 260.
    int shown = std::min(p.h, g_clientHeight - p.y);
    // Nothing of the page shows, so the current layout is kept.
    if (shown <= 0) return;
    // Only the layout in g_skin changes, not the page window; the invalidated page then paints,
    // and MoveSearchControls puts the controls in the visible part.
    LayoutSearchPage(g_skin, p.w, shown);
    InvalidateRect(g_hSearchWnd, nullptr, FALSE);
}

// The history box in page coordinates; ClearHistory repaints only this part.
RECT HistoryRect() {
    const LayoutRect& b = g_skin.search.history;
    return RECT{b.x, b.y, b.x + b.w, b.y + b.h};
}

// Grey box, blue lines between the n rows, a blue strip below the last row, an arrow per row when
// the skin has one, the white label, then the words.
void PaintHistory(HDC dc) {
    const Skin& s = g_skin;
    const SearchLayout& l = s.search;
    int m = s.searchMetric1, n = s.searchHistoryCount, R = l.rowHeight;
    const LayoutRect& box = l.history;
    FillSolidRect(dc, box.x, box.y, box.x + box.w, box.y + box.h, kLightGrey);
    HPEN linePen = CreatePen(PS_SOLID, 1, kSeparatorBlue);
    HGDIOBJ oldPen = SelectObject(dc, linePen);
    for (int i = 1; i < n; ++i) {
        // The line just above row i: with box.y=200, m=1 and R=30, three rows get lines at y 230
        // and 260.
        int y = box.y + m + R * i - 1;
        MoveToEx(dc, box.x + m, y, nullptr);
        LineTo(dc, box.x + box.w - m, y);
    }
    SelectObject(dc, oldPen);
    DeleteObject(linePen);
    // Fills from the bottom of the last row, box.y + m + R*n, down to the box bottom less m.
    FillSolidRect(dc, box.x + m, box.y + m + R * n, box.x + box.w - m, box.y + box.h - m, kHistoryFootBlue);
    if (s.hasArrow)
        for (int i = 0; i < n; ++i) DrawPicture(dc, s.arrow[0], l.arrow.x, l.arrow.y + R * i);

    SetBkMode(dc, TRANSPARENT);
    // The label uses fonts[1] and the rows fonts[8]; the old font goes back into the DC before
    // both are deleted, so neither is deleted while selected.
    HFONT labelFont = CreateFontIndirectW(&s.fonts[1]);
    HGDIOBJ oldFont = SelectObject(dc, labelFont);
    SetTextColor(dc, kWhite);
    RECT label{l.label.x, l.label.y, l.label.x + l.label.w, l.label.y + l.label.h};
    DrawTextW(dc, L"搜索历史", -1, &label, DT_NOPREFIX);
    HFONT rowFont = CreateFontIndirectW(&s.fonts[8]);
    SelectObject(dc, rowFont);
    SetTextColor(dc, kBlack);
    // A null searchHistory, left by ReleaseSkin or a failed allocation, draws no rows.
    for (int i = 0; i < n && s.searchHistory; ++i) {
        const LayoutRect& t = l.rowText;
        RECT r{t.x, t.y + R * i, t.x + t.w, t.y + R * i + t.h};
        // One line per word, cut with an ellipsis when too wide.
        DrawTextW(dc, s.searchHistory[i].GetString(), -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | DT_NOCLIP);
    }
    SelectObject(dc, oldFont);
    DeleteObject(labelFont);
    DeleteObject(rowFont);
}

// The inner block makes BackBuffer copy to the screen before EndPaint.
void PaintSearch(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    {
        const SearchLayout& l = g_skin.search;
        int W = g_searchWidth, H = g_searchHeight, m = g_skin.searchMetric1;
        BackBuffer b(dc, W, H);
        FillSolidRect(b.dc, 0, 0, W, H, kPageBlue);
        DrawPageTitle(b.dc, W, L"搜索");
        HPEN framePen = CreatePen(PS_SOLID, 1, kMainBlue);
        HGDIOBJ oldPen = SelectObject(b.dc, framePen);
        HGDIOBJ oldBrush = SelectObject(b.dc, GetStockObject(NULL_BRUSH));
        // The null brush draws just the outline. With m=1 and an edit at x=10 of width 100, the
        // edit covers x 10 to 108 and the frame's pixels sit at x 9 and 109.
        Rectangle(b.dc, l.editX - m, l.editY - m, l.editX + l.editWidth, l.editY + l.editHeight);
        SelectObject(b.dc, oldBrush);
        SelectObject(b.dc, oldPen);
        DeleteObject(framePen);
        if (l.historyShown) PaintHistory(b.dc);
    }
    EndPaint(hwnd, &ps);
}

// An empty box does nothing; otherwise it opens the list page, rebuilds the soft-key bar and
// switches the channel, and failures are only logged.
void Search(HWND) {
    if (GetWindowTextLengthW(g_hSearchEdit) == 0) return;
    SwitchPage(g_hListWnd);
    if (MyChangeMenu(&g_menuBar, &g_hFrame, IDB_LIST, 0) != 0) LOG(LOG_WARNING, L"MyChangeMenu Failed");
    if (SwitchChannel(124, 0, &g_skin) != 0) LOG(LOG_WARNING, L"SwitchChannel Failed");
}

// Works only while the history shows: it empties the box and every slot, repaints the history box
// at once, then clears the stored words, a failure of which is only logged.
void ClearHistory(HWND hwnd) {
    if (!g_skin.search.historyShown) return;
    SetWindowTextW(g_hSearchEdit, L"");
    for (int i = 0; i < g_skin.searchHistoryCount && g_skin.searchHistory; ++i) g_skin.searchHistory[i] = L"";
    RECT box = HistoryRect();
    InvalidateRect(hwnd, &box, FALSE);
    UpdateWindow(hwnd);
    if (ClearSearchWordReg(g_hKeySearchWord) != 0) LOG(LOG_WARNING, L"ClearSearchWordReg failed");
}

// Maps a tap to a history row, puts that word in the box and posts IDC_SEARCH, so the search runs
// after this message. A rowHeight of 0 or less returns before the division.
void HistoryTapped(HWND hwnd, int x, int y) {
    const Skin& s = g_skin;
    const SearchLayout& l = s.search;
    if (!l.historyShown || l.rowHeight <= 0 || !s.searchHistory) return;
    const LayoutRect& box = l.history;
    // The strip of the 清空 button below the rows is no row.
    int bottom = box.y + box.h - 2 * s.rowMetric3 - l.clear.h;
    if (x < box.x || x > box.x + box.w || y < box.y || y > bottom) return;
    // With box.y=200, m=1 and R=30, a tap at y=245 gives (245-200-1)/30 = 1, the second row; a tap
    // at y=200 gives -1/30, which truncates to 0.
    int row = (y - box.y - s.searchMetric1) / l.rowHeight;
    // Taps between the last row and the clear strip give a row past the slots and are ignored.
    if (row < 0 || row >= s.searchHistoryCount) return;
    // An emptied slot puts no text in the box, so the posted search returns at once.
    SetWindowTextW(g_hSearchEdit, s.searchHistory[row].GetString());
    PostMessageW(hwnd, WM_COMMAND, IDC_SEARCH, 0);
}

// Shows picture 0 while pressed and 1 otherwise, at its own size; any id other than IDC_SEARCH
// gets the clear button's pictures.
LRESULT DrawButton(const DRAWITEMSTRUCT* di) {
    const HBITMAP* pictures = di->CtlID == IDC_SEARCH ? g_skin.searchBtn : g_skin.searchClearBtn;
    DrawPicture(di->hDC, pictures[(di->itemState & ODS_SELECTED) ? 0 : 1], 0, 0);
    return TRUE;
}

}  // namespace

LRESULT SearchEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETFOCUS:
        // Posted, not sent, so selecting all text runs after this WM_SETFOCUS has gone through the
        // edit's own procedure.
        PostMessageW(hwnd, EM_SETSEL, 0, -1);
        // Opens the input panel and lays the page out above it.
        SipShowIM(SIPF_ON);
        FitAboveThePanel();
        break;
    case WM_KILLFOCUS:
        SipShowIM(SIPF_OFF);
        break;
    case WM_KEYDOWN:
        // Enter posts the search to the page and moves focus to the frame; returning 0 keeps the
        // Enter key from the edit's own procedure.
        if (wParam == VK_RETURN) {
            PostMessageW(g_hSearchWnd, WM_COMMAND, IDC_SEARCH, 0);
            SetFocus(g_hFrame);
            SipShowIM(SIPF_OFF);
            return 0;
        }
        break;
    default:
        break;
    }
    return CallWindowProcW(g_hOldSearchEditProc, hwnd, msg, wParam, lParam);
}

// The search page's procedure: it keeps the page size, routes the two buttons, taps and owner
// drawing, and moves the controls before each paint.
LRESULT SearchWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE:
        if (CreateSearchControls(hwnd) != 0) return CreateControlsFailed();
        return 0;
    case WM_DESTROY:
        // Closing the page also posts WM_DESTROY to the frame.
        PostMessageW(g_hFrame, WM_DESTROY, 0, 0);
        return 0;
    case WM_SIZE:
        // Only the size is kept; layout happens elsewhere.
        g_searchWidth = LOWORD(lParam);
        g_searchHeight = HIWORD(lParam);
        return 0;
    case WM_SETFOCUS:
        // Focus passes to the edit box, whose WM_SETFOCUS opens the input panel.
        SetFocus(g_hSearchEdit);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_SEARCH: Search(hwnd); return 0;
        case IDC_SEARCH_CLEAR: ClearHistory(hwnd); return 0;
        default: return DefWindowProcW(hwnd, msg, wParam, lParam);
        }
    case WM_LBUTTONDOWN:
        // Cast through SHORT so coordinates left of or above the page stay negative.
        HistoryTapped(hwnd, static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam)));
        return 0;
    case WM_DRAWITEM: {
        auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (di && (di->CtlID == IDC_SEARCH || di->CtlID == IDC_SEARCH_CLEAR)) return DrawButton(di);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    case WM_PAINT:
        // A nonzero result sends the page WM_DESTROY, which in turn posts it to the frame.
        if (MoveSearchControls() != 0) {
            LOG(LOG_WARNING, L"MoveControls failed");
            SendMessageW(hwnd, WM_DESTROY, 0, 0);
            return 0;
        }
        PaintSearch(hwnd);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
