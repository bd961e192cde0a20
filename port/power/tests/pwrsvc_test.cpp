#include "pwrsvc.h"
#include "ujo_pwr.h"
#include "port/testing/temp_root.h"
#include "pwr_timer_clock.h"

#include <gtest/gtest.h>

#include <future>

#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/child.h"
#include "port/testing/deep_input.h"
#include "port/testing/eventually.h"
#include "port/testing/fork_allocations.h"
#include "port/testing/temp_root.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr char kAcquiringChildFlag[] = "--acquiring-child";

// The other process: acquires three times, says so on `toParent`, and on the
// parent's word closes its handle ('c') or ends leaving its file behind, as
// a crash would.
int runAcquiringChild(int toParent, int fromParent) {
    pwr_res *h = pwr_res_open("child", 1);
    int ok = h && pwr_res_acquire(h, 0) == 0 && pwr_res_acquire(h, 0) == 0 && pwr_res_acquire(h, 30000) == 0;
    char c = ok ? 'r' : 'x';
    (void)!write(toParent, &c, 1);
    (void)!read(fromParent, &c, 1);
    if (c == 'c') pwr_res_close(h);
    _exit(0);
}

}  // namespace

class PwrSvc : public port::testing::PortRootTest {
protected:
    std::string stateFile(pid_t pid) const { return root_ + "/data/power/" + std::to_string(pid) + ".json"; }
    // This process's state file, parsed; false when absent or unreadable.
    bool readState(rapidjson::Document &doc, pid_t pid = getpid()) const {
        std::ifstream in(stateFile(pid));
        if (!in) return false;
        std::stringstream ss;
        ss << in.rdbuf();
        doc.Parse(ss.str().c_str());
        return !doc.HasParseError() && doc.IsObject();
    }
};

TEST_F(PwrSvc, CountsAcquisitionsAndRefusesUnbalancedRelease) {
    pwr_res *h = pwr_res_open("mipc_com.test", 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pwr_res_get_refcount(h), 0);
    EXPECT_EQ(pwr_res_release(h), -1);
    ASSERT_EQ(pwr_res_acquire(h, 0), 0);
    ASSERT_EQ(pwr_res_acquire(h, 0), 0);
    EXPECT_EQ(pwr_res_get_refcount(h), 2);
    pwr_res *other = pwr_res_open("mipc_com.test", 2);  // same name, its own counts
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(pwr_res_acquire(other, 0), 0);
    EXPECT_EQ(pwr_port_process_refcount(), 3);
    EXPECT_EQ(pwr_res_release(h), 0);
    EXPECT_EQ(pwr_res_get_refcount(h), 1);

    rapidjson::Document doc;
    ASSERT_TRUE(readState(doc));
    EXPECT_EQ(doc["pid"].GetInt(), getpid());
    ASSERT_EQ(doc["resources"].Size(), 2u);
    int total = 0;
    for (const auto &r : doc["resources"].GetArray()) {
        EXPECT_STREQ(r["name"].GetString(), "mipc_com.test");
        total += r["refcount"].GetInt();
    }
    EXPECT_EQ(total, 2);

    EXPECT_EQ(pwr_res_close(h), 0);  // ends its remaining acquisition
    EXPECT_EQ(pwr_port_process_refcount(), 1);
    EXPECT_EQ(pwr_res_close(other), 0);
    EXPECT_EQ(pwr_port_process_refcount(), 0);
    EXPECT_FALSE(readState(doc)) << "state file stays after the last close";
}

TEST_F(PwrSvc, RefusesBadArguments) {
    EXPECT_EQ(pwr_res_open(nullptr, 1), nullptr);
    EXPECT_EQ(pwr_res_open("", 1), nullptr);
    EXPECT_EQ(pwr_res_open(std::string(128, 'n').c_str(), 1), nullptr);
    EXPECT_EQ(pwr_res_open("flags", 0x03), nullptr);   // mode 3 in field 0
    EXPECT_EQ(pwr_res_open("flags", 0xC0), nullptr);   // mode 3 in field 3
    EXPECT_EQ(pwr_res_open("flags", 0x100), nullptr);  // beyond four fields
    for (uint32_t ok : {0x00u, 0x55u, 0xAAu, 0x15u}) {
        pwr_res *h = pwr_res_open(std::string(127, 'n').c_str(), ok);
        ASSERT_NE(h, nullptr) << ok;
        EXPECT_EQ(pwr_res_close(h), 0);
    }
    EXPECT_EQ(pwr_res_acquire(nullptr, 0), -9);
    EXPECT_EQ(pwr_res_release(nullptr), -9);
    EXPECT_EQ(pwr_res_get_refcount(nullptr), -9);
    EXPECT_EQ(pwr_res_close(nullptr), -9);
    EXPECT_EQ(pwr_time_since_last_partial_ms(nullptr, nullptr, 0), -9);
}

