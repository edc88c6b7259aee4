// LMUpdate where no window can be shown: it does its job headless all the same, its boxes on
// the standard error, and ends as it would in a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helpers.h"

namespace fs = std::filesystem;
using updtest::TempTree;

namespace {

// An X display number that no server serves here.
std::string UnservedDisplay() {
    for (int n = 900;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
}

TEST(UpdaterWithoutADisplay, SaysSoShowsItsBoxOnTheStandardErrorAndEnds) {
    TempTree tree;
    fs::create_directories(tree.At("prog/Update"));
    std::string updater = tree.At("prog/Update/LMUpdate_cp.exe");
    fs::copy_file(LMUPDATE_PATH, updater);
    tree.Write("win/wceload.exe", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + tree.At("calls.txt") + "'\n", 0755);
    const std::string base = "env -u LUMEO_HEADLESS -u WAYLAND_DISPLAY LUMEO_RUNTIME_DIR='" + tree.At("rt") +
                             "' LUMEO_WINDOWS_DIR='" + tree.At("win") + "' ";
    for (const std::string& display : std::vector<std::string>{"SDL_VIDEODRIVER=offscreen", "SDL_VIDEODRIVER=x11 DISPLAY=" + UnservedDisplay()}) {
        SCOPED_TRACE(display);
        // Nobody can answer its box: the box is said, and the updater ends.
        std::string said = updtest::Shell(base + display + " timeout 60 '" + updater + "' --help 2>&1; echo status=$?");
        EXPECT_NE(said.find("LMUpdate: no display ("), std::string::npos) << said;
        EXPECT_NE(said.find("running headless"), std::string::npos) << said;
        EXPECT_NE(said.find("LMUpdate: 错误: 升级未成功(01)\n"), std::string::npos) << said;
        EXPECT_NE(said.find("status=0\n"), std::string::npos) << said;
        // A good command line: the installer is started with the package.
        fs::remove(tree.At("calls.txt"));
        said = updtest::Shell(base + display + " timeout 60 '" + updater + "' 'type=1|a|b.CAB' 2>&1; echo status=$?");
        EXPECT_NE(said.find("status=0\n"), std::string::npos) << said;
        EXPECT_TRUE(updtest::WaitFor(20000, [&] { return !tree.Read("calls.txt").empty(); }));
        EXPECT_EQ(tree.Read("calls.txt"), "\"b.CAB\"\n");
    }
}

}  // namespace
