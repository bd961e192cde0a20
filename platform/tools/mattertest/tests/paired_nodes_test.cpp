/*
 * Tests the file that stores paired nodes, down to its bytes: a sequence of 16-byte records, each
 * an 8-byte id followed by 8 bytes that reading ignores. The tests write raw contents or add
 * nodes, then compare either the file or the list read from it. They also fix what must survive a
 * removal that finds nothing and a write that fails.
 */
#include "paired_nodes.h"

#include <gtest/gtest.h>
#include <port/port_path.h>
#include <port/testing/temp_root.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace mattertest {
namespace {

// Builds one record by hand, so that the expected bytes do not depend on the code under test. The
// tail is zero by default, as in records the program writes; other tails stand for old content.
std::string record(uint64_t id, const std::string &tail = std::string(8, '\0')) {
    std::string bytes;
    // The id is stored with its lowest byte first: 5 becomes 05 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(id >> (8 * i));
    return bytes + tail;
}

class PairedNodes : public ::testing::Test {
protected:
    void SetUp() override {
        root.makeDir("/data/securedStorageLocation/SmartHome/chip-tool");
        file_ = port::path(kPairedNodeFile);
    }
    std::string contents() const {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // bytes are in place before the next call reads them.
    void setContents(const std::string &bytes) const { std::ofstream(file_, std::ios::binary) << bytes; }
    std::string captured(std::FILE *out) const {
        // Also required by the C library when a stream changes from writing to reading.
        std::rewind(out);
        std::string text;
        // c is an int so that a byte of 0xFF is not mistaken for EOF.
        for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
        return text;
    }

    port::testing::TempRoot root{"mt"};  // the device file lands inside it
    std::string file_;
};

TEST_F(PairedNodes, AddsInOrderAndWritesRecordsByteForByte) {
    std::FILE *out = std::tmpfile();
    ASSERT_TRUE(addPairedNode(file_, 0x1122334455667788ULL, out));
    ASSERT_TRUE(addPairedNode(file_, 5, out));
    ASSERT_TRUE(addPairedNode(file_, 0x1122334455667788ULL, out));  // repeats are kept
    EXPECT_EQ(contents(), record(0x1122334455667788ULL) + record(5) + record(0x1122334455667788ULL));
    EXPECT_EQ(captured(out), std::string("paired_devices_write_to_file\n\r") + "paired_devices_write_to_file\n\r" +
                                 "paired_devices_write_to_file\n\r");
    std::fclose(out);
    NodeList nodes;
    readPairedNodes(file_, nodes);
    EXPECT_EQ(nodes, (NodeList{0x1122334455667788ULL, 5, 0x1122334455667788ULL}));
}

// Only whole records count: 15 bytes give no node, and 16 + 16 + 9 = 41 bytes give two.
TEST_F(PairedNodes, ReadsCompleteRecordsIgnoringTheirTailAndAShortLastOne) {
    struct Case {
        std::string bytes;
        NodeList expected;
    };
    for (const Case &c : {Case{"", {}}, Case{record(7).substr(0, 15), {}},
                          Case{record(1, "garbage!") + record(~0ULL, "\xff\xff\xff\xff\xff\xff\xff\xff"), {1, ~0ULL}},
                          Case{record(2) + record(3) + std::string(9, 'x'), {2, 3}}}) {
        setContents(c.bytes);
        // Starts with an unrelated entry to show that an existing file, even an empty one,
        // replaces the caller's list.
        NodeList nodes{99};
        readPairedNodes(file_, nodes);
        EXPECT_EQ(nodes, c.expected) << c.bytes.size() << " bytes";
    }
}

// Unlike an empty file, a missing one does not clear what the caller passed in.
TEST_F(PairedNodes, AMissingFileIsAnEmptyListAndLeavesAGivenListAlone) {
    NodeList nodes{4, 5};
    readPairedNodes(file_, nodes);
    EXPECT_EQ(nodes, (NodeList{4, 5}));
    NodeList empty;
    readPairedNodes(file_, empty);
    EXPECT_TRUE(empty.empty());
}

// The list 1, 2, 3, 2 shrinks to 1, 3, 2, then to 1, 3, then to 3 and finally to an empty file,
// which remains in place.
TEST_F(PairedNodes, RemovesOnlyTheFirstRecordOfANode) {
    setContents(record(1) + record(2, "tailtail") + record(3) + record(2));
    EXPECT_EQ(removePairedNode(file_, 2, nullptr), 0);
    // Rewritten records carry zeros where the old tail was ignored.
    EXPECT_EQ(contents(), record(1) + record(3) + record(2));
    EXPECT_EQ(removePairedNode(file_, 2, nullptr), 0);
    EXPECT_EQ(removePairedNode(file_, 1, nullptr), 0);
    EXPECT_EQ(contents(), record(3));
    EXPECT_EQ(removePairedNode(file_, 3, nullptr), 0);
    EXPECT_EQ(contents(), "");
}

// The contents include a used tail and a short last piece, both of which a rewrite would lose.
// Finding all 35 bytes again shows that the file was not rewritten.
TEST_F(PairedNodes, RemovingAnUnlistedNodeLeavesTheFileUntouched) {
    const std::string bytes = record(1, "keepthis") + record(2) + "xyz";
    setContents(bytes);
    std::FILE *out = std::tmpfile();
    EXPECT_EQ(removePairedNode(file_, 9, out), -1);
    EXPECT_EQ(contents(), bytes);
    EXPECT_EQ(captured(out), "");  // nothing was written
    std::fclose(out);
    std::remove(file_.c_str());
    // A missing file gives the same -1 as an unlisted node.
    EXPECT_EQ(removePairedNode(file_, 9, nullptr), -1);
}

TEST_F(PairedNodes, AFailedWriteKeepsThePreviousList) {
    setContents(record(1));
    // The temporary file's name is taken by a folder: the new list cannot be written.
    ASSERT_EQ(mkdir((file_ + ".new").c_str(), 0755), 0);
    // The list is written to a second file first, so a failure there leaves the original as it
    // was. Adding reports false and removing -1, even though node 1 is listed.
    EXPECT_FALSE(addPairedNode(file_, 2, nullptr));
    EXPECT_EQ(removePairedNode(file_, 1, nullptr), -1);
    EXPECT_EQ(contents(), record(1));
    // A folder that does not exist is not made: nothing is written.
    const std::string elsewhere = root.path() + "/missing/nodes.ini";
    EXPECT_FALSE(addPairedNode(elsewhere, 2, nullptr));
}

}  // namespace
}  // namespace mattertest
