/*
 * Builds and frees the shared skin: InitSkin zeroes a Skin, fills its layout numbers from one row
 * of kSizes chosen by a screen-size index (InitParam), then loads its pictures (InitPicture).
 * InitParam must run first, because its hasArrow flag decides whether the arrow image is loaded at
 * all. InitPicture cuts each button strip into per-state bitmaps with SplitBmp, keeps the pieces
 * in the skin and deletes the strips. ReleaseSkin deletes every bitmap and array the skin can
 * hold, including strips left behind by an early failure. BitmapSize, ChooseFontFace and
 * FileNameOffset are small helpers for the rest of the program.
 */
#include "skin.h"

#include <cstring>
#include <map>
#include <new>

#include "colours.h"
#include "log.h"
#include "entryGlobals.h"
#include "platform/image.h"
#include "platform/winuser.h"

// The one skin every page reads; the search page takes its layout, its metrics and its history
// slots from here.
Skin g_skin;

namespace {

// Layout constants of the five screen sizes (800x480, 640x480, 320x240, 480x320, 400x240).
struct SizeConstants {
    int textHeight;
    // Flags of 0 or 1 copied into the Skin; hasArrow also decides whether InitPicture builds,
    // loads and cuts the arrow picture.
    int hasArrow, showPublisher, landscapeColumns, showRelatedCaption, wideDetail;
    int startupMetric1, startupMetric2;
    int mainMetric1;
    int titleMetric1, titleMetric2;
    int thumbFramePen;
    int rowMetric1, rowMetric2, rowMetric3;
    int thumbWidth, thumbHeight;
    int mainMetric2;
    // Copied in order into periodMetric1 to periodMetric6.
    int periodMetric[6];
    int periodTabWidth;
    int detailMetric1, detailMetric2;
    int relatedRowsPortrait, relatedRowsLandscape;
    int mainMetric3, mainMetric4, mainMetric5, mainMetric6;
    double fontFactor1, fontFactor2, fontFactor4;
    double fontFactor6;
    int waitMetric1, waitMetric2;
    double mainScale;
    // Copied in order into waitMetric3 to waitMetric8.
    int waitMetric[6];
};

// Rows are picked by InitParam as kSizes[index - 1]. Each row is filled by position, so its values
// must keep exactly the order of the SizeConstants fields, with the inner braces for the two
// arrays.
const SizeConstants kSizes[5] = {
    {23, 1, 1, 1, 1, 1, 177, 68, 73, 10, 120, 2, 8, 3, 2, 112, 84, 4, {7, 7, 101, 150, 10, 10}, 80, 5, 2, 5, 4,
     3, 3, 6, 1, 2.0, 1.0, 2.0, 3.5, 100, 120, 1.5, {70, 250, 340, 175, 230, 140}},
    {20, 1, 1, 1, 1, 1, 108, 68, 60, 10, 120, 2, 8, 3, 2, 104, 78, 6, {6, 6, 95, 147, 10, 10}, 80, 2, 2, 4, 4,
     3, 3, 6, 1, 2.0, 1.0, 2.0, 3.5, 100, 120, 1.5, {70, 170, 340, 175, 150, 140}},
    {14, 0, 0, 0, 0, 0, 52, 28, 49, 5, 80, 2, 5, 0, 2, 46, 35, 0, {5, 4, 53, 45, 5, 4}, 53, 5, 2, 3, 2,
     3, 2, 6, 1, 2.0, 0.8, 4.0 / 3.0, 2.5, 52, 55, 1.25, {30, 100, 180, 80, 70, 80}},
    {20, 0, 0, 0, 0, 0, 100, 52, 55, 10, 100, 2, 5, 0, 0, 80, 60, 0, {5, 4, 79, 45, 10, 4}, 70, 7, 2, 3, 2,
     3, 2, 6, 1, 2.0, 0.8, 4.0 / 3.0, 2.5, 62, 99, 1.25, {30, 125, 260, 136, 110, 70}},
    {17, 0, 0, 0, 0, 0, 100, 52, 50, 8, 80, 1, 5, 0, 0, 56, 42, 0, {4, 3, 62, 45, 5, 4}, 53, 8, 2, 5, 3,
     3, 2, 6, 1, 5.0 / 3.0, 0.8, 4.0 / 3.0, 2.5, 67, 70, 1.25, {15, 125, 210, 95, 95, 70}},
};

// Each pattern gets the base path through its %s, so a file lands beside the prefix, for example
// base + "srchBtn.png". The order must match the SKIN_* slot numbers used by InitPicture.
const wchar_t* const kImageFiles[SKIN_IMAGE_COUNT] = {
    L"%sdlg.gif",       L"%srelVideo.gif",  L"%slumeoArrow.png",    L"%sbottomBtn.png",
    L"%sClassifyBtn.png", L"%sdtlBtn.png",  L"%semptyPic.png",      L"%spicBk.png",
    L"%sinnerTitleBar.png", L"%spgrmLogo.png", L"%spgrmUpBar.png",  L"%srankBtn.png",
    L"%srankNumbk.png", L"%ssrchBtn.png",   L"%ssrchClear.png",     L"%sstupLogo.png",
};

// On failure it logs the path and returns -1; *out is then null, so ReleaseSkin's DeleteBitmap
// skips it.
int LoadSkinImage(Skin* skin, int slot, HBITMAP* out) {
    *out = SHLoadImageFile(skin->imagePath[slot]);
    if (!*out) {
        LOG(LOG_WARNING, L"SHLoadImageFile failed : path=%s", skin->imagePath[slot]);
        return -1;
    }
    return 0;
}

// Nulls the handle after deleting it, so a second call on the same slot does nothing; ReleaseSkin
// relies on this for strips that InitPicture has already deleted.
void DeleteBitmap(HBITMAP* bmp) {
    if (*bmp) {
        DeleteObject(*bmp);
        *bmp = nullptr;
    }
}

}  // namespace

