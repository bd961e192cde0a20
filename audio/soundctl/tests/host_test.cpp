// The plug-in inside the audio daemon host, as a device runs it: audiohostd
// loads the build's libsoundctl, serves "com.zephan.audiod" on a private
// bus with the host's own names beside the plug-in's, passes the output
// device and queued commands from its control socket, and stops the
// plug-in at SIGTERM. What reached the host's mixer is its plugin.jsonl.
#include "BusPeers.h"

#include "mipc.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include "port/testbus.h"
#include "port/testing/process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

// The tests start audiohostd as a child process on a temporary root directory and act on it from
// outside, as a property client and through its control socket. Results come back as property
// values, as events, and as files under that root, which are polled because the host works on its
// own time. The fixture leaves starting the host to the tests, so they can choose its arguments,
// prepare peers first, or stop it and start it again on the same files. The bus environment is
// registered during static initialisation, so the bus is up before the first SetUp.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace soundctltest;
using port::testing::eventually;
using port::testing::Process;

class HostTest : public ::testing::Test {
protected:
    // The client subscribes before a host exists, so events sent early in its start can be caught
    // too.
    void SetUp() override {
        root_.makeDir("/data/mixer_meta");
        client_ = MipcOpen("com.test.hostclient");
        ASSERT_NE(nullptr, client_);
        ASSERT_EQ(0, MipcSubscribeExt(client_, kAudiod, nullptr, EventLog::onEvent, &events_));
    }
    // The client is closed here, before the members are destroyed, because its subscription holds
    // the address of events_.
    void TearDown() override {
        host_.reset();
        MipcClose(client_);
    }
    // The argument list is taken by value so that the program path and "--unpaced" can be put in
    // front: {"--no-host-names"} becomes path, --unpaced, --no-host-names.
    void startHost(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {AUDIOHOSTD_PATH, "--unpaced"});
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_.path()};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_.path() + "/host.log";
        host_.reset(new Process(args, options));
        // Nothing may talk to the host before it prints "ready". The limit of 20 s leaves room for
        // the 5 s wait that a missing service would cause, and a failure shows the host's own log.
        ASSERT_EQ("ready", host_->waitLine("ready", std::chrono::milliseconds(20000))) << hostLog();
    }
    // The result is a wait status, to be taken apart with WIFEXITED and WEXITSTATUS. Dropping the
    // process leaves the root directory in place, so a second startHost finds the files of the
    // first.
    int stopHost() {
        const int status = host_->kill(SIGTERM);
        host_.reset();
        return status;
    }
    // A file that does not exist reads as an empty string, so callers can poll for one the host
    // has yet to write.
    std::string file(const std::string &devicePath) const {
        std::ifstream in(root_.at(devicePath));
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string hostLog() const { return file("/host.log"); }
    // The whole file is searched, so a line written earlier counts as well. The text may be just
    // the start of a JSON object when the remaining fields do not matter.
    bool mixerGot(const std::string &json) const {
        return eventually([&] { return file("/data/audiohost/plugin.jsonl").find(json) != std::string::npos; });
    }
    std::string control(const std::string &line) const { return hostControl(root_.at("/run/audiohost/control"), line); }
    int getInt(const char *name, int *value) { return MipcGetIntProperty(client_, kAudiod, name, value); }
    // This form is for reads that must succeed; tests that expect a failing status use the form
    // with a pointer. A failed read is recorded and yields -100.
    int getInt(const char *name) {
        int value = -100;
        EXPECT_EQ(0, getInt(name, &value)) << name;
        return value;
    }
    int setInt(const char *name, int value) { return MipcSetIntProperty(client_, kAudiod, name, value); }
    int setStr(const char *name, const char *value) { return MipcSetStringProperty(client_, kAudiod, name, value); }
    std::string getStr(const char *name) {
        char *text = nullptr;
        // The marker tells a failed read apart from a property that is an empty string.
        std::string value = "<failed>";
        if (MipcGetStringProperty(client_, kAudiod, name, &text) == 0 && text != nullptr) value = text;
        if (text != nullptr) MipcFreeString(text);
        return value;
    }

    // Declared first and so destroyed last: the directory stays until the members that use it are
    // gone.
    port::testing::TempRoot root_{"sctlhost"};
    AspPeer asp_;  // without it every start waits 5 s for the service
    MipcHandleStruct *client_ = nullptr;
    EventLog events_;
    std::unique_ptr<Process> host_;
};

