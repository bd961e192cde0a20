// The manager thread's queues: ordering, posting outside the running
// manager, deinit with events queued, and the module initialisation.
#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blemesh_osal.h"
#include "manager_thread.h"
#include "mesh_mgr_adapter.h"
#include "meshmgr/mesh_if_network.h"
#include "meshmgr/mesh_mgr.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/quiet.h"

namespace {

using port::testing::eventually;

std::mutex traceMutex;
std::vector<std::string> trace;
// The blocker holds the manager thread, asleep, until the test lets it go.
std::mutex releaseMutex;
std::condition_variable releaseChanged;
bool release = false;

void letGo() {
    {
        std::lock_guard<std::mutex> lock(releaseMutex);
        release = true;
    }
    releaseChanged.notify_all();
}

void record(const std::string &entry) {
    std::lock_guard<std::mutex> lock(traceMutex);
    trace.push_back(entry);
}

std::vector<std::string> traced() {
    std::lock_guard<std::mutex> lock(traceMutex);
    return trace;
}

void blocker(void *) {
    std::unique_lock<std::mutex> lock(releaseMutex);
    releaseChanged.wait(lock, [] { return release; });
}

void internalEvent(void *data) { record("int" + std::to_string(reinterpret_cast<intptr_t>(data))); }

void externalEvent(void *data) {
    const intptr_t n = reinterpret_cast<intptr_t>(data);
    record("ext" + std::to_string(n));
    // Two continuations: both run before the next external event.
    ASSERT_EQ(mesh_mgr_event_post_internal(internalEvent, reinterpret_cast<void *>(n * 10)), 0);
    ASSERT_EQ(mesh_mgr_event_post_internal(internalEvent, reinterpret_cast<void *>(n * 10 + 1)), 0);
}

void neverRuns(void *) { record("ran"); }

class EventLoop : public ::testing::Test {
protected:
    void SetUp() override {
        trace.clear();
        std::lock_guard<std::mutex> lock(releaseMutex);
        release = false;
    }
    void TearDown() override {
        letGo();
        mesh_mgr_deinit();
    }
};

TEST_F(EventLoop, OneExternalEventPerWakeUpThenEveryInternalOne) {
    ASSERT_EQ(mesh_mgr_init(), 0);
    ASSERT_EQ(mesh_mgr_event_post(blocker, nullptr), 0);
    for (intptr_t i = 1; i <= 10; ++i) ASSERT_EQ(mesh_mgr_event_post(externalEvent, reinterpret_cast<void *>(i)), 0);
    letGo();
    ASSERT_TRUE(eventually([] { return traced().size() == 30; }));
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) {
        expected.push_back("ext" + std::to_string(i));
        expected.push_back("int" + std::to_string(i * 10));
        expected.push_back("int" + std::to_string(i * 10 + 1));
    }
    EXPECT_EQ(traced(), expected);
}

TEST_F(EventLoop, PostsOutsideTheRunningManagerAreRefused) {
    port::testing::LogCapture log;
    EXPECT_EQ(mesh_mgr_event_post(neverRuns, nullptr), 2);
    EXPECT_EQ(mesh_mgr_event_post_internal(neverRuns, nullptr), 2);
    EXPECT_TRUE(log.contains("mesh manager is not initialized"));
    ASSERT_EQ(mesh_mgr_init(), 0);
    EXPECT_EQ(mesh_mgr_init(), 0);  // a second init changes nothing
    EXPECT_EQ(mesh_mgr_event_post(nullptr, nullptr), 1);
    EXPECT_TRUE(log.contains("invalid parameter. handler = NULL"));
    ASSERT_EQ(mesh_mgr_deinit(), 0);
    EXPECT_EQ(mesh_mgr_deinit(), 1);
    EXPECT_EQ(mesh_mgr_event_post(neverRuns, nullptr), 2);
    // A manager started again works.
    ASSERT_EQ(mesh_mgr_init(), 0);
    EXPECT_TRUE(meshtest::onManager([] { record("again"); }));
    EXPECT_EQ(traced(), std::vector<std::string>{"again"});
}

TEST_F(EventLoop, DeinitFreesQueuedEventsWithoutRunningThem) {
    ASSERT_EQ(mesh_mgr_init(), 0);
    ASSERT_EQ(mesh_mgr_event_post(blocker, nullptr), 0);
    // (Internal events queued now would still run in the blocker's wake-up.)
    for (int i = 0; i < 5; ++i) ASSERT_EQ(mesh_mgr_event_post(neverRuns, nullptr), 0);
    std::thread stopper([] { EXPECT_EQ(mesh_mgr_deinit(), 0); });
    // The blocker returns once the stop has begun (the stopper asleep in its
    // wait for the manager thread, as the blocker is); nothing queued runs.
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    letGo();
    stopper.join();
    EXPECT_TRUE(traced().empty());
}

