// The registry of running frames shared by this user's processes: one file per published
// top-level window (class, title, socket) in the runtime folder, and a unix socket per
// process on which foreground requests and WM_COPYDATA arrive.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/lasterror.h"
#include "wm.h"

namespace platform::ui {

// Every path this file makes (the lock file, each socket and each .win file) lies in this folder.
std::string RuntimeDirectory() { return platform::RuntimeDirectory(); }

}  // namespace platform::ui

namespace platform::ui::detail {

namespace {

// Per-process state. `published`, `files` and `proxies` are guarded by `mu`. `listenFd` and
// `socketPath` are set by EnsureListener and cleared by WithdrawWindow, both called while `mu` is
// held.
struct Registry {
    std::mutex mu;
    std::set<std::wstring> published;  // lower-case class names
    std::string socketPath;
    int listenFd = -1;
    std::map<uintptr_t, std::string> files;  // announced window -> its file
    std::map<std::string, HWND> proxies;     // "socket handle" -> local proxy
};

Registry& Reg() {
    // Created once and never destroyed, so no destructor order at process exit affects it.
    static auto* r = new Registry;
    return *r;
}

// Serialises writers and readers of the registry folder across processes.
struct FolderLock {
    int fd;
    // Blocks until no other process holds frames.lock; the lock is released when the descriptor
    // closes. If the file cannot be opened, the caller goes on without the lock.
    FolderLock() {
        fd = open((RuntimeDirectory() + "/frames.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) flock(fd, LOCK_EX);
    }
    ~FolderLock() {
        if (fd >= 0) close(fd);
    }
};

// Reads one byte at a time so nothing past the LF is taken from the socket, since a CD payload
// follows its header line on the same connection. A line of more than 256 bytes, or one without an
// LF before EOF or the receive timeout, fails.
bool ReadLine(int fd, std::string* line) {
    line->clear();
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
        line->push_back(c);
        if (line->size() > 256) return false;
    }
    return false;
}

// Loops until all `n` bytes arrive; an error or EOF before then gives false.
bool ReadAll(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const void* buf, size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n) {
        ssize_t r = write(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The request is one line, "<verb> <handle>", where the handle is this process's window value. FG
// gets no reply. CD adds "<wParam> <dwData> <size>" and then `size` raw bytes. Any other verb is
// answered "OK 0".
void Serve(int fd) {
    std::string line;
    if (!ReadLine(fd, &line)) return;
    std::istringstream in(line);
    std::string verb;
    unsigned long long handle = 0;
    in >> verb >> handle;
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    LRESULT result = 0;
    if (verb == "FG") {
        // No answer: nobody waits for one, as the window's thread may be busy for a while.
        CountForegroundRequest();
        if (IsWindow(h)) SetForegroundWindow(h);
        return;
    } else if (verb == "CD") {
        unsigned long long wParam = 0, data = 0, size = 0;
        in >> wParam >> data >> size;
        // 16 MiB at most. A larger request is dropped without a reply, so the sender's ReadLine
        // fails and its Request returns -1.
        if (size > (16u << 20)) return;  // a bounded payload
        std::vector<char> bytes(size);
        if (size && !ReadAll(fd, bytes.data(), size)) return;
        // `lpData` is null for an empty payload, matching what RemoteCopyData sends.
        COPYDATASTRUCT cds{static_cast<ULONG_PTR>(data), static_cast<DWORD>(size), size ? bytes.data() : nullptr};
        if (IsWindow(h)) result = SendMessageW(h, WM_COPYDATA, static_cast<WPARAM>(wParam), reinterpret_cast<LPARAM>(&cds));
    }
    std::string reply = "OK " + std::to_string(static_cast<long long>(result)) + "\n";
    WriteAll(fd, reply.data(), reply.size());
}

// Removes the sockets of processes of this user that ended without removing theirs.
void RemoveStaleSockets(const std::string& dir) {
    std::vector<std::string> stale;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() <= 5 || n.compare(n.size() - 5, 5, ".sock") != 0) continue;
            std::string digits = n.substr(0, n.size() - 5);
            if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
            int pid = std::atoi(digits.c_str());
            if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    for (auto& path : stale) unlink(path.c_str());
}

// Sets up at most one listener at a time. The path is unlinked first because bind fails on an
// existing file. The detached thread serves one connection at a time; its 5 s receive timeout
// keeps a silent client from holding the thread for longer than that per read.
void EnsureListener() {
    auto& r = Reg();
    if (r.listenFd >= 0) return;
    RemoveStaleSockets(RuntimeDirectory());
    r.socketPath = RuntimeDirectory() + "/" + std::to_string(getpid()) + ".sock";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (r.socketPath.size() >= sizeof addr.sun_path) {
        close(fd);
        return;
    }
    std::strcpy(addr.sun_path, r.socketPath.c_str());
    unlink(r.socketPath.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    r.listenFd = fd;
    std::thread([fd] {
        for (;;) {
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR) continue;
                // Shut down once the last announced window went: the socket is ours to close.
                if (errno == EINVAL) close(fd);
                return;
            }
            timeval tv{5, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            Serve(c);
            close(c);
        }
    }).detach();
}

// The 10 s receive timeout applies to each read, so Request cannot wait forever on a process that
// accepted but does not answer.
int Connect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        return -1;
    }
    std::strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// One request to another process; its result, or -1 when it cannot be reached. Without
// `answered` it is only handed over: 1 once it was.
long long Request(const std::string& path, const std::string& head, const void* payload, size_t size,
                  bool answered = true) {
    int fd = Connect(path);
    if (fd < 0) return -1;
    long long result = -1;
    // An unanswered request sends only the head line, with no payload.
    if (!answered) {
        if (WriteAll(fd, head.data(), head.size())) result = 1;
    } else if (WriteAll(fd, head.data(), head.size()) && (!size || WriteAll(fd, payload, size))) {
        std::string line;
        // The result is whatever follows "OK "; any other reply leaves -1.
        if (ReadLine(fd, &line) && line.rfind("OK ", 0) == 0) result = std::atoll(line.c_str() + 3);
    }
    close(fd);
    return result;
}

}  // namespace

// Only windows of published classes are announced; the class is compared in lower case. The file's
// five lines (pid, handle, socket, class, title) are in the order FindRemoteWindow reads them.
// Announcing the same window again truncates and rewrites its file, for example with a new title.
void AnnounceWindow(const std::shared_ptr<Window>& w) {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    if (!r.published.count(Lower(w->cls->name))) return;
    EnsureListener();
    if (r.listenFd < 0) return;
    std::string file = RuntimeDirectory() + "/" + std::to_string(getpid()) + "-" +
                       std::to_string(reinterpret_cast<uintptr_t>(w->h)) + ".win";
    FolderLock lock;
    std::ofstream out(file, std::ios::trunc);
    out << getpid() << "\n" << reinterpret_cast<uintptr_t>(w->h) << "\n" << r.socketPath << "\n"
        << platform::WideToUtf8(w->cls->name) << "\n" << platform::WideToUtf8(w->text) << "\n";
    r.files[reinterpret_cast<uintptr_t>(w->h)] = file;
}

// A window that was never announced is ignored.
void WithdrawWindow(HWND h) {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    auto it = r.files.find(reinterpret_cast<uintptr_t>(h));
    if (it == r.files.end()) return;
    FolderLock lock;
    unlink(it->second.c_str());
    r.files.erase(it);
    // Nothing of this process can be reached any more: its socket goes too.
    if (r.files.empty() && r.listenFd >= 0) {
        unlink(r.socketPath.c_str());
        // The accepting thread sees EINVAL and closes the descriptor. With `listenFd` at -1, the
        // next AnnounceWindow starts a new listener.
        shutdown(r.listenFd, SHUT_RDWR);  // wakes the accepting thread, which closes it
        r.listenFd = -1;
    }
}

// The folder is listed under FolderLock, but each file is read without it. Class names compare
// case-insensitively, while a given title must match exactly. Only a process whose socket still
// accepts a connection yields a window.
HWND FindRemoteWindow(const std::wstring& cls, const std::wstring* title) {
    std::string dir = RuntimeDirectory();
    std::vector<std::string> names;
    {
        FolderLock lock;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".win") == 0) names.push_back(n);
            }
            closedir(d);
        }
    }
    for (auto& n : names) {
        std::ifstream in(dir + "/" + n);
        std::string pidText, handleText, sock, c8, t8;
        if (!std::getline(in, pidText) || !std::getline(in, handleText) || !std::getline(in, sock) ||
            !std::getline(in, c8))
            continue;
        // A missing title line leaves the title empty.
        std::getline(in, t8);
        int pid = std::atoi(pidText.c_str());
        if (pid == getpid()) continue;
        // A pid line that does not parse gives 0, so such a file is removed as well.
        if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) {
            // Left behind by a process that ended without withdrawing it.
            FolderLock lock;
            unlink((dir + "/" + n).c_str());
            continue;
        }
        if (Lower(platform::Utf8ToWide(c8)) != Lower(cls)) continue;
        if (title && platform::Utf8ToWide(t8) != *title) continue;
        int probe = Connect(sock);
        if (probe < 0) continue;
        close(probe);
        // The key is the socket plus the remote handle, so finding the same window again returns
        // the same proxy while it still exists.
        std::string key = sock + " " + handleText;
        auto& r = Reg();
        std::lock_guard lk(r.mu);
        if (auto p = r.proxies.find(key); p != r.proxies.end() && IsWindow(p->second)) return p->second;
        auto w = std::make_shared<Window>();
        w->remote = true;
        w->remoteSocket = sock;
        w->cls = std::make_shared<WndClass>();
        w->cls->name = platform::Utf8ToWide(c8);
        w->text = platform::Utf8ToWide(t8);
        // The other process's handle value goes into every request line this proxy sends.
        w->userData = static_cast<LONG_PTR>(std::strtoull(handleText.c_str(), nullptr, 10));
        w->queue = CurrentQueue();
        w->threadId = 0;
        // `r.mu` is held while `M().mu` is taken, in that order.
        std::lock_guard mk(M().mu);
        // Proxy handles are taken from the same counter, in steps of 4, as local windows.
        M().nextHandle += 4;
        w->h = reinterpret_cast<HWND>(M().nextHandle);
        M().windows[M().nextHandle] = w;
        r.proxies[key] = w->h;
        return w->h;
    }
    return nullptr;
}