TEST_F(PwrSvc, TimedAcquisitionEndsByItself) {
    // On the timer service's manual clock: the short one ends when the
    // clock says so, not before.
    pwr_timer::ManualClock clock;
    pwr_res *h = pwr_res_open("timed", 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pwr_res_acquire(h, 400), 0);
    ASSERT_EQ(pwr_res_acquire(h, 600000), 0);
    EXPECT_EQ(pwr_res_get_refcount(h), 2);
    clock.advance(399ms);
    EXPECT_EQ(pwr_res_get_refcount(h), 2);
    clock.advance(1ms);
    // The service ends the short one on its own and rewrites the state file,
    // without any call from this thread: wait for the file to show it.
    rapidjson::Document doc;
    ASSERT_TRUE(port::testing::eventually(
        [&] { return readState(doc) && doc["resources"][0]["refcount"].GetInt() == 1; }, 10000ms,
        std::chrono::milliseconds(10)));
    const auto &r = doc["resources"][0];
    ASSERT_EQ(r["timed_remaining_ms"].Size(), 1u);
    EXPECT_EQ(r["timed_remaining_ms"][0].GetUint64(), 599600u);
    EXPECT_EQ(pwr_res_get_refcount(h), 1);
    EXPECT_EQ(pwr_res_close(h), 0);
}

TEST_F(PwrSvc, ReleaseEndsUntimedAcquisitionFirst) {
    pwr_res *h = pwr_res_open("mixed", 2);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pwr_res_acquire(h, 10000), 0);
    ASSERT_EQ(pwr_res_acquire(h, 0), 0);
    ASSERT_EQ(pwr_res_release(h), 0);
    rapidjson::Document doc;
    ASSERT_TRUE(readState(doc));
    EXPECT_EQ(doc["resources"][0]["untimed"].GetInt(), 0);
    EXPECT_EQ(doc["resources"][0]["timed_remaining_ms"].Size(), 1u);
    // With only a timed one left, release ends it early.
    ASSERT_EQ(pwr_res_release(h), 0);
    EXPECT_EQ(pwr_res_get_refcount(h), 0);
    EXPECT_EQ(pwr_res_release(h), -1);
    EXPECT_EQ(pwr_res_close(h), 0);
}

