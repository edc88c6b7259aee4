// The display: one screen surface composited from the top-level windows, shown in an SDL2
// window (mouse = stylus, keys = keypad and soft keys, F9 rotates) or kept in memory when
// headless. SDL runs on a thread of its own; input reaches the windows' queues.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/codepage.h"
#include "platform/device.h"
#include "platform/gdi.h"
#include "platform/shellapi.h"
#include "platform/sync.h"
#include "wm.h"

namespace platform::ui::detail {
void Composite(Surface& screen);
void InstallDCHooks();
void SetScreenDirtyListener(std::function<void()> f);
void StopScript();
void ScriptQuit();
}  // namespace platform::ui::detail

namespace platform::ui {

using namespace detail;

namespace {

// Process-wide state shared by the caller's thread and the SDL thread. `dirty` and `stop` are
// atomics because the SDL loop reads them on every pass while other threads set them. `headless`
// starts true, so DisplayIsHeadless reports true until StartDisplay has run.
struct DisplayState {
    std::mutex mu;
    bool running = false;
    bool headless = true;
    bool scripted = false;
    std::shared_ptr<Surface> screen = std::make_shared<Surface>();
    std::atomic<bool> dirty{true};
    std::atomic<bool> stop{false};
    std::thread thread;
    int startW = 480, startH = 800;
};

// Allocated once and never freed, so code still running during process exit can reach it. The
// function-local static is initialized once even when several threads call it first.
DisplayState& D() {
    static auto* d = new DisplayState;
    return *d;
}

// Exactly three conversions must succeed, and each side must fall in 64..4096. For example,
// "480x800" gives 480, 'x', 800. "480x800p" fills `extra` too, so it is rejected. "480-800" fails
// on the separator. The outputs are written only on success, so a bad value leaves the earlier
// size in place.
bool ParseSize(const std::string& s, int* w, int* h) {
    int a = 0, b = 0;
    char x = 0, extra = 0;
    if (std::sscanf(s.c_str(), "%d%c%d%c", &a, &x, &b, &extra) != 3 || (x != 'x' && x != 'X')) return false;
    if (a < 64 || b < 64 || a > 4096 || b > 4096) return false;
    *w = a;
    *h = b;
    return true;
}

// Runs before the arguments are parsed, so --screen and --headless override these variables. An
// empty LUMEO_SCREEN is ignored. LUMEO_HEADLESS can only turn headless on, never off.
void ApplyEnv(DisplayOptions* o) {
    if (const char* s = std::getenv("LUMEO_SCREEN"); s && *s) {
        if (!ParseSize(s, &o->width, &o->height)) o->error = std::string("bad LUMEO_SCREEN value: ") + s;
    }
    if (const char* h = std::getenv("LUMEO_HEADLESS"); h && *h && std::strcmp(h, "0") != 0) o->headless = true;
}

// Accepts both "--screen V" and "--screen=V", and likewise for --script. A bad size records
// `error` and parsing goes on, so a later error replaces an earlier one. A missing value returns
// at once, leaving `rest` partial, and StartDisplay then refuses the options because of the error.
void ParseArgs(const std::vector<std::string>& args, DisplayOptions* o) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--headless") {
            o->headless = true;
        } else if (a == "--screen" || a == "--script") {
            if (i + 1 >= args.size()) {
                o->error = a + " needs a value";
                return;
            }
            const std::string& v = args[++i];
            if (a == "--screen") {
                if (!ParseSize(v, &o->width, &o->height)) o->error = "bad --screen value: " + v + " (WxH)";
            } else {
                o->script = v;
            }
        } else if (a.rfind("--screen=", 0) == 0) {
            // substr(9) drops the nine characters of "--screen=". The same count fits "--script="
            // below.
            if (!ParseSize(a.substr(9), &o->width, &o->height)) o->error = "bad --screen value: " + a.substr(9);
        } else if (a.rfind("--script=", 0) == 0) {
            o->script = a.substr(9);
        } else {
            o->rest.push_back(a);
        }
    }
    // A script is headless input.
    if (!o->script.empty()) o->headless = true;
}

