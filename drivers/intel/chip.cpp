// The chip's memory window, frames, display registers and scan-line clock, the display
// escape and the test entry points.
#include <sys/mman.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "chip.h"

namespace pvr {

namespace {

// Heap blocks are sized in whole pages of this many bytes, so a 5000-byte request takes 8192.
constexpr size_t kPage = 4096;
// Once the log holds this many lines, Log drops the oldest 100000 before appending, so the log
// never grows past this count.
constexpr size_t kLogLimit = 200000;

// Where the clock writes the scan line. ApplyDisplay sets it under g_registerLock, and null means
// no tick is written: either the line is frozen or the registers are gone.
std::atomic<uint32_t*> g_scanRegister{nullptr};
// Lines per frame that the clock spreads one 60 Hz period over. While it is 0, no tick is written.
std::atomic<int> g_verticalTotal{0};
// Held by the clock from reading the register's place to writing it, and by whoever
// freezes the line or takes the registers away: no tick lands after that.
std::mutex g_registerLock;

// Rounds v up to a multiple of a. RoundUp(5000, 4096) gives 8192 and RoundUp(0, 4096) gives 0.
size_t RoundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// A set total wins; otherwise a 480-line panel gives 480 + 24 = 504.
int DefaultVerticalTotal(const Display& d) { return d.verticalTotal > 0 ? d.verticalTotal : d.panelHeight + 24; }
int FirstVisible(const Display& d) { return d.firstVisible >= 0 ? d.firstVisible : 8; }
// The default is 8 + panelHeight, which is 488 for a 480-line panel.
int LastVisible(const Display& d) { return d.lastVisible >= 0 ? d.lastVisible : 8 + d.panelHeight; }

// Simulates a 60 Hz raster on the clock thread. It maps the time since start within the current
// period onto 0..total-1 and stores that as the scan line.
void ClockLoop() {
    using namespace std::chrono;
    auto start = steady_clock::now();
    // The integer division gives 16666666 ns per frame.
    const auto period = nanoseconds(1000000000LL / 60);
    while (TheChip().clockRun.load()) {
        // This is the position inside the current frame, so the line wraps back to 0 every period.
        auto inFrame = (steady_clock::now() - start) % period;
        {
            std::lock_guard<std::mutex> g(g_registerLock);
            int total = g_verticalTotal.load();
            // The pointer and the total are both read under the lock, so a change made by
            // ApplyDisplay is seen whole. A null pointer or a zero total skips the write.
            if (uint32_t* reg = g_scanRegister.load(); reg && total > 0) {
                // Halfway through a frame with total 504: 8333333 * 504 / 16666666 = 251.
                auto line = static_cast<uint32_t>(inFrame.count() * total / period.count());
                // An atomic 32-bit store, so a reader of the register never sees a torn value.
                // Only the low 12 bits are kept.
                __atomic_store_n(reg, line & 0xFFF, __ATOMIC_RELAXED);
            }
        }
        // About 67 updates per frame. At 504 lines the register advances roughly 7 or 8 lines
        // between writes.
        std::this_thread::sleep_for(microseconds(250));
    }
}

}  // namespace

// Joins the clock thread before the members are destroyed. Destroying a still-joinable std::thread
// would call std::terminate.
Chip::~Chip() { StopClock(*this); }

Chip& TheChip() {
    // A function-local static, built on the first call. C++11 makes that first construction
    // thread-safe.
    static Chip chip;
    return chip;
}

// Forgets every block without touching the memory itself.
void Heap::Reset(size_t budget) {
    budget_ = budget;
    used_ = 0;
    blocks_.clear();
}

// First fit: walks the blocks in offset order and takes the first gap that is big enough, else the
// space after the last block. With blocks at 0 (8192 bytes) and 16384 (4096 bytes), a 5000-byte
// request rounds to 8192. The gap before 16384 measures 16384 - 8192 = 8192, so the request
// returns 8192.
size_t Heap::Allocate(size_t bytes) {
    bytes = RoundUp(bytes, kPage);
    // A quick reject on the total free space. A zero size, which includes a size whose rounding
    // wrapped to 0, is refused too. SetBudget never lets used_ exceed budget_, so the subtraction
    // cannot wrap.
    if (bytes == 0 || bytes > budget_ - used_) return SIZE_MAX;
    size_t at = 0;
    for (const auto& [offset, size] : blocks_) {
        // Blocks are ordered and never overlap, so offset is never below at.
        if (offset - at >= bytes) break;
        at = offset + size;
    }
    // When no gap fits, at is the end of the last block, and here the tail is checked against the
    // budget.
    if (at + bytes > budget_) return SIZE_MAX;
    blocks_[at] = bytes;
    used_ += bytes;
    return at;
}

// Growing always succeeds. Shrinking succeeds only while the highest block still ends inside the
// new budget. An empty heap accepts any value.
bool Heap::SetBudget(size_t budget) {
    if (!blocks_.empty()) {
        auto last = std::prev(blocks_.end());
        if (last->first + last->second > budget) return false;
    }
    budget_ = budget;
    return true;
}

// Only the exact start offset of a block frees it. Any other offset is ignored.
void Heap::Free(size_t offset) {
    auto it = blocks_.find(offset);
    if (it == blocks_.end()) return;
    used_ -= it->second;
    blocks_.erase(it);
}

// Reserves the window plus one spare megabyte with no access, then starts the window at the first
// 1 MB boundary inside the reservation. Only the frame buffer and the heap range are opened here;
// ApplyDisplay opens the registers. Every other page stays PROT_NONE, so touching it faults.
bool EnsureWindow(Chip& c) {
    if (c.window) return true;
    size_t size = kWindowSize + kMB;
    void* m = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return false;
    c.mapping = static_cast<uint8_t*>(m);
    c.mappingSize = size;
    // Rounds up, so a mapping at 0x7f0000123000 gives a window at 0x7f0000200000. The spare
    // megabyte keeps the whole window inside the reservation.
    c.window = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m) + kMB - 1) & ~(kMB - 1));
    if (mprotect(c.window, kFrameBufferMax, PROT_READ | PROT_WRITE) != 0 ||
        mprotect(c.window + kHeapOffset, kMaxLocalMemory, PROT_READ | PROT_WRITE) != 0) {
        // The whole reservation is released and both pointers are cleared, so the next call starts
        // over.
        munmap(m, size);
        c.window = c.mapping = nullptr;
        return false;
    }
    // The first mapping gives the heap 8 MB unless it already has a budget.
    if (c.heap.Budget() == 0) c.heap.Reset(8 * kMB);
    // The registers can only be written once the window exists, so they are filled now.
    ApplyDisplay(c);
    return true;
}