// A Bluetooth event owns its copied payload: dropped at the stop, both go
// (the leak checker of the sanitizer build sees the rest).
// A network-manager request queued behind a busy manager when it stops owns
// its parameters: the stop frees them with the event (LeakSanitizer counts
// what it does not; a request made just before a quit leaked so).
TEST_F(EventLoop, AQueuedNetworkManagerRequestIsFreedAtTheStop) {
    ASSERT_EQ(mesh_mgr_init(), 0);
    ASSERT_EQ(mesh_mgr_event_post(blocker, nullptr), 0);
    ASSERT_EQ(mesh_mgr_if_netmanager_trigger_nw_mon_status(1), 0);
    std::thread stopper([] { EXPECT_EQ(mesh_mgr_deinit(), 0); });
    // The blocker returns once the stop has begun; the request is dropped.
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    letGo();
    stopper.join();
}

TEST_F(EventLoop, AQueuedBluetoothEventIsFreedWithItsPayloadAtTheStop) {
    ASSERT_EQ(mesh_mgr_init(), 0);
    ASSERT_EQ(mesh_mgr_event_post(blocker, nullptr), 0);
    auto *event = static_cast<mesh_mgr_ble_event *>(blemeshOsal_heapMalloc(sizeof(mesh_mgr_ble_event)));
    ASSERT_NE(event, nullptr);
    event->type = MESH_MGR_BLE_NOTIFICATION;
    auto *n = static_cast<mesh_mgr_ble_notification *>(blemeshOsal_heapCalloc(1, sizeof(mesh_mgr_ble_notification)));
    n->data = static_cast<uint8_t *>(blemeshOsal_heapMalloc(8));
    n->length = 8;
    event->payload = n;
    ASSERT_EQ(mesh_mgr_event_post(ble_event_handler, event), 0);
    std::thread stopper([] { EXPECT_EQ(mesh_mgr_deinit(), 0); });
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    letGo();
    stopper.join();
}

// Bluetooth and timer threads keep posting while the manager stops: each
// post is either queued before the stop (and freed by it) or refused.
TEST_F(EventLoop, PostsFromOtherThreadsDuringTheStopAreQueuedOrRefused) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(mesh_mgr_init(), 0);
        std::atomic<bool> stop{false};
        std::atomic<int> posting{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < 3; ++t)
            posters.emplace_back([&stop, &posting] {
                mesh_mgr_event_post(neverRuns, nullptr);
                ++posting;
                while (!stop) mesh_mgr_event_post(neverRuns, nullptr);
            });
        // Every poster is at it before the stop begins.
        EXPECT_TRUE(eventually([&] { return posting.load() == 3; }));
        letGo();
        EXPECT_EQ(mesh_mgr_deinit(), 0);
        stop = true;
        for (auto &p : posters) p.join();
        EXPECT_EQ(mesh_mgr_event_post(neverRuns, nullptr), MESH_MGR_STATUS_NOT_READY);
    }
}

// On the layer's virtual time, which stands still: the idle thread's 3 s
// wait can end only by the stop itself.
TEST_F(EventLoop, AnIdleManagerStopsPromptly) {
    ASSERT_EQ(blemeshOsal_virtualTimeEnable(1), 0);
    ASSERT_EQ(mesh_mgr_init(), 0);
    ASSERT_TRUE(eventually([] { return blemeshOsal_virtualTimeWaiters() == 1; }));
    auto stopped = std::async(std::launch::async, [] { return mesh_mgr_deinit(); });
    const bool prompt = stopped.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    if (!prompt) blemeshOsal_virtualTimeAdvance(3000);
    EXPECT_TRUE(prompt) << "the stop waited for the idle wait's time-out";
    EXPECT_EQ(stopped.get(), 0);
    blemeshOsal_virtualTimeEnable(0);
}

std::atomic<int> initStatus{-1};
void statusCallback(int status) { initStatus = status; }

TEST_F(EventLoop, AFailingInitStepReportsStatusOneAndClearsTheCallbackBlock) {
    port::testing::LogCapture log;
    // No radio broker: the Bluetooth layer refuses to start, the first step.
    setenv("MESHAIR_SOCKET", "/nonexistent/meshair.sock", 1);
    initStatus = -1;
    EXPECT_EQ(mesh_mgr_if_init(statusCallback, nullptr), 1);  // the manager is not started yet
    ASSERT_EQ(mesh_mgr_if_start(), 0);
    int block = 0;
    ASSERT_EQ(mesh_mgr_if_init(statusCallback, &block), 0);
    ASSERT_TRUE(eventually([] { return initStatus.load() != -1; }));
    EXPECT_EQ(initStatus.load(), 1);
    EXPECT_TRUE(log.contains("mesh_mgr_ble_if_init() failed"));
    EXPECT_EQ(mmgr_callbacks, nullptr);
    EXPECT_EQ(mesh_mgr_service_is_initialized(), 0);
    EXPECT_EQ(mesh_mgr_if_deinit(), 0);
    EXPECT_EQ(mesh_interface, nullptr);
    unsetenv("MESHAIR_SOCKET");
}

TEST(ServiceFlag, FollowsTheInitStatus) {
    mesh_mgr_init_status_cb(0);
    EXPECT_EQ(mesh_mgr_service_is_initialized(), 1);
    mesh_mgr_init_status_cb(1);
    EXPECT_EQ(mesh_mgr_service_is_initialized(), 0);
    mesh_mgr_service_set_initialized(1);
    EXPECT_EQ(mesh_mgr_service_is_initialized(), 1);
    mesh_mgr_service_set_initialized(0);
}

}  // namespace
