// A library the update tests preload into the installer to make file calls fail on cue,
// as a file system without hard links, a failing disk or a permission would:
//
//     LUMEO_FAILCALLS="rename:/m2:5;link:/version.txt:1"
//
// Each rule is CALL:SUFFIX:ERRNO: a call of `link` or `rename` whose first path ends with
// SUFFIX fails with ERRNO.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The errno of the first rule for `call` whose suffix ends `path`, or 0.
int Failure(const char* call, const char* path) {
    const char* rules = std::getenv("LUMEO_FAILCALLS");
    if (!rules || !path) return 0;
    std::string all = rules;
    std::string p = path;
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string rule = all.substr(start, end - start);
        start = end + 1;
        size_t a = rule.find(':'), b = rule.rfind(':');
        if (a == std::string::npos || a == b || rule.compare(0, a, call) != 0 || a != std::strlen(call)) continue;
        std::string suffix = rule.substr(a + 1, b - a - 1);
        if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
            return std::atoi(rule.c_str() + b + 1);
    }
    return 0;
}

// The call of the next library (the C library's own), unless a rule fails it.
int Forward(const char* call, const char* from, const char* to) {
    if (int e = Failure(call, from)) {
        errno = e;
        return -1;
    }
    return reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, call))(from, to);
}

}  // namespace

extern "C" {

int link(const char* from, const char* to) { return Forward("link", from, to); }
int rename(const char* from, const char* to) { return Forward("rename", from, to); }

}  // extern "C"
