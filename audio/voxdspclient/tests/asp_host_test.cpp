// The signal-processing client against the real service: asp_host loads
// libvoxdsp, which serves "com.zephan.mzsp" on a private bus once it is
// initialised. The names it serves answer; the one it lacks is a failed
// IPC call for the client.
#include "voxdspclient/AspClient.h"

#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/bus_verdict.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

// The client's transport outlives the private bus.
const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);

using namespace aspclient;
using port::testing::Process;

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(AspClientAgainstTheService, ServedNamesAnswerAndAMissingOneFails) {
    port::testing::TempRoot root("vdspc");
    std::string cfg = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/asp.cfg");
    cfg = replaced(replaced(cfg, "@ASR_PASSTHROUGH@", "false"), "@SPEAKER_PASSTHROUGH@", "false");
    root.writeFile("/vendor/etc/audio-algorithms/asp.cfg", cfg);
    for (const char *file : {"/AFE.cfg", "/asr_fb.txt"}) {
        root.writeFile(std::string("/vendor/etc/audio-algorithms") + file,
                       slurp(std::string(VOXDSP_E2E_FIXTURES) + file));
    }
    Process::Options options;
    options.stderrTo = Process::Options::Stderr::ToFile;
    options.stderrFile = root.at("/host.log");
    Process host({ASP_HOST, VOXDSP_LIBRARY}, options);
    ASSERT_TRUE(host.writeLine("init"));
    ASSERT_EQ("init 0", host.waitLine("init", std::chrono::milliseconds(20000))) << slurp(root.at("/host.log"));

    port::testing::LogCapture log;
    AspClient &client = AspClient::getInstance();
    Parameter volume(5, 40);
    EXPECT_EQ(0, client.executeCommand(volume));
    Parameter version(79);
    version.setExpectStringReply();
    ASSERT_EQ(0, client.executeCommand(version));
    std::string text;
    EXPECT_EQ(0, version.getReplyString(text));
    EXPECT_FALSE(text.empty());
    // Not served by this service: the IPC call fails.
    Parameter attenuated(2, 1);
    EXPECT_EQ(kAspFailed, client.executeCommand(attenuated));
    EXPECT_TRUE(log.contains("executeCommand(): mipc command MZSP_CMD_NOTIFY_VOLUME_ATTENUATED failed, reason="));
    host.writeLine("deinit");
}

}  // namespace
