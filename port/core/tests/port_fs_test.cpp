#include "port/port_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/port_path.h"
#include "port/testing/temp_root.h"

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> namesIn(const std::string &folder) {
    std::vector<std::string> out;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

}  // namespace

TEST(PortPathFs, MakeFoldersAndReplaceWithMode) {
    port::testing::TempRoot root("pfs");
    const std::string folder = root.path() + "/a/b/c";
    ASSERT_TRUE(port::makeFolders(folder, 0700));
    ASSERT_TRUE(port::makeFolders(folder, 0700));  // already there
    ASSERT_EQ(port::replaceFile(folder, "v", "one", 3, 0640, true), 0);
    ASSERT_EQ(port::replaceFile(folder, "v", "", 0, 0600, false), 0);
    EXPECT_EQ(readFile(folder + "/v"), "");
    struct stat st {};
    ASSERT_EQ(stat((folder + "/v").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"v"});  // no temporary file left
    EXPECT_EQ(port::replaceFile(root.path() + "/missing", "v", "x", 1, 0600, false), ENOENT);
    EXPECT_TRUE(namesIn(root.path() + "/missing").empty());
}

// A writer that comes after its device tree was removed (a process that
// outlived its test) does not bring the tree back; paths outside the root
// are made as before.
TEST(PortPathFs, NothingIsMadeUnderARemovedDeviceRoot) {
    port::testing::TempRoot outside("pfs");
    std::string removed;
    {
        port::testing::TempRoot root("pfs");
        removed = root.path();
        std::error_code ignored;
        std::filesystem::remove_all(removed, ignored);
        const std::string state = port::path("/data/power");
        ASSERT_EQ(state, removed + "/data/power");
        errno = 0;
        EXPECT_FALSE(port::makeFolders(state));
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(port::makeFolders(removed));
        EXPECT_NE(access(removed.c_str(), F_OK), 0) << "the removed root came back";
        // A sibling whose name only begins with the root's is not under it.
        EXPECT_TRUE(port::makeFolders(removed + "x/y"));
        std::filesystem::remove_all(removed + "x", ignored);
    }
    EXPECT_TRUE(port::makeFolders(outside.path() + "/a/b"));
}

// Threads of one process replacing the same file: every read sees one
// writer's whole value (a temporary shared per process would mix them).
TEST(PortPathFs, ConcurrentReplacesOfOneFileNeverMix) {
    port::testing::TempRoot root("pfs");
    const std::string folder = root.makeDir("/data");
    std::vector<std::string> values;
    for (char c = 'a'; c < 'a' + 6; ++c) values.push_back(std::string(size_t(4000 + 700 * (c - 'a')), c));
    std::vector<std::thread> writers;
    for (const std::string &v : values)
        writers.emplace_back([&, v] {
            for (int i = 0; i < 200; ++i) ASSERT_EQ(port::replaceFile(folder, "k", v.data(), v.size(), 0644, false), 0);
        });
    for (int i = 0; i < 400; ++i) {
        std::string got = readFile(folder + "/k");
        if (got.empty()) continue;  // not written yet
        ASSERT_NE(std::find(values.begin(), values.end(), got), values.end()) << "mixed value of " << got.size();
    }
    for (auto &t : writers) t.join();
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"k"});
}
