// lumeo-probe's command line: a wrong one names what is wrong before the usage, and a folder
// without plug-ins is refused rather than met later as a file nothing supports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One run of the program: status is its exit code, or -1 when it did not exit normally; out and
// err hold the whole standard output and standard error.
struct Ran {
    int status = -1;
    std::string out, err;
    // The first line of the standard error.
    std::string said() const { return err.substr(0, err.find('\n')); }
};

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ProbeOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place and returns null on failure, so the test stops
        // before anything uses dir_.
        char name[] = "/tmp/lumeo-probe-options-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir_ = name;
    }
    // Removes the test folder and everything the tests put in it, such as err.txt and the copied
    // program.
    void TearDown() override { fs::remove_all(dir_); }
    // `probe` with `args` (shell words); its exit status and both streams.
    Ran Run(const std::string& args, const std::string& probe = std::string(CORE_TEST_DIST_DIR) + "/lumeo-probe") {
        // popen captures only standard output, so standard error goes to a file in the test folder
        // and is read back after pclose, once the process has ended.
        std::string err = dir_ + "/err.txt";
        // The program path and the error file are put in single quotes for the shell, while args
        // stay unquoted so that the shell splits them into words.
        FILE* f = popen(("'" + probe + "' " + args + " 2>'" + err + "'").c_str(), "r");
        Ran r;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
        // pclose waits for the child and returns its wait status, which WIFEXITED and WEXITSTATUS
        // turn into an exit code.
        int status = pclose(f);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadFile(err);
        return r;
    }
    std::string dir_;
};

TEST_F(ProbeOptions, AWrongCommandLineNamesWhatIsWrongThenTheUsage) {
    const std::string flv = std::string(LUMEO_TEST_SOURCE_DIR) + "/tests/data/flv/h263-mp3.flv";
    struct Case {
        std::string args, said;
    };
    // The --seek values are a word, trailing letters, a negative number, 2147483648 (one past the
    // largest 32-bit signed int) and a number far past any 64-bit integer.
    const Case cases[] = {
        {"--bogus x", "lumeo-probe: unknown option --bogus"},
        {"-q " + flv, "lumeo-probe: unknown option -q"},
        {"--seek abc " + flv, "lumeo-probe: bad --seek value: abc (milliseconds)"},
        {"--seek 12x " + flv, "lumeo-probe: bad --seek value: 12x (milliseconds)"},
        {"--seek -5 " + flv, "lumeo-probe: bad --seek value: -5 (milliseconds)"},
        {"--seek 2147483648 " + flv, "lumeo-probe: bad --seek value: 2147483648 (milliseconds)"},
        {"--seek", "lumeo-probe: --seek needs a value"},
        {flv + " --plugins", "lumeo-probe: --plugins needs a value"},
        {"--links", "lumeo-probe: --links needs a value"},
        {"--idct-check", "lumeo-probe: --idct-check needs a value"},
        {"--video-out AHI_ --yuv a --size 16x16 --shot", "lumeo-probe: --shot needs a value"},
        {"--video-out AHI_ --yuv a --size 16x16 --shot b.png --direction x", "lumeo-probe: bad --direction value: x (a number)"},
        {"--video-out AHI_ --yuv a --size 16x16 --shot b.png --direction 1y", "lumeo-probe: bad --direction value: 1y (a number)"},
        {"--video-out AHI_ --yuv a --shot b.png", "lumeo-probe: --video-out needs --yuv, --size and --shot"},
        {"--video-out AHI_ --size 16x16 --shot b.png", "lumeo-probe: --video-out needs --yuv, --size and --shot"},
        {"--video-out AHI_ --yuv a --size 16x16", "lumeo-probe: --video-out needs --yuv, --size and --shot"},
        {"--size 16x16 " + flv, "lumeo-probe: --size goes with --video-out"},
        {"a.flv b.flv", "lumeo-probe: more than one FILE|URL: a.flv and b.flv"},
        {"--links http://a/ b.flv", "lumeo-probe: more than one FILE|URL: http://a/ and b.flv"},
        {"b.flv --links http://a/", "lumeo-probe: more than one FILE|URL: b.flv and http://a/"},
        {"--seek 99999999999999999999 " + flv, "lumeo-probe: bad --seek value: 99999999999999999999 (milliseconds)"},
        {"", "lumeo-probe: nothing to do: give a FILE|URL, --links URL, --classes, --video-out or --idct-check"},
        {"--quiet", "lumeo-probe: nothing to do: give a FILE|URL, --links URL, --classes, --video-out or --idct-check"},
        {"--classes " + flv, "lumeo-probe: one at a time: a FILE|URL, --links URL, --classes, --video-out or --idct-check"},
    };
    // Every case must exit with status 2, give its message as the first line of standard error,
    // follow it with the usage and print nothing on standard output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Ran r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.said(), c.said);
        // The newline before "usage:" requires the usage to come after the message rather than be
        // the first line.
        EXPECT_NE(r.err.find("\nusage: lumeo-probe "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The same file read rightly, for contrast: it is the command line that was wrong.
    Ran good = Run("--seek 0 --quiet " + flv);
    EXPECT_EQ(good.status, 0) << good.err;
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // the prefix.
    EXPECT_EQ(good.out.rfind("total streams=2 ", 0), 0u) << good.out;
}

TEST_F(ProbeOptions, AFolderWithoutPlugInsIsRefused) {
    const std::string flv = std::string(LUMEO_TEST_SOURCE_DIR) + "/tests/data/flv/h263-mp3.flv";
    // "empty" holds nothing; "junk" holds a reader.plg that is not a library; "none" is never
    // created.
    fs::create_directories(dir_ + "/empty");
    fs::create_directories(dir_ + "/junk");
    std::ofstream(dir_ + "/junk/reader.plg") << "not a library";
    struct Case {
        std::string folder, why;
    };
    const Case cases[] = {
        {dir_ + "/none", "is not a folder"},
        {dir_ + "/empty", "holds no plug-in (*.plg) that loads"},
        {dir_ + "/junk", "holds no plug-in (*.plg) that loads"},
    };
    for (const Case& c : cases) {
        // Each folder is tried with --classes and with a file, so the folder is refused whichever
        // action follows.
        for (const std::string& what : {std::string("--classes"), flv}) {
            SCOPED_TRACE(c.folder + " " + what);
            Ran r = Run("--plugins '" + c.folder + "' " + what);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.said(), "lumeo-probe: --plugins " + c.folder + " " + c.why);
            EXPECT_EQ(r.out, "");
        }
    }
    // A folder that holds one: its classes, and only those.
    Ran own = Run("--plugins '" + std::string(CORE_TEST_PLUGIN_DIR) + "' --classes");
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.out.find("class "), std::string::npos) << own.out;
    EXPECT_EQ(own.out.find("class FLV_ "), std::string::npos) << own.out;
    // Its own folder without plug-ins is a broken program folder, said as such.
    fs::copy_file(std::string(CORE_TEST_DIST_DIR) + "/lumeo-probe", dir_ + "/empty/lumeo-probe");
    Ran alone = Run(flv, dir_ + "/empty/lumeo-probe");
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.said(), "lumeo-probe: its folder " + dir_ + "/empty holds no plug-in (*.plg) that loads");
    EXPECT_EQ(alone.out, "");
}

}  // namespace
