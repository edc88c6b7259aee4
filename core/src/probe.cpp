// lumeo-probe: opens a file or URL through the plug-ins and prints its streams and
// packets, one line each (the format is in docs/player-core.md).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/host.h"
#include "core/testing.h"
#include "probe_video.h"

namespace {

// Copies at most `capacity` tchars, stopping at the first zero, so fixed-size fields with no
// terminator can be read. The output gets four bytes per character plus one, then is cut to the
// length that TcsToUTF8 returns.
std::string Utf8(const tchar* s, size_t capacity = static_cast<size_t>(-1)) {
    std::wstring w;
    for (size_t i = 0; s && i < capacity && s[i]; ++i) w += s[i];
    std::string out(w.size() * 4 + 1, '\0');
    int n = TcsToUTF8(out.data(), out.size(), w.c_str());
    out.resize(static_cast<size_t>(n));
    return out;
}

// The buffer holds one tchar per input byte plus a terminator, which is enough because a UTF-8
// byte never yields more than one character. The result ends at the first zero that UTF8ToTcs
// writes.
std::wstring Wide(const char* s) {
    std::vector<tchar> buf(std::strlen(s) + 1);
    UTF8ToTcs(buf.data(), buf.size(), s);
    return buf.data();
}

// Gives the short text that Fail prints after the code. A code not listed here reads "failed".
const char* ErrorText(int code) {
    switch (code) {
        case ERR_READ: return "read failed";
        case ERR_OUT_OF_MEMORY: return "out of memory";
        case ERR_INVALID_DATA: return "bad or cut data";
        case ERR_INVALID_PARAM: return "not handled";
        case ERR_NOT_SUPPORTED: return "unsupported";
        case ERR_NO_FRAME: return "no frame";
        case ERR_OPEN_FAILED: return "open failed";
        case ERR_END_OF_FILE: return "end of data";
        case ERR_DEVICE_ERROR: return "device failure";
        case ERR_NO_PACKET: return "no packet";
        case ERR_NOT_DIRECTORY: return "not a directory page";
        case ERR_INVALID_VERSION: return "wrong interface version";
        default: return "failed";
    }
}

// Set by --quiet. It silences the showerror, comment, stream and packet lines, and it is the only
// case in which Probe prints its closing total line.
bool g_quiet = false;

// Registered by main as the show-error handler and removed again before exit. Prints "showerror",
// the message class as FourCC text and the id, then the text if there is any.
void PrintError(const core::ShownError& e, void*) {
    if (g_quiet) return;
    std::printf("showerror %s %d", core::FourCCText(e.messageClass).c_str(), e.id);
    if (!e.text.empty()) std::printf(" %s", Utf8(e.text.c_str()).c_str());
    std::printf("\n");
}

// The comment receiver: a node whose setParam prints the text.
struct CommentPrinter {
    Node node;
};
// `size` is in bytes, and dividing it by sizeof(tchar) gives the character limit for Utf8. For
// example, 10 bytes of 2-byte tchars allow at most 5 characters, so text without a terminator
// stays in bounds. Data shorter than one tchar is ignored.
int PrintComment(void*, int, const void* data, int size) {
    if (data && size >= static_cast<int>(sizeof(tchar)) && !g_quiet)
        std::printf("comment %s\n", Utf8(static_cast<const tchar*>(data), size / sizeof(tchar)).c_str());
    return 0;
}

// Audio streams show their numeric format tag, and any other kind shows its FourCC. Fields that
// are zero are left out, so one stream might print as "stream 1 audio 85 rate=44100 ch=2".
void PrintStream(const FormatStream* s) {
    const PacketFormat& f = s->format;
    // Any kind other than video or audio is labelled "text".
    const char* kind = f.kind == PACKET_VIDEO ? "video" : f.kind == PACKET_AUDIO ? "audio" : "text";
    std::printf("stream %d %s ", s->number, kind);
    if (f.kind == PACKET_AUDIO) {
        std::printf("%d", f.formatTag);
        if (f.sampleRate) std::printf(" rate=%d", f.sampleRate);
        if (f.channels) std::printf(" ch=%d", f.channels);
        if (f.bits) std::printf(" bits=%d", f.bits);
    } else {
        std::printf("%s", core::FourCCText(f.fourcc).c_str());
        if (f.width) std::printf(" w=%d", f.width);
        if (f.height) std::printf(" h=%d", f.height);
    }
    if (f.extraLength) std::printf(" extra=%d", f.extraLength);
    std::printf("\n");
}

// readlink writes no terminator, so the returned length is used and one byte of the buffer is kept
// spare. For "/opt/lp/lumeo-probe" this returns "/opt/lp". A failed readlink, or a path without a
// slash, gives ".".
std::string ProgramFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The usage to standard error and status 2 for a wrong command line; with --help, to standard
// output and status 0.
int Usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: lumeo-probe [--seek MS] [--quiet] [--plugins DIR] FILE|URL\n"
                 "       lumeo-probe [--plugins DIR] --links URL\n"
                 "       lumeo-probe [--plugins DIR] --classes\n"
                 "       lumeo-probe [--plugins DIR] --video-out CLASS --yuv FILE --size WxH [--screen WxH]\n"
                 "                   [--rect X,Y,W,H] [--direction D] --shot OUT.png\n"
                 "       lumeo-probe [--plugins DIR] --idct-check CLASS\n");
    return asked ? 0 : 2;
}

