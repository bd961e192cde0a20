// The client interface against the stand-in mixer, each a process of its
// own under one device root with the shared-memory service.
#include "blendapi/DataTrans.h"
#include "blendapi/MixerApi.h"

#include "BlendTestSupport.h"
#include "port/futex.h"
#include "port/testing/child.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Drives the client stream functions from the test process while the mixer runs as a child process
// under the same device root, root_. Audio and stream state pass through the shared region named
// by MixerGetStreamName. Scripted behaviour goes in as lines to the mixer's control socket, and
// what the mixer did is read back from its action log, its WAV files and the callbacks. A test
// that needs the mixer starts it first, and usually waits for the mixer's event for its stream
// before going on, because the two processes run independently. The held-lock test runs without a
// mixer, so nothing else contends for the queue.
class MixerProcessTest : public blendtest::ShmdTest {
protected:
    // Returns once the mixer has printed "ready", so a control line sent afterwards finds its
    // socket. The program path and --unpaced go in front of the caller's arguments, and PORT_ROOT
    // points the child at this test's own root.
    void startMixer(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {AUDIOHOSTD_PATH, "--unpaced"});
        port::testing::Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_};
        mixer_ = std::make_unique<port::testing::Process>(args, options);
        ASSERT_EQ(mixer_->waitLine("ready"), "ready");
    }
    // The mixer goes first, while the device root and the service it works with are still there;
    // the base class then takes those down.
    void TearDown() override {
        mixer_.reset();
        ShmdTest::TearDown();
    }
    // Reads the whole log afresh on each call, since the mixer keeps appending to it. A log that
    // does not exist yet reads as an empty string, which lets the polling in mixerDid start early.
    std::string actions() const {
        std::ifstream in(root_ + "/data/audiohost/actions.jsonl");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits for the mixer's log line of `event` for `shmName`.
    bool mixerDid(const std::string &event, const std::string &shmName) const {
        // The log names streams without the leading slash, so "/mstreambad1" is searched as
        // "mstreambad1". The closing quote in the pattern keeps a longer name with the same
        // beginning from matching. shmName must have at least one character, or substr throws.
        const std::string want = "{\"event\":\"" + event + "\",\"stream\":\"" + shmName.substr(1) + "\"";
        // Polls for up to ten seconds. An event logged before the call counts too, so this shows
        // that something happened, not in which order.
        return port::testing::eventually([&] { return actions().find(want) != std::string::npos; },
                                         std::chrono::milliseconds(10000));
    }
    // Asks the service for the region by running a trivial program with it: exit code 0 means the
    // name still leads to a region, and any other code counts as gone.
    bool regionHeld(const std::string &name) const {
        return port::testing::runProgram(SHMEXEC_PATH, {name, "/bin/true"}).code == 0;
    }
    // The extra arguments follow the code, so the script sees the first of them as sys.argv[1].
    port::testing::ProgramResult python(const std::string &code, const std::vector<std::string> &args = {}) {
        std::vector<std::string> all = {"-c", code};
        all.insert(all.end(), args.begin(), args.end());
        return port::testing::runProgram("/usr/bin/python3", all, "", true);
    }

    // One line to the mixer's control socket; its answer.
    std::string control(const std::string &line) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the zeroed struct supplies the
        // terminator.
        std::strncpy(address.sun_path, (root_ + "/run/audiohost/control").c_str(), sizeof address.sun_path - 1);
        std::string answer;
        // When the connection fails the answer stays empty, the same result as a mixer that ends
        // before it replies.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            const std::string text = line + "\n";
            if (::write(fd, text.data(), text.size()) == ssize_t(text.size())) {
                // Reads a byte at a time up to the newline, which is not kept. End of file or an
                // error ends the loop too, and that is how "crash" comes to answer "".
                char c;
                while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
            }
        }
        ::close(fd);
        return answer;
    }

    // Null until startMixer runs.
    std::unique_ptr<port::testing::Process> mixer_;
};