// Offsets count from the window start; the scan line at 0x3FE2308 lies 0x2308 into the 0x3000-byte
// register block. In mode 2 the registers are PROT_NONE, and a store there would fault.
void WriteRegister(Chip& c, size_t offset, uint32_t value) {
    if (!c.window || c.display.registersMode == 2) return;
    __atomic_store_n(reinterpret_cast<uint32_t*>(c.window + offset), value, __ATOMIC_RELAXED);
}

// Derives the panel geometry from the user's screen and the rotation, then fills the registers and
// points the clock. An 800x480 screen at 90 degrees gives a 480x800 panel with pitch 960. The
// geometry is updated even when there is no window yet.
void ApplyDisplay(Chip& c) {
    Display& d = c.display;
    bool turned = d.rotation == 90 || d.rotation == 270;
    d.panelWidth = turned ? d.height : d.width;
    d.panelHeight = turned ? d.width : d.height;
    d.pitch = d.panelWidth * 2;
    if (!c.window) return;
    uint8_t* regs = c.window + kRegisterOffset;
    // Held to the end, so the clock cannot write through an old pointer while the registers
    // change.
    std::lock_guard<std::mutex> g(g_registerLock);
    // The clock pointer is cleared before the pages lose their access. Because both happen under
    // the lock, the clock never stores into a PROT_NONE page.
    if (d.registersMode == 2) {
        g_scanRegister.store(nullptr);
        mprotect(regs, kRegisterSize, PROT_NONE);
        return;
    }
    // Access is opened again on every call, since an earlier mode 2 may have closed it.
    mprotect(regs, kRegisterSize, PROT_READ | PROT_WRITE);
    // Mode 1 shows kChipId and mode 0 reads zero.
    WriteRegister(c, kChipIdOffset, d.registersMode == 1 ? kChipId : 0);
    WriteRegister(c, kVerticalTotalOffset, static_cast<uint32_t>(DefaultVerticalTotal(d)));
    WriteRegister(c, kFirstVisibleOffset, static_cast<uint32_t>(FirstVisible(d)));
    WriteRegister(c, kLastVisibleOffset, static_cast<uint32_t>(LastVisible(d)));
    g_verticalTotal.store(DefaultVerticalTotal(d));
    // A frozen line detaches the clock, so the written value stays put. Otherwise the clock is
    // pointed at the scan-line register.
    if (d.frozenLine >= 0) {
        g_scanRegister.store(nullptr);
        WriteRegister(c, kScanLineOffset, static_cast<uint32_t>(d.frozenLine));
    } else {
        g_scanRegister.store(reinterpret_cast<uint32_t*>(c.window + kScanLineOffset));
    }
}