// Writes under M().mu, the lock that ScreenWidth, ScreenHeight and RotateScreen also take, so
// readers never see half of a change.
void SetSize(int w, int h) {
    std::lock_guard lk(M().mu);
    M().screenW = w;
    M().screenH = h;
}

// Key names of the script and the SDL key map.
struct KeyName {
    const char* name;
    UINT vk;
};
// Script names for InjectKey. "back" sends VK_ESCAPE; VK_BACK comes only from the SDL Backspace
// key below.
const KeyName kKeys[] = {{"soft1", VK_TSOFT1}, {"soft2", VK_TSOFT2}, {"up", VK_UP},       {"down", VK_DOWN},
                         {"left", VK_LEFT},    {"right", VK_RIGHT},  {"enter", VK_RETURN}, {"back", VK_ESCAPE}};

// SDL falls back to these video drivers where it finds no display; a window on them is
// seen by nobody.
bool ShowsNothing(const char* driver) {
    for (const char* name : {"offscreen", "dummy", "evdev"})
        if (driver && SDL_strcasecmp(driver, name) == 0) return true;
    return false;
}

// Why SDL came down to `driver`, one that shows nothing.
std::string NoDisplay(const char* driver) {
    // Called only with a driver ShowsNothing matched, so `driver` is non-null here. An explicit
    // SDL_VIDEODRIVER is blamed first, then an X display, then a Wayland one.
    if (std::getenv("SDL_VIDEODRIVER")) return std::string("SDL_VIDEODRIVER chose \"") + driver + "\", which shows nothing";
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x && *x) return std::string("cannot open DISPLAY ") + x;
    if (wayland && *wayland) return std::string("cannot open WAYLAND_DISPLAY ") + wayland;
    return "DISPLAY is not set";
}

struct SdlWindow {
    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
};

// Destroys in reverse order of creation, skipping null handles, and also ends SDL itself. Call it
// only on the thread that ran SDL_Init in OpenWindow.
void CloseWindow(SdlWindow& s) {
    if (s.tex) SDL_DestroyTexture(s.tex);
    if (s.ren) SDL_DestroyRenderer(s.ren);
    if (s.win) SDL_DestroyWindow(s.win);
    SDL_Quit();
}

