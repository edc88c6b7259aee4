// The scripts as README.md and docs/testing.md describe them, run in the sandbox with
// stand-ins for the programs they start (cmake and the rest) that record how they were
// called.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docs.h"

namespace {

namespace fs = std::filesystem;

// scripts/build's parallel jobs: LUMEO_JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, else one per core.
TEST(Scripts, BuildTakesItsJobsFromLumeoJobsThenCmakesOwnVariable) {
    docs::Sandbox box;
    fs::create_directories(box.path() + "/stub");
    std::ofstream(box.path() + "/stub/cmake") << "#!/bin/sh\necho \"$*\" >> \"$CMAKE_CALLS\"\n";
    fs::permissions(box.path() + "/stub/cmake", fs::perms::owner_all);
    std::string cores;
    ASSERT_EQ(box.Run("nproc", {}, 10000, &cores), 0);
    while (!cores.empty() && cores.back() == '\n') cores.pop_back();
    struct Case {
        std::string lumeoJobs, cmakeLevel, jobs;
    };
    for (const Case& c : std::vector<Case>{{"3", "", "3"}, {"", "2", "2"}, {"5", "2", "5"}, {"", "", cores}}) {
        std::string calls = box.path() + "/calls-" + c.lumeoJobs + "-" + c.cmakeLevel;
        std::string output;
        int status = box.Run("PATH=\"$PWD/stub:$PATH\" scripts/build normal",
                             {{"LUMEO_JOBS", c.lumeoJobs}, {"CMAKE_BUILD_PARALLEL_LEVEL", c.cmakeLevel}, {"CMAKE_CALLS", calls}},
                             60000, &output);
        EXPECT_EQ(status, 0) << output;
        std::ifstream in(calls);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        ASSERT_EQ(lines.size(), 2u) << output;
        EXPECT_EQ(lines[1], "--build build/normal -j " + c.jobs)
            << "LUMEO_JOBS=" << c.lumeoJobs << " CMAKE_BUILD_PARALLEL_LEVEL=" << c.cmakeLevel;
    }
}

// Stand-ins for every program the scripts start to build, test, install or measure: each
// notes its name and arguments in `calls`. The folder, to put first on PATH.
std::string StandIns(const docs::Sandbox& box, const std::string& calls) {
    std::string dir = box.path() + "/standins";
    fs::create_directories(dir);
    for (const char* name : {"cmake", "ctest", "ninja", "apt-get", "sudo", "ffmpeg", "python3", "curl"}) {
        std::string body = "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" + calls + "'\n";
        // The fuzz script asks the build tool for the tree's targets.
        if (std::string(name) == "ninja") body += "printf 'fuzz_gif: phony\\nfuzz_xml: phony\\n'\n";
        std::ofstream(dir + "/" + name) << body;
        fs::permissions(dir + "/" + name, fs::perms::owner_all);
    }
    return dir;
}

const char* const kScripts[] = {"scripts/build", "scripts/test",       "scripts/run",
                                "scripts/install-deps", "scripts/fuzz", "scripts/bench-http",
                                "tools/bench/flv-demux.sh", "tools/bench/mp4-bench.sh"};

// --help (or -h) prints the script's usage and ends, doing nothing else.
TEST(Scripts, HelpPrintsTheUsageAndStartsNothing) {
    docs::Sandbox box;
    std::string calls = box.path() + "/calls.txt";
    std::string path = StandIns(box, calls);
    for (const char* script : kScripts)
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(script) + " " + help);
            std::string out = box.path() + "/out.txt", err = box.path() + "/err.txt";
            int status = box.Run("PATH='" + path + "':\"$PATH\" " + script + " " + help + " >out.txt 2>err.txt", {}, 60000,
                                 nullptr);
            EXPECT_EQ(status, 0) << box.Read("err.txt");
            std::string usage = box.Read("out.txt");
            EXPECT_NE(usage.find(std::string("Usage: ") + script + " "), std::string::npos) << usage;
            EXPECT_EQ(usage.find('#'), std::string::npos) << usage;
            EXPECT_EQ(box.Read("err.txt"), "");
            EXPECT_EQ(box.Read("calls.txt"), "") << "it went on to work";
            fs::remove(calls);
        }
}

