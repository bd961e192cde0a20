/*
 * Drives the analyzer module through a real dispatcher with a table of small fake analyzers.
 * Requests and published network events are handled on the dispatcher thread, and the fakes and
 * onResult write what they see to one shared log. The tests wait until the log has the expected
 * number of lines and then compare the whole of it, so order and surplus lines count too. Two
 * tests work without the fixture: one needs no table registered, the other brings its own to
 * compare threads.
 */
#include "lurex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_eventmgr.h"

using port::testing::eventually;

namespace {

// Written on the dispatcher thread and read on the test thread, hence the mutex.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Returns a copy, so callers can compare it without holding the lock.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

Log gLog;

// Zeroing first leaves severity, error and metadata empty, so a fake sets just the code and
// resource.
lurexInference_t verdict(uint32_t code, uint32_t resource) {
    lurexInference_t r;
    std::memset(&r, 0, sizeof(r));
    r.code = code;
    r.resource = resource;
    return r;
}

// Reports two inferences before its completion, to show that one analyzer may give several results
// in one analysis.
void runWifi(const lurexAnalysisContext_t *context) {
    lurexInference_t a = verdict(0, LUREX_RESOURCE_NETWORK), b = verdict(3, LUREX_RESOURCE_NETWORK);
    lurexReportInference("Wifi", context, &a);
    lurexReportInference("Wifi", context, &b);
    lurexReportCompletion("Wifi", context);
}
void runSystem(const lurexAnalysisContext_t *context) {
    lurexInference_t a = verdict(14, LUREX_RESOURCE_SYSTEM_INFO);
    lurexReportInference("System", context, &a);
    lurexReportCompletion("System", context);
}
void runLed(const lurexAnalysisContext_t *context) { lurexReportCompletion("Led", context); }
// The Wifi entry uses this, yet its results are still expected below: a failed init does not take
// an analyzer out of the runs.
int initFails() { return -1; }
void connected(const lurexConnection_t *c) { gLog.add("connected " + std::string(c->networkId)); }
void disconnected(const lurexConnection_t *c) { gLog.add("disconnected " + std::string(c->networkId)); }

const lurexAnalyzer_t kTable[] = {
    {LUREX_RESOURCE_NETWORK, "Wifi", runWifi, initFails, nullptr, connected, disconnected, 0},
    {LUREX_RESOURCE_SYSTEM_INFO, "System", runSystem, nullptr, nullptr, nullptr, nullptr, 0},
    {LUREX_RESOURCE_SYSTEM_INFO, "Led", runLed, nullptr, nullptr, nullptr, nullptr, 1},
};

// A null inference marks the end of the analysis and is logged as "end".
void onResult(const char *analyzer, const lurexInference_t *inference, uintptr_t userData) {
    char code[40] = "end";
    if (inference) lurexInferenceName(inference->code, code, sizeof(code));
    gLog.add(std::to_string(userData) + " " + analyzer + " " + code);
}

class LurexModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ujoDispatcher_init(), 0);
        ASSERT_EQ(ujoDispatcher_create(&dispatcher_, "lurex_test", 20, 2048, 0), 0);
        ASSERT_EQ(lurexModule_register(dispatcher_, kTable, 3), 0);
        // The log outlives the fixture, so lines of an earlier test are dropped before count() is
        // relied on.
        gLog.lines.clear();
        // The registry is up once its start ran on the dispatcher thread.
        ASSERT_TRUE(eventually([] {
            const lurexAnalyzer_t *table = nullptr;
            size_t count = 0;
            return lurexRegistry_get(&table, &count) == 0 && count == 3;
        }));
    }
    void TearDown() override {
        // The order matters: deregistering stops the analyzers on the dispatcher thread, which
        // must still exist.
        lurexModule_deregister();
        ujoDispatcher_destroy(dispatcher_);
    }
    size_t count() { return gLog.all().size(); }

    port::testing::TempRoot root_{"lrx"};
    ujoDispatcher_t dispatcher_ = nullptr;
};

TEST_F(LurexModuleTest, AnalysisRunsTheMatchingAnalyzersAndEndsOnce) {
    ASSERT_EQ(lurexAnalyze(LUREX_RESOURCE_NETWORK | LUREX_RESOURCE_SYSTEM_INFO, onResult, 7), 0);
    ASSERT_EQ(lurexAnalyze(LUREX_RESOURCE_SYSTEM_INFO, onResult, 8), 0);
    // Request 7 gives two Wifi lines, one System line and one end; request 8 gives one System line
    // and one end: six in all. The end carries the name of the last analyzer, Led, and the
    // completions of Wifi and System are not passed on.
    ASSERT_TRUE(eventually([&] { return count() == 6; }));
    EXPECT_EQ(gLog.all(), (std::vector<std::string>{"7 Wifi WIFI_SIGNAL_STRENGTH_EXCELLENT", "7 Wifi WIFI_SIGNAL_STRENGTH_POOR",
                                                    "7 System SYSTEM_INFO", "7 Led end", "8 System SYSTEM_INFO",
                                                    "8 Led end"}));
}

