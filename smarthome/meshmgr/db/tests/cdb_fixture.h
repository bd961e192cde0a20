// Databases for the tests: the home fixture, edited with jq, installed as
// the current database.
#ifndef MESHMGR_TESTS_CDB_FIXTURE_H
#define MESHMGR_TESTS_CDB_FIXTURE_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "meshmgr/mesh_cdb.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace meshtest {

// The speaker's provisioner and node UUID in the fixture.
inline const uint8_t kSpeakerUuid[16] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                                         0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};

// A file that can't be opened gives an empty string rather than an error, so a wrong fixture name
// shows up later as a failed load.
inline std::string fixtureText(const std::string &name) {
    std::ifstream in(std::string(MESHMGR_DB_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// With no file argument jq reads `text` from standard input. Only the output is returned; the exit
// code is dropped, so a mistyped filter shows up in whatever uses the result.
inline std::string jqEdit(const std::string &text, const std::string &filter) {
    return port::testing::runProgram("/usr/bin/jq", {filter}, text).output;
}

// `-c` prints each result on one line ending in a newline, which is why the expected strings end
// in "\n".
inline std::string jqFile(const std::string &filter, const std::string &file) {
    return port::testing::runProgram("/usr/bin/jq", {"-c", filter, file}).output;
}

class CdbTest : public port::testing::PortRootTest {
protected:
    // The base class goes first because `folder_` is built from its `root_`.
    void SetUp() override {
        PortRootTest::SetUp();
        folder_ = root_ + "/data/misc/blemesh";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        // The current database belongs to the process, not to the test object, so it is emptied
        // here before the next test starts.
        mesh_cdb_init();
        PortRootTest::TearDown();
    }
    mesh_cdb *loadText(const std::string &text) {
        const std::string path = folder_ + "/in.json";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the load opens it.
        std::ofstream(path) << text;
        mesh_cdb *cdb = nullptr;
        EXPECT_EQ(mesh_cdb_load_file(&cdb, path.c_str(), nullptr), MESH_CDB_SUCCESS);
        return cdb;
    }
    // Installs the fixture edited by `filter` and finds the speaker in it.
    mesh_cdb *install(const std::string &filter = ".") {
        mesh_cdb *cdb = loadText(jqEdit(fixtureText("home.json"), filter));
        if (!cdb) return nullptr;
        EXPECT_EQ(mesh_cdb_set(cdb), MESH_CDB_SUCCESS);
        mesh_cdb_load_tessel_info(cdb, kSpeakerUuid);
        return cdb;
    }
    std::string folder_;
};

}  // namespace meshtest

#endif
