// The mixer client interface, with the mixer end played by this process
// through the stream queue's own mixer-end operations.
#include "blendapi/MixerApi.h"
#include "blendapi/MixerUtils.h"

#include "BlendTestSupport.h"
#include "port/testbus.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using mixer::DataTrans;

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

class ApiTest : public blendtest::ShmdTest {
protected:
    std::string infoPath(tMixerHandle h) const { return root_ + "/data/mixer_streams/" + MixerGetStreamName(h); }
    std::vector<std::string> infoLines(tMixerHandle h) const {
        std::ifstream in(infoPath(h));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool exists(const std::string &path) const {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
};

TEST_F(ApiTest, PlaybackOpenChecksItsFormat) {
    port::testing::LogCapture log;
    EXPECT_EQ(MixerOpenPlay(3999, 2, 16, "Music"), nullptr);
    EXPECT_TRUE(log.contains("E Mixer_MixerAPI:MixerOpenPlayAdv:Rate 4000 <= 3999 <= 96000:"));
    EXPECT_EQ(MixerOpenPlay(96001, 2, 16, "Music"), nullptr);
    EXPECT_EQ(MixerOpenPlay(48000, 0, 16, "Music"), nullptr);
    EXPECT_TRUE(log.contains("E Mixer_MixerAPI:MixerOpenPlay:Num Ch 1 <= 0 <= 50:"));
    EXPECT_EQ(MixerOpenPlay(48000, 51, 16, "Music"), nullptr);
    EXPECT_EQ(MixerOpenPlay(48000, 2, 24, "Music"), nullptr);
    EXPECT_TRUE(log.contains("E Mixer_MixerAPI:MixerOpenPlayAdv:Unsupported num bits24:"));
    struct Ok {
        unsigned rate, channels, bits;
    } ok[] = {{4000, 1, 16}, {96000, 1, 32}, {8000, 50, 16}, {48000, 2, 32}};
    for (const Ok &o : ok) {
        tMixerHandle h = MixerOpenPlay(o.rate, o.channels, o.bits, "Music");
        ASSERT_NE(h, nullptr) << o.rate << " " << o.channels << " " << o.bits;
        EXPECT_EQ(MixerGetSampleSizeBits(h), int(o.bits));
        MixerClose(h);
    }
}

TEST_F(ApiTest, PlaybackGeometryFollowsTheStreamName) {
    struct Case {
        const char *name;
        unsigned rate, channels;
        uint32_t blocks, bytes;
        const char *announced;
    } cases[] = {
        {"", 48000, 2, 16, 9600, "Music"},     {nullptr, 48000, 2, 16, 9600, "Music"},
        {"OXA", 48000, 2, 64, 3072, "OXA"},    {"LineIn", 48000, 2, 8, 1536, "LineIn"},
        {"Voip", 16000, 1, 4, 1600, "Voip"},   {"Alarm", 44100, 1, 16, 4416, "Alarm"}  /* 4410 rounded up to 8 */,
        {"Earcon", 22050, 1, 16, 2208, "Earcon"},  // 1102 frames x 2 bytes, rounded up to 8
    };
    for (const Case &c : cases) {
        tMixerHandle h = MixerOpenPlay(c.rate, c.channels, 16, c.name);
        ASSERT_NE(h, nullptr) << c.announced;
        EXPECT_EQ(MixerGetBufSize(h), c.bytes) << c.announced;
        DataTrans mixerEnd;
        ASSERT_EQ(mixerEnd.Init(MixerGetStreamName(h)), 0);
        EXPECT_EQ(mixerEnd.GetNumBlk(), c.blocks) << c.announced;
        EXPECT_EQ(mixerEnd.GetRate(), int(c.rate));
        EXPECT_EQ(mixerEnd.GetSampleSize(), 2);
        const std::vector<std::string> lines = infoLines(h);
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[0], MixerGetStreamName(h));
        EXPECT_EQ(lines[8], c.announced);
        mixerEnd.DeInit();
        MixerClose(h);
    }
}

TEST_F(ApiTest, StreamNamesAreFreshAndCarryTheProcess) {
    tMixerHandle a = MixerOpenPlay(48000, 2, 16, "Music"), b = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_TRUE(a && b);
    const std::string prefix = "/mstream" + std::to_string(::getpid()) + "_";
    EXPECT_EQ(std::string(MixerGetStreamName(a)).rfind(prefix, 0), 0u);
    EXPECT_STRNE(MixerGetStreamName(a), MixerGetStreamName(b));
    const std::vector<std::string> lines = infoLines(a);
    const std::vector<std::string> want = {MixerGetStreamName(a), "default", "0", "48000", "2", "2",
                                           std::to_string(::getpid()), "0", "Music"};
    EXPECT_EQ(lines, want);
    MixerClose(a);
    MixerClose(b);
}

TEST_F(ApiTest, RecordGeometryAndAnnouncement) {
    struct Case {
        const char *name;
        unsigned channels;
        uint32_t bytes;
    } cases[] = {{"micAsr", 1, 3200}, {"micMultiChAsr", 9, 14400}, {"btA2dp", 2, 2648}, {"btSco", 1, 800},
                 {"micHfp", 1, 1280}, {"micPstn", 1, 640},         {"lineIn", 2, 1536}, {"ultraSound", 1, 3600},
                 {"tapDetect", 1, 12800}};
    for (const Case &c : cases) {
        tMixerHandle h = MixerOpenRecCh(c.name, c.channels);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(MixerGetBufSize(h), c.bytes) << c.name;
        EXPECT_EQ(MixerGetSampleSizeBits(h), -1);
        EXPECT_EQ(MixerGetRate(h), -1);
        const std::vector<std::string> want = {MixerGetStreamName(h), "default", "1", "0",
                                               std::to_string(c.channels), "0", std::to_string(::getpid()), "0",
                                               c.name};
        EXPECT_EQ(infoLines(h), want);
        DataTrans mixerEnd;
        ASSERT_EQ(mixerEnd.Init(MixerGetStreamName(h)), 0);
        EXPECT_EQ(mixerEnd.GetNumBlk(), 16u);
        MixerClose(h);
    }
    port::testing::LogCapture log;
    EXPECT_EQ(MixerOpenRec(""), nullptr);
    EXPECT_EQ(MixerOpenRec(nullptr), nullptr);
    EXPECT_TRUE(log.contains("E Mixer_MixerAPI:MixerOpenRec:No Record type:"));
}

TEST_F(ApiTest, PlaybackBlocksReachTheMixerWithTheirCounts) {
    tMixerHandle h = MixerOpenPlay(16000, 1, 16, "Voip");
    ASSERT_NE(h, nullptr);
    DataTrans mixerEnd;
    ASSERT_EQ(mixerEnd.Init(MixerGetStreamName(h)), 0);
    int status = -1, size = -1;
    void *block = MixerGetBufPlayTimed(h, &status, &size, 1234);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(size, 1600);
    std::memset(block, 0x5a, 1600);
    EXPECT_EQ(MixerReleaseBufPlay(h, 0), 0);  // nothing committed; still held
    EXPECT_EQ(mixerEnd.GetNumBlkReady(), 0u);
    port::testing::LogCapture log;
    EXPECT_EQ(MixerReleaseBufPlay(h, 5000), 0);  // cut to the block
    EXPECT_TRUE(log.contains("E Mixer_MixerAPI:MixerReleaseBufPlay:Size 5000 > 1600:"));
    EXPECT_EQ(MixerGetNumBytes(h), 1600u);
    uint32_t got = 0;
    uint8_t *in = mixerEnd.GetReadBuff(&status, &got, 0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(got, 1600u);
    EXPECT_EQ(in[1599], 0x5a);
    EXPECT_EQ(mixerEnd.lastTimestamp(), 1234u);
    mixerEnd.ReleaseReadBuff();
    mixerEnd.AddUnderflowMs(30);
    EXPECT_EQ(MixerGetUnderflowMs(h), 30);
    EXPECT_EQ(MixerGetUnderflowMs(h), 0);
    MixerClose(h);
}

// A full stream's writer woken by its own process gets no block, at once:
// its wait is not taken for a mixer gone quiet (no ping, no second wait).
TEST_F(ApiTest, AWokenWriterOfAFullStreamGivesUp) {
    tMixerHandle h = MixerOpenPlay(16000, 1, 16, "Voip");
    ASSERT_NE(h, nullptr);
    DataTrans mixerEnd;
    ASSERT_EQ(mixerEnd.Init(MixerGetStreamName(h)), 0);
    int status = -1, size = -1;
    for (uint32_t b = 0; b < mixerEnd.GetNumBlk(); ++b) {
        ASSERT_NE(MixerGetBufPlay(h, &status, &size), nullptr);
        ASSERT_EQ(MixerReleaseBufPlay(h, static_cast<uint32_t>(size)), 0);
    }
    port::testing::LogCapture log;
    static_cast<DataTrans *>(h)->WakeWriter();
    EXPECT_EQ(MixerGetBufPlay(h, &status, &size), nullptr);
    EXPECT_EQ(status, ECANCELED);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(log.contains("UtilPing")) << log.dump();
    EXPECT_FALSE(log.contains("Could not get a buffer")) << log.dump();
    MixerClose(h);
}

TEST_F(ApiTest, RecordBlocksComeWithTheirTimestamps) {
    tMixerHandle h = MixerOpenRec("micAsr");
    ASSERT_NE(h, nullptr);
    DataTrans mixerEnd;
    ASSERT_EQ(mixerEnd.Init(MixerGetStreamName(h)), 0);
    for (uint64_t t = 1; t <= 2; ++t) {
        int status;
        uint8_t *b = mixerEnd.GetWriteBuff(&status, 0, 100 * t);
        ASSERT_NE(b, nullptr);
        std::memset(b, int(t), 3200);
        ASSERT_TRUE(mixerEnd.CommitWriteBuff(3200));
        mixerEnd.AddCount(3200);
    }
    uint64_t ts = 0;
    int status = 0, size = 0;
    uint8_t *b = static_cast<uint8_t *>(MixerGetBufRecTimed(h, &status, &size, &ts));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, 3200);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(ts, 100u);
    EXPECT_EQ(MixerGetNumBytes(h), 3200u);
    EXPECT_EQ(MixerReleaseBufRec(h), 0);
    ASSERT_NE(MixerGetBufRecTimed(h, &status, &size, &ts), nullptr);
    EXPECT_EQ(ts, 200u);
    MixerReleaseBufRec(h);
    mixerEnd.DeInit();
    // Hung up and drained: the status tells, the timestamp stays the last.
    EXPECT_EQ(MixerGetBufRecTimed(h, &status, &size, &ts), nullptr);
    EXPECT_EQ(status, 112);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(ts, 200u);
    MixerClose(h);
}

TEST_F(ApiTest, NullArgumentsAreRefused) {
    port::testing::LogCapture log;
    int status = 0, size = 7;
    EXPECT_EQ(MixerGetBufPlay(nullptr, &status, &size), nullptr);
    EXPECT_EQ(status, 22);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(log.contains("E Mixer_MixerAPI:MixerGetBufPlay:Null Handle:"));
    EXPECT_EQ(MixerGetBufPlayTimed(nullptr, nullptr, &size, 0), nullptr);
    EXPECT_TRUE(log.contains("E Mixer_MixerAPI:MixerGetBufPlayTimed:Null pStatus or pSize:"));
    EXPECT_EQ(MixerGetBufRec(nullptr, &status, &size), nullptr);
    EXPECT_EQ(MixerReleaseBufPlay(nullptr, 4), -1);
    EXPECT_EQ(MixerReleaseBufRec(nullptr), -1);
    EXPECT_EQ(MixerGetNumBytes(nullptr), 0u);
    EXPECT_EQ(MixerGetBufSize(nullptr), 0u);
    EXPECT_EQ(MixerGetRate(nullptr), -1);
    EXPECT_EQ(MixerGetNumCh(nullptr), -1);
    EXPECT_EQ(MixerGetSampleSizeBits(nullptr), -1);
    EXPECT_EQ(MixerGetUnderflowMs(nullptr), -1);
    EXPECT_EQ(MixerGetStreamName(nullptr), nullptr);
    EXPECT_EQ(MixerSetupAsyncCallbacks(nullptr, nullptr), -1);
    EXPECT_EQ(MixerLpmControl(nullptr, 1), -19);
    EXPECT_EQ(MixerPlaybackEffectControl(nullptr, nullptr, 1, 1), -19);
    MixerClose(nullptr);
    MixerPause(nullptr);
    MixerDrain(nullptr);
    MixerFlush(nullptr);
    MixerResume(nullptr);
    MixerStopAsyncCallbacks(nullptr);
    for (const char *line : {"E Mixer_MixerAPI:MixerClose:Null Handle:", "E Mixer_MixerAPI:MixerPause:Null Handle:",
                             "E Mixer_MixerAPI:MixerDrain:Null Handle:", "E Mixer_MixerAPI:MixerFlush:Null Handle:",
                             "E Mixer_MixerAPI:MixerResume:Null Handle:",
                             "E Mixer_MixerAPI:MixerGetStreamName:Null mixer handle:"})
        EXPECT_TRUE(log.contains(line)) << line;
    int r, c, b;
    EXPECT_EQ(MixerGetPlaybackOutputFormat(&r, &c, &b), 0);
    EXPECT_EQ(r * 1000 + c * 10 + b, 48000 * 1000 + 22);
    EXPECT_EQ(MixerGetPlaybackOutputFormat(&r, nullptr, &b), -22);
}

TEST_F(ApiTest, LowPowerControlIsAnsweredByTheMixerOrNobody) {
    tMixerHandle h = MixerOpenRec("micAsr");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MixerLpmControl(h, 4), -22);
    EXPECT_EQ(MixerLpmControl(h, 0), -22);
    DataTrans mixerEnd;
    ASSERT_EQ(mixerEnd.Init(MixerGetStreamName(h)), 0);
    std::atomic<bool> answered{false};
    std::thread answer([&] {
        mixer::tInOutCmd cmd = mixer::IO_CMD_NONE;
        EXPECT_TRUE(port::testing::eventually([&] { return (cmd = mixerEnd.GetCmd()) != mixer::IO_CMD_NONE; }));
        mixerEnd.SetStatusCode(100 + cmd);
        answered = true;
    });
    // The handle is the caller's queue: its time between polls passes once
    // the mixer has answered (bounded), so its bound on polls cannot run out
    // while the answering thread waits for a processor.
    static_cast<DataTrans *>(h)->setPollPause([&](std::chrono::milliseconds) {
        EXPECT_TRUE(port::testing::eventually([&] { return answered.load(); }));
    });
    EXPECT_EQ(MixerLpmControl(h, 3), 108);
    answer.join();
    EXPECT_EQ(MixerLpmControl(h, 1), INT32_MIN);  // nobody answers: given up
    MixerClose(h);
}