// Gives 0 by 0 for a null handle or one GetObjectW cannot read, so layout code can still run
// without the picture.
SIZE BitmapSize(HBITMAP bmp) {
    BITMAP bm{};
    if (!bmp || GetObjectW(bmp, sizeof(bm), &bm) == 0) return SIZE{0, 0};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

// The whole skin is zeroed first, so every handle and pointer starts null; after a failed
// InitParam or InitPicture, ReleaseSkin can free whatever was made. On failure it returns -1 and
// the skin is left partly filled.
int InitSkin(Skin* skin, int index, CStringW folder, CStringW prefix) {
    std::memset(static_cast<void*>(skin), 0, sizeof(*skin));
    if (InitParam(skin, index) != 0) {
        LOG(LOG_WARNING, L"InitParam failed");
        return -1;
    }
    if (InitPicture(skin, folder, prefix) != 0) {
        LOG(LOG_WARNING, L"InitPicture failed");
        return -1;
    }
    return 0;
}

int InitParam(Skin* skin, int index) {
    // The screen sides are stored before the index is checked, so longSide and shortSide are set
    // even when the index is rejected; SetOrientation compares the screen width with shortSide.
    int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    skin->longSide = cx > cy ? cx : cy;
    skin->shortSide = cx > cy ? cy : cx;
    // Valid indices are 1 to 5, matching kSizes rows 0 to 4.
    if (index < 1 || index > 5) {
        LOG(LOG_WARNING, L"Unknown screen size : %d", index);
        return -1;
    }
    const SizeConstants& c = kSizes[index - 1];
    skin->textHeight = c.textHeight;
    skin->hasArrow = c.hasArrow;
    skin->showPublisher = c.showPublisher;
    skin->landscapeColumns = c.landscapeColumns;
    skin->showRelatedCaption = c.showRelatedCaption;
    skin->wideDetail = c.wideDetail;
    skin->startupMetric1 = c.startupMetric1;
    skin->startupMetric2 = c.startupMetric2;
    // The start-up and title text heights both take the row's textHeight.
    skin->startupTextHeight = skin->textHeight;
    skin->mainMetric1 = c.mainMetric1;
    skin->titleMetric1 = c.titleMetric1;
    skin->titleMetric2 = c.titleMetric2;
    skin->titleTextHeight = skin->textHeight;
    skin->thumbFramePen = c.thumbFramePen;
    skin->rowMetric1 = c.rowMetric1;
    skin->rowMetric2 = c.rowMetric2;
    skin->rowMetric3 = c.rowMetric3;
    skin->thumbWidth = c.thumbWidth;
    skin->thumbHeight = c.thumbHeight;
    skin->mainMetric2 = c.mainMetric2;
    skin->periodMetric1 = c.periodMetric[0];
    skin->periodMetric2 = c.periodMetric[1];
    skin->periodMetric3 = c.periodMetric[2];
    skin->periodMetric4 = c.periodMetric[3];
    skin->periodMetric5 = c.periodMetric[4];
    skin->periodMetric6 = c.periodMetric[5];
    // Fixes the length of periodPos and periodCaption allocated below.
    skin->periodCount = 3;
    skin->periodTabWidth = c.periodTabWidth;
    skin->detailMetric1 = c.detailMetric1;
    skin->detailMetric2 = c.detailMetric2;
    skin->relatedRowsPortrait = c.relatedRowsPortrait;
    skin->relatedRowsLandscape = c.relatedRowsLandscape;
    skin->helpMetric1 = skin->helpMetric2 = skin->helpMetric3 = 15;
    skin->mainMetric3 = c.mainMetric3;
    skin->mainMetric4 = c.mainMetric4;
    skin->mainMetric5 = c.mainMetric5;
    skin->mainMetric6 = c.mainMetric6;
    // Three history slots; searchMetric1 = 1 is the inset m the search page uses for its frame and
    // its history rows.
    skin->searchHistoryCount = 3;
    skin->searchMetric1 = 1;
    skin->mainColour = kMainBlue;
    skin->fontFactor1 = c.fontFactor1;
    skin->fontFactor2 = c.fontFactor2;
    skin->fontFactor3 = 0.6;
    skin->fontFactor4 = c.fontFactor4;
    skin->fontFactor5 = 1.0;
    skin->fontFactor6 = c.fontFactor6;
    skin->fontFactor7 = 3.5;
    skin->mainMetric7 = 10;
    skin->mainMetric8 = 3;
    skin->mainMetric9 = 1;
    skin->waitMetric1 = c.waitMetric1;
    skin->waitMetric2 = c.waitMetric2;
    skin->mainScale = c.mainScale;
    skin->mainMetric10 = 8;
    skin->waitMetric3 = c.waitMetric[0];
    skin->waitMetric4 = c.waitMetric[1];
    skin->waitMetric5 = c.waitMetric[2];
    skin->waitMetric6 = c.waitMetric[3];
    skin->waitMetric7 = c.waitMetric[4];
    skin->waitMetric8 = c.waitMetric[5];
    // These two repeat waitMetric5 and waitMetric6.
    skin->waitMetric9 = skin->waitMetric5;
    skin->waitMetric10 = skin->waitMetric6;

    // With nothrow a failed allocation gives null instead of throwing. periodPos is zero-filled by
    // the (). On failure the arrays already made stay in the skin, where ReleaseSkin deletes them.
    skin->periodPos = new (std::nothrow) int[skin->periodCount]();
    skin->periodCaption = new (std::nothrow) CStringW[skin->periodCount];
    skin->searchHistory = new (std::nothrow) CStringW[skin->searchHistoryCount];
    if (!skin->periodPos || !skin->periodCaption || !skin->searchHistory) {
        LOG(LOG_ERROR, L"not enough memory");
        return -1;
    }
    skin->periodCaption[0] = L"今日";
    skin->periodCaption[1] = L"本周";
    skin->periodCaption[2] = L"本月";
    return 0;
}

// Builds every image path, loads the strips, cuts them into the button arrays, loads the single
// pictures, then drops the strips; it returns -1 at the first failure.
int InitPicture(Skin* skin, CStringW folder, CStringW prefix) {
    CStringW base;
    // The base is the application folder, then Res\Skin, the skin folder and the file prefix,
    // joined with backslashes.
    base.Format(L"%s\\Res\\Skin\\%s\\%s", g_appDir, folder.GetString(), prefix.GetString());
    for (int slot = 0; slot < SKIN_IMAGE_COUNT; ++slot) {
        // Without the arrow its path stays zeroed, so that slot is never formatted.
        if (slot == SKIN_ARROW && !skin->hasArrow) continue;
        _snwprintf(skin->imagePath[slot], SKIN_PATH_LEN, kImageFiles[slot], base.GetString());
        // _snwprintf leaves no terminator when the text is cut at SKIN_PATH_LEN, so the last
        // character is forced to 0.
        skin->imagePath[slot][SKIN_PATH_LEN - 1] = 0;
    }

    // A failed load returns at once; strips already loaded stay in the skin for ReleaseSkin.
    if (skin->hasArrow && LoadSkinImage(skin, SKIN_ARROW, &skin->arrowStrip) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_BOTTOM_BTN, &skin->tabStrip) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_CLASSIFY_BTN, &skin->channelStrip) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_DTL_BTN, &skin->detailStrip) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_RANK_BTN, &skin->rankStrip) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_SRCH_BTN, &skin->searchStrip) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_SRCH_CLEAR, &skin->searchClearStrip) != 0) return -1;

    // One scratch array serves every cut: each split overwrites its first count entries, so each
    // block copies its pieces into the skin before the next split.
    HBITMAP* pieces = new (std::nothrow) HBITMAP[MAX_DISTBMP_NUM]();
    if (!pieces) {
        LOG(LOG_ERROR, L"not enough memory");
        return -1;
    }
    auto split = [&](HBITMAP strip, int count) {
        if (SplitBmp(strip, pieces, count) != 0) {
            LOG(LOG_WARNING, L"SplitBmp failed");
            return false;
        }
        return true;
    };
    bool ok = true;
    // Assigning split's result to ok inside the condition means that once a cut fails, every later
    // block is skipped.
    if (ok && skin->hasArrow && (ok = split(skin->arrowStrip, 2))) {
        skin->arrow[0] = pieces[0];
        skin->arrow[1] = pieces[1];
    }
    // Twelve pieces, three per tab for four tabs, with the first two of each triple swapped. For
    // tab 2, pieces 6, 7 and 8 become tabBtn 7, 6 and 8. MainDrawItem reads tabBtn[3k] when
    // pressed, 3k+1 normally and 3k+2 for the current tab.
    if (ok && (ok = split(skin->tabStrip, 12))) {
        for (int k = 0; k < 4; ++k) {
            skin->tabBtn[3 * k] = pieces[3 * k + 1];
            skin->tabBtn[3 * k + 1] = pieces[3 * k];
            skin->tabBtn[3 * k + 2] = pieces[3 * k + 2];
        }
    }
    // The first ten pieces are swapped in pairs, as for the other buttons; pieces 10 and 11 keep
    // their places.
    if (ok && (ok = split(skin->channelStrip, 12))) {
        for (int k = 0; k < 5; ++k) {
            skin->channelBtn[2 * k] = pieces[2 * k + 1];
            skin->channelBtn[2 * k + 1] = pieces[2 * k];
        }
        skin->channelBtn[10] = pieces[10];
        skin->channelBtn[11] = pieces[11];
    }
    // Two-state strips are swapped as well: index 0 gets the strip's second piece, which
    // DrawButton on the search page shows while the button is pressed.
    if (ok && (ok = split(skin->detailStrip, 2))) {
        skin->detailBtn[0] = pieces[1];
        skin->detailBtn[1] = pieces[0];
    }
    if (ok && (ok = split(skin->rankStrip, 6))) {
        for (int k = 0; k < 3; ++k) {
            skin->rankBtn[2 * k] = pieces[2 * k + 1];
            skin->rankBtn[2 * k + 1] = pieces[2 * k];
        }
    }
    if (ok && (ok = split(skin->searchStrip, 2))) {
        skin->searchBtn[0] = pieces[1];
        skin->searchBtn[1] = pieces[0];
    }
    if (ok && (ok = split(skin->searchClearStrip, 2))) {
        skin->searchClearBtn[0] = pieces[1];
        skin->searchClearBtn[1] = pieces[0];
    }
    // The scratch array goes, and the copied handles now belong to the skin.
    delete[] pieces;
    if (!ok) return -1;

    // The uncut pictures are loaded only after every strip has been cut.
    if (LoadSkinImage(skin, SKIN_EMPTY_PIC, &skin->emptyPic) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_PIC_BK, &skin->picBk) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_INNER_TITLE_BAR, &skin->innerTitleBar) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_PGRM_LOGO, &skin->pgrmLogo) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_PGRM_UP_BAR, &skin->pgrmUpBar) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_RANK_NUM_BK, &skin->rankNumBk) != 0) return -1;
    if (LoadSkinImage(skin, SKIN_STUP_LOGO, &skin->stupLogo) != 0) return -1;

    // The strips are needed only for cutting; DeleteBitmap also nulls them, so ReleaseSkin later
    // skips them.
    DeleteBitmap(&skin->arrowStrip);
    DeleteBitmap(&skin->tabStrip);
    DeleteBitmap(&skin->channelStrip);
    DeleteBitmap(&skin->detailStrip);
    DeleteBitmap(&skin->rankStrip);
    DeleteBitmap(&skin->searchStrip);
    DeleteBitmap(&skin->searchClearStrip);
    return 0;
}