void StartClock(Chip& c) {
    // A second start while the clock runs does nothing.
    if (c.clockRun.load()) return;
    c.clockRun.store(true);
    c.clock = std::thread(ClockLoop);
}

// The loop sees the cleared flag within one 250 µs sleep, and join waits for that. When no thread
// was started, only the flag changes.
void StopClock(Chip& c) {
    c.clockRun.store(false);
    if (c.clock.joinable()) c.clock.join();
}

// A handle's pointer value is its key in frames. An unknown handle gives null.
Frame* FindFrame(Chip& c, M24VA_FRAME handle) {
    auto it = c.frames.find(reinterpret_cast<uintptr_t>(handle));
    return it == c.frames.end() ? nullptr : &it->second;
}

// Releases the frame's storage according to its kind, then drops every reference to it. That means
// the overlay's shown and attribute frames, and an engine whose target or reference it was, since
// the display and the engine would otherwise look up a handle that no longer exists. An unknown
// handle is ignored.
void FreeFrame(Chip& c, uintptr_t handle) {
    auto it = c.frames.find(handle);
    if (it == c.frames.end()) return;
    Frame& f = it->second;
    if (f.kind == MemoryKind::Local) {
        c.heap.Free(f.offset);
    } else {
        c.systemUsed -= f.bytes;
        free(f.base);
    }
    if (c.overlay.shown == handle) c.overlay.shown = 0;
    if (c.overlay.attributeFrame == handle) c.overlay.attributeFrame = 0;
    if (c.engine.target == handle || c.engine.forward == handle || c.engine.backward == handle) EngineReset(c.engine);
    c.frames.erase(it);
}

void FreeAllFrames(Chip& c) {
    while (!c.frames.empty()) FreeFrame(c, c.frames.begin()->first);
}

