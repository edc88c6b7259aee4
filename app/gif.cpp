/*
 * Plays an animated GIF onto a window DC from a thread of its own. InitGif gives the player its DC
 * and resets it, LoadGif reads a file into it through LoadGifData, SetGifPosition places it, and
 * PlayGif starts GifThreadProc. The thread builds offscreen bitmaps in a GifCanvas, then shows one
 * frame after another (ShowGifFrame) and waits each frame's delay. StopGif switches the atomic
 * state from RUNNING to STOP and waits for the thread to store STOPPED, while the player's lock
 * keeps InitGif, PlayGif and StopGif from overlapping. Each frame's disposal is carried out just
 * before the next frame is drawn.
 */
#include "gif.h"

#include <vector>

#include "colours.h"
#include "log.h"
#include "platform/files.h"

GifPlayer g_dtlGif;
GifPlayer g_waitGif;

namespace {

// The old object is selected back before the bitmap is deleted, since a bitmap still selected into
// a DC cannot be deleted. Nulling the pointer makes a second call do nothing.
void FreeBitmap(HDC dc, HGDIOBJ old, HBITMAP* bitmap) {
    if (dc && old) SelectObject(dc, old);
    if (*bitmap) DeleteObject(*bitmap);
    *bitmap = nullptr;
}

void FreeDC(HDC* dc) {
    if (*dc) DeleteDC(*dc);
    *dc = nullptr;
}

// GIF delays count hundredths of a second: a delay of 5 waits 50 ms, and a delay of 0 or less uses
// defaultDelay.
int FrameTime(const GifPlayer* g, int delay) { return delay > 0 ? delay * 10 : g->defaultDelay; }

DWORD GifThreadProc(LPVOID param) {
    GifPlayer* g = static_cast<GifPlayer*>(param);
    GifCanvas c;
    if (BeginGifCanvas(g, &c) == 0) {
        bool paused = false;
        while (g->state.load() != GIF_STATE_STOP) {
            DWORD t0 = GetTickCount();
            // The wait polls in 10 ms steps, so a stop is seen within about one step; the unsigned
            // difference stays right when GetTickCount wraps.
            DWORD time = static_cast<DWORD>(ShowGifFrame(g, &c, paused));
            while (GetTickCount() - t0 < time && g->state.load() != GIF_STATE_STOP) Sleep(10);
            // Read after the frame, so a pause takes hold from the next step, which redraws the
            // last image.
            paused = g->paused.load() != 0;
        }
    } else {
        LOG(LOG_WARNING, L"gif canvas failed");
    }
    EndGifCanvas(g, &c);
    // The last touch of the player: StopGif may free it from here on.
    g->state.store(GIF_STATE_STOPPED);
    return 0;
}

}  // namespace

GifPlayer::GifPlayer() {
    // The lock serialises InitGif, PlayGif and StopGif on this player.
    InitializeCriticalSection(&lock);
    // The drawing layer's handle table must outlive the players, which delete their canvas
    // when the program's static objects go: using it now builds it first.
    GetObjectType(nullptr);
}

GifPlayer::~GifPlayer() {
    // The thread is stopped before the canvas bitmap it draws into is deleted.
    StopGif(this);
    if (canvas) DeleteObject(canvas);
    DeleteCriticalSection(&lock);
}

void InitGif(GifPlayer* gif, HDC dc) {
    // Any thread is stopped first, since every field reset below is one it reads.
    StopGif(gif);
    platform::CsLock lock(&gif->lock);
    gif->dc = dc;
    gif->paused = 0;
    gif->globalColours.clear();
    gif->globalColourCount = 0;
    gif->data.clear();
    gif->dataSize = 0;
    gif->readPos = 0;
    gif->consumed = 0;
    gif->screenWidth = gif->screenHeight = 0;
    if (gif->canvas) DeleteObject(gif->canvas);
    gif->canvas = nullptr;
    gif->state = GIF_STATE_IDLE;
    gif->defaultDelay = GIF_DEFAULT_DELAY;
    gif->drawX = gif->drawY = 0;
    gif->playing = 0;
}