bool RemoteForeground(const std::shared_ptr<Window>& w) {
    // True once the line was handed over, not once the window came to the foreground.
    std::string head = "FG " + std::to_string(static_cast<unsigned long long>(w->userData)) + "\n";
    // As on the phone, the caller does not wait for the other program to act on it.
    return Request(w->remoteSocket, head, nullptr, 0, false) > 0;
}

LRESULT RemoteCopyData(const std::shared_ptr<Window>& w, WPARAM wParam, const COPYDATASTRUCT* cds) {
    if (!cds) return 0;
    // A null `lpData` sends no bytes, even when `cbData` is nonzero. For example, wParam 3, dwData
    // 7 and 5 bytes to remote handle 140 give "CD 140 3 7 5\n" followed by the 5 bytes.
    size_t size = cds->lpData ? cds->cbData : 0;
    std::string head = "CD " + std::to_string(static_cast<unsigned long long>(w->userData)) + " " +
                       std::to_string(static_cast<unsigned long long>(wParam)) + " " +
                       std::to_string(static_cast<unsigned long long>(cds->dwData)) + " " +
                       std::to_string(static_cast<unsigned long long>(size)) + "\n";
    long long r = Request(w->remoteSocket, head, cds->lpData, size);
    // When the other process cannot be reached, the result is 0 with ERROR_INVALID_WINDOW_HANDLE
    // as the last error.
    if (r < 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<LRESULT>(r);
}

}  // namespace platform::ui::detail

// Only windows announced after this call are written to the folder; classes are stored
// lower-cased.
void platform::ui::PublishWindowClass(const std::wstring& className) {
    auto& r = detail::Reg();
    std::lock_guard lk(r.mu);
    r.published.insert(detail::Lower(className));
}