// Does nothing while logging is off. Messages longer than 255 characters are cut to fit the
// 256-byte buffer.
void Log(Chip& c, const char* format, ...) {
    if (!c.logOn) return;
    char line[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    if (c.log.size() >= kLogLimit) c.log.erase(c.log.begin(), c.log.begin() + kLogLimit / 2);
    c.log.emplace_back(line);
}

// loseAfter counts the frame calls still allowed, and -1 never loses. With 2, the first two calls
// pass (2→1, 1→0), and the third sets lost and returns true. From then on every call is lost until
// PVRSim_Reset.
bool FrameCallLost(Chip& c) {
    if (c.lost) return true;
    if (c.loseAfter == 0) {
        // Set to -1 so the countdown does not fire a second time.
        c.loseAfter = -1;
        c.lost = true;
        return true;
    }
    if (c.loseAfter > 0) --c.loseAfter;
    return false;
}

// A flipped frame takes precedence over the one named with the attributes. Nothing is on screen
// without an initialised display and visible attributes. ComposePanel follows the same rule.
uintptr_t OnScreen(const Chip& c) {
    const Overlay& o = c.overlay;
    if (!c.vdispInitialised || !o.attributesSet || !o.attributes.visible) return 0;
    return o.shown ? o.shown : o.attributeFrame;
}

// Takes a va_list so variadic callers can forward their arguments. The reason is cut to 199
// characters.
void CountRefusal(Chip& c, const char* format, va_list ap) {
    char text[200];
    vsnprintf(text, sizeof(text), format, ap);
    c.lastError = text;
    ++c.commandErrors;
}

// Each screen fault is counted twice: once in commandErrors through CountRefusal, and once in
// screenFaults.
int ScreenFault(Chip& c, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    CountRefusal(c, format, ap);
    va_end(ap);
    ++c.screenFaults;
    return M24VA_INVALID_PARAM;
}

}  // namespace pvr

using namespace pvr;

