/*
 * Runs touch scrolling for a list of equal rows laid along one axis, with a portrait and a
 * landscape instance. PenDown, PenMove and PenUp are fed in that order: moves drag the offset and
 * repaint at once, and a release that is not a tap starts a 50 ms timer whose ticks go to OnTimer
 * until the glide lands on its target. The offset is the position of row 0 relative to the view,
 * so it runs from 0 down to the minimum offset. HitTest, GetItemRect and the visible-range methods
 * turn that offset into rows and cells for painting and for pen hits.
 */
#include "scroller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "colours.h"

Scroller g_scrollerPortrait;
Scroller g_scrollerLandscape;

namespace {
// Replaceable through SetScrollerClock, so glides can be timed without the tick count.
ScrollerClock g_clock = GetTickCount;

const UINT_PTR kTimerId = 1;
const UINT kTickMs = 50;
// Releases slower than this glide back or stop; the value is the double just above 5.1.
const double kSlowRelease = 5.1000000000000005;
// Deceleration that opposes a fling's velocity.
const double kFriction = 0.005 * 30;

// Converts a glide value to int, saturating at the int range and giving 0 for NaN or infinity.
int Trunc(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}
}  // namespace

// A null clock puts GetTickCount back.
void SetScrollerClock(ScrollerClock clock) { g_clock = clock ? clock : GetTickCount; }

Scroller::Scroller(int xLimit_, int yLimit_, int viewWidth_, int viewHeight_, int itemWidth_, int itemHeight_,
                   int direction_, COLORREF backColour_, int itemCount_) {
    InitScroller(xLimit_, yLimit_, viewWidth_, viewHeight_, itemWidth_, itemHeight_, direction_, backColour_,
                 itemCount_);
}

int Scroller::InitScroller(int xLimit_, int yLimit_, int viewWidth_, int viewHeight_, int itemWidth_,
                           int itemHeight_, int direction_, COLORREF backColour_, int itemCount_) {
    xLimit = xLimit_;
    yLimit = yLimit_;
    viewWidth = viewWidth_;
    viewHeight = viewHeight_;
    itemWidth = itemWidth_;
    itemHeight = itemHeight_;
    direction = direction_;
    backColour = backColour_;
    itemCount = itemCount_;
    offsetX = offsetY = 0;
    active = 0;
    // View length minus content length: negative when the rows overflow the view. Example: view
    // 400, 20 rows of 60 gives -800.
    minOffsetX = viewWidth - itemWidth * itemCount;
    minOffsetY = viewHeight - itemHeight * itemCount;
    return 0;
}

int Scroller::ReInit(int xLimit_, int yLimit_, int viewWidth_, int viewHeight_, int itemWidth_, int itemHeight_,
                     int direction_, COLORREF backColour_, int itemCount_) {
    // Rebuilding the object in place returns every field that InitScroller does not set to its
    // default-constructed value.
    this->~Scroller();
    new (this) Scroller();
    return InitScroller(xLimit_, yLimit_, viewWidth_, viewHeight_, itemWidth_, itemHeight_, direction_,
                        backColour_, itemCount_);
}

// Pen coordinates come as 16-bit words: above the screen's limit they are negative values.
void Scroller::WrapPoint(POINT* pt) const {
    if (pt->x > xLimit) pt->x -= 65536;
    if (pt->y > yLimit) pt->y -= 65536;
}

void Scroller::PenDown(HWND hwnd, POINT* pt) {
    // A press while a drag or glide is active is ignored until that motion ends or StopScroll is
    // called.
    if (active == 1) return;
    downTime = lastMoveTime = g_clock();
    downPoint = lastPoint = *pt;
    SetCapture(hwnd);
    isTap = 1;
    velocityX = velocityY = 0;
    accelX = accelY = 0;
    active = 1;
}

void Scroller::PenMove(HWND hwnd, POINT* pt, int* atStart, int* atEnd) {
    moveTime = g_clock();
    *atStart = *atEnd = 0;
    WrapPoint(pt);
    curPoint = *pt;
    dragX = pt->x - lastPoint.x;
    dragY = pt->y - lastPoint.y;
    int delta = Horizontal() ? dragX : dragY;
    // A small move soon after the last accepted move changes nothing, not even the tap flag.
    // lastPoint stays put, so the drag keeps adding up until it passes 30 pixels or 50 ms have
    // gone by.
    if (std::abs(delta) < 30 && moveTime - lastMoveTime < 50) return;

    isTap = 0;
    int content = ContentLength(), view = ViewLength();
    if (content > view) {
        int& offset = Offset();
        // The clamp lets the list be pulled up to a whole view past either end; PenUp springs it
        // back.
        offset = std::clamp(offset + delta, -content, view);
        if (offset >= 1) *atStart = 1;
        if (offset < view - content) *atEnd = 1;
    }
    lastMoveTime = moveTime;
    lastPoint = curPoint;
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
}