// The error line goes to standard output with the other results, and the status is 1.
int Fail(int code) {
    std::printf("error %d %s\n", code, ErrorText(code));
    return 1;
}

// Lists the entries of a directory page at `url` through an HTTP-class stream created directly,
// without going through the host. A normal listing ends when enumLinks reports end of data.
int Links(const std::wstring& url) {
    auto* s = static_cast<Stream*>(NodeCreate(HTTP_CLASS));
    if (!s) return Fail(ERR_NOT_SUPPORTED);
    // The extensions of the registered readers ("flv:v;mp4:v").
    std::wstring exts;
    fourcc_t ids[64];
    // Clamped to 64 so that a larger count from NodeEnumClasses cannot index past `ids`.
    int n = std::min(NodeEnumClasses(FORMAT_CLASS, ids, 64), 64);
    for (int i = 0; i < n; ++i) {
        const tchar* e = NodeString(ids[i], NODE_EXTS);
        if (!e || !*e) continue;
        if (!exts.empty()) exts += L';';
        exts += e;
    }
    int r = 0;
    static LinkEntry entry;
    for (bool first = true;; first = false) {
        // The entry is cleared before each call, so no field from the previous link leaks into the
        // next.
        std::memset(&entry, 0, sizeof(entry));
        // Only the first call passes the URL; each later call passes null, which continues the
        // same listing.
        r = s->enumLinks(s, first ? url.c_str() : nullptr, exts.c_str(), 0, &entry);
        if (r != 0) break;
        // The kind is printed as one character, or as "0" when it is zero.
        std::string kind = entry.kind ? std::string(1, static_cast<char>(entry.kind)) : "0";
        std::printf("link %d %s %s %s\n", entry.isFile, kind.c_str(), Utf8(entry.url, 512).c_str(),
                    Utf8(entry.displayName, 512).c_str());
    }
    NodeDelete(s);
    // End of data is success, and any other nonzero result is reported through Fail.
    return r == ERR_END_OF_FILE ? 0 : Fail(r);
}