TEST_F(HostTest, AVolumeWrittenIsAppliedKeptAndLoadedAgainAfterARestart) {
    startHost();
    EXPECT_EQ(1, getInt("AudioServerReady"));
    EXPECT_TRUE(mixerGot("{\"call\":\"setSpeakerVolume\",\"volume\":100}"));
    ASSERT_EQ(0, setInt("MainVolume", 55));
    // The write returns before the volume is applied, so the event is awaited before the property
    // is read back.
    ASSERT_TRUE(events_.waitFor("MainVolumeChanged 55 3")) << ::testing::PrintToString(events_.lines());
    EXPECT_EQ(55, getInt("MainVolume"));
    EXPECT_TRUE(mixerGot("{\"call\":\"setStreamVolume\",\"stream\":\"Music\""));
    // The file must hold the new volume before the host is stopped, since the second start loads
    // it from there. A match at position 0 means the file begins with this entry, value first,
    // then a tab and the name.
    ASSERT_TRUE(eventually([&] { return file("/data/mixer_meta/audiodVolumes").find("55\tMainVolume") == 0; }));
    const int status = stopHost();
    // WIFEXITED checks that the host handled SIGTERM and exited by itself instead of being killed
    // by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << hostLog();
    startHost();
    EXPECT_EQ(55, getInt("MainVolume"));
}

TEST_F(HostTest, TheControlSocketReachesThePlugIn) {
    startHost();
    EXPECT_EQ("ok", control("output BT##00:11:22:33:44:55"));
    EXPECT_TRUE(events_.waitFor("OutputDeviceChanged 'BT##00:11:22:33:44:55'"));
    // The event carries the whole device text, while the property gives just the part up to and
    // including "##".
    EXPECT_EQ("BT##", getStr("OutputDevice"));
    // Commands only the host queues.
    EXPECT_EQ("ok", control("push 14 3 0 route=a"));
    // The fields after push are command, source, value and an optional text: command 14 passes on
    // its text, command 21 its value 7.
    EXPECT_TRUE(mixerGot("{\"call\":\"hostTextOperationA\",\"text\":\"route=a\"}"));
    EXPECT_EQ("ok", control("push 21 3 7"));
    EXPECT_TRUE(mixerGot("{\"call\":\"hostValueOperationA\",\"value\":7}"));
    EXPECT_EQ("error usage: push CMD SRC VALUE [TEXT]", control("push 14"));
    // Mixer results the plug-in turns into statuses.
    EXPECT_EQ("ok", control("result setAudioHalParam 3"));
    // The mixer's 3 is not handed through: the client sees status 2 for a failed parameter write.
    EXPECT_EQ(2, setStr("SetAudioHALParam", "x=1"));
    EXPECT_EQ("ok", control("afe afe version 7"));
    // The first "afe" is the control command and the rest of the line, spaces included, is the
    // answer.
    EXPECT_EQ("afe version 7", getStr("DumpAFE"));
}

TEST_F(HostTest, TheHostsOwnNamesAnswerWhatIsScripted) {
    startHost();
    EXPECT_EQ("ok", control("serve PhoneVolume 33"));
    EXPECT_EQ(33, getInt("PhoneVolume"));
    EXPECT_EQ("ok", control("serve SupportedPlaybackSampleRates 44100;48000;"));
    EXPECT_EQ("44100;48000;", getStr("SupportedPlaybackSampleRates"));
    ASSERT_EQ(0, setStr("SetVolume", "VolumeType=1;VolumeLevel=40"));
    // A write to one of the host's names is accepted and recorded under the name it was written
    // to.
    EXPECT_TRUE(mixerGot("{\"call\":\"hostWrite\",\"name\":\"SetVolume\",\"value\":\"VolumeType=1;VolumeLevel=40\"}"));
    EXPECT_EQ("ok", control("status SetMute 12"));
    EXPECT_EQ(12, setStr("SetMute", "MuteValue=1"));
    EXPECT_EQ("ok", control("serve AUDIO_USAGE_DURATION.1025 1:5000"));
    char *answer = nullptr;
    unsigned int length = 0;
    // The 4 is the length of "1025" without its terminator. The answer comes with a length too, so
    // the string is built from both and the array is freed before the pointer is reused.
    ASSERT_EQ(0, MipcSetThenGetCharArrayProperty(client_, kAudiod, "AUDIO_USAGE_DURATION", "1025", 4, &answer, &length));
    EXPECT_EQ("1:5000", std::string(answer, length));
    MipcFreeCharArray(answer);
    ASSERT_EQ(0, MipcSetThenGetCharArrayProperty(client_, kAudiod, "AUDIO_USAGE_DURATION", "1027", 4, &answer, &length));
    // No answer was scripted for 1027, so the default comes back; scripted answers are kept per
    // argument.
    EXPECT_EQ("0:0", std::string(answer, length));
    MipcFreeCharArray(answer);
    EXPECT_EQ("ok", control("event AUDIO_USAGE_CHANGED 1025 1"));
    EXPECT_TRUE(events_.waitFor("AUDIO_USAGE_CHANGED 1025 1"));
    EXPECT_EQ("ok", control("event mixerCrashed"));
    EXPECT_TRUE(events_.waitFor("mixerCrashed"));
}