TEST_F(PwrSvc, OtherProcessesSeeAcquisitions) {
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // Earlier tests may have left the timer thread running: the other process
    // is this program executed afresh, not a fork that could inherit a lock.
    port::testing::Child child = port::testing::spawnSelf(
        {kAcquiringChildFlag, std::to_string(toParent[1]), std::to_string(toChild[0])});
    const pid_t pid = child.pid();
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');
    pwr_res *mine = pwr_res_open("parent", 1);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(pwr_res_acquire(mine, 0), 0);
    EXPECT_EQ(pwr_port_system_refcount(), 4);
    rapidjson::Document doc;
    ASSERT_TRUE(readState(doc, pid));
    EXPECT_STREQ(doc["resources"][0]["name"].GetString(), "child");

    c = 'k';  // child exits without closing: its stale file must not count
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    ASSERT_EQ(child.wait(), 0);
    EXPECT_TRUE(readState(doc, pid));
    EXPECT_EQ(pwr_port_system_refcount(), 1);
    EXPECT_EQ(pwr_res_close(mine), 0);
    EXPECT_EQ(pwr_port_system_refcount(), 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(PwrSvc, ForkedChildHoldsNoneOfTheParentsAcquisitions) {
    pwr_res *h = pwr_res_open("inherited", 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pwr_res_acquire(h, 0), 0);
    port::testing::Child child([h] { return pwr_port_process_refcount() == 0 && pwr_res_acquire(h, 0) == -9 ? 0 : 1; });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(pwr_res_get_refcount(h), 1);
    EXPECT_EQ(pwr_res_close(h), 0);
}

TEST_F(PwrSvc, WakeTimes) {
    pwr_res *h = pwr_res_open("times", 1);
    ASSERT_NE(h, nullptr);
    uint64_t a = pwr_time_since_last_resume_ms();
    std::this_thread::sleep_for(20ms);
    uint64_t b = pwr_time_since_last_resume_ms();
    EXPECT_GE(b, a + 19);
    unsigned out[3] = {7, 7, 7};
    int64_t p = pwr_time_since_last_partial_ms(h, out, 3);
    EXPECT_GE(p, int64_t(b));
    EXPECT_EQ(out[0], unsigned(p));
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(pwr_res_close(h), 0);
}

// State files of other processes are untrusted: a link, a device or absurd
// counts left in the folder by a peer do not hang or corrupt the sum.
TEST_F(PwrSvc, SystemCountIgnoresWhatAPeerCouldPlant) {
    pwr_res *mine = pwr_res_open("mine", 0);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(pwr_res_acquire(mine, 0), 0);
    // Names of live processes, so the files are not skipped as stale.
    const pid_t live[] = {getppid(), 1};
    ASSERT_EQ(symlink("/dev/zero", stateFile(live[0]).c_str()), 0);
    {
        std::ofstream out(stateFile(live[1]));
        out << R"({"pid":1,"resources":[{"untimed":2147483647},{"untimed":1073741823},)"
               R"({"untimed":1073741823},{"untimed":-5},{"untimed":2}]})";
    }
    // A third live process (a child waiting for its pipe to close) holds a
    // file nested far past the JSON limit: skipped unparsed.
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t waiting = fork();
    ASSERT_GE(waiting, 0);
    if (waiting == 0) {
        close(hold[1]);
        char c;
        (void)!read(hold[0], &c, 1);
        _exit(0);
    }
    close(hold[0]);
    {
        std::ofstream out(stateFile(waiting));
        out << R"({"pid":1,"resources":)" << port::testing::nestedJsonArrays(port::testing::kHostileDepth) << "}";
    }
    auto counted = std::async(std::launch::async, [] { return pwr_port_system_refcount(); });
    ASSERT_EQ(counted.wait_for(port::testing::scaled(30s)), std::future_status::ready) << "the count hangs";
    int total = counted.get();
    EXPECT_GE(total, 1);
    EXPECT_LE(total, INT32_MAX);
    EXPECT_EQ(pwr_res_close(mine), 0);
    close(hold[1]);
    waitpid(waiting, nullptr, 0);
}

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], kAcquiringChildFlag) == 0)
        return runAcquiringChild(std::atoi(argv[2]), std::atoi(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

TEST(UjoPwr, ResourcesCountTheirAcquisitions) {
    port::testing::TempRoot root("pw");
    ujoPWR_resource_t wifi = ujoPWR_createResource(1, "WifiSvcLPM", 0);
    ASSERT_NE(wifi, nullptr);
    const int before = pwr_port_process_refcount();
    EXPECT_EQ(ujoPWR_acquireResources(wifi), 0);
    EXPECT_EQ(ujoPWR_acquireResources(wifi), 0);
    EXPECT_EQ(ujoPWR_getRefCount(wifi), 2);
    EXPECT_EQ(pwr_port_process_refcount(), before + 2);
    EXPECT_EQ(ujoPWR_releaseResources(wifi), 0);
    EXPECT_EQ(ujoPWR_releaseResources(wifi), 0);
    EXPECT_EQ(ujoPWR_releaseResources(wifi), -1);
    EXPECT_EQ(ujoPWR_acquireResources(nullptr), -9);
    EXPECT_EQ(ujoPWR_createResource(0, "", 15), nullptr);
    EXPECT_EQ(pwr_res_close(wifi), 0);
}

// Without a power manager a reboot or shutdown is only recorded, one line each.
TEST(UjoPwr, RebootAndShutdownAreRecorded) {
    port::testing::TempRoot root("pw");
    EXPECT_EQ(ujoPWR_reboot(5, 1, "OTA\nFailure"), 0);
    EXPECT_EQ(ujoPWR_shutdown(0, 0, nullptr), 0);
    std::ifstream in(root.at("/data/power/requests"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "reboot 5 OTA Failure\nshutdown 0 \n");
}

// A child forked while handles are open and the timer service runs starts
// with neither: the fork itself allocates nothing in it.
TEST_F(PwrSvc, AForkedChildAllocatesNothingBeforeItCouldExec) {
    pwr_res *h = pwr_res_open("forking", 1);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pwr_res_acquire(h, 30000), 0);
    const int allocations = port::testing::allocationsInForkedChild();
    pwr_res_close(h);
    if (allocations == -1) GTEST_SKIP() << "allocation hooks need the sanitizer runtime";
    EXPECT_EQ(allocations, 0);
}