// Cuts the strip into count vertical slices of equal width, left to right. The piece width is
// bmWidth / count and piece i starts at bmWidth * i / count: a strip 100 wide cut into 3 gives
// width 33 at x 0, 33 and 66. It returns -1 when count is outside 1..MAX_DISTBMP_NUM, when a DC
// cannot be made, or at the first bitmap that cannot be created.
int SplitBmp(HBITMAP strip, HBITMAP* pieces, int count) {
    if (count <= 0 || count > MAX_DISTBMP_NUM) {
        LOG(LOG_WARNING, L"distNum <= 0 || distNum > MAX_DISTBMP_NUM: %d", count);
        return -1;
    }
    BITMAP bm{};
    if (!strip || !pieces || GetObjectW(strip, sizeof(bm), &bm) == 0) return -1;
    HDC src = CreateCompatibleDC(nullptr);
    HDC dst = CreateCompatibleDC(nullptr);
    if (!src || !dst) {
        if (src) DeleteDC(src);
        if (dst) DeleteDC(dst);
        return -1;
    }
    HGDIOBJ oldSrc = SelectObject(src, strip);
    int w = bm.bmWidth / count;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        // The piece takes the strip's planes and bits per pixel, so BitBlt copies into the same
        // format.
        pieces[i] = CreateBitmap(w, bm.bmHeight, bm.bmPlanes, bm.bmBitsPixel, nullptr);
        if (!pieces[i]) {
            result = -1;
            break;
        }
        HGDIOBJ old = SelectObject(dst, pieces[i]);
        BitBlt(dst, 0, 0, w, bm.bmHeight, src, bm.bmWidth * i / count, 0, SRCCOPY);
        SelectObject(dst, old);
    }
    SelectObject(src, oldSrc);
    DeleteDC(src);
    DeleteDC(dst);
    return result;
}