// SDL's video and a window of w x h on the calling thread, which keeps them: "" when the
// window shows, else why there is none (and nothing is left open).
std::string OpenWindow(int w, int h, SdlWindow* s) {
    // Each step needs the previous one: video, a driver that shows something, the window, then a
    // renderer (accelerated first, software second), then a streaming texture of the window's
    // size. Success is judged by the texture alone.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return SDL_GetError();
    if (const char* driver = SDL_GetCurrentVideoDriver(); ShowsNothing(driver)) {
        std::string why = NoDisplay(driver);
        SDL_Quit();
        return why;
    }
    s->win = SDL_CreateWindow("Lumeo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, 0);
    s->ren = s->win ? SDL_CreateRenderer(s->win, -1, 0) : nullptr;
    if (!s->ren) s->ren = s->win ? SDL_CreateRenderer(s->win, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    s->tex = s->ren ? SDL_CreateTexture(s->ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h) : nullptr;
    if (s->tex) return "";
    std::string why = std::string("no window: ") + SDL_GetError();
    CloseWindow(*s);
    return why;
}

// The display's thread: opens the window, says whether it could, and runs it until stopped.
void SdlLoop(int w, int h, std::promise<std::string> opened) {
    auto& d = D();
    SdlWindow s;
    std::string why = OpenWindow(w, h, &s);
    bool shown = why.empty();
    opened.set_value(std::move(why));
    if (!shown) return;
    SDL_Window* win = s.win;
    SDL_Renderer* ren = s.ren;
    // A reference, so the texture recreated on resize is the one CloseWindow later destroys.
    SDL_Texture*& tex = s.tex;
    SDL_StartTextInput();
    int texW = w, texH = h;
    // Only the left button acts as the stylus. Moves are sent only while it is down, and an up
    // only after a down inside this window.
    bool penDown = false;
    uint64_t lastGeneration = 0;
    while (!d.stop) {
        SDL_Event e;
        // Returns 0 after 15 ms without an event, so an idle loop still redraws and checks `stop`
        // roughly every 15 ms.
        while (SDL_WaitEventTimeout(&e, 15)) {
            switch (e.type) {
            case SDL_QUIT: {
                // Runs on a detached thread so the event loop keeps pumping while the quit handler
                // closes the windows.
                std::thread([] { ScriptQuit(); }).detach();
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    penDown = true;
                    InjectPenDown(e.button.x, e.button.y);
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && penDown) {
                    penDown = false;
                    InjectPenUp(e.button.x, e.button.y);
                }
                break;
            case SDL_MOUSEMOTION:
                if (penDown) InjectPenMove(e.motion.x, e.motion.y);
                break;
            case SDL_TEXTINPUT: InjectText(platform::Utf8ToWide(e.text.text)); break;
            case SDL_KEYDOWN: {
                auto sym = e.key.keysym.sym;
                bool ctrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
                if (sym == SDLK_F9) {
                    RotateScreen();
                } else if (ctrl && sym >= SDLK_0 && sym <= SDLK_9) {
                    // For example, SDLK_5 - SDLK_0 = 5 gives '5' (0x35), the same code InjectKey
                    // sends for "ctrl+5".
                    InjectVirtualKey(static_cast<UINT>('0' + (sym - SDLK_0)), true);
                } else {
                    UINT vk = 0;
                    switch (sym) {
                    case SDLK_F1: vk = VK_TSOFT1; break;
                    case SDLK_F2: vk = VK_TSOFT2; break;
                    case SDLK_UP: vk = VK_UP; break;
                    case SDLK_DOWN: vk = VK_DOWN; break;
                    case SDLK_LEFT: vk = VK_LEFT; break;
                    case SDLK_RIGHT: vk = VK_RIGHT; break;
                    case SDLK_RETURN:
                    case SDLK_KP_ENTER: vk = VK_RETURN; break;
                    case SDLK_ESCAPE: vk = VK_ESCAPE; break;
                    case SDLK_BACKSPACE: vk = VK_BACK; break;
                    case SDLK_DELETE: vk = VK_DELETE; break;
                    case SDLK_HOME: vk = VK_HOME; break;
                    case SDLK_END: vk = VK_END; break;
                    default: break;
                    }
                    if (vk) InjectVirtualKey(vk, false);
                }
                break;
            }
            default: break;
            }
        }
        // The size can change on another thread through RotateScreen or SetScreenSize. The window
        // and texture are rebuilt to match, and a full redraw is forced.
        int sw = ScreenWidth(), sh = ScreenHeight();
        if (sw != texW || sh != texH) {
            SDL_SetWindowSize(win, sw, sh);
            SDL_DestroyTexture(tex);
            tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, sw, sh);
            texW = sw;
            texH = sh;
            d.dirty = true;
        }
        // Drawing that never ends in EndPaint or ReleaseDC (an animation thread keeping its
        // window DC) shows through the surfaces' drawing counters.
        uint64_t generation = 0;
        {
            std::lock_guard lk(M().mu);
            for (HWND t : M().topLevel)
                if (auto w = FindLocked(t); w && w->surface && (w->style & WS_VISIBLE))
                    generation += w->surface->generation() + reinterpret_cast<uintptr_t>(t);
        }
        if (generation != lastGeneration) {
            lastGeneration = generation;
            d.dirty = true;
        }
        // Clearing the flag before compositing means a mark set during Composite is kept for the
        // next pass. The texture is updated only while the surface matches its size; the pitch
        // stride*4 is in bytes, at four bytes per pixel.
        if (d.dirty.exchange(false)) {
            std::lock_guard g(GdiMutex());
            Composite(*d.screen);
            if (d.screen->width() == texW && d.screen->height() == texH)
                SDL_UpdateTexture(tex, nullptr, d.screen->pixels(), d.screen->stride() * 4);
        }
        // Presented on every pass, changed or not, so the window content survives expose and
        // resize.
        SDL_RenderClear(ren);
        SDL_RenderCopy(ren, tex, nullptr, nullptr);
        SDL_RenderPresent(ren);
    }
    CloseWindow(s);
}

}  // namespace

