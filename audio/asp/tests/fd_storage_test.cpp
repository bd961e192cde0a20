// Capture and injection descriptors: the build-type gate, 8.24 packing,
// replacement of descriptors and the failure log.
#include <cutils/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/asp_utils.h"
#include "voxdsp/asp/fd_storage.h"

using namespace asp;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// Runs one FileDescriptorStorage against real descriptors: files in a temporary root, socket
// pairs, and -1 for a stream that has none. SetUp selects test-keys, so capture and injection get
// past the build gate unless a test picks other tags. Blocks go in through captureWrite and are
// checked only after drain(), because the results are read back from the files or the log. A start
// call with -1 for every descriptor is the stop, after which the storage has closed what it was
// given.
class FdStorageTest : public ::testing::Test {
protected:
    void SetUp() override { setBuild("test-keys"); }
    // Only the gate is reset here. The two properties keep their last values until the next SetUp
    // writes both again.
    void TearDown() override { resetBuildTypeGateForTest(); }
    void setBuild(const char *tags, const char *nonship = "") {
        property_set("ro.build.tags", tags);
        property_set("ro.nonship", nonship);
        // The reset has to follow both writes, so that the next check judges the new pair of
        // properties.
        resetBuildTypeGateForTest();
    }
    // The caller hands the descriptor on to the storage, which closes it; the fixture keeps no
    // copy to close.
    int openOut(const std::string &name) {
        return open(root_.at("/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    // A file that cannot be opened also reads as an empty string, so an expected "" does not prove
    // that the file exists.
    std::string contents(const std::string &name) {
        std::ifstream in(root_.at("/" + name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Declared before storage_, so it is destroyed after it and the directory outlives the storage
    // that writes there.
    TempRoot root_{"fds"};
    FileDescriptorStorage storage_;
};

TEST_F(FdStorageTest, ShipBuildsAndBadTypesAreRefused) {
    setBuild("release-keys");
    LogCapture log;
    EXPECT_EQ(storage_.startCapture(ASP_PIPELINE_ASR, -1, -1, -1, -1), ASP_STATUS_NOT_HANDLED);
    EXPECT_TRUE(log.contains("ASP capture is disabled for ship build"));
    EXPECT_EQ(storage_.startInjection(ASP_PIPELINE_ASR, 1, -1, -1, -1, -1), ASP_STATUS_NOT_HANDLED);
    EXPECT_TRUE(log.contains("ASP injection is disabled for ship build"));
    // With ro.nonship set, release-keys passes the gate, and the pipeline type is now what gets
    // the call refused: INVALID instead of NOT_HANDLED.
    setBuild("release-keys", "1");
    EXPECT_EQ(storage_.startCapture(22, -1, -1, -1, -1), ASP_STATUS_INVALID);
    EXPECT_EQ(storage_.startCapture(-1, -1, -1, -1, -1), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Invalid pipeline type: 22"));
    CaptureData none[FD_STREAM_COUNT];
    // There is no status to check here; the call only has to return for a type that is out of
    // range.
    storage_.captureWrite(22, none);
}

TEST_F(FdStorageTest, CapturesEveryStreamAndPacks824) {
    ASSERT_EQ(storage_.startCapture(ASP_PIPELINE_ASR, openOut("in"), openOut("ref"), openOut("out"), openOut("aec")), 0);
    EXPECT_TRUE(storage_.captureActive(ASP_PIPELINE_ASR));
    std::vector<uint8_t> words(640);
    // Neighbouring bytes differ, so a wrongly dropped or shifted byte shows up in the packed file.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint8_t>(i);
    const std::string in = "microphones";
    const std::string out = "speech";
    // The array order matches the descriptors of startCapture: in, ref, out, aec. A null pointer
    // with a length and a valid pointer with length 0 must both write nothing.
    CaptureData streams[FD_STREAM_COUNT] = {{ASP_AUDIO_FORMAT_PCM_16_BIT, in.data(), static_cast<uint32_t>(in.size())},
                                            {ASP_AUDIO_FORMAT_PCM_8_24_BIT, words.data(), 640},
                                            {ASP_AUDIO_FORMAT_PCM_16_BIT, nullptr, 10},
                                            {ASP_AUDIO_FORMAT_PCM_16_BIT, out.data(), 0}};
    storage_.captureWrite(ASP_PIPELINE_ASR, streams);
    streams[2] = {ASP_AUDIO_FORMAT_PCM_16_BIT, out.data(), static_cast<uint32_t>(out.size())};
    storage_.captureWrite(ASP_PIPELINE_ASR, streams);
    storage_.drain();
    EXPECT_EQ(contents("in"), in + in);
    EXPECT_EQ(contents("out"), out);  // the null pointer of the first block queued nothing
    EXPECT_EQ(contents("aec"), "");
    const std::string ref = contents("ref");
    // Each block of 640 bytes is 160 words, packed to 3 bytes each: 480 bytes, and 960 for the two
    // blocks. Word 1, bytes 4 to 7, becomes 4, 5, 6 at offsets 3 to 5.
    ASSERT_EQ(ref.size(), 960u);
    for (size_t i = 0; i < 160; ++i)
        for (size_t b = 0; b < 3; ++b) ASSERT_EQ(static_cast<uint8_t>(ref[i * 3 + b]), words[i * 4 + b]) << i;
    EXPECT_EQ(storage_.startCapture(ASP_PIPELINE_ASR, -1, -1, -1, -1), 0);
    EXPECT_FALSE(storage_.captureActive(ASP_PIPELINE_ASR));
}

TEST_F(FdStorageTest, ReplacingADescriptorClosesItAndKeepsTheOthers) {
    int pair[2];
    // A socket shows the close from outside: its peer reads end of stream once the other end is
    // gone.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int ref = openOut("ref");
    ASSERT_EQ(storage_.startCapture(ASP_PIPELINE_VOICE, pair[0], ref, -1, -1), 0);
    const std::string block = "block";
    CaptureData streams[FD_STREAM_COUNT] = {{1, block.data(), 5}, {1, block.data(), 5}, {}, {}};
    storage_.captureWrite(ASP_PIPELINE_VOICE, streams);
    storage_.drain();
    const int replacement = openOut("in2");
    // The same ref number is passed again, so it must be recognised as unchanged and not closed as
    // a replaced descriptor.
    ASSERT_EQ(storage_.startCapture(ASP_PIPELINE_VOICE, replacement, ref, -1, -1), 0);
    // The old socket was shut down and closed: the peer sees the data, then the end.
    char got[16];
    EXPECT_EQ(read(pair[1], got, sizeof(got)), 5);
    // This read would block if the old end were still open.
    EXPECT_EQ(read(pair[1], got, sizeof(got)), 0);
    EXPECT_EQ(fcntl(ref, F_GETFD) != -1, true);  // the reference descriptor stays open
    storage_.captureWrite(ASP_PIPELINE_VOICE, streams);
    storage_.drain();
    EXPECT_EQ(contents("in2"), block);
    EXPECT_EQ(contents("ref"), block + block);
    close(pair[1]);
    storage_.startCapture(ASP_PIPELINE_VOICE, -1, -1, -1, -1);
    EXPECT_EQ(fcntl(ref, F_GETFD), -1);  // closed by the stop
}

TEST_F(FdStorageTest, FailedWritesAreLoggedEveryFiveHundred) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    close(pair[1]);  // every write fails (EPIPE, no signal)
    ASSERT_EQ(storage_.startCapture(ASP_PIPELINE_MIC, pair[0], -1, -1, -1), 0);
    const std::string block = "x";
    CaptureData streams[FD_STREAM_COUNT] = {{1, block.data(), 1}, {}, {}, {}};
    LogCapture log;
    // With one line per 500 failures starting at the first, failures 1, 501 and 1001 are logged,
    // which gives three lines.
    for (int i = 0; i < 1001; ++i) storage_.captureWrite(ASP_PIPELINE_MIC, streams);
    storage_.drain();
    EXPECT_EQ(log.count("write 1 bytes return -1 errno"), 3u) << log.dump();
    storage_.startCapture(ASP_PIPELINE_MIC, -1, -1, -1, -1);
}

TEST_F(FdStorageTest, InjectionReadsAndBypass) {
    // Eight bytes serve exactly two reads of four; the third read meets the end of the file.
    const std::string in = root_.writeFile("/inject_in", "abcdefgh");
    ASSERT_EQ(storage_.startInjection(ASP_PIPELINE_ASR, 3, open(in.c_str(), O_RDONLY | O_CLOEXEC), -1, -1, -1), 0);
    EXPECT_EQ(storage_.bypass(ASP_PIPELINE_ASR), 3);
    EXPECT_TRUE(storage_.injectionActive(ASP_PIPELINE_ASR));
    char buffer[4] = {};
    char reference[4] = {'r', 'r', 'r', 'r'};
    storage_.injectInputs(ASP_PIPELINE_ASR, buffer, 4, reference, 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(std::string(reference, 4), "rrrr");  // no reference descriptor
    storage_.injectInputs(ASP_PIPELINE_ASR, buffer, 4, nullptr, 0);
    EXPECT_EQ(std::string(buffer, 4), "efgh");
    LogCapture log;
    storage_.injectInputs(ASP_PIPELINE_ASR, buffer, 4, nullptr, 0);
    EXPECT_TRUE(log.contains("read 4 bytes return 0"));
    EXPECT_EQ(storage_.startInjection(ASP_PIPELINE_ASR, 0, -1, -1, -1, -1), 0);
    EXPECT_EQ(storage_.bypass(ASP_PIPELINE_ASR), 0);
    // A type out of range answers 0, the same as a pipeline without bypass.
    EXPECT_EQ(storage_.bypass(40), 0);
}

}  // namespace