int LoadGif(GifPlayer* gif, const wchar_t* path) {
    StopGif(gif);
    HANDLE file = path ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                       : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) {
        // A missing file still returns LoadGifData's result, fed with no data.
        LoadGifData(gif, nullptr, 0);
        return 0;
    }
    std::vector<uint8_t> bytes;
    DWORD size = GetFileSize(file, nullptr);
    bool ok = size != INVALID_FILE_SIZE;
    if (ok) {
        try {
            // A huge file size that cannot be allocated ends as a failed read instead of an
            // exception.
            bytes.resize(size);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    DWORD read = 0;
    // An empty file skips ReadFile; a short read counts as failure.
    ok = ok && (size == 0 || (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size));
    CloseHandle(file);
    return LoadGifData(gif, ok ? bytes.data() : nullptr, ok ? bytes.size() : 0);
}

void SetGifPosition(GifPlayer* gif, int x, int y) {
    gif->drawX = x;
    gif->drawY = y;
}


// Only the low 8 bits are kept: 256 stores 0, which is not paused.
void SetGifPaused(GifPlayer* gif, int flag) { gif->paused = flag & 255; }

void PlayGif(GifPlayer* gif) {
    platform::CsLock lock(&gif->lock);
    // Nothing starts without a DC, without a loaded screen size, or while a thread runs. The read
    // position is reset, so each play starts from the first frame.
    if (!gif->dc || gif->screenWidth <= 0 || gif->state.load() == GIF_STATE_RUNNING || gif->playing == 1) return;
    gif->playing = 1;
    gif->readPos = 0;
    gif->consumed = 0;
    gif->disposal = gif->transparent = gif->transparentIndex = gif->delay = 0;
    gif->state = GIF_STATE_RUNNING;
    HANDLE thread = CreateThread(nullptr, 0, GifThreadProc, gif, 0, nullptr);
    if (!thread) {
        LOG(LOG_ERROR, L"CreateThread failed");
        // Nothing runs: StopGif must not wait for it.
        gif->state = GIF_STATE_STOPPED;
        gif->playing = 0;
        return;
    }
    CloseHandle(thread);
}

void StopGif(GifPlayer* gif) {
    platform::CsLock lock(&gif->lock);
    int32_t running = GIF_STATE_RUNNING;
    // Only a running player is switched to STOP, so stopping an idle or stopped player returns at
    // once.
    if (gif->state.compare_exchange_strong(running, GIF_STATE_STOP)) {
        // At most one frame's decoding and one 10 ms step.
        while (gif->state.load() != GIF_STATE_STOPPED) Sleep(1);
    }
    gif->playing = 0;
}

int BeginGifCanvas(GifPlayer* g, GifCanvas* c) {
    const int w = g->screenWidth, h = g->screenHeight;
    c->frameDC = CreateCompatibleDC(g->dc);
    c->canvasDC = CreateCompatibleDC(g->dc);
    c->lastDC = CreateCompatibleDC(g->dc);
    c->backDC = CreateCompatibleDC(g->dc);
    c->savedDC = CreateCompatibleDC(g->dc);
    c->maskDC = CreateCompatibleDC(g->dc);
    if (g->canvas) DeleteObject(g->canvas);
    // The canvas bitmap belongs to the player and outlives the thread; it is replaced here, or
    // deleted by InitGif or the destructor.
    g->canvas = CreateCompatibleBitmap(g->dc, w, h);
    c->last = CreateCompatibleBitmap(g->dc, w, h);
    c->background = CreateCompatibleBitmap(g->dc, w, h);
    if (!c->frameDC || !c->canvasDC || !c->lastDC || !c->backDC || !c->savedDC || !c->maskDC || !g->canvas ||
        !c->last || !c->background)
        return -1;
    c->oldCanvas = SelectObject(c->canvasDC, g->canvas);
    c->oldLast = SelectObject(c->lastDC, c->last);
    c->oldBack = SelectObject(c->backDC, c->background);
    // Transparent parts show the window beneath.
    BitBlt(c->canvasDC, 0, 0, w, h, g->dc, g->drawX, g->drawY, SRCCOPY);
    // backDC keeps what lay under the animation for BACKGROUND disposal; lastDC keeps the last
    // shown image for pauses.
    BitBlt(c->backDC, 0, 0, w, h, c->canvasDC, 0, 0, SRCCOPY);
    BitBlt(c->lastDC, 0, 0, w, h, c->canvasDC, 0, 0, SRCCOPY);
    // Masks turn into colour as black (0) and white (1).
    SetTextColor(c->canvasDC, kBlack);
    SetBkColor(c->canvasDC, kWhite);
    c->shownDisposal = GIF_DISPOSE_LEAVE;
    return 0;
}

int ShowGifFrame(GifPlayer* g, GifCanvas* c, bool paused) {
    const int w = g->screenWidth, h = g->screenHeight;
    // While paused, the last image is redrawn and the decoder does not advance.
    if (paused) {
        BitBlt(g->dc, g->drawX, g->drawY, w, h, c->lastDC, 0, 0, SRCCOPY);
        return FrameTime(g, g->frameDelay);
    }
    const RECT& r = c->shownRect;
    // The previous frame's disposal is applied before the next frame is decoded.
    if (c->shownDisposal == GIF_DISPOSE_BACKGROUND) {
        // The background of an animation is what it is drawn over.
        BitBlt(c->canvasDC, r.left, r.top, r.right - r.left, r.bottom - r.top, c->backDC, r.left, r.top, SRCCOPY);
    } else if (c->shownDisposal == GIF_DISPOSE_PREVIOUS && c->saved) {
        BitBlt(c->canvasDC, r.left, r.top, r.right - r.left, r.bottom - r.top, c->savedDC, 0, 0, SRCCOPY);
    }
    FreeBitmap(c->savedDC, c->oldSaved, &c->saved);
    c->oldSaved = nullptr;
    c->shownDisposal = GIF_DISPOSE_NONE;

    int time = g->defaultDelay;
    // When NextGifFrame yields nothing, the canvas is shown unchanged and the default delay
    // applies.
    if (NextGifFrame(g)) {
        const int fl = g->frameLeft, ft = g->frameTop, fw = g->frameWidth, fh = g->frameHeight;
        // For PREVIOUS disposal, the area under the new frame is saved before drawing so it can be
        // restored next step.
        if (g->frameDisposal == GIF_DISPOSE_PREVIOUS) {
            c->saved = CreateCompatibleBitmap(g->dc, fw, fh);
            c->oldSaved = c->saved ? SelectObject(c->savedDC, c->saved) : nullptr;
            if (c->oldSaved) BitBlt(c->savedDC, 0, 0, fw, fh, c->canvasDC, fl, ft, SRCCOPY);
            else FreeBitmap(nullptr, nullptr, &c->saved);
        }
        HBITMAP frame = CreateCompatibleBitmap(g->dc, fw, fh);
        HGDIOBJ oldFrame = frame ? SelectObject(c->frameDC, frame) : nullptr;
        if (oldFrame) {
            StretchDIBits(c->frameDC, 0, 0, fw, fh, 0, 0, fw, fh, g->framePixels.data(),
                          reinterpret_cast<const BITMAPINFO*>(&g->frameInfo), DIB_RGB_COLORS, SRCCOPY);
            HBITMAP mask = g->frameTransparent ? CreateBitmap(fw, fh, 1, 1, nullptr) : nullptr;
            HGDIOBJ oldMask = mask ? SelectObject(c->maskDC, mask) : nullptr;
            if (oldMask) {
                // Mask: 1 where the frame is transparent. Keep the canvas there, the frame
                // elsewhere.
                SetBkColor(c->frameDC, g->transparentColour);
                // Copying colour to a monochrome bitmap makes the pixels equal to the background
                // colour 1, and all others 0.
                BitBlt(c->maskDC, 0, 0, fw, fh, c->frameDC, 0, 0, SRCCOPY);
                BitBlt(c->canvasDC, fl, ft, fw, fh, c->maskDC, 0, 0, SRCAND);
                SetTextColor(c->frameDC, kBlack);
                SetBkColor(c->frameDC, kWhite);
                BitBlt(c->frameDC, 0, 0, fw, fh, c->maskDC, 0, 0, 0x00220326);  // frame AND NOT mask
                BitBlt(c->canvasDC, fl, ft, fw, fh, c->frameDC, 0, 0, SRCPAINT);
                SelectObject(c->maskDC, oldMask);
            } else {
                // Used for an opaque frame, or when no mask could be made.
                BitBlt(c->canvasDC, fl, ft, fw, fh, c->frameDC, 0, 0, SRCCOPY);
            }
            if (mask) DeleteObject(mask);
            SelectObject(c->frameDC, oldFrame);
        }
        if (frame) DeleteObject(frame);
        c->shownDisposal = g->frameDisposal;
        c->shownRect = RECT{fl, ft, fl + fw, ft + fh};
        time = FrameTime(g, g->frameDelay);
    }
    BitBlt(g->dc, g->drawX, g->drawY, w, h, c->canvasDC, 0, 0, SRCCOPY);
    // lastDC follows every shown image, so a pause repeats exactly what is on screen.
    BitBlt(c->lastDC, 0, 0, w, h, c->canvasDC, 0, 0, SRCCOPY);
    return time;
}

void EndGifCanvas(GifPlayer* g, GifCanvas* c) {
    (void)g;
    FreeBitmap(c->savedDC, c->oldSaved, &c->saved);
    c->oldSaved = nullptr;
    // The canvas is deselected but not deleted; it stays in the player.
    if (c->canvasDC && c->oldCanvas) SelectObject(c->canvasDC, c->oldCanvas);
    FreeBitmap(c->lastDC, c->oldLast, &c->last);
    FreeBitmap(c->backDC, c->oldBack, &c->background);
    c->oldCanvas = c->oldLast = c->oldBack = nullptr;
    FreeDC(&c->frameDC);
    FreeDC(&c->canvasDC);
    FreeDC(&c->lastDC);
    FreeDC(&c->backDC);
    FreeDC(&c->savedDC);
    FreeDC(&c->maskDC);
}