// What a stream's event thread called, in order.
struct Calls {
    // Guards seen: the stream's event thread appends while the test thread polls.
    std::mutex m;
    std::vector<std::string> seen;
    void add(std::string c) {
        std::lock_guard<std::mutex> l(m);
        seen.push_back(std::move(c));
    }
    // Hands out a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> l(m);
        return seen;
    }
    // userData is this object's address, so it must stay alive and in place until the event thread
    // has stopped. The lambdas capture nothing, which lets them convert to plain function
    // pointers, and callbacks not set here stay null.
    tMixerAsyncCallbacks callbacks() {
        tMixerAsyncCallbacks cb{};
        cb.userData = this;
        cb.onEventBit1 = [](void *p) { static_cast<Calls *>(p)->add("bit1"); };
        cb.onEventBit5 = [](void *p) { static_cast<Calls *>(p)->add("bit5"); };
        cb.onFirstAudioFrame = [](void *p, uint64_t) { static_cast<Calls *>(p)->add("first"); };
        cb.onStop = [](void *p) { static_cast<Calls *>(p)->add("stop"); };
        return cb;
    }
};

TEST_F(MixerProcessTest, ScriptedFlagsReachTheCallbacksInOrderAndStopEndsThem) {
    startMixer();
    tMixerHandle h = MixerOpenRec("micAsr");
    ASSERT_NE(h, nullptr);
    // The mixer must have taken up the stream before a scripted flag can be meant for it.
    ASSERT_TRUE(mixerDid("record", MixerGetStreamName(h)));
    Calls calls;
    tMixerAsyncCallbacks cb = calls.callbacks();
    ASSERT_EQ(MixerSetupAsyncCallbacks(h, &cb), 0);
    EXPECT_EQ(control("flags 34"), "ok");  // 0x02 and 0x20 in one wake-up
    ASSERT_TRUE(port::testing::eventually([&] { return calls.get().size() == 2; }));
    EXPECT_EQ(calls.get(), (std::vector<std::string>{"bit1", "bit5"}));
    EXPECT_EQ(control("flags 17"), "ok");  // stop with the first-frame bit: only onStop
    ASSERT_TRUE(port::testing::eventually([&] { return calls.get().size() == 3; }));
    // A thread still running would add a second "bit1", and the comparison after
    // MixerStopAsyncCallbacks would fail. That comparison also shows that stopping an ended thread
    // does not call onStop again.
    EXPECT_EQ(control("flags 2"), "ok");  // the thread has ended
    MixerStopAsyncCallbacks(h);
    EXPECT_EQ(calls.get(), (std::vector<std::string>{"bit1", "bit5", "stop"}));
    EXPECT_EQ(control("nonsense"), "error unknown command");
    MixerClose(h);
}

TEST_F(MixerProcessTest, ScriptedRepliesAndAStalledMixer) {
    startMixer();
    tMixerHandle h = MixerOpenRec("micAsr");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(mixerDid("record", MixerGetStreamName(h)));
    EXPECT_EQ(control("reply 7 -5"), "ok");
    // The scripted -5 comes back once; the next call gets 0 again.
    EXPECT_EQ(MixerLpmControl(h, 2), -5);
    EXPECT_EQ(MixerLpmControl(h, 1), 0);
    EXPECT_EQ(control("stall"), "ok");
    // INT32_MIN marks a command that got no answer, which keeps it apart from a negative reply
    // such as the -5 above.
    EXPECT_EQ(MixerLpmControl(h, 3), INT32_MIN);  // nobody takes it: given up
    EXPECT_EQ(control("unstall"), "ok");
    MixerClose(h);
}

