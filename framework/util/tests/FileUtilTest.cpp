#include "vantorutil/FileUtil.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

using corvane::util::FileReader;
using corvane::util::FileUtil;

class FileUtilTest : public ::testing::Test {
protected:
    std::string at(const std::string& relative) const { return root.path() + "/" + relative; }
    mode_t modeOf(const std::string& relative) const {
        struct stat st;
        EXPECT_EQ(stat(at(relative).c_str(), &st), 0) << relative;
        return st.st_mode & 07777;
    }
    port::testing::TempRoot root;
    port::testing::LogCapture log;
};

TEST_F(FileUtilTest, MakeDirectoryCreatesEveryLevelWithExactModeWhateverTheUmask) {
    mode_t old = umask(0077);
    errno = 0;
    EXPECT_TRUE(FileUtil::makeDirectory(at("a/b/c"), 0770));
    EXPECT_EQ(umask(old), 0077u);  // the caller's umask is back
    EXPECT_EQ(modeOf("a"), 0770u);
    EXPECT_EQ(modeOf("a/b"), 0770u);
    EXPECT_EQ(modeOf("a/b/c"), 0770u);
    EXPECT_TRUE(log.contains("Created final directory " + at("a/b/c"), 2));
    EXPECT_TRUE(FileUtil::makeDirectory(at("a/b/c"), 0770));
    // A trailing slash is accepted.
    EXPECT_TRUE(FileUtil::makeDirectory(at("x/y/"), 0700));
    EXPECT_EQ(modeOf("x/y"), 0700u);
}

TEST_F(FileUtilTest, MakeDirectoryRefusals) {
    struct Case {
        std::string path;
        int error;
        const char* message;
    };
    root.writeFile("/file", "x");
    const Case cases[] = {
        {at("a/./b"), EINVAL, "Attempting to create filepath with \"/../\" or \"/./\""},
        {at("a/../b"), EINVAL, "Attempting to create filepath with \"/../\" or \"/./\""},
        {"", EINVAL, "Empty input path, unable to create directory"},
        {at("file"), ENOTDIR, "a file with the same name already exists"},
        {at("file/sub/deeper"), ENOTDIR, "a file with the same name already exists"},
    };
    for (const Case& c : cases) {
        log.clear();
        errno = 0;
        EXPECT_FALSE(FileUtil::makeDirectory(c.path, 0755)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_TRUE(log.contains(c.message, 4)) << c.path;
    }
    EXPECT_FALSE(FileUtil::exists(at("a")));
}

TEST_F(FileUtilTest, MakeDirectoryReportsSystemFailure) {
    ASSERT_TRUE(FileUtil::makeDirectory(at("locked"), 0500));
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    errno = 0;
    EXPECT_FALSE(FileUtil::makeDirectory(at("locked/a/b"), 0755));
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(log.contains("Failed to create parent directory " + at("locked/a") + ", error = 13", 4));
}

TEST_F(FileUtilTest, ConcurrentMakeDirectoryOfSharedParents) {
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] { results[i] = FileUtil::makeDirectory(at("p/q/r" + std::to_string(i)), 0750); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(results[i]) << i;
        EXPECT_EQ(modeOf("p/q/r" + std::to_string(i)), 0750u);
    }
    EXPECT_EQ(modeOf("p/q"), 0750u);
}

TEST_F(FileUtilTest, ListByGroup) {
    root.writeFile("/d/f1", "1");
    root.writeFile("/d/f2", "22");
    root.writeFile("/d/sub/f3", "333");
    ASSERT_EQ(symlink("f1", at("d/link").c_str()), 0);
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(FileUtil::list(at("d"), FileUtil::FILES)), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(FileUtil::list(at("d"), FileUtil::DIRECTORIES), (std::vector<std::string>{"sub"}));
    EXPECT_EQ(sorted(FileUtil::list(at("d"), FileUtil::ALL)), (std::vector<std::string>{"f1", "f2", "sub"}));
    EXPECT_TRUE(FileUtil::list(at("missing"), FileUtil::ALL).empty());
}

TEST_F(FileUtilTest, MoveAndBasename) {
    root.writeFile("/src", "data");
    EXPECT_TRUE(FileUtil::move(at("src"), at("dst")));
    EXPECT_EQ(FileReader(at("dst")).get_contents(), "data");
    EXPECT_FALSE(FileUtil::move(at("src"), at("dst2")));
    EXPECT_TRUE(log.contains("Move failed, -1, error = 2", 4));
    EXPECT_EQ(FileUtil::basenameOf("/a/b/name.txt"), "name.txt");
    EXPECT_EQ(FileUtil::basenameOf("/a/b/"), "b");
    EXPECT_EQ(FileUtil::basenameOf("plain"), "plain");
    EXPECT_EQ(FileUtil::basenameOf("/"), "/");
}

