/*
 * Provides the update tests' support code: a temporary folder that removes itself, file reads and
 * snapshots, shell commands, and child programs started with fork and execve under a merged
 * environment. Waits poll every 20 ms against a steady-clock deadline, and WaitExit kills a child
 * that overruns it. KillGroup depends on Spawn having made the child lead its own process group.
 * ReadingSocket and Sleeping read /proc/PID/syscall to see which call a process is blocked in, so
 * they need Linux procfs.
 */
#include "helpers.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/files.h"

extern char** environ;

namespace fs = std::filesystem;

namespace updtest {

TempTree::TempTree() {
    std::string templ = (fs::temp_directory_path() / "lumeo-update-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so templ then holds the created folder's
    // path.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempTree::~TempTree() {
    // A program ending just now may still add a file while the folder is being removed.
    for (int i = 0; i < 5 && fs::exists(path_); ++i) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        // After an error, pause 100 ms before the next of at most five tries; the loop also stops
        // as soon as the folder is gone.
        if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::wstring TempTree::Phone(const std::string& relative) const { return platform::FromNativePath(At(relative)); }

std::string TempTree::Read(const std::string& relative) const { return ReadAll(At(relative)); }

bool TempTree::Exists(const std::string& relative) const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return fs::symlink_status(At(relative), ec).type() != fs::file_type::not_found;
}

void TempTree::Write(const std::string& relative, const std::string& bytes, int mode) const {
    fs::create_directories(fs::path(At(relative)).parent_path());
    // The temporary stream is closed at the end of this statement, so chmod sets the mode on the
    // written file, even one that already existed.
    std::ofstream(At(relative), std::ios::binary | std::ios::trunc) << bytes;
    chmod(At(relative).c_str(), static_cast<mode_t>(mode));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out[rel] = ReadAll(it->path().string());
        else if (it->is_directory()) out[rel + "/"] = "";
    }
    return out;
}

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, bool ownGroup) {
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // A name is the text before '=', so an entry "LUMEO_HEADLESS" alone still drops an
        // inherited "LUMEO_HEADLESS=1".
        for (auto& x : env) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) all.push_back(entry);
    }
    for (auto& x : env)
        if (x.find('=') != std::string::npos) all.push_back(x);
    std::vector<char*> envp, argv;
    for (auto& a : all) envp.push_back(a.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Child and parent both call setpgid, so the group exists whichever of them runs first;
        // _exit(127) follows only a failed execve.
        if (ownGroup) setpgid(0, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (ownGroup && pid > 0) setpgid(pid, pid);  // before the caller can signal the group
    return pid;
}

int WaitExit(pid_t pid, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A signal gives 128 plus its number, e.g. SIGKILL (9) gives 137, which the tests compare
        // against 128 + SIGKILL.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void KillGroup(pid_t leader) {
    if (leader <= 0) return;
    // A negative pid sends the signal to every process of the group.
    kill(-leader, SIGKILL);
    int status = 0;
    waitpid(leader, &status, 0);  // ours, unless already reaped
    // The others are reaped by whoever adopted them; wait (bounded) until none is left.
    WaitFor(5000, [leader] { return kill(-leader, 0) != 0 && errno == ESRCH; });
}

bool Running(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped; si_pid stays 0 when it has not ended, and the call
    // fails for a pid that is not our unreaped child.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

namespace {
// The system call the process waits in, with its first argument; -1 while it runs.
long CallOf(pid_t pid, long* first) {
    // The file holds the call number and then its arguments in hex; for a running process it reads
    // "running", the number cannot be parsed, and -1 results.
    std::istringstream call(ReadAll("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    std::string arg;
    if (!(call >> number >> arg)) return -1;
    *first = std::stol(arg, nullptr, 16);
    return number;
}
}  // namespace

bool ReadingSocket(pid_t pid) {
    long fd = -1, call = CallOf(pid, &fd);
    if (call != SYS_read && call != SYS_recvfrom) return false;
    std::error_code ec;
    auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    // A socket's descriptor link reads "socket:[inode]".
    return target.string().rfind("socket:", 0) == 0;
}

bool Sleeping(pid_t pid) {
    long arg = 0, call = CallOf(pid, &arg);
    return call == SYS_clock_nanosleep || call == SYS_nanosleep;
}

bool WaitFor(int ms, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // done is checked once more after the deadline, so a condition met during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool MakeCab(const std::string& dir, const std::vector<std::string>& names, const std::string& cab, bool compress) {
    std::string cmd = "cd '" + dir + "' && gcab -c " + (compress ? "-z " : "") + "'" + cab + "'";
    for (auto& n : names) cmd += " '" + n + "'";
    std::string out = Shell(cmd + " && echo made");
    // "made" is echoed only when cd and gcab both succeed, so output ending in "made\n" is the
    // sign of success.
    return out.size() >= 5 && out.compare(out.size() - 5, 5, "made\n") == 0;
}

bool Patch(std::string& bytes, const std::string& from, const std::string& to) {
    size_t at = bytes.find(from);
    // Both checks come before replace, so a failure leaves bytes untouched and a success keeps its
    // length.
    if (at == std::string::npos || from.size() != to.size()) return false;
    bytes.replace(at, from.size(), to);
    return true;
}

}  // namespace updtest