TEST_F(MixerProcessTest, AMixerThatCrashesLeavesTheReaderWithNullAndAStatus) {
    startMixer();
    tMixerHandle h = MixerOpenRec("micAsr");
    ASSERT_NE(h, nullptr);
    // The handle is the DataTrans object itself, so the cast gives access to queue state that the
    // client functions do not return. The reference is used only before MixerClose.
    auto &q = *static_cast<mixer::DataTrans *>(h);
    // Waiting for a full queue fixes how much can be read after the crash: exactly 16 blocks, with
    // the next read the first to fail.
    ASSERT_TRUE(port::testing::eventually([&] { return q.GetNumBlkReady() == 16; }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(control("crash"), "");  // no answer: it is gone
    // Reading starts only after the process has ended, so no further block can arrive and upset
    // the count.
    EXPECT_NE(mixer_->wait(std::chrono::milliseconds(10000)), port::testing::Process::kNotEnded);
    int status = 0, size = 0;
    for (int i = 0; i < 16; ++i) {  // what it wrote, then nothing
        ASSERT_NE(MixerGetBufRec(h, &status, &size), nullptr);
        MixerReleaseBufRec(h);
    }
    EXPECT_EQ(MixerGetBufRec(h, &status, &size), nullptr);
    EXPECT_EQ(status, 110);
    MixerClose(h);
}

TEST_F(MixerProcessTest, APlayedToneArrivesSampleForSampleInTheStreamsWav) {
    startMixer();
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    // Copied into a string because the name is still needed after MixerClose.
    const std::string name = MixerGetStreamName(h);
    const int kBlocks = 20;
    std::vector<int16_t> tone;
    for (int b = 0; b < kBlocks; ++b) {
        int status, size;
        auto *block = static_cast<int16_t *>(MixerGetBufPlay(h, &status, &size));
        ASSERT_NE(block, nullptr) << status;
        // 50 ms of sound: 2400 frames of two 2-byte samples, so 20 blocks make one second.
        ASSERT_EQ(size, 9600);
        for (int i = 0; i < size / 2; ++i) {
            // Both samples of a stereo pair get the same frame number, because tone grows by one
            // per sample: sizes 0 and 1 give frame 0, sizes 2 and 3 give frame 1. The count runs
            // on across blocks, so the sine has no jump at their edges.
            const size_t frame = tone.size() / 2;
            block[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * double(frame) / 48000)));
            tone.push_back(block[i]);
        }
        ASSERT_EQ(MixerReleaseBufPlay(h, uint32_t(size)), 0);
    }
    MixerClose(h);
    // The files are compared only after the mixer has logged that the stream left; closing the
    // handle alone does not say that the other process is done with them.
    ASSERT_TRUE(mixerDid("left", name)) << actions();
    EXPECT_FALSE(regionHeld(name));
    const std::string raw = root_ + "/tone.raw";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char *>(tone.data()), tone.size() * 2);
    const std::string check = R"(
import sys, wave
for path in sys.argv[1:3]:
    w = wave.open(path)
    assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (48000, 2, 2), path
    frames = w.readframes(w.getnframes())
    assert frames == open(sys.argv[3], 'rb').read(), (path, len(frames))
print('ok'))";
    // With a single stream playing at full level, the mix must hold the same bytes as the stream's
    // own file, so one check serves both.
    const port::testing::ProgramResult r = python(
        check, {root_ + "/data/audiohost/Music-" + name.substr(1) + ".wav", root_ + "/data/audiohost/mix.wav", raw});
    EXPECT_EQ(r.output, "ok\n");
}

TEST_F(MixerProcessTest, ARecordStreamGivesTheSourceSamplesWithRisingTimestamps) {
    const std::string source = root_ + "/source.wav";
    // Writes 16000 samples, a ramp in steps of 37 that wraps within -30000 to 29999. The eight
    // blocks read below take 12800 of them, so the end of the source is not reached. The file must
    // exist before the mixer is started with it.
    ASSERT_EQ(python(R"(
import sys, wave, struct
w = wave.open(sys.argv[1], 'wb')
w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000)
w.writeframes(b''.join(struct.pack('<h', (i * 37) % 60000 - 30000) for i in range(16000)))
w.close())",
                     {source})
                  .code,
              0);
    startMixer({"--record-wav", source});
    tMixerHandle h = MixerOpenRec("micAsr");
    ASSERT_NE(h, nullptr);
    uint64_t last = 0;
    for (int b = 0; b < 8; ++b) {
        int status = -1, size = 0;
        uint64_t ts = 0;
        auto *block = static_cast<int16_t *>(MixerGetBufRecTimed(h, &status, &size, &ts));
        ASSERT_NE(block, nullptr) << status;
        ASSERT_EQ(size, 3200);
        // Since last starts at 0, the first block must already carry a non-zero timestamp.
        EXPECT_GT(ts, last);
        last = ts;
        for (int i = 0; i < 1600; ++i) {
            // Numbers samples across blocks. Sample 5 of block 2 is n = 3205; 3205 * 37 = 118585,
            // modulo 60000 is 58585, less 30000 gives 28585. A lost or repeated block would shift
            // the ramp and fail here.
            const int n = b * 1600 + i;
            ASSERT_EQ(block[i], int16_t((n * 37) % 60000 - 30000)) << n;
        }
        ASSERT_EQ(MixerReleaseBufRec(h), 0);
    }
    EXPECT_EQ(MixerGetRate(h), 16000);
    EXPECT_EQ(MixerGetSampleSizeBits(h), 16);
    MixerClose(h);
}

