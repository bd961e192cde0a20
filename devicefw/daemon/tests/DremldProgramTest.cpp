// The dremld program beside the test, in a temporary root, without a voice
// client (its bus address leads nowhere): client processes reach the
// discovery module through the connectors' sockets, and a discovery module
// that cannot start ends the program with its status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "port/dreml/DremlConnectors.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

namespace {

using namespace port::dreml;
using port::testing::Process;

// The fixture's parts meet in root_: SetUp makes the data folder there, startDremld hands the same
// path to the child as PORT_ROOT, and log() reads the file that takes the child's stderr. A test
// therefore finds the daemon's sockets, database and log by prefixing root_.
class DremldProgramTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(0, mkdir((root_ + "/data").c_str(), 0755));
    }
    std::unique_ptr<Process> startDremld() {
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-bus",
                          "PORT_LOG_LEVEL=2"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_ + "/dremld.log";
        return std::make_unique<Process>(std::vector<std::string>{DREMLD}, options);
    }
    // Reads the whole file afresh on each call, so a failure message shows what the daemon has
    // written up to that moment. A file that does not exist yet gives an empty string.
    std::string log() {
        std::ifstream in(root_ + "/dremld.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void registerDevice() {
        ASSERT_EQ(0, port::testing::runProgram(QZPCLI, {"register", "acct.A", "FR"}, "", true).code);
    }
};

// The callbacks add while the test polls, so both sides take the lock. get() returns a copy, which
// the caller can compare without holding it.
struct Answers {
    std::mutex mutex;
    std::vector<int32_t> values;
    void add(int32_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
    }
    std::vector<int32_t> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

TEST_F(DremldProgramTest, ClientsAreAnsweredByTheDiscoveryModule) {
    auto dremld = startDremld();
    ASSERT_TRUE(dremld->running());
    ASSERT_TRUE(port::testing::waitForUnixSocket(root_ + "/dev/dreml/discovery"));
    auto advertiser = advertise::ClientConnector::connect();
    auto discoverer = discovery::ClientConnector::connect();
    ASSERT_TRUE(advertiser && discoverer);

    Answers answers;
    // Counts the answers before the call and waits for exactly one more, so the values stand in
    // the order of the calls and can be compared as one list.
    auto advertiseWith = [&](int32_t modes) {
        auto address = ServiceAddress::getBuilder().setPort(DREML_IP_PORT_TCP, 8080).build();
        const size_t before = answers.get().size();
        // The returned status covers only the hand-over. For modes 1 this is OK, while the
        // module's verdict, DREML_STATUS_ENOTSUP, comes through the callback.
        ASSERT_EQ(DREML_STATUS_OK,
                  advertiser->advertise("printer", std::make_shared<advertise::AdvertiseBuilder>(modes, address, "d"),
                                        [&](int32_t, DremlStatus status) { answers.add(status); }));
        ASSERT_TRUE(port::testing::eventually([&] { return answers.get().size() == before + 1; })) << log();
    };
    advertiseWith(1);  // Local: not enabled
    advertiseWith(3);  // no such mode
    advertiseWith(2);  // the device is not registered
    registerDevice();
    advertiseWith(2);  // registered, but the cloud link is not up
    EXPECT_EQ(answers.get(), (std::vector<int32_t>{DREML_STATUS_ENOTSUP, DREML_STATUS_EINVAL, DREML_STATUS_ENOTREG,
                                                   DREML_STATUS_TRY_AGAIN}));

    Answers discovered;
    ASSERT_EQ(DREML_STATUS_OK,
              discoverer->discover("client-a", "printer",
                                   std::make_shared<discovery::DiscoveryBuilder>(2, std::vector<int32_t>{0}), 0,
                                   [&](DremlStatus status, std::shared_ptr<discovery::DiscoveryResultContext> context,
                                       std::shared_ptr<discovery::DiscoveryResults> results) {
                                       // Each callback adds two values: status and result count
                                       // packed into one number, then whether results were given.
                                       // TRY_AGAIN with no results gives TRY_AGAIN * 10 and 0, so
                                       // two values mean one whole callback.
                                       discovered.add(status * 10 + context->getBatchResultContext()->getCount());
                                       discovered.add(results ? 1 : 0);
                                   }));
    ASSERT_TRUE(port::testing::eventually([&] { return discovered.get().size() == 2; })) << log();
    EXPECT_EQ(discovered.get(), (std::vector<int32_t>{DREML_STATUS_TRY_AGAIN * 10, 0}));
    EXPECT_TRUE(port::testing::unixSocketAccepts(root_ + "/dev/dreml/advertise"));
    EXPECT_EQ(0, ::system(("test -s " + root_ + "/data/dreml/DremlDiscoveryDB").c_str()));
}

// The folder inside the socket's path keeps that path a non-empty directory, which neither unlink
// nor rmdir can clear out of the way.
TEST_F(DremldProgramTest, ADiscoveryModuleThatCannotStartEndsTheProgramWithItsStatus) {
    // A folder where the advertise socket would go: the host cannot listen.
    ASSERT_EQ(0, ::system(("mkdir -p " + root_ + "/dev/dreml/advertise/taken").c_str()));
    auto dremld = startDremld();
    // This is the raw wait status, so WIFEXITED must hold before WEXITSTATUS means anything; a
    // daemon ended by a signal stops the test here.
    const int status = dremld->wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(WIFEXITED(status)) << log();
    EXPECT_EQ(DREML_STATUS_ECOMM, WEXITSTATUS(status)) << log();
    const std::string text = log();
    const size_t failed = text.find("initialize:msg=failedToInitializeDremlDiscovery, error=3");
    const size_t module = text.find("~DremlDiscoveryD:msg=daemonShuttingDown");
    const size_t entry = text.find("main:msg=failedToInitializeDremlD, error=3");
    // The npos checks must come before the comparisons: npos is the largest size_t, so a missing
    // later line would pass EXPECT_LT.
    ASSERT_NE(std::string::npos, failed) << text;
    ASSERT_NE(std::string::npos, module) << text;
    ASSERT_NE(std::string::npos, entry) << text;
    EXPECT_LT(failed, module);
    EXPECT_LT(module, entry);
    // The authentication module leaves no line at all, which shows that the start ended at the
    // first failure.
    EXPECT_EQ(std::string::npos, text.find("DremlAuthnD")) << text;
}

}  // namespace
