// The built program started as people start it: with a wrong setting in the environment or
// on the command line, a second time while one runs (from any folder), headless with nobody
// to answer its message boxes or to drive it, and without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "programRun.h"

extern char** environ;

namespace apptest {
namespace {

namespace fs = std::filesystem;

// The exit code of a process that ended by itself; -1 for one killed or not ended.
int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// One table for the variables and the options that do the same.
struct Setting {
    const char* variable;
    const char* option;
    const char* value;
};

const Setting kBadSettings[] = {
    {"LUMEO_API_HOST", "--api-host", "media example.test"},
    {"LUMEO_API_HOST", "--api-host", "127.0.0.1:"},
    {"LUMEO_API_HOST", "--api-host", ":18080"},
    {"LUMEO_API_HOST", "--api-host", "127.0.0.1:0"},
    {"LUMEO_API_HOST", "--api-host", "127.0.0.1:65536"},
    {"LUMEO_API_HOST", "--api-host", "127.0.0.1:80a"},
    {"LUMEO_API_HOST", "--api-host", "http://127.0.0.1"},
    {"LUMEO_API_HOST", "--api-host", "媒体.example"},
    {"LUMEO_SCREEN", "--screen", "480"},
    {"LUMEO_SCREEN", "--screen", "480x"},
    {"LUMEO_SCREEN", "--screen", "480x800x2"},
    {"LUMEO_SCREEN", "--screen", "32x32"},
};

const Setting kGoodSettings[] = {
    {"LUMEO_API_HOST", "--api-host", "127.0.0.1:18080"},
    {"LUMEO_API_HOST", "--api-host", "media-1.example.test"},
    {"LUMEO_SCREEN", "--screen", "800x480"},
};

TEST(StartsRun, AVariableIsRefusedAsItsOptionIs) {
    nettest::SampleService service;
    InstalledProgram program(service);
    for (const Setting& s : kBadSettings) {
        SCOPED_TRACE(std::string(s.variable) + "=" + s.value);
        int byOption = program.RunWith({s.option, s.value}, {}, 30000);
        std::string optionSaid = FirstLine(program.Errors());
        int byVariable = program.RunWith({}, {std::string(s.variable) + "=" + s.value}, 30000);
        std::string variableSaid = FirstLine(program.Errors());
        EXPECT_EQ(ExitCode(byOption), 2) << optionSaid;
        EXPECT_EQ(ExitCode(byVariable), 2) << variableSaid;
        EXPECT_NE(optionSaid.find(s.value), std::string::npos) << optionSaid;
        EXPECT_NE(variableSaid.find(s.value), std::string::npos) << variableSaid;
        // The host's refusal does not name where the value came from: the same words.
        if (std::string(s.option) == "--api-host") {
            EXPECT_EQ(variableSaid, optionSaid);
        }
        // Bad in the environment, it is refused even where the option would win over it.
        if (std::string(s.option) == "--api-host") {
            int both = program.RunWith({"--api-host", service.host(), "--help"},
                                       {std::string(s.variable) + "=" + s.value}, 30000);
            EXPECT_EQ(ExitCode(both), 2);
        }
    }
    for (const Setting& s : kGoodSettings) {
        SCOPED_TRACE(std::string(s.variable) + "=" + s.value);
        EXPECT_EQ(ExitCode(program.RunWith({s.option, s.value, "--help"}, {}, 30000)), 0) << program.Errors();
        EXPECT_EQ(ExitCode(program.RunWith({"--help"}, {std::string(s.variable) + "=" + s.value}, 30000)), 0)
            << program.Errors();
    }
}

TEST(StartsRun, AnOptionWithoutItsValueSaysSo) {
    nettest::SampleService service;
    InstalledProgram program(service);
    for (const char* option : {"--api-host", "--screen", "--script"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(ExitCode(program.RunWith({option}, {}, 30000)), 2);
        EXPECT_EQ(FirstLine(program.Errors()), std::string("Lumeo: ") + option + " needs a value");
    }
}

// Whether the runtime folder holds an announced frame.
bool FrameAnnounced(const std::string& runtime) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(runtime, ec))
        if (e.path().extension() == ".win") return true;
    return false;
}

TEST(StartsRun, ASecondStartHandsOverAndAScriptedOneFails) {
    nettest::SampleService service;
    InstalledProgram first(service), second(service);
    std::atomic<bool> secondDone{false};
    int firstStatus = -3;
    std::thread firstRun([&] {
        std::string gate = first.Gate([&] { return secondDone.load(); });
        gate.insert(gate.size() - 1, " 100000");
        firstStatus = first.Run("wait idle\n" + gate + "quit\n", 120000);
    });
    // However this test ends, the first run is let go.
    struct Release {
        std::atomic<bool>& done;
        std::thread& run;
        ~Release() {
            done = true;
            if (run.joinable()) run.join();
        }
    } release{secondDone, firstRun};
    // The second is another copy in a folder of its own; what they share is the user's
    // runtime folder, here the first one's.
    std::string runtime = first.dir().path() + "/run";
    for (int i = 0; i < 6000 && !FrameAnnounced(runtime) && firstStatus == -3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(FrameAnnounced(runtime)) << first.Errors();
    std::vector<std::string> shared = {"LUMEO_RUNTIME_DIR=" + runtime};
    const std::string said = "Lumeo is already running and was brought to the front";

    std::string script = second.dir().path() + "/shot.script", shot = second.dir().path() + "/shot.png";
    std::ofstream(script) << "wait idle\nscreenshot " << shot << "\nquit\n";
    int scripted = second.RunWith({"--script", script, "--api-host", service.host()}, shared, 60000);
    EXPECT_NE(ExitCode(scripted), 0) << "a script that was not run is no success";
    EXPECT_NE(ExitCode(scripted), -1) << "it did not end by itself";
    EXPECT_NE(second.Errors().find(said), std::string::npos) << second.Errors();
    EXPECT_FALSE(fs::exists(shot));

    int windowed = second.RunWith({"--headless", "--api-host", service.host()}, shared, 60000);
    EXPECT_EQ(ExitCode(windowed), 0) << second.Errors();
    EXPECT_NE(second.Errors().find(said), std::string::npos) << second.Errors();
    // Neither went on to a start of its own.
    EXPECT_FALSE(fs::exists(second.dir().path() + "/Xml"));

    secondDone = true;
    firstRun.join();
    EXPECT_TRUE(InstalledProgram::EndedNormally(firstStatus)) << firstStatus << "\n" << first.Errors();
}

TEST(StartsRun, ARefusedScreenSaysWhyOnStderrAndFailsWithOrWithoutAScript) {
    nettest::SampleService service;
    InstalledProgram program(service);
    const std::string said = "Lumeo: Message: 目前尚不支持分辨率为 456*123 的手机，请耐心等待升级版本。";
    // Nobody answers: the box takes its answer and the run ends.
    int alone = program.RunWith({"--headless", "--screen", "123x456", "--api-host", service.host()}, {}, 60000);
    EXPECT_NE(ExitCode(alone), -1) << "the run waited for an answer nobody gives";
    EXPECT_NE(ExitCode(alone), 0);
    EXPECT_NE(program.Errors().find(said), std::string::npos) << program.Errors();
    // A script may answer it, and it still says so and fails.
    std::string shot = program.dir().path() + "/shot.png";
    int scripted = program.Run("wait idle\nscreenshot " + shot + "\nquit\n", 60000, "123x456");
    EXPECT_NE(ExitCode(scripted), -1);
    EXPECT_NE(ExitCode(scripted), 0);
    EXPECT_NE(program.Errors().find(said), std::string::npos) << program.Errors();
}

// Whether `done` holds within `ms` milliseconds, asked every 20.
bool Within(int ms, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

const std::string kNoDisplay = "Lumeo: no display (";
const char kUndriven[] = "Lumeo: headless without a script: no window and no input; stop it with Ctrl+C (or kill)";

// An X display number that no server serves here.
std::string UnservedDisplay() {
    for (int n = 900;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
}

// A program asked for a window where none can be shown ends at once, says there is no
// display and names --headless: never a run that nobody sees and nobody asked for.
TEST(StartsRun, WithoutADisplayItEndsAtOnceAndNamesHeadless) {
    nettest::SampleService service;
    InstalledProgram program(service);
    const std::string unserved = UnservedDisplay();
    struct Case {
        std::vector<std::string> variables;
        std::string why;  // "" where SDL's own words say it
    };
    std::vector<Case> cases = {
        {{"SDL_VIDEODRIVER=x11", "DISPLAY=" + unserved, "WAYLAND_DISPLAY"}, ""},
        {{"SDL_VIDEODRIVER=offscreen"}, "SDL_VIDEODRIVER chose \"offscreen\", which shows nothing"},
        {{"SDL_VIDEODRIVER=dummy", "DISPLAY=" + unserved}, "SDL_VIDEODRIVER chose \"dummy\", which shows nothing"},
    };
    // SDL choosing its driver itself, as in a newcomer's shell (where no console graphics
    // device could take the screen instead).
    if (!fs::exists("/dev/dri")) {
        cases.push_back({{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, "DISPLAY is not set"});
        cases.push_back({{"DISPLAY=" + unserved, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, "cannot open DISPLAY " + unserved});
        cases.push_back({{"DISPLAY", "WAYLAND_DISPLAY=nowhere", "SDL_VIDEODRIVER"}, "cannot open WAYLAND_DISPLAY nowhere"});
    }
    for (Case& c : cases) {
        std::string what;
        for (const std::string& v : c.variables) what += v + " ";
        SCOPED_TRACE(what);
        for (const char* headless : {"LUMEO_HEADLESS", "LUMEO_HEADLESS=0"}) {
            c.variables.push_back(headless);
            int status = program.RunWith({"--api-host", service.host()}, c.variables, 30000);
            c.variables.pop_back();
            std::string said = program.Errors();
            EXPECT_EQ(ExitCode(status), 1) << said;
            std::string line = said.substr(said.find(kNoDisplay) == std::string::npos ? 0 : said.find(kNoDisplay));
            line = line.substr(0, line.find('\n'));
            if (!c.why.empty()) {
                EXPECT_EQ(line, kNoDisplay + c.why + "): start it with --headless to run without a window");
            } else {
                EXPECT_EQ(line.rfind(kNoDisplay, 0), 0u) << said;
                EXPECT_NE(line.find("): start it with --headless to run without a window"), std::string::npos) << said;
            }
            EXPECT_EQ(said.find(kUndriven), std::string::npos) << said;
        }
        // It ended before its start-up: it asked the service nothing.
        EXPECT_TRUE(RequestsTo(service, "/openapi-common/").empty());
    }
    // Asked to run without a window, it runs so there too.
    std::string shot = program.dir().path() + "/shot.png";
    std::string script = program.dir().path() + "/shot.script";
    std::ofstream(script) << "wait idle\nscreenshot " << shot << "\nquit\n";
    int headless = program.RunWith({"--script", script, "--api-host", service.host()},
                                   {"SDL_VIDEODRIVER=offscreen", "LUMEO_HEADLESS"}, 60000);
    EXPECT_TRUE(InstalledProgram::EndedNormally(headless)) << program.Errors();
    EXPECT_TRUE(Shot(shot).ok());
}

// An X server of its own (Xvfb) on a display number it chooses itself.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, fds[1], 3);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x900x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        close(fds[1]);
        // It writes the number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&p, 1, 60000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The colour at the middle of the X display's screen, as ImageMagick reads it; -1 for none.
int MiddleOf(const std::string& display, const std::string& folder) {
    std::string png = folder + "/root.png";
    std::string command = "import -display " + display + " -window root " + png + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return -1;
    Shot shot(png);
    return shot.ok() ? shot.At(320, 450) : -1;
}

// Where there is a display the window opens on it and shows the program, and the run goes on.
TEST(StartsRun, WithADisplayItsWindowShows) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    nettest::SampleService service;
    InstalledProgram program(service);
    ASSERT_EQ(MiddleOf(x.display(), program.dir().path()), 0x000000) << "the empty screen is black";
    pid_t pid = program.Start({"--api-host", service.host()},
                              {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "LUMEO_HEADLESS"});
    ASSERT_GT(pid, 0);
    // The start-up screen, then the home list, over the middle of the screen.
    bool shown = Within(60000, [&] {
        int c = MiddleOf(x.display(), program.dir().path());
        return c != -1 && c != 0x000000;
    });
    EXPECT_TRUE(shown) << program.Errors();
    EXPECT_TRUE(Within(60000, [&] { return !RequestsTo(service, "/openapi-common/getTopVideos").empty(); }));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "it ended:\n" << program.Errors();
    std::string said = program.Errors();
    EXPECT_EQ(said.find("no display"), std::string::npos) << said;
    EXPECT_EQ(said.find(kUndriven), std::string::npos) << said;
    kill(pid, SIGTERM);
    EXPECT_NE(program.Finish(pid, 30000), -1);
}

// Headless without a script nothing drives the run: it says so and how to stop it, goes on
// after its start, and Ctrl+C ends it.
TEST(StartsRun, HeadlessWithoutAScriptSaysHowToStopIt) {
    nettest::SampleService service;
    InstalledProgram program(service);
    pid_t pid = program.Start({"--headless", "--api-host", service.host()}, {});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Within(60000, [&] { return program.Errors().find(kUndriven) != std::string::npos; }))
        << program.Errors();
    EXPECT_TRUE(Within(60000, [&] { return !RequestsTo(service, "/img/").empty(); }));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "it ended:\n" << program.Errors();
    kill(pid, SIGINT);
    int status = program.Finish(pid, 30000);
    EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // A script drives a run: nothing to say then.
    EXPECT_TRUE(InstalledProgram::EndedNormally(program.Run("wait idle\nquit\n")));
    EXPECT_EQ(program.Errors().find(kUndriven), std::string::npos) << program.Errors();
}

}  // namespace
}  // namespace apptest