TEST_F(LurexModuleTest, RequestsRefusedOrMatchingNothing) {
    EXPECT_EQ(lurexAnalyze(0, onResult, 1), -11);
    EXPECT_EQ(lurexAnalyze(1, nullptr, 1), -11);
    EXPECT_EQ(lurexAction(0, nullptr, 1), -11);
    EXPECT_EQ(lurexPostCall(nullptr, 0), -11);
    ASSERT_EQ(lurexAnalyze(LUREX_RESOURCE_TTS, onResult, 2), 0);  // nothing scheduled: no end either
    // A proactive run leaves the on-demand analyzer out.
    ASSERT_EQ(lurexPostCall(
                  [](uintptr_t) {
                      // The last argument of 1 makes this a proactive run. With Led left out,
                      // System is the last analyzer and its completion becomes the end.
                      lurexAnalysisContext_t request = {3, onResult};
                      lurexRegistry_run(&request, LUREX_RESOURCE_SYSTEM_INFO, 1);
                  },
                  0),
              0);
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    EXPECT_EQ(gLog.all(), (std::vector<std::string>{"3 System SYSTEM_INFO", "3 System end"}));
}

// The expected network id: the first four MD5 bytes of the SSID in "%x"
// each, cut to seven characters, from md5sum.
std::string expectedId(const std::string &ssid) {
    // The SSID goes to the program's standard input, and its output starts with the digest in
    // hexadecimal, two digits a byte.
    const auto r = port::testing::runProgram("/usr/bin/md5sum", {}, ssid);
    std::string id;
    for (int i = 0; i < 4; ++i) {
        char text[3];
        // "%x" drops a leading zero, so bytes 0a 1b 2c 3d give "a1b2c3d", already seven
        // characters, while 9d d4 e4 61 give "9dd4e461", which is cut to "9dd4e46".
        std::snprintf(text, sizeof(text), "%x", unsigned(std::stoul(r.output.substr(i * 2, 2), nullptr, 16)));
        id += text;
    }
    return id.substr(0, 7);
}

TEST_F(LurexModuleTest, NetworkEventsReachTheAnalyzers) {
    ujoEventMgr_publisherHandle_t network = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(34, &network), 0);
    auto publish = [&](uint32_t event, const std::vector<uint8_t> &data) {
        ujoEventMgr_publishParams_t params = {data.data(), uint32_t(data.size())};
        ASSERT_EQ(ujoEventMgr_publish(&network, 1, event, &params), 0);
    };
    // The SSID starts at byte 30 and its length is at byte 62, which leaves 32 bytes for the name.
    // The leading zero bytes mark the record as Wi-Fi, where the Ethernet record below has a 1.
    std::vector<uint8_t> wifi(100, 0);
    const std::string ssid = "HomeNet";
    std::memcpy(wifi.data() + 30, ssid.data(), ssid.size());
    wifi[62] = uint8_t(ssid.size());
    publish(2, std::vector<uint8_t>(24, 0));  // Wi-Fi data must be 100 bytes
    std::vector<uint8_t> ethernet(24, 0);
    ethernet[0] = 1;
    std::memcpy(ethernet.data() + 4, "eth0-long-name", 14);
    publish(2, ethernet);  // not Wi-Fi: nobody is told
    publish(2, wifi);
    publish(8, wifi);
    // The two ignored events were published first, so a line from either would show up in the
    // comparison.
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    const std::string id = expectedId(ssid);
    EXPECT_EQ(gLog.all(), (std::vector<std::string>{"connected " + id, "disconnected " + id}));
    ujoEventMgr_deregisterPublisher(&network);
}

TEST(LurexRegistry, SsidHashAndEmptyTable) {
    char id[8];
    const uint8_t ssid[] = "x";
    EXPECT_EQ(lurexHashSsid(ssid, 0, id, sizeof(id)), -11);
    // Seven characters and the terminator need 8 bytes, so room for 7 is refused.
    EXPECT_EQ(lurexHashSsid(ssid, 1, id, 7), -11);
    EXPECT_EQ(lurexHashSsid(nullptr, 1, id, sizeof(id)), -11);
    ASSERT_EQ(lurexHashSsid(ssid, 1, id, sizeof(id)), 0);
    EXPECT_EQ(std::string(id), expectedId("x"));
    lurexAnalysisContext_t request = {0, onResult};
    // No module is registered in this test, so there is no table to run.
    EXPECT_EQ(lurexRegistry_run(&request, 1, 0), -25);
}

// The analyzers stop on the dispatcher thread, between its messages, even
// when the module is deregistered from another thread.
std::thread::id gRunThread, gDeinitThread;
void runRecorded(const lurexAnalysisContext_t *context) {
    gRunThread = std::this_thread::get_id();
    lurexReportCompletion("Recorded", context);
}
void deinitRecorded() { gDeinitThread = std::this_thread::get_id(); }

TEST(LurexModuleStop, AnalyzersStopOnTheDispatcherThread) {
    port::testing::TempRoot root("lrz");
    static const lurexAnalyzer_t table[] = {
        {LUREX_RESOURCE_NETWORK, "Recorded", runRecorded, nullptr, deinitRecorded, nullptr, nullptr, 0}};
    ASSERT_EQ(ujoDispatcher_init(), 0);
    ujoDispatcher_t dispatcher = nullptr;
    ASSERT_EQ(ujoDispatcher_create(&dispatcher, "lurex_z", 20, 2048, 0), 0);
    ASSERT_EQ(lurexModule_register(dispatcher, table, 1), 0);
    gLog.lines.clear();
    ASSERT_EQ(lurexAnalyze(LUREX_RESOURCE_NETWORK, onResult, 1), 0);
    // The analysis must have run before the module stops, or gRunThread would not be set yet.
    ASSERT_TRUE(eventually([] { return gLog.all().size() == 1; }));
    EXPECT_EQ(lurexModule_deregister(), 0);
    // Read right after deregistering, which therefore has to return only once deinit has run.
    EXPECT_EQ(gDeinitThread, gRunThread);
    EXPECT_NE(gDeinitThread, std::this_thread::get_id());
    ujoDispatcher_destroy(dispatcher);
}

}  // namespace