TEST_F(HostTest, WithoutTheHostsNamesTheyAreNotServed) {
    startHost({"--no-host-names"});
    int value = 0;
    // 8 is the status for a name that is not served. The plug-in's own names must still answer,
    // which the last line checks.
    EXPECT_EQ(8, getInt("PhoneVolume", &value));
    EXPECT_NE(0, setStr("SetVolume", "VolumeType=1"));
    EXPECT_EQ(1, getInt("AudioServerReady"));
}

TEST_F(HostTest, AMixerDumpOverwritesTheAuxModeFile) {
    startHost();
    ASSERT_EQ(0, setInt("AuxDirection", 1));
    // Direction and mixer dump share one file. Direction 1 is kept there as "LINEIN##", and the
    // dump then replaces it.
    ASSERT_TRUE(eventually([&] { return file("/data/mixer_meta/MixerState.txt") == "LINEIN##\n"; }));
    ASSERT_EQ(0, setInt("MixerInfo", 1));
    // The dump must be on disk before the stop; otherwise the next start could still read the
    // direction and return 1.
    ASSERT_TRUE(eventually([&] { return file("/data/mixer_meta/MixerState.txt").find("MIXER STATE") == 0; }));
    stopHost();
    startHost();
    EXPECT_EQ(0, getInt("AuxDirection")) << "the dump's first line is no direction";
}

// startHost would wait for a "ready" that does not come, so the process is made by hand, with
// stderr sent to its output where waitLine can find the message.
TEST_F(HostTest, APlugInThatCannotBeLoadedIsAFailedStart) {
    Process::Options options;
    options.setEnv = {"PORT_ROOT=" + root_.path()};
    options.stderrTo = Process::Options::Stderr::ToOutput;
    Process host({AUDIOHOSTD_PATH, "--unpaced", "--plugin", root_.path() + "/none.so"}, options);
    EXPECT_NE("", host.waitLine("audiohostd: cannot load the plug-in"));
    const int status = host.wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

}  // namespace

namespace {

TEST_F(HostTest, TheButtonServicesMuteStateReachesTheMixer) {
    Process buttond({BUTTOND_PATH, "--muted"});
    // The button service has to be ready before the host starts, because its mute state is read
    // during that start.
    ASSERT_EQ("ready", buttond.waitLine("ready"));
    startHost();
    // Read at start: 9 (muted) is the mixer's 1.
    EXPECT_TRUE(mixerGot("{\"call\":\"setMicMuteState\",\"state\":1}")) << hostLog();
    ASSERT_TRUE(buttond.writeLine("mute off"));
    ASSERT_EQ("ok", buttond.waitLine("ok"));
    // This change comes while the host is running, so it covers the event path and not the read at
    // start.
    EXPECT_TRUE(mixerGot("{\"call\":\"setMicMuteState\",\"state\":0}"));
    ASSERT_TRUE(buttond.writeLine("button VOLUME_UP 1"));
    EXPECT_EQ("ok", buttond.waitLine("ok"));
    ASSERT_TRUE(buttond.writeLine("mute maybe"));
    EXPECT_EQ("error usage: mute on|off", buttond.waitLine("error"));
}

}  // namespace