int Scroller::PenUp(HWND hwnd, POINT* pt, int* atStart, int* atEnd) {
    WrapPoint(pt);
    curPoint = *pt;
    upTime = g_clock();
    ReleaseCapture();
    *atStart = *atEnd = 0;
    // Returns 1 only for a tap, so the caller can hit-test the row.
    if (isTap == 1) {
        active = 0;
        return 1;
    }
    int content = ContentLength(), view = ViewLength();
    if (content < view) {
        active = 0;
        return 0;
    }
    dragX = curPoint.x - downPoint.x;
    dragY = curPoint.y - downPoint.y;
    DWORD t = upTime - downTime;
    if (t == 0) {
        active = 0;
        return 0;
    }
    double& v = Velocity();
    double& a = Accel();
    double& target = Target();
    int offset = Offset();
    int minOffset = MinOffset();
    // Computed from the whole drag since the press, not from the last move.
    v = 30.0 * (Horizontal() ? dragX : dragY) / static_cast<double>(t);

    // Slow release: the glide goes back to the nearest end, or stays where it is when the offset
    // is already in range.
    if (v < kSlowRelease && !(v <= -kSlowRelease && content > view)) {
        if (offset >= minOffset && offset <= 0) {
            target = offset;
            steps = 1;  // one tick that only repaints
        } else {
            if (offset > 0) {
                target = 0;
                *atStart = 1;
            } else {
                target = minOffset;
                *atEnd = 1;
            }
            // Example: offset 120, target 0 gives steps 3, v -1.6 and a about 0.0107. OnTimer then
            // moves the offset to 54 and then 14, and its last step sets it to 0.
            steps = std::abs(Trunc(target) - offset) / 50 + 1;
            v = 2.0 * (target - offset) / (steps * 50.0);
            a = -v / (steps * 50.0);
        }
        stepIndex = 0;
        SetTimer(hwnd, kTimerId, kTickMs, nullptr);
        return 0;
    }

    // Fling: the free glide lasts until friction stops it. Example: v -30 gives duration 200 and 4
    // steps. From offset -100 the target is -100 - 6000 + 3000 = -3100.
    a = (v > 0 ? -1.0 : 1.0) * kFriction;
    duration = -v / a;
    steps = std::max(1, Trunc(duration / 50.0));
    stepIndex = 0;
    target = Trunc(offset + v * duration + a * duration * duration / 2.0);
    if (target >= minOffset && target <= 0) {
        SetTimer(hwnd, kTimerId, kTickMs, nullptr);
        return 0;
    }
    if (target > 0) {
        target = 0;
        // A target past the end is clamped to that end. The duration is recomputed, and a is then
        // solved so that the glide reaches the end exactly when that time is up.
        duration = (view - offset) / v;
        *atStart = 1;
    } else {
        target = minOffset;
        duration = std::fabs((minOffset - view - offset) / v);
        *atEnd = 1;
    }
    steps = std::max(1, Trunc(duration / 50.0));
    // A glide of no time lands on the end at its one step.
    a = duration > 0 ? 2.0 * ((target - offset) - v * duration) / (duration * duration) : 0.0;
    SetTimer(hwnd, kTimerId, kTickMs, nullptr);
    return 0;
}

int Scroller::HitTest(POINT* pt, RECT* cell) {
    WrapPoint(pt);
    int len = ItemLength();
    if (len <= 0 || itemCount <= 0) return -1;
    int offset = Offset();
    // Example: row length 60 and offset -130 give first row 2 with base -10. A pen at 100 gives k
    // 1 and row 3, whose cell is 50 to 110.
    int first = std::max(0, -offset / len);
    int last = std::min(itemCount - 1, (ViewLength() - offset) / len);
    int base = offset + first * len;
    int coord = Horizontal() ? pt->x : pt->y;
    int k = (coord - base) / len;
    int index = first + k;
    if (coord < base || index < first || index > last) return -1;
    if (cell) {
        if (Horizontal())
            SetRect(cell, base + k * len, 0, base + (k + 1) * len, itemHeight);
        else
            SetRect(cell, 0, base + k * len, itemWidth, base + (k + 1) * len);
    }
    return index;
}