TEST_F(MixerProcessTest, BadAnnouncementsAreRejectedAndTheMixerGoesOn) {
    startMixer();
    const std::string dir = root_ + "/data/mixer_streams/";
    // The fourth line, the rate, is not a number.
    std::ofstream(dir + "mstreambad1") << "/mstreambad1\ndefault\n0\nfast\n2\n2\n1\n0\nMusic\n";
    // The name on the first line differs from the file's own name.
    std::ofstream(dir + "mstreambad2") << "/mstreamother\ndefault\n0\n48000\n2\n2\n1\n0\nMusic\n";
    std::ofstream(dir + "mstreambad3") << "/mstreambad3\ndefault\n0\n48000\n2\n2\n1\n0\nMusic\n";  // no region
    ASSERT_TRUE(mixerDid("rejected", "/mstreambad1")) << actions();
    ASSERT_TRUE(mixerDid("rejected", "/mstreambad2")) << actions();
    ASSERT_TRUE(mixerDid("rejected", "/mstreambad3")) << actions();
    // A proper stream after the three bad ones shows that the mixer still watches the directory.
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(mixerDid("playback", MixerGetStreamName(h)));
    MixerClose(h);
}

TEST_F(MixerProcessTest, CommandsAreAnsweredByTheMixer) {
    startMixer({"--lpm-reply", "5"});
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(mixerDid("playback", MixerGetStreamName(h)));
    EXPECT_EQ(MixerLpmControl(h, 2), 5);
    auto &q = *static_cast<mixer::DataTrans *>(h);
    MixerPause(h);
    // MixerPause is a request; the state changes when the mixer answers it, hence the wait here
    // and after the resume.
    EXPECT_TRUE(q.waitIoState(mixer::IO_STATE_PAUSED, 60000));
    MixerResume(h);
    EXPECT_TRUE(q.waitIoState(mixer::IO_STATE_RUNNING, 60000));
    ASSERT_TRUE(mixerDid("command", MixerGetStreamName(h)));
    MixerClose(h);
}

TEST_F(MixerProcessTest, TheFirstFrameFlagAndStopReachTheCallbacksInOrder) {
    startMixer();
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    struct Seen {
        std::mutex m;
        std::vector<std::string> calls;
        void add(std::string c) {
            std::lock_guard<std::mutex> l(m);
            calls.push_back(std::move(c));
        }
        std::vector<std::string> get() {
            std::lock_guard<std::mutex> l(m);
            return calls;
        }
    } seen;
    tMixerAsyncCallbacks cb{};
    cb.userData = &seen;
    // A callback with time 0 is recorded under another name, so the final comparison fails if the
    // timestamp is missing.
    cb.onFirstAudioFrame = [](void *p, uint64_t t) { static_cast<Seen *>(p)->add(t ? "first" : "first at 0"); };
    cb.onStop = [](void *p) { static_cast<Seen *>(p)->add("stop"); };
    ASSERT_EQ(MixerSetupAsyncCallbacks(h, &cb), 0);
    int status, size;
    ASSERT_NE(MixerGetBufPlay(h, &status, &size), nullptr);
    ASSERT_EQ(MixerReleaseBufPlay(h, uint32_t(size)), 0);
    ASSERT_TRUE(port::testing::eventually([&] { return !seen.get().empty(); }, std::chrono::milliseconds(10000)));
    EXPECT_NE(MixerGetStreamName(h), nullptr);
    MixerStopAsyncCallbacks(h);
    // Compared without waiting: onStop must have run by the time MixerStopAsyncCallbacks returns.
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"first", "stop"}));
    MixerClose(h);
}

TEST_F(MixerProcessTest, AClientKilledMidStreamIsCleanedUp) {
    startMixer();
    port::testing::Process::Options options;
    options.setEnv = {"PORT_ROOT=" + root_};
    // A separate process, so that it can be killed without ending the test. Its first output line
    // is the name of its stream.
    port::testing::Process client({CLIENT_PATH}, options);
    std::string name;
    ASSERT_TRUE(client.readLine(name));
    ASSERT_TRUE(mixerDid("first-frame", name)) << actions();
    // SIGKILL cannot be caught, so the client has no chance to close its stream, and the region
    // and the info file must go without its help.
    client.kill(SIGKILL);
    ASSERT_TRUE(mixerDid("cleaned-up", name)) << actions();
    EXPECT_FALSE(regionHeld(name));
    struct stat st;
    EXPECT_NE(::stat((root_ + "/data/mixer_streams/" + name).c_str(), &st), 0);
}