// Timing starts before Open, so the seconds in the total line include opening and seeking as well
// as reading.
int Probe(core::Host& host, const std::wstring& url, bool seek, int seekMs) {
    CommentPrinter printer{};
    printer.node.setParam = PrintComment;
    CommentSink sink{&printer, 0};
    auto start = std::chrono::steady_clock::now();
    int r = host.Open(url, &sink);
    if (r < 0) return Fail(r);
    Format* f = host.reader();
    std::vector<bool> printed;
    // Prints each stream number at most once. The vector grows to number + 1 as needed, for
    // example to 4 entries for stream 3, and negative numbers are skipped.
    auto announce = [&](const FormatStream* s) {
        if (!s || s->number < 0) return;
        if (printed.size() <= static_cast<size_t>(s->number)) printed.resize(static_cast<size_t>(s->number) + 1);
        if (printed[static_cast<size_t>(s->number)]) return;
        printed[static_cast<size_t>(s->number)] = true;
        if (!g_quiet) PrintStream(s);
    };
    // Streams already marked as announced after opening are printed before any packet. Any other
    // stream is printed when its first packet arrives.
    for (int i = 0; i < f->streamCount; ++i)
        if (f->streams[i]->announced) announce(f->streams[i]);
    if (seek) {
        r = host.Seek(seekMs);
        if (r < 0) return Fail(r);
    }
    long long packets = 0, bytes = 0;
    for (;;) {
        Packet p;
        r = host.ReadPacket(&p);
        if (r == ERR_END_OF_FILE) break;
        if (r < 0) return Fail(r);
        // The length is taken before the reference is released at the end of the loop body.
        int length = Format_RefLength(p.data);
        announce(p.stream);
        if (!g_quiet)
            std::printf("packet %d %d %d %d\n", p.stream ? p.stream->number : -1, p.time, length, p.key ? 1 : 0);
        ++packets;
        bytes += length;
        Format_ReleaseRef(p.data);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int streams = 0;
    for (bool b : printed) streams += b ? 1 : 0;
    // The rate is bytes / 1e6 / seconds: 5,000,000 bytes in 2 s gives 2.50. A zero duration prints
    // 0.
    if (g_quiet)
        std::printf("total streams=%d packets=%lld bytes=%lld seconds=%.3f mbps=%.2f\n", streams, packets, bytes,
                    seconds, seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
    return 0;
}

// A wrong command line: what is wrong, then the usage, on standard error; status 2.
int Wrong(const std::string& what) {
    std::fprintf(stderr, "lumeo-probe: %s\n", what.c_str());
    return Usage();
}

// A whole decimal number from `low` to `high`, both within int.
bool Number(const char* text, long low, long high, long* out) {
    // Fails on empty text, on trailing characters such as "12ms", and on values outside [low,
    // high].
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end || n < low || n > high) return false;
    *out = n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Plug-ins load from the executable's folder unless --plugins names another. `ownPlugins`
    // decides whether a load failure counts as a command-line error.
    std::string plugins = ProgramFolder();
    bool ownPlugins = false;
    std::string target;
    bool links = false, seek = false, classes = false;
    int seekMs = 0;
    core::VideoOutOptions video;
    std::string idctClass, videoOption;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // --help wins wherever it appears, before any other argument is checked.
        if (a == "--help" || a == "-h") return Usage(true);
        if (a == "--classes") {
            classes = true;
            continue;
        }
        if (a == "--quiet") {
            g_quiet = true;
            continue;
        }
        static const char* const kWithValue[] = {"--video-out", "--yuv",  "--size",       "--screen", "--rect", "--direction",
                                                 "--shot",      "--seek", "--idct-check", "--plugins", "--links"};
        bool takesValue = std::find(std::begin(kWithValue), std::end(kWithValue), a) != std::end(kWithValue);
        if (!takesValue) {
            // A lone "-" is taken as the target rather than as an option.
            if (!a.empty() && a[0] == '-' && a != "-") return Wrong("unknown option " + a);
            if (!target.empty()) return Wrong("more than one FILE|URL: " + target + " and " + a);
            target = a;
            continue;
        }
        if (i + 1 >= argc) return Wrong(a + " needs a value");
        const char* v = argv[++i];
        long n = 0;
        if (a == "--video-out") {
            video.cls = v;
        } else if (a == "--idct-check") {
            idctClass = v;
        } else if (a == "--seek") {
            if (!Number(v, 0, INT_MAX, &n)) return Wrong(std::string("bad --seek value: ") + v + " (milliseconds)");
            seek = true;
            seekMs = static_cast<int>(n);
        } else if (a == "--plugins") {
            plugins = v;
            ownPlugins = true;
        } else if (a == "--links") {
            // --links fills the same target as a plain argument, so the mode count below sees both
            // as one mode and the two cannot be combined.
            if (!target.empty()) return Wrong("more than one FILE|URL: " + target + " and " + v);
            links = true;
            target = v;
        } else {
            // Remembers the last video-only option given, so it can be named if --video-out is
            // missing. The final branch handles --direction.
            videoOption = a;
            if (a == "--yuv") video.yuv = v;
            else if (a == "--size") video.size = v;
            else if (a == "--screen") video.screen = v;
            else if (a == "--rect") video.rect = v;
            else if (a == "--shot") video.shot = v;
            else if (!Number(v, INT_MIN, INT_MAX, &n)) return Wrong(std::string("bad --direction value: ") + v + " (a number)");
            else video.direction = static_cast<int>(n);
        }
    }
    // Exactly one mode may be chosen: for example, --classes together with a FILE gives 2 and is
    // refused.
    int modes = (classes ? 1 : 0) + (!video.cls.empty() ? 1 : 0) + (!idctClass.empty() ? 1 : 0) + (!target.empty() ? 1 : 0);
    if (modes == 0) return Wrong("nothing to do: give a FILE|URL, --links URL, --classes, --video-out or --idct-check");
    if (modes > 1) return Wrong("one at a time: a FILE|URL, --links URL, --classes, --video-out or --idct-check");
    if (video.cls.empty() && !videoOption.empty()) return Wrong(videoOption + " goes with --video-out");
    if (!video.cls.empty() && (video.yuv.empty() || video.size.empty() || video.shot.empty()))
        return Wrong("--video-out needs --yuv, --size and --shot");
    // A 64 KiB full buffer keeps the per-packet printf calls cheap. The final fflush writes out
    // whatever remains.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    core::SetShowErrorHandler(PrintError, nullptr);
    core::Host host;
    // Without a plug-in nothing could be read or shown: that is said, not met later as a
    // file that nothing supports.
    if (host.LoadPlugins(plugins) == 0) {
        std::string why = std::filesystem::is_directory(plugins) ? "holds no plug-in (*.plg) that loads" : "is not a folder";
        // A folder given with --plugins that loads nothing is a usage error with status 2. The
        // default folder failing gives status 1 with no usage text.
        if (ownPlugins) return Wrong("--plugins " + plugins + " " + why);
        std::fprintf(stderr, "lumeo-probe: its folder %s %s\n", plugins.c_str(), why.c_str());
        return 1;
    }
    int rc;
    if (classes) rc = core::ProbeClasses();
    else if (!video.cls.empty()) rc = core::ProbeVideoOut(video, ProgramFolder());
    else if (!idctClass.empty()) rc = core::ProbeIdctCheck(idctClass, ProgramFolder());
    else rc = links ? Links(Wide(target.c_str())) : Probe(host, Wide(target.c_str()), seek, seekMs);
    // The host is closed before its plug-ins are unloaded, and the error handler is cleared after
    // both.
    host.Close();
    host.UnloadPlugins();
    core::SetShowErrorHandler(nullptr, nullptr);
    std::fflush(stdout);
    return rc;
}