extern "C" {

// Only the raw-framebuffer escape is served, and its input is ignored. Any other escape returns 0.
// A missing or short output buffer, or a window that cannot be mapped, returns -1. On success out
// gets the 16-bit desktop described in user coordinates: a pointer to user pixel (0, 0) plus
// signed byte strides for x and y within panel memory.
int DrvEscape(int escape, int inSize, const void* in, int outSize, void* out) {
    (void)inSize;
    (void)in;
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    if (escape != PVR_ESCAPE_RAW_FRAMEBUFFER) return 0;
    if (!out || outSize < static_cast<int>(sizeof(PVR_RAW_FRAMEBUFFER))) return -1;
    if (!EnsureWindow(c)) return -1;
    const Display& d = c.display;
    PVR_RAW_FRAMEBUFFER r{};
    r.format = PVR_FORMAT_565;
    r.bitsPerPixel = 16;
    r.width = d.width;
    r.height = d.height;
    // Where the user's pixel (0, 0) lies in the panel and how x and y move through it.
    size_t origin = 0;
    switch (d.rotation) {
        case 90:  // user (x, y) at panel (panelWidth - 1 - y, x)
            // For an 800x480 screen at 90 degrees (panel 480 wide, pitch 960), the origin is 958.
            // User (x, y) then lies at 958 + 960x - 2y, which is panel (479 - y, x).
            origin = static_cast<size_t>(d.panelWidth - 1) * 2;
            r.xStride = d.pitch;
            r.yStride = -2;
            break;
        case 180:  // panel (panelWidth - 1 - x, panelHeight - 1 - y)
            // The origin is the panel's last pixel, and both strides step backwards.
            origin = static_cast<size_t>(d.panelHeight - 1) * d.pitch + static_cast<size_t>(d.panelWidth - 1) * 2;
            r.xStride = -2;
            r.yStride = -d.pitch;
            break;
        case 270:  // panel (y, panelHeight - 1 - x)
            // The origin is the start of the panel's last row, and x steps up one row at a time.
            origin = static_cast<size_t>(d.panelHeight - 1) * d.pitch;
            r.xStride = -d.pitch;
            r.yStride = 2;
            break;
        default:
            r.xStride = 2;
            r.yStride = d.pitch;
    }
    // Set only accepts sizes where the panel fits kFrameBufferMax, so every pixel reached through
    // these strides stays in the first megabyte.
    r.frame = c.window + origin;
    memcpy(out, &r, sizeof(r));
    Log(c, "DrvEscape(0x%X) = 1", escape);
    return 1;
}

// Puts the simulated chip back to its defaults while keeping the window mapped. The clock is
// stopped and not restarted, since the display is no longer initialised.
void PVRSim_Reset(void) {
    Chip& c = TheChip();
    StopClock(c);
    std::lock_guard<std::mutex> g(c.lock);
    // Frames go first: freeing them returns heap blocks and system memory, which are then reset.
    FreeAllFrames(c);
    EngineReset(c.engine);
    c.heap.Reset(8 * kMB);
    c.systemBudget = 8 * kMB;
    c.systemUsed = 0;
    c.display = Display{};
    c.overlay = Overlay{};
    c.frameWidth = c.frameHeight = 0;
    c.izzMode = 0;
    c.m24vaInitialised = c.vdispInitialised = c.lost = false;
    c.initFailures = c.vdispFailures = 0;
    c.loseAfter = -1;
    c.flips = c.attributeSends = c.framesDecoded = c.commandErrors = c.screenFaults = 0;
    c.beginFailures = c.attributeFailures = c.flipFailures = 0;
    c.logOn = true;
    c.log.clear();
    c.lastError.clear();
    c.engine.residuals.clear();
    // EnsureWindow returns early when the window already exists. So ApplyDisplay runs again here
    // to rewrite the registers from the default Display, and the frame buffer is zeroed to black
    // in RGB565.
    if (EnsureWindow(c)) {
        memset(c.window, 0, kFrameBufferMax);
        ApplyDisplay(c);
    }
}

// Sets one named test setting. It returns 0 when applied, and -1 for an unknown name, a value out
// of range, a refused size or budget, or a window that cannot be mapped.
int PVRSim_Set(const char* name, long long value) {
    if (!name) return -1;
    Chip& c = TheChip();
    std::string n = name;
    // A negative scanline releases a frozen line without needing the window. ApplyDisplay then
    // only recomputes the geometry. The later scanline branch is reached only for values from 0 to
    // 4095.
    if (n == "scanline" && value < 0) {
        std::lock_guard<std::mutex> g(c.lock);
        c.display.frozenLine = -1;
        ApplyDisplay(c);
        return 0;
    }
    std::lock_guard<std::mutex> g(c.lock);
    if (!EnsureWindow(c)) return -1;
    // A copy, so a refused screen size leaves the display unchanged.
    Display d = c.display;
    auto fits = [](const Display& x) {
        // At least 16x16, with 16-bit pixels inside the first megabyte. 800x480 uses 768000 bytes;
        // 1024x600 needs 1228800 bytes and is refused.
        return x.width >= 16 && x.height >= 16 && static_cast<size_t>(x.width) * x.height * 2 <= kFrameBufferMax;
    };
    if (n == "init_failures" && value >= 0) {
        c.initFailures = static_cast<int>(value);
    } else if (n == "vdisp_failures" && value >= 0) {
        c.vdispFailures = static_cast<int>(value);
    } else if (n == "begin_failures" && value >= 0) {
        c.beginFailures = static_cast<int>(value);
    } else if (n == "attribute_failures" && value >= 0) {
        c.attributeFailures = static_cast<int>(value);
    } else if (n == "flip_failures" && value >= 0) {
        c.flipFailures = static_cast<int>(value);
    } else if (n == "lose_after" && value >= -1) {
        c.loseAfter = value;
    } else if (n == "local_memory" && value >= 0 && static_cast<size_t>(value) <= kMaxLocalMemory) {
        if (!c.heap.SetBudget(static_cast<size_t>(value))) return -1;  // frames lie beyond it
    } else if (n == "system_memory" && value >= 0) {
        c.systemBudget = static_cast<size_t>(value);
    } else if (n == "screen_width" || n == "screen_height") {
        (n == "screen_width" ? d.width : d.height) = static_cast<int>(value);
        if (!fits(d)) return -1;
        // Only the size is taken from the copy. ApplyDisplay then derives the panel geometry and
        // pitch from it.
        c.display.width = d.width;
        c.display.height = d.height;
        ApplyDisplay(c);
    } else if (n == "panel_rotation" && (value == 0 || value == 90 || value == 180 || value == 270)) {
        c.display.rotation = static_cast<int>(value);
        ApplyDisplay(c);
    } else if (n == "registers" && value >= 0 && value <= 2) {
        c.display.registersMode = static_cast<int>(value);
        ApplyDisplay(c);
    } else if (n == "scanline" && value < 4096) {
        c.display.frozenLine = static_cast<int>(value);
        ApplyDisplay(c);
    } else if (n == "vertical_total" && value >= 0 && value < 4096) {
        c.display.verticalTotal = static_cast<int>(value);
        ApplyDisplay(c);
    } else if (n == "first_visible" && value >= -1 && value < 4096) {
        c.display.firstVisible = static_cast<int>(value);
        ApplyDisplay(c);
    } else if (n == "last_visible" && value >= -1 && value < 4096) {
        c.display.lastVisible = static_cast<int>(value);
        ApplyDisplay(c);
    } else if (n == "log" && (value == 0 || value == 1)) {
        c.logOn = value != 0;
    } else {
        return -1;
    }
    return 0;
}

// Looks a name up in a table of current values. An unknown name returns -1 and leaves *value
// untouched. vertical_total, first_visible and last_visible report the effective values, defaults
// included. scanline reports the raw frozen line, which is -1 while the clock runs.
int PVRSim_Get(const char* name, long long* value) {
    if (!name || !value) return -1;
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    std::string n = name;
    // Counts the entries one by one, which gives the same number as frames.size().
    long long frames = 0;
    for (const auto& [h, f] : c.frames) {
        (void)h;
        (void)f;
        ++frames;
    }
    const Display& d = c.display;
    const std::pair<const char*, long long> values[] = {
        {"m24va_initialised", c.m24vaInitialised},
        {"vdisp_initialised", c.vdispInitialised},
        {"frames", frames},
        {"local_memory_used", static_cast<long long>(c.heap.Used())},
        {"system_memory_used", static_cast<long long>(c.systemUsed)},
        {"flips", c.flips},
        {"attribute_sends", c.attributeSends},
        {"overlay_visible", c.overlay.attributesSet && c.overlay.attributes.visible ? 1 : 0},
        {"brightness", c.overlay.brightness},
        {"contrast", c.overlay.contrast},
        {"gamma", c.overlay.gamma},
        {"lost", c.lost},
        {"izz_mode", c.izzMode},
        {"frames_decoded", c.framesDecoded},
        {"command_errors", c.commandErrors},
        {"screen_faults", c.screenFaults},
        {"begin_failures", c.beginFailures},
        {"attribute_failures", c.attributeFailures},
        {"flip_failures", c.flipFailures},
        {"init_failures", c.initFailures},
        {"vdisp_failures", c.vdispFailures},
        {"lose_after", c.loseAfter},
        {"local_memory", static_cast<long long>(c.heap.Budget())},
        {"system_memory", static_cast<long long>(c.systemBudget)},
        {"screen_width", d.width},
        {"screen_height", d.height},
        {"panel_rotation", d.rotation},
        {"registers", d.registersMode},
        {"scanline", d.frozenLine},
        {"vertical_total", DefaultVerticalTotal(d)},
        {"first_visible", FirstVisible(d)},
        {"last_visible", LastVisible(d)},
        {"log", c.logOn},
    };
    for (const auto& [key, v] : values)
        if (n == key) {
            *value = v;
            return 0;
        }
    return -1;
}

// Joins the log lines, ending each with a newline. Up to size - 1 bytes are copied and
// NUL-terminated. The full length is returned (capped at INT_MAX), so a call with a null buffer
// measures: three 10-character lines give 33, and a 20-byte buffer receives the first 19 bytes.
int PVRSim_Log(char* buffer, int size) {
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    std::string all;
    for (const auto& line : c.log) {
        all += line;
        all += '\n';
    }
    if (buffer && size > 0) {
        size_t n = std::min(all.size(), static_cast<size_t>(size - 1));
        memcpy(buffer, all.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(std::min(all.size(), static_cast<size_t>(INT_MAX)));
}

void PVRSim_ClearLog(void) {
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    c.log.clear();
}

// snprintf truncates to the buffer and terminates it. The return value is the whole message
// length, so truncation can be detected.
int PVRSim_LastError(char* buffer, int size) {
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    if (buffer && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", c.lastError.c_str());
    return static_cast<int>(c.lastError.size());
}

}  // extern "C"

namespace {

// The desktop pixel the user sees at (x, y).
uint8_t* DesktopPixel(Chip& c, int x, int y) {
    // This is the same rotation mapping as DrvEscape's strides and ScanOut's logical view.
    const Display& d = c.display;
    int px = x, py = y;
    switch (d.rotation) {
        // On an 800x480 screen at 90 degrees (panel 480x800), user (10, 0) is panel (479, 10).
        case 90: px = d.panelWidth - 1 - y, py = x; break;
        case 180: px = d.panelWidth - 1 - x, py = d.panelHeight - 1 - y; break;
        case 270: px = y, py = d.panelHeight - 1 - x; break;
        default: break;
    }
    return c.window + static_cast<size_t>(py) * d.pitch + static_cast<size_t>(px) * 2;
}

}  // namespace

extern "C" {

// Fills a rectangle of the user's screen with the low 16 bits of color as RGB565, going through
// the rotation. The rectangle is clipped to the screen: x = -5 with width 10 fills columns 0 to 4.
// A non-positive width or height fills nothing.
int PVRSim_FillDesktop(int x, int y, int width, int height, unsigned color) {
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    if (!EnsureWindow(c)) return -1;
    const Display& d = c.display;
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + width, d.width), y1 = std::min(y + height, d.height);
    auto v = static_cast<uint16_t>(color);
    for (int j = y0; j < y1; ++j)
        for (int i = x0; i < x1; ++i) memcpy(DesktopPixel(c, i, j), &v, 2);
    return 0;
}

int SimChipScreen(int width, int height) {
    // The width is set and checked against the current height before the height changes. If the
    // height is then refused, the new width stays.
    if (PVRSim_Set("screen_width", width) != 0) return -1;
    return PVRSim_Set("screen_height", height);
}

int SimChipActive(void) {
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    return c.m24vaInitialised || c.vdispInitialised ? 1 : 0;
}

// Copies the whole user-oriented screen between the caller's buffer and panel memory through the
// rotation. The stride is in pixels and must cover the width. A nonzero write copies into the
// desktop; zero reads from it.
int SimChipDesktop(uint16_t* pixels, int stride, int write) {
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    const Display& d = c.display;
    if (!pixels || stride < d.width || !EnsureWindow(c)) return -1;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            uint16_t* p = pixels + static_cast<size_t>(y) * stride + x;
            if (write)
                memcpy(DesktopPixel(c, x, y), p, 2);
            else
                memcpy(p, DesktopPixel(c, x, y), 2);
        }
    return 0;
}

// A logical scan-out: the width and height must match the user's screen, not the panel.
int SimChipScanOut(uint8_t* rgb, int width, int height) { return PVRSim_ScanOut(rgb, width, height, 1); }

// Residuals are stored as 64 coefficients per block. The return value is the number of whole
// blocks, and at most maxBlocks are copied: 640 values give 10 blocks. A null buffer only counts.
int SimChipResiduals(int16_t* blocks, int maxBlocks) {
    Chip& c = TheChip();
    std::lock_guard<std::mutex> g(c.lock);
    const auto& r = c.engine.residuals;
    int n = static_cast<int>(r.size() / 64);
    if (blocks && maxBlocks > 0) memcpy(blocks, r.data(), static_cast<size_t>(std::min(n, maxBlocks)) * 64 * sizeof(int16_t));
    return n;
}

}  // extern "C"