// Skips argv[0] and any null entries, then applies the same rules as the text form.
DisplayOptions ParseDisplayOptions(int argc, const char* const* argv) {
    DisplayOptions o;
    ApplyEnv(&o);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args.emplace_back(argv[i]);
    ParseArgs(args, &o);
    return o;
}

// Quotes toggle grouping and are not kept. `""` still yields an empty argument because `any` is
// set. For example, `--script "my file.txt" x` gives three arguments: --script, my file.txt, x.
// There is no escape for a literal quote.
DisplayOptions ParseDisplayOptions(const std::wstring& commandLine) {
    DisplayOptions o;
    ApplyEnv(&o);
    std::vector<std::string> args;
    std::wstring cur;
    bool quoted = false, any = false;
    for (wchar_t c : commandLine) {
        if (c == L'"') {
            quoted = !quoted;
            any = true;
        } else if ((c == L' ' || c == L'\t') && !quoted) {
            if (any) args.push_back(platform::WideToUtf8(cur));
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) args.push_back(platform::WideToUtf8(cur));
    ParseArgs(args, &o);
    return o;
}

// Programs started from here show their windows as ours: same mode, current screen size.
static void PublishToChildren() {
    int w, h;
    {
        std::lock_guard lk(M().mu);
        w = M().screenW;
        h = M().screenH;
    }
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    platform::SetChildEnvironment("LUMEO_SCREEN", size.c_str());
    platform::SetChildEnvironment("LUMEO_HEADLESS", D().headless ? "1" : "0");
}

// The options and the script are checked before StopDisplay, so a bad script leaves any display
// already running untouched. After that the order is: stop the old display, reset size and
// rotation, resize the surface, start SDL and wait for its verdict, mark running, publish to
// children, start the script.
int StartDisplay(const DisplayOptions& options) {
    auto& d = D();
    if (!options.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", options.program.c_str(), options.error.c_str());
        return -1;
    }
    std::vector<ScriptCommand> script;
    if (!options.script.empty()) {
        FILE* f = std::fopen(options.script.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "%s: cannot read script %s\n", options.program.c_str(), options.script.c_str());
            return -1;
        }
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
        std::string err;
        if (!ParseScript(text, &script, &err)) {
            std::fprintf(stderr, "%s: %s: %s\n", options.program.c_str(), options.script.c_str(), err.c_str());
            return -1;
        }
    }
    StopDisplay();
    InstallDCHooks();
    SetSize(options.width, options.height);
    d.startW = options.width;
    d.startH = options.height;
    {
        std::lock_guard lk(M().mu);
        M().rotation = 0;
    }
    platform::SetDisplayOrientation(DMDO_0);  // the orientation query answers from here on
    {
        std::lock_guard g(GdiMutex());
        d.screen->Resize(options.width, options.height, 0);
    }
    d.headless = options.headless;
    d.scripted = !script.empty();
    d.stop = false;
    d.dirty = true;
    SetScreenDirtyListener([] { D().dirty = true; });
    if (!d.headless) {
        std::promise<std::string> opened;
        std::future<std::string> outcome = opened.get_future();
        // The window is opened on the SDL thread, which keeps it. get() blocks until OpenWindow's
        // verdict arrives through the promise.
        d.thread = std::thread(SdlLoop, options.width, options.height, std::move(opened));
        std::string why = outcome.get();
        if (!why.empty()) {
            // The thread has already returned after reporting, so this join does not wait on the
            // loop.
            d.thread.join();
            // Never a run that nobody can see and that nobody asked for.
            if (!options.headlessWithoutDisplay) {
                std::fprintf(stderr, "%s: no display (%s): start it with --headless to run without a window\n",
                             options.program.c_str(), why.c_str());
                return -1;
            }
            std::fprintf(stderr, "%s: no display (%s); running headless\n", options.program.c_str(), why.c_str());
            // The surface is already sized, so compositing, screenshots and ScreenPixel work
            // without a window.
            d.headless = true;
        }
    }
    d.running = true;
    PublishToChildren();
    // Started last, so the script's first command sees a running display and the published
    // environment.
    if (!script.empty()) RunScript(script);
    return 0;
}

