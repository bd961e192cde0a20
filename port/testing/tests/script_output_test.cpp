/*
 * Checks that a script's output is made once, reused while its inputs stay the same, and made anew
 * when one changes. Each test works in a cache folder inside its own temporary root, where a
 * generated shell script logs its runs and fills the folder it is given. The helpers then compare
 * the files, the run count and the folders left behind. The last test puts the same calls under
 * contention from several processes.
 */
#include "port/testing/script_output.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace port::testing;

namespace {

constexpr int kFiles = 40;

// A file that cannot be opened reads as "", which checkOutput then reports as bad or missing.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &content) { std::ofstream(path) << content; }

// A reference script run by /bin/sh: it counts its runs beside itself and
// writes kFiles files, one at a time, whose lines name `version`.
std::string writeScript(const std::string &dir, const std::string &version) {
    const std::string path = dir + "/ref.sh";
    // $1 is the folder to fill. The run log sits next to $0 instead, so it keeps adding up when
    // output folders are replaced.
    writeFile(path, "echo run >> \"$(dirname \"$0\")/runs\"\n"
                    "i=0\n"
                    "while [ $i -lt " + std::to_string(kFiles) + " ]; do\n"
                    "  echo \"" + version + " $i\" > \"$1/f$i\"\n"
                    "  i=$((i + 1))\n"
                    "done\n");
    return path;
}

// Empty when `dir` holds every file the script writes for `version`, else
// what is wrong.
std::string checkOutput(const std::string &dir, const std::string &version) {
    if (dir.empty()) return "no folder";
    for (int i = 0; i < kFiles; ++i) {
        const std::string file = dir + "/f" + std::to_string(i);
        // For version "one", f3 must hold exactly "one 3" and a newline, so a file cut short or
        // left from another version is caught too.
        if (readFile(file) != version + " " + std::to_string(i) + "\n") return "bad or missing " + file;
    }
    return "";
}

int runs(const std::string &dir) {
    std::ifstream in(dir + "/runs");
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

// Plain files such as the script and its run log are skipped.
std::vector<std::string> outputFolders(const std::string &dir) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_directory()) found.push_back(entry.path().filename().string());
    }
    return found;
}

}  // namespace

TEST(ScriptOutput, RunsOnceUntilAFileItDependsOnChanges) {
    TempRoot root("so");
    const std::string cache = root.makeDir("cache");
    const std::string module = cache + "/module.sh";
    writeFile(module, "a");
    const std::string script = writeScript(cache, "one");

    const std::string first = scriptOutput("/bin/sh", script, {module}, cache);
    EXPECT_EQ(checkOutput(first, "one"), "");
    EXPECT_EQ(scriptOutput("/bin/sh", script, {module}, cache), first);
    EXPECT_EQ(runs(cache), 1);

    // The script never reads the module, so its output stays the same and only the run count shows
    // that it ran again.
    writeFile(module, "b");
    const std::string second = scriptOutput("/bin/sh", script, {module}, cache);
    EXPECT_EQ(checkOutput(second, "one"), "");
    EXPECT_EQ(runs(cache), 2);

    writeScript(cache, "two");
    const std::string third = scriptOutput("/bin/sh", script, {module}, cache);
    EXPECT_EQ(checkOutput(third, "two"), "");
    EXPECT_EQ(runs(cache), 3);
    // Only the present version's folder is kept.
    EXPECT_EQ(outputFolders(cache), std::vector<std::string>{std::filesystem::path(third).filename().string()});
}

TEST(ScriptOutput, AFailingScriptFailsTheTestAndLeavesNothing) {
    TempRoot root("so");
    const std::string cache = root.makeDir("cache");
    const std::string script = cache + "/bad.sh";
    // Writes one file before failing, so there is partial output to clear away.
    writeFile(script, "echo partial > \"$1/f0\"\necho broken >&2\nexit 4\n");
    // Starts as a non-empty value, so the check for "" proves that the call returned it.
    std::string dir = "unset";
    EXPECT_NONFATAL_FAILURE(dir = scriptOutput("/bin/sh", script, {}, cache), "broken");
    EXPECT_EQ(dir, "");
    EXPECT_TRUE(outputFolders(cache).empty());
}

// Test processes that need the same new output at once, as under a parallel
// CTest run: each one finds every file of the version it asked for, also
// while an older version is being replaced.
TEST(ScriptOutput, ProcessesAskingAtOnceAllGetTheWholeOutput) {
    constexpr int kProcesses = 8;
    TempRoot root("so");
    const std::string cache = root.makeDir("cache");
    for (const std::string version : {"first", "second", "third"}) {
        const std::string script = writeScript(cache, version);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<Child> children;
        for (int p = 0; p < kProcesses; ++p) {
            children.emplace_back([&] {
                // Each child must drop its inherited write end, or the read below would never
                // reach end of file.
                close(gate[1]);
                char byte;
                if (read(gate[0], &byte, 1) != 0) return 2;  // released all together by the close
                const std::string dir = scriptOutput("/bin/sh", script, {}, cache);
                const std::string fault = checkOutput(dir, version);
                if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
                return fault.empty() ? 0 : 1;
            });
        }
        close(gate[0]);
        // With every child forked, this drops the parent's write end; the reads return 0 once the
        // children have closed theirs.
        close(gate[1]);
        // A child reports through its exit code: 0 for complete output, 1 for a fault, 2 when the
        // gate's read did not end as expected.
        for (auto &child : children) EXPECT_EQ(child.wait(), 0) << version;
        EXPECT_EQ(checkOutput(scriptOutput("/bin/sh", script, {}, cache), version), "") << version;
        EXPECT_EQ(outputFolders(cache).size(), 1u) << version;
    }
}
