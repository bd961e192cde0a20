/*
 * Tests the two commands that work on the stored list of paired nodes, one printing it and one
 * erasing an entry. Each test has its own temporary root, fills the file through addPairedNode and
 * compares the return value, the printed text and the list read back.
 */
#include "node_commands.h"

#include "paired_nodes.h"

#include <gtest/gtest.h>
#include <port/port_path.h>
#include <port/testing/temp_root.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mattertest {
namespace {

class NodeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist before the first addPairedNode, which does not create it.
        root.makeDir("/data/securedStorageLocation/SmartHome/chip-tool");
        file_ = port::path(kPairedNodeFile);
        out_ = open_memstream(&buffer_, &size_);
    }
    void TearDown() override {
        std::fclose(out_);
        std::free(buffer_);
    }
    std::string printed() {
        std::fflush(out_);
        return std::string(buffer_, size_);
    }
    NodeList listed() const {
        NodeList nodes;
        readPairedNodes(file_, nodes);
        return nodes;
    }

    port::testing::TempRoot root{"mt"};
    std::string file_;
    char *buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE *out_ = nullptr;
};

TEST_F(NodeCommands, ListsPairedNodesNumberedFromOne) {
    EXPECT_EQ(getPairedDevices(file_, out_), 0);
    EXPECT_EQ(printed(), "");  // no file: no nodes
    ASSERT_TRUE(addPairedNode(file_, 12344321, nullptr));
    ASSERT_TRUE(addPairedNode(file_, 18446744073709551615ULL, nullptr));
    EXPECT_EQ(getPairedDevices(file_, out_), 0);
    EXPECT_EQ(printed(), "Device 1: 12344321\nDevice 2: 18446744073709551615\n");
}

TEST_F(NodeCommands, ErasesTheNodeNamedOnTheCommandLine) {
    // The list starts as 1, 16, 1, with the first node present twice.
    for (uint64_t id : {1u, 0x10u, 1u}) ASSERT_TRUE(addPairedNode(file_, id, nullptr));
    struct Case {
        const char *word;
        int result;
        NodeList left;
    };
    // The rows build on each other. "0x10" removes 16, so the following "16" finds nothing and
    // returns -1. Each "1" removes one of the two copies, and words that are not plain numbers
    // leave the list as it was.
    for (const Case &c : {Case{"0x10", 0, {1, 1}}, Case{"16", -1, {1, 1}}, Case{"1", 0, {1}},
                          Case{"1x", -1, {1}}, Case{"-1", -1, {1}}, Case{"1", 0, {}}}) {
        const char *argv[] = {"mattertest", "erase_paired_device", c.word};
        EXPECT_EQ(erasePairedDevice(file_, 3, argv, nullptr, out_), c.result) << c.word;
        EXPECT_EQ(listed(), c.left) << c.word;
    }
    EXPECT_NE(printed().find("Error removing remote id from paired devices list\r\n"), std::string::npos);
}

TEST_F(NodeCommands, ErasesATypedNodeInteractively) {
    ASSERT_TRUE(addPairedNode(file_, 77, nullptr));
    std::FILE *in = std::tmpfile();
    std::fputs("77\n", in);
    // Back to the start, so that the command reads the line just written.
    std::rewind(in);
    // No words and a null argv make the command ask for the id and read it from the given stream.
    EXPECT_EQ(erasePairedDevice(file_, 0, nullptr, in, out_), 0);
    std::fclose(in);
    // The prompt has no line end, so the message from rewriting the file follows on the same line.
    EXPECT_EQ(printed(), "> Enter remote node id: paired_devices_write_to_file\n\r");
    EXPECT_TRUE(listed().empty());
}

}  // namespace
}  // namespace mattertest
