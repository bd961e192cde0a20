// An independent reader (Python's struct over the region mapped from the
// shared-memory service) checks the queue of a live stream word by word,
// and writes the mixer's words that the client then sees.
#include "blendapi/MixerApi.h"

#include "BlendTestSupport.h"
#include "port/testing/child.h"

#include <cstring>

namespace {

class ReaderTest : public blendtest::ShmdTest {};

TEST_F(ReaderTest, PythonSeesEveryHeaderWordAndTrailerAndItsRepliesReachTheClient) {
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    mixer::DataTrans mixerEnd;
    ASSERT_EQ(mixerEnd.Init(MixerGetStreamName(h)), 0);
    tMixerAsyncCallbacks cb{};
    ASSERT_EQ(MixerSetupAsyncCallbacks(h, &cb), 0);
    const struct {
        uint8_t fill;
        uint32_t bytes;
        uint64_t timestamp;
    } blocks[] = {{1, 9600, 10}, {2, 4000, 20}, {3, 9600, 30}};
    int status, size;
    for (const auto &b : blocks) {
        void *p = MixerGetBufPlayTimed(h, &status, &size, b.timestamp);
        ASSERT_NE(p, nullptr);
        std::memset(p, b.fill, b.bytes);
        ASSERT_EQ(MixerReleaseBufPlay(h, b.bytes), 0);
    }
    ASSERT_NE(MixerGetBufPlayTimed(h, &status, &size, 40), nullptr);  // held by the writer
    uint32_t got;
    ASSERT_NE(mixerEnd.GetReadBuff(&status, &got, 0), nullptr);
    ASSERT_TRUE(mixerEnd.ReleaseReadBuff());
    ASSERT_NE(mixerEnd.GetReadBuff(&status, &got, 0), nullptr);  // held by the reader
    mixerEnd.SetFirstAudioFrameRenderTimestamp(555);
    mixerEnd.AddUnderflowMs(12);
    MixerDrain(h);
    const std::string expectation = R"({"numBlk": 16, "userBlkSize": 9600, "writeIndex": 3, "readIndex": 1,
        "numBlkFree": 13, "numBlkReady": 1, "count": 23200, "underflowMs": 12, "rate": 48000, "numCh": 2,
        "sampleSize": 2, "cmd": 2, "firstFrame": 555, "asyncThread": 1,
        "blocks": [{"state": 0, "size": 9600, "timestamp": 10},
                   {"state": 2, "size": 4000, "timestamp": 20, "fill": 2},
                   {"state": 4, "size": 9600, "timestamp": 30, "fill": 3},
                   {"state": 3, "size": 0, "timestamp": 40}],
        "write": {"ioState": 2, "statusCode": 77}})";
    const port::testing::ProgramResult r = port::testing::runProgram(
        SHMEXEC_PATH, {MixerGetStreamName(h), "/usr/bin/python3", QUEUE_READER, expectation}, "", true);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
    EXPECT_TRUE(mixerEnd.waitIoState(mixer::IO_STATE_PAUSED, 0));
    mixer::DataTrans &client = *static_cast<mixer::DataTrans *>(h);
    EXPECT_TRUE(client.waitIoState(mixer::IO_STATE_PAUSED, 0));
    EXPECT_EQ(client.GetStatusCode(), 77);
    const std::string name = MixerGetStreamName(h);
    MixerClose(h);
    // Once both ends left, the name is gone for the checker too.
    mixerEnd.DeInit();
    const port::testing::ProgramResult gone = port::testing::runProgram(SHMEXEC_PATH, {name, "/bin/true"}, "", true);
    EXPECT_EQ(gone.code, 3);
}

}  // namespace