TEST_F(MixerProcessTest, AKilledMixerLeavesTheWriterWithNullAndAStatus) {
    startMixer();
    tMixerHandle h = MixerOpenPlay(16000, 1, 16, "Voip");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(mixerDid("playback", MixerGetStreamName(h)));
    mixer_->kill(SIGKILL);
    int status = 0, size = 0;
    void *block = nullptr;
    // The limit must stay above the stream's number of blocks; otherwise the loop ends with a
    // block still in hand and the null check fails.
    for (int i = 0; i < 10; ++i) {  // the free blocks, then nothing
        block = MixerGetBufPlay(h, &status, &size);
        if (!block) break;
        MixerReleaseBufPlay(h, uint32_t(size));
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(status, 110);
    MixerClose(h);
}

TEST_F(MixerProcessTest, APeerKilledHoldingTheLockGivesElevenNotAHang) {
    tMixerHandle h = MixerOpenPlay(48000, 2, 16, "Music");
    ASSERT_NE(h, nullptr);
    // Each wait for the queue's mutex tries it, then lets its whole limit
    // pass at once on the test's clock.
    std::chrono::milliseconds waited{0};
    // The function captures waited by reference, so waited has to outlive its use by the stream.
    // lockUntil takes a point in time, not a duration; passing the present moment leaves no time
    // to sleep.
    static_cast<mixer::DataTrans *>(h)->setLockWait([&](std::atomic<uint32_t> &mutex,
                                                       std::chrono::milliseconds limit) {
        waited += limit;
        struct timespec passed;
        clock_gettime(CLOCK_REALTIME, &passed);
        return port::futex::lockUntil(mutex, &passed);
    });
    // A peer takes the queue's mutex and dies holding it.
    const port::testing::ProgramResult r = port::testing::runProgram(
        SHMEXEC_PATH, {MixerGetStreamName(h), "/usr/bin/python3", "-c",
                       "import mmap; m = mmap.mmap(3, 136); m[0:4] = b'\\x01\\x00\\x00\\x00'; m.close()"},
        "", true);
    // Python has exited and the first word of the region still reads 1, so the mutex looks held
    // with no one left to release it.
    ASSERT_EQ(r.code, 0) << r.output;
    // Every operation that needs the mutex gives up after its limit.
    int status = 0, size = 0;
    auto before = waited;
    EXPECT_EQ(MixerGetBufPlay(h, &status, &size), nullptr);
    EXPECT_EQ(status, 11);
    // Growth in waited proves that the call really went through the lock wait and did not fail
    // earlier for another reason.
    EXPECT_GT(waited, before);
    before = waited;
    EXPECT_EQ(MixerLpmControl(h, 1), INT32_MIN);
    EXPECT_GT(waited, before);
    MixerClose(h);
}

TEST_F(MixerProcessTest, ABlockDamagedByAnotherProcessIsReportedAndTheStreamGoesOn) {
    startMixer();
    tMixerHandle h = MixerOpenRec("micAsr");
    ASSERT_NE(h, nullptr);
    auto &q = *static_cast<mixer::DataTrans *>(h);
    // With all 16 blocks waiting to be read, the mixer has no free block to fill and will not
    // overwrite the damage.
    ASSERT_TRUE(port::testing::eventually([&] { return q.GetNumBlkReady() == 16; }, std::chrono::milliseconds(10000)));
    // Block 0's check word, 3200 bytes into the region's first block.
    const port::testing::ProgramResult r = port::testing::runProgram(
        SHMEXEC_PATH, {MixerGetStreamName(h), "/usr/bin/python3", "-c",
                       "import mmap, struct; m = mmap.mmap(3, 136 + 3224); struct.pack_into('<I', m, 136 + 3200, 0x1234); m.close()"},
        "", true);
    // The mapping covered the 136-byte queue header and one block of 3224 bytes: 3200 of samples
    // and a 24-byte trailer that begins with the check word.
    ASSERT_EQ(r.code, 0) << r.output;
    port::testing::LogCapture log;
    int status = 0, size = 0;
    EXPECT_EQ(MixerGetBufRec(h, &status, &size), nullptr);
    EXPECT_EQ(status, 14);
    EXPECT_TRUE(log.contains("E Mixer_DataTrans:GetReadBuff:check 1234 state 4:"));
    // The damaged block was not released by the caller, yet reading moves on to the blocks behind
    // it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(MixerGetBufRec(h, &status, &size), nullptr) << status;
        EXPECT_EQ(MixerReleaseBufRec(h), 0);
    }
    MixerClose(h);
}

}  // namespace