TEST_F(ApiTest, PauseFlushResumeWaitForTheMixersState) {
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    DataTrans mixerEnd;
    ASSERT_EQ(mixerEnd.Init(MixerGetStreamName(h)), 0);
    std::atomic<bool> stop{false};
    std::mutex seenMutex;
    std::vector<int> seen;
    std::thread mixerThread([&] {
        while (!stop) {
            const mixer::tInOutCmd cmd = mixerEnd.GetCmd();
            if (cmd != mixer::IO_CMD_NONE) {
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.push_back(cmd);
            }
            if (cmd == mixer::IO_CMD_PAUSE) mixerEnd.SetIoState(mixer::IO_STATE_PAUSED);
            if (cmd == mixer::IO_CMD_FLUSH) mixerEnd.SetIoState(mixer::IO_STATE_FLUSHED);
            if (cmd == mixer::IO_CMD_RESUME) mixerEnd.SetIoState(mixer::IO_STATE_RUNNING);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto seenNow = [&] {
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen;
    };
    // Each call waits (200 ms at most) for its state; the test waits for
    // the mixer to have taken each command before the next, so none is
    // overwritten however slow the machine.
    size_t taken = 0;
    for (void (*call)(tMixerHandle) : {&MixerPause, &MixerFlush, &MixerResume, &MixerDrain}) {
        call(h);
        ++taken;
        EXPECT_TRUE(port::testing::eventually([&] { return seenNow().size() == taken; }));
    }
    stop = true;
    mixerThread.join();
    EXPECT_EQ(seenNow(), (std::vector<int>{1, 3, 4, 2}));
    EXPECT_TRUE(exists(root_ + "/data/mixer_streams/Ping"));
    MixerClose(h);
}

TEST_F(ApiTest, CloseRemovesTheAnnouncementHangsUpAndPings) {
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    const std::string name = MixerGetStreamName(h), info = infoPath(h);
    DataTrans mixerEnd;
    ASSERT_EQ(mixerEnd.Init(name.c_str()), 0);
    ASSERT_TRUE(exists(info));
    MixerClose(h);
    EXPECT_FALSE(exists(info));
    EXPECT_TRUE(exists(root_ + "/data/mixer_streams/Ping"));
    EXPECT_TRUE(mixerEnd.IsHungUp());
    mixerEnd.DeInit();
    DataTrans again;
    EXPECT_EQ(again.Init(name.c_str()), 14);
}

TEST_F(ApiTest, WithoutAMixerTheWriterFillsTheRingThenGetsNothing) {
    tMixerHandle h = MixerOpenPlay(16000, 1, 16, "Voip");
    ASSERT_NE(h, nullptr);
    int status, size;
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(MixerGetBufPlay(h, &status, &size), nullptr);
        ASSERT_EQ(MixerReleaseBufPlay(h, 1600), 0);
    }
    port::testing::LogCapture log;
    EXPECT_EQ(MixerGetBufPlay(h, &status, &size), nullptr);  // two 1500 ms waits around a ping
    EXPECT_EQ(status, 110);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(log.contains("E Mixer_MixerAPI:MixerGetBufPlay:Could not get a buffer:"));
    EXPECT_EQ(log.count("W Mixer_DataTrans:TimedOut:"), 2u);
    MixerClose(h);
}

TEST_F(ApiTest, AnAnnouncementThatCannotBeWrittenFailsTheOpen) {
    ::mkdir((root_ + "/data").c_str(), 0755);
    ::mkdir((root_ + "/data/mixer_streams").c_str(), 0555);
    EXPECT_EQ(MixerOpenPlay(48000, 2, 16, "Music"), nullptr);
    EXPECT_EQ(MixerOpenRec("micAsr"), nullptr);
    ::chmod((root_ + "/data/mixer_streams").c_str(), 0755);
}

TEST_F(ApiTest, MultiChannelSetUp) {
    const int channels[] = {3, 4};
    EXPECT_EQ(MixerMultiChannelAsrSetup(channels, 2, true, 2), 0);
    std::ifstream in(root_ + "/data/mixer_streams/MultiChSetup");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "mic_channels=[3,4];ASR_out=true;ref_out=2");
    ::unlink((root_ + "/data/mixer_streams/MultiChSetup").c_str());
    ::chmod((root_ + "/data/mixer_streams").c_str(), 0555);
    EXPECT_EQ(MixerMultiChannelAsrSetup(channels, 2, true, 2), -22);
    ::chmod((root_ + "/data/mixer_streams").c_str(), 0755);
}

// The audio service's "UserEffect" property, served by a peer on the
// private bus that records every write.
struct EffectPeer {
    std::mutex mutex;
    std::vector<std::string> writes;
    static int set(MipcHandleStruct *, const char *, const char *value, void *data) {
        auto *self = static_cast<EffectPeer *>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->writes.push_back(value);
        return 0;
    }
};

TEST_F(ApiTest, PlaybackEffectWritesTheAudioServicesProperty) {
    EffectPeer peer;
    int status = -1;
    MipcHandleStruct *service = MipcOpenEx("com.zephan.audiod", &status);
    ASSERT_NE(service, nullptr) << status;
    ASSERT_EQ(MipcRegisterStringProperty(service, "UserEffect", nullptr, &EffectPeer::set, &peer), 0);
    MipcHandleStruct *client = MipcOpenEx("com.test.blendclient", &status);
    ASSERT_NE(client, nullptr) << status;
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MixerPlaybackEffectControl(h, client, 2, 1), -22);
    EXPECT_EQ(MixerPlaybackEffectControl(h, client, 1, 4), -22);
    EXPECT_EQ(MixerPlaybackEffectControl(h, client, 1, 0), -22);
    EXPECT_EQ(MixerPlaybackEffectControl(h, nullptr, 1, 1), -19);
    EXPECT_EQ(MixerPlaybackEffectControl(h, client, 1, 3), 0);
    {
        std::lock_guard<std::mutex> lock(peer.mutex);
        EXPECT_EQ(peer.writes, std::vector<std::string>{std::string("3,1,") + MixerGetStreamName(h)});
    }
    MixerClose(h);
    MipcClose(client);
    MipcClose(service);
}

}  // namespace