// Frees everything InitSkin may have made; because InitSkin zeroed the skin and DeleteBitmap skips
// null handles, it can follow a partial initialisation.
void ReleaseSkin(Skin* skin) {
    HBITMAP* pictures[] = {&skin->emptyPic, &skin->picBk, &skin->stupLogo, &skin->pgrmLogo, &skin->pgrmUpBar,
                           &skin->innerTitleBar, &skin->rankNumBk};
    // The loop covers the first six entries of pictures; the seventh, rankNumBk, is deleted after
    // the button arrays.
    for (int i = 0; i < 6; ++i) DeleteBitmap(pictures[i]);
    for (HBITMAP& b : skin->tabBtn) DeleteBitmap(&b);
    for (HBITMAP& b : skin->rankBtn) DeleteBitmap(&b);
    for (HBITMAP& b : skin->channelBtn) DeleteBitmap(&b);
    for (HBITMAP& b : skin->searchBtn) DeleteBitmap(&b);
    for (HBITMAP& b : skin->searchClearBtn) DeleteBitmap(&b);
    for (HBITMAP& b : skin->detailBtn) DeleteBitmap(&b);
    for (HBITMAP& b : skin->arrow) DeleteBitmap(&b);
    DeleteBitmap(pictures[6]);
    // Strips left by a failed cut.
    DeleteBitmap(&skin->arrowStrip);
    DeleteBitmap(&skin->tabStrip);
    DeleteBitmap(&skin->channelStrip);
    DeleteBitmap(&skin->detailStrip);
    DeleteBitmap(&skin->rankStrip);
    DeleteBitmap(&skin->searchStrip);
    DeleteBitmap(&skin->searchClearStrip);
    delete[] skin->periodPos;
    skin->periodPos = nullptr;
    delete[] skin->periodCaption;
    skin->periodCaption = nullptr;
    delete[] skin->searchHistory;
    skin->searchHistory = nullptr;
    // No slots are left to read or fill.
    skin->searchHistoryCount = 0;
}