void Scroller::GetItemRect(int index, RECT* cell) {
    if (index < 0 || index >= itemCount) {
        SetRectEmpty(cell);
        return;
    }
    if (Horizontal()) {
        cell->left = offsetX + index * itemWidth;
        cell->right = cell->left + itemWidth;
        cell->top = 0;
        cell->bottom = itemHeight;
    } else {
        cell->left = 0;
        cell->right = itemWidth;
        cell->top = offsetY + index * itemHeight;
        cell->bottom = cell->top + itemHeight;
    }
}

int Scroller::GetFirstVisible() {
    int len = ItemLength();
    if (len == 0) return 0;
    // Rows that are partly hidden above the view count as visible.
    int first = -Offset() / len;
    return first < 0 ? 0 : first;
}

int Scroller::GetLastVisible() {
    int len = ItemLength();
    if (itemCount == 0 || len == 0) return 0;
    return std::min(itemCount - 1, (ViewLength() - Offset()) / len);
}

int Scroller::GetItemsPerView() {
    int len = ItemLength();
    if (len == 0) return 0;
    // The 2 counts the partial rows that can show at both ends.
    return ViewLength() / len + 2;
}

int Scroller::ScrollTo(int index) {
    if (index < 0 || index >= itemCount) return -1;
    // Puts the row at the view's start. The offset is not limited to the minimum offset.
    Offset() = -(index * ItemLength());
    return 0;
}

int Scroller::OnTimer(HWND hwnd, UINT_PTR timerId, int* atStart, int* atEnd) {
    if (timerId != kTimerId) return 0;
    int ended = 0;
    if (stepIndex < steps) {
        int& offset = Offset();
        double& v = Velocity();
        double a = Accel();
        // The last step sets the offset to the target, so rounding in the earlier steps is not
        // carried into the final position.
        if (stepIndex >= steps - 1) {
            offset = Trunc(Target());
            KillTimer(hwnd, kTimerId);
            active = 0;
            ended = 1;
        } else {
            // The distance covered in one 50 ms tick under constant acceleration.
            int d = Trunc(v * 50 + a * 2500 / 2);
            v += 50 * a;
            offset += d;
            if (Horizontal())
                dragX = d;
            else
                dragY = d;
        }
        int content = ContentLength(), view = ViewLength();
        *atStart = offset >= 1 ? 1 : 0;
        *atEnd = (content >= view && offset < view - content) ? 1 : 0;
        stepIndex += 1;
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
    }
    // 1 only on the tick that ends the glide.
    return ended;
}

void Scroller::StopScroll(HWND hwnd) {
    KillTimer(hwnd, kTimerId);
    active = 0;
}

void Scroller::SetItemCount(int n) {
    if (n < 0) return;
    // When the list shrinks, the offset is raised to at least the view length minus the new
    // content length.
    if (n < itemCount) {
        int end = ViewLength() - ItemLength() * n;
        if (end > Offset()) Offset() = end;
    }
    itemCount = n;
    minOffsetX = viewWidth - itemWidth * itemCount;
    minOffsetY = viewHeight - itemHeight * itemCount;
}

void Scroller::DrawScrollBar(HDC hdc) {
    int perView = GetItemsPerView();
    // No bar when all rows fit in one view.
    if (itemCount == 0 || itemCount < perView) return;
    int view = ViewLength();
    // The thumb is never shorter than a quarter of the view. Example: view 400, 20 rows and 8 per
    // view give length 160. The range of first rows is 13, so first row 13 puts the thumb at 240
    // to 400.
    int length = std::max(perView * view / itemCount, view / 4);
    int first = std::min(GetFirstVisible(), itemCount - perView + 1);
    int start = first * (view - length) / (itemCount - perView + 1);

    HPEN framePen = CreatePen(PS_SOLID, 1, kScrollEdgeGrey);
    HPEN barPen = CreatePen(PS_SOLID, 1, kScrollBarGrey);
    HBRUSH barBrush = CreateSolidBrush(kScrollBarGrey);
    HGDIOBJ oldPen = SelectObject(hdc, framePen);
    HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(WHITE_BRUSH));
    if (Horizontal())
        RoundRect(hdc, start, viewHeight - 8, start + length, viewHeight, 4, 4);
    else
        RoundRect(hdc, viewWidth - 8, start, viewWidth, start + length, 4, 4);
    SelectObject(hdc, barPen);
    SelectObject(hdc, barBrush);
    if (Horizontal())
        Rectangle(hdc, start + 2, viewHeight - 5, start + length - 1, viewHeight - 2);
    else
        Rectangle(hdc, viewWidth - 5, start + 2, viewWidth - 1, start + length - 2);
    // The old pen and brush are selected back before the created ones are deleted.
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldBrush);
    DeleteObject(framePen);
    DeleteObject(barPen);
    DeleteObject(barBrush);
}