// Stops the script first so it no longer injects input. The SDL loop sees `stop` within about 15
// ms. With no SDL thread the join is skipped. The screen, its size and the headless flag stay as
// they were.
void StopDisplay() {
    auto& d = D();
    StopScript();
    d.stop = true;
    if (d.thread.joinable()) d.thread.join();
    d.running = false;
}

bool DisplayRunning() { return D().running; }
bool DisplayIsHeadless() { return D().headless; }
bool DisplayHasScript() { return D().scripted; }

// Unlike RotateScreen, this leaves the rotation alone and sends no settings change.
void SetScreenSize(int width, int height) {
    SetSize(width, height);
    {
        std::lock_guard g(GdiMutex());
        D().screen->Resize(width, height, 0);
    }
    PublishToChildren();
}

int ScreenWidth() {
    std::lock_guard lk(M().mu);
    return M().screenW;
}

int ScreenHeight() {
    std::lock_guard lk(M().mu);
    return M().screenH;
}

// The rotation counts quarter turns; & 3 keeps the index in 0..3, so four turns return to DMDO_0.
int DisplayOrientation() {
    std::lock_guard lk(M().mu);
    static const int kOrient[] = {DMDO_0, DMDO_90, DMDO_180, DMDO_270};
    return kOrient[M().rotation & 3];
}

// Example: 480x800 becomes 800x480, rotation goes from 0 to 1, and the orientation reports
// DMDO_90. M().mu is released before DisplayOrientation takes it again.
void RotateScreen() {
    int w, h;
    {
        std::lock_guard lk(M().mu);
        std::swap(M().screenW, M().screenH);
        M().rotation = (M().rotation + 1) & 3;
        w = M().screenW;
        h = M().screenH;
    }
    {
        std::lock_guard g(GdiMutex());
        D().screen->Resize(w, h, 0);
    }
    platform::SetDisplayOrientation(static_cast<DWORD>(DisplayOrientation()));
    PublishToChildren();
    ScreenChanged();
    MarkScreenDirty();
}

// Composites afresh rather than reusing the SDL thread's last frame, so it works headless too. The
// surface is first brought to the current screen size, with GdiMutex held outside M().mu.
bool SaveScreenshot(const std::string& path) {
    auto& d = D();
    std::lock_guard g(GdiMutex());
    {
        std::lock_guard lk(M().mu);
        if (d.screen->width() != M().screenW || d.screen->height() != M().screenH)
            d.screen->Resize(M().screenW, M().screenH, 0);
    }
    Composite(*d.screen);
    return WritePng(*d.screen, path);
}

// Composites first, then checks bounds against the surface. ColorrefFromXrgb turns the surface
// pixel into 0x00BBGGRR.
COLORREF ScreenPixel(int x, int y) {
    auto& d = D();
    std::lock_guard g(GdiMutex());
    {
        std::lock_guard lk(M().mu);
        if (d.screen->width() != M().screenW || d.screen->height() != M().screenH)
            d.screen->Resize(M().screenW, M().screenH, 0);
    }
    Composite(*d.screen);
    if (x < 0 || y < 0 || x >= d.screen->width() || y >= d.screen->height()) return CLR_INVALID;
    return ColorrefFromXrgb(d.screen->at(x, y));
}

// Named keys are tried first, then "ctrl+" plus one digit. For example, "ctrl+7" sends 0x37 with
// ctrl; "ctrl+10" has size 7 and is rejected. An unknown name returns false and sends nothing.
bool InjectKey(const std::string& name) {
    for (auto& k : kKeys) {
        if (name == k.name) {
            InjectVirtualKey(k.vk, false);
            return true;
        }
    }
    if (name.size() == 6 && name.rfind("ctrl+", 0) == 0 && name[5] >= '0' && name[5] <= '9') {
        InjectVirtualKey(static_cast<UINT>(name[5]), true);
        return true;
    }
    return false;
}

}  // namespace platform::ui

// The shared pointer keeps the surface alive for its holder; Resize changes this same object in
// place.
std::shared_ptr<platform::Surface> platform::ui::detail::ScreenSurface() { return platform::ui::D().screen; }