TEST_F(FileUtilTest, RemoveAllRemovesTreeButNotLinkTargets) {
    root.writeFile("/keep/precious", "do not delete");
    root.writeFile("/tree/a/b/file", "x");
    root.writeFile("/tree/top", "y");
    ASSERT_EQ(symlink(at("keep").c_str(), at("tree/a/link").c_str()), 0);
    EXPECT_TRUE(FileUtil::removeAll(at("tree")));
    EXPECT_FALSE(FileUtil::exists(at("tree")));
    EXPECT_EQ(FileReader(at("keep/precious")).get_contents(), "do not delete");

    EXPECT_TRUE(FileUtil::removeAll(at("missing")));
    EXPECT_TRUE(log.contains("Path does not exists, " + at("missing"), 1));

    root.writeFile("/single", "z");
    FileReader reader(at("single"));
    EXPECT_TRUE(reader.exists());
    EXPECT_TRUE(reader.deleteAll());
    EXPECT_FALSE(reader.exists());

    // A dangling link is removed, not reported as missing.
    ASSERT_EQ(symlink(at("nowhere").c_str(), at("dangling").c_str()), 0);
    EXPECT_TRUE(FileUtil::removeAll(at("dangling")));
    struct stat st;
    EXPECT_NE(lstat(at("dangling").c_str(), &st), 0);
}

TEST_F(FileUtilTest, RemoveAllReportsFailure) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    root.writeFile("/ro/inner/file", "x");
    ASSERT_EQ(chmod(at("ro/inner").c_str(), 0500), 0);
    EXPECT_FALSE(FileUtil::removeAll(at("ro")));
    EXPECT_TRUE(log.contains("Failed to delete file " + at("ro/inner/file"), 4));
    chmod(at("ro/inner").c_str(), 0700);
}

TEST_F(FileUtilTest, SizeOf) {
    ASSERT_TRUE(FileUtil::makeDirectory(at("empty"), 0755));
    EXPECT_EQ(FileUtil::sizeOf(at("empty")), 0u);
    root.writeFile("/d/sub/ten", std::string(10, 'a'));
    root.writeFile("/d/sub/twenty", std::string(20, 'b'));
    EXPECT_EQ(FileUtil::sizeOf(at("d")), 30u);
    EXPECT_EQ(FileUtil::sizeOf(at("d/sub/ten")), 10u);
    // A link back up the tree is walked once, not forever.
    ASSERT_EQ(symlink(at("d").c_str(), at("d/sub/loop").c_str()), 0);
    EXPECT_EQ(FileUtil::sizeOf(at("d")), 30u);
    EXPECT_EQ(FileUtil::sizeOf(at("missing")), 0u);
    EXPECT_TRUE(log.contains("FileUtil::sizeOf - Path does not exists, " + at("missing"), 4));
}

TEST_F(FileUtilTest, AvailableSpace) {
    EXPECT_GT(FileUtil::availableSpace(root.path()), 0u);
    EXPECT_EQ(FileUtil::availableSpace(at("missing")), 0u);
    EXPECT_TRUE(log.contains("Failed to get free space from system using path", 4));
}

TEST_F(FileUtilTest, PathContainsPrefixResolvesLinksAndDots) {
    root.writeFile("/data/qvx/file", "x");
    root.writeFile("/elsewhere/secret", "x");
    ASSERT_EQ(symlink(at("elsewhere").c_str(), at("data/qvx/escape").c_str()), 0);
    std::string inside = at("data/qvx/");
    EXPECT_TRUE(FileUtil::pathContainsPrefix(at("data/qvx/file"), inside));
    EXPECT_FALSE(FileUtil::pathContainsPrefix(at("data/qvx/escape/secret"), inside));
    EXPECT_TRUE(FileUtil::pathContainsPrefix(at("data/qvx/escape/secret"), at("elsewhere/")));
    EXPECT_FALSE(FileUtil::pathContainsPrefix(at("data/qvx/../../elsewhere/secret"), inside));
    // A path that does not exist yet is judged by the part that does.
    EXPECT_TRUE(FileUtil::pathContainsPrefix(at("data/qvx/new/deeper"), inside));
    EXPECT_FALSE(FileUtil::pathContainsPrefix(at("data/qvx/escape/new"), inside));
}

TEST_F(FileUtilTest, FileReaderContents) {
    std::string binary("a\0b\nc", 5);
    root.writeFile("/bin", binary);
    EXPECT_EQ(FileReader(at("bin")).get_contents(), binary);
    EXPECT_EQ(FileReader(at("missing")).get_contents(), "");
}