// A wrong argument is named, before the usage, with status 2; nothing is built or run.
TEST(Scripts, AWrongArgumentIsNamedBeforeTheUsage) {
    docs::Sandbox box;
    std::string calls = box.path() + "/calls.txt";
    std::string path = StandIns(box, calls);
    struct Case {
        std::string command, said, calls;
    };
    const Case cases[] = {
        {"scripts/build bogus", "scripts/build: unknown build kind: bogus", ""},
        {"scripts/test extra", "scripts/test: takes no arguments: extra", ""},
        {"scripts/install-deps extra", "scripts/install-deps: takes no arguments: extra", ""},
        {"scripts/fuzz abc", "scripts/fuzz: the seconds per target must be a whole number above 0, not abc", ""},
        {"scripts/fuzz fuzz_xml", "scripts/fuzz: the seconds per target must be a whole number above 0, not fuzz_xml", ""},
        {"scripts/fuzz 10 --help", "scripts/fuzz: not a fuzz target: --help", ""},
        // Named only once the tree is configured: it is not built.
        {"scripts/fuzz 10 fuzz_xml fuzz_nope", "scripts/fuzz: no fuzz target fuzz_nope in this tree (it has: fuzz_gif fuzz_xml)",
         "ninja -C build/fuzz -t targets all\n"},
        {"scripts/bench-http 3x", "scripts/bench-http: the size in MiB must be a whole number above 0, not 3x", ""},
        {"scripts/bench-http 0", "scripts/bench-http: the size in MiB must be a whole number above 0, not 0", ""},
        {"scripts/bench-http 3 4", "scripts/bench-http: takes one argument at most: 3 4", ""},
        {"tools/bench/flv-demux.sh --bogus",
         "tools/bench/flv-demux.sh: no --bogus/dist/lumeo-probe: name a build folder, or build first (scripts/build normal)", ""},
        {"tools/bench/flv-demux.sh build/normal x", "tools/bench/flv-demux.sh: the seconds of media must be a whole number above 0, not x", ""},
        {"tools/bench/mp4-bench.sh build/none",
         "tools/bench/mp4-bench.sh: no build/none/dist/lumeo-probe: name a build folder, or build first (scripts/build normal)", ""},
        {"tools/bench/flv-demux.sh build/normal 2 3", "tools/bench/flv-demux.sh: takes two arguments at most: build/normal 2 3", ""},
        {"tools/bench/mp4-bench.sh build/normal 2 3", "tools/bench/mp4-bench.sh: takes two arguments at most: build/normal 2 3", ""},
        {"tools/bench/mp4-bench.sh build/normal -1", "tools/bench/mp4-bench.sh: the seconds of media must be a whole number above 0, not -1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int status = box.Run("PATH='" + path + "':\"$PATH\" " + c.command + " >out.txt 2>err.txt", {}, 60000, nullptr);
        EXPECT_EQ(status, 2);
        std::string err = box.Read("err.txt");
        EXPECT_EQ(err.substr(0, err.find('\n')), c.said);
        EXPECT_NE(err.find("Usage: "), std::string::npos) << err;
        EXPECT_EQ(box.Read("out.txt"), "");
        std::string made = box.Read("calls.txt");
        // The fuzz script's configuring is the stand-in's first line; it may not build.
        if (!c.calls.empty()) {
            EXPECT_NE(made.find(c.calls), std::string::npos) << made;
            EXPECT_EQ(made.find("--build"), std::string::npos) << made;
        } else {
            EXPECT_EQ(made, "") << "it went on to work";
        }
        fs::remove(calls);
    }
}

}  // namespace