namespace {
// Score of each wanted face name, plus the best face met so far and its score.
struct FontRating {
    std::map<std::wstring, int> scores;
    CStringW best;
    int bestScore = 0;
};

// Called once for each family enumerated; a face that is in the map and beats the best score so
// far replaces it, and names not in the map are ignored. Returning 1 keeps the enumeration going.
int RateFontFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM lParam) {
    auto* r = reinterpret_cast<FontRating*>(lParam);
    auto it = r->scores.find(font->lfFaceName);
    if (it != r->scores.end() && it->second > r->bestScore) {
        r->best = font->lfFaceName;
        r->bestScore = it->second;
    }
    return 1;
}
}  // namespace

// Scores run from 10000 down to 9991 in list order, so the earliest listed face that is installed
// wins whatever order the families arrive in. The result is empty when none of them is installed.
CStringW ChooseFontFace(HWND window) {
    FontRating rating;
    const wchar_t* families[] = {L"微软雅黑", L"华文细黑", L"黑体",        L"华文中宋", L"华文仿宋",
                                 L"新宋体",   L"宋体",     L"仿宋_GB2312", L"华文楷体", L"楷体_GB2312"};
    int score = 10000;
    for (const wchar_t* f : families) rating.scores[f] = score--;
    HDC dc = GetDC(window);
    LOGFONTW lf{};
    // An empty face name with DEFAULT_CHARSET asks EnumFontFamiliesExW for every family on the
    // device.
    lf.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(dc, &lf, RateFontFamily, reinterpret_cast<LPARAM>(&rating), 0);
    ReleaseDC(window, dc);
    return rating.best;
}

// Returns the index just after the last backslash, slash or colon, so it points at the file name:
// for "C:\Res\a.png" that is 7. A null path, or one without any separator, gives 0.
int FileNameOffset(const wchar_t* path) {
    if (!path) return 0;
    int offset = 0;
    for (const wchar_t* p = path; *p; ++p) {
        if (*p == L'\\' || *p == L'/' || *p == L':') offset = static_cast<int>(p - path) + 1;
    }
    return offset;
}
