// File helpers and database paths under a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "dreml/FileIO.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::LogCapture;

class FileIOTest : public port::testing::PortRootTest {};

TEST_F(FileIOTest, PathsDirectoriesAndFiles) {
    EXPECT_EQ(FileIO::joinPath("", "db"), "/db");
    EXPECT_EQ(FileIO::joinPath("/data/", "db"), "/data//db");
    EXPECT_EQ(FileIO::joinPath("/data", "db"), "/data/db");

    const std::string file = root_ + "/plain";
    std::ofstream(file) << "x";
    EXPECT_TRUE(FileIO::doesDirectoryExist(file));  // any kind of entry
    EXPECT_TRUE(FileIO::fileExists(file));

    const std::string directory = root_ + "/made";
    EXPECT_TRUE(FileIO::createDirectory(directory, 0750));
    struct stat status;
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0750u);
    {
        LogCapture capture;
        EXPECT_FALSE(FileIO::createDirectory(directory, 0750));
        EXPECT_TRUE(capture.contains("createDirectory:event=cannotCreateDirectory,dirPath=" + directory +
                                     ",err=File exists"))
            << capture.dump();
        EXPECT_FALSE(FileIO::createDirectory(root_ + "/no/parent", 0750));
    }

    EXPECT_TRUE(FileIO::removeFile(file));
    EXPECT_FALSE(FileIO::fileExists(file));
    LogCapture capture;
    EXPECT_FALSE(FileIO::removeFile(file));
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"removeFile:removeFileFailed: File does not exist."});
}

TEST_F(FileIOTest, FullDatabasePaths) {
    {
        LogCapture capture;
        EXPECT_EQ(DremlDbUtils::getFullDatabasePath(root_, "Discovery"), "");  // the data directory is not made
        EXPECT_TRUE(capture.contains("getFullDatabasePath:msg=dataStorageDirDoesNotExist, "
                                     "action=cannotCreateDatabase, dir=" + root_ + "/dreml"));
    }
    ASSERT_EQ(mkdir((root_ + "/dreml").c_str(), 0771), 0);
    EXPECT_EQ(DremlDbUtils::getFullDatabasePath(root_, "Discovery"), root_ + "/dreml/Discovery");
    LogCapture capture;
    EXPECT_EQ(DremlDbUtils::getFullDatabasePath(root_, ""), "");
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"getFullDatabasePath:msg=invalidDbName"});
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
