/* The exerciser's building blocks, in one process: payload functions, the
 * slot table, event bookkeeping of the client handler, and the calls against
 * an automation service started here. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "port/testing/temp_root.h"
#include "ujo_log.h"
#include "ujo_vipc_tests.h"
#include "vipc_test_internal.h"

namespace {

// One device root for the process, made before the library first reads it.
port::testing::TempRoot &root() {
    static port::testing::TempRoot r("vxt");
    return r;
}

class Exerciser : public ::testing::Test {
protected:
    void SetUp() override {
        root();
        ujoLog_setLevel(5);
        server_args_init();
    }
    void TearDown() override {
        server_args_init();
        ujoLog_setLevel(-1);
    }
};

/* While it lives, the exerciser's polling waits pause through it: it counts
 * the pauses of this thread and what they asked for instead of sleeping, so
 * a wait's give-up is checked by its polls, not by the time it took. */
class CountedPauses {
public:
    CountedPauses() : previous_(vt::setSleep(&CountedPauses::pause)) {
        owner_ = std::this_thread::get_id();
        pauses_ = 0;
        askedUs_ = 0;
    }
    ~CountedPauses() { vt::setSleep(previous_); }
    int pauses() const { return pauses_.load(); }
    uint64_t askedUs() const { return askedUs_.load(); }

private:
    static void pause(uint64_t us) {
        if (std::this_thread::get_id() == owner_) {
            pauses_++;
            askedUs_ += us;
        }
        std::this_thread::yield();
    }
    vt::SleepFn previous_;
    static std::thread::id owner_;
    static std::atomic<int> pauses_;
    static std::atomic<uint64_t> askedUs_;
};
std::thread::id CountedPauses::owner_;
std::atomic<int> CountedPauses::pauses_{0};
std::atomic<uint64_t> CountedPauses::askedUs_{0};

/* An event record as the library hands it to a client handler. */
int deliverEvent(uint16_t serviceUuid, uint16_t eventId, const struct timespec *sent) {
    uint8_t payload[100] = {};
    if (sent) {
        int32_t s = (int32_t)sent->tv_sec, ns = (int32_t)sent->tv_nsec;
        memcpy(payload, &s, 4);
        memcpy(payload + 4, &ns, 4);
    }
    uint32_t len = sent ? sizeof payload : 0;
    int32_t status = 0;
    ujoVipc_parameter_t p{};
    p.client_id = serviceUuid;
    p.type = UJO_VIPC_MSG_EVENT;
    p.event_id = eventId;
    p.data_length = &len;
    p.status = &status;
    p.data = payload;
    return client_testCallbackHandler(&p);
}

struct timespec monoNow() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

TEST_F(Exerciser, PayloadRoundTripsForEverySeedAndDetectsChanges) {
    for (uint32_t seed : {0u, 1u, 127u, 128u, 129u, 200u, 255u, 256u, 1000u}) {
        uint8_t buf[700];
        ASSERT_EQ(0, generatePayload(buf, sizeof buf, seed));
        EXPECT_EQ(0, validatePayload(buf, sizeof buf, seed)) << seed;
        EXPECT_EQ(UJO_STATUS_DATA_CORRUPTED, validatePayload(buf, sizeof buf, seed + 1)) << seed;
        EXPECT_EQ(buf + sizeof buf, modifyPayload(buf, sizeof buf, 3));
        EXPECT_EQ(UJO_STATUS_DATA_CORRUPTED, validatePayload(buf, sizeof buf, seed)) << seed;
        modifyPayload(buf, sizeof buf, (uint8_t)-3);
        EXPECT_EQ(0, validatePayload(buf, sizeof buf, seed)) << seed;
    }
    EXPECT_EQ(-1, generatePayload(nullptr, 10, 0));
    EXPECT_EQ(UJO_STATUS_BAD_PARAM, validatePayload(nullptr, 10, 0));
    EXPECT_EQ(nullptr, modifyPayload(nullptr, 10, 1));
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 9, 4};
    EXPECT_EQ(1, compareData(a, a, 4));
    EXPECT_EQ(0, compareData(a, b, 4));
}

TEST_F(Exerciser, SlotTableResetsARepeatedUuidAndHoldsFive) {
    server_args_t *s = server_args_add_server(10);
    ASSERT_NE(nullptr, s);
    s->handle = 77;
    s->received_count = 3;
    server_args_t *again = server_args_add_server(10);
    EXPECT_EQ(s, again);
    EXPECT_EQ(-1, again->handle);
    EXPECT_EQ(0, again->received_count);
    for (uint16_t u = 11; u < 15; u++) EXPECT_NE(nullptr, server_args_add_server(u));
    EXPECT_EQ(nullptr, server_args_add_server(15));
    EXPECT_EQ(s, server_args_find_server(10));
    EXPECT_EQ(nullptr, server_args_find_server(99));
    server_args_init();
    EXPECT_NE(nullptr, server_args_add_server(15));
}

TEST_F(Exerciser, StartAndStopRefuseUnknownMediaBeforeTheLibrary) {
    server_args_t *s = server_args_add_server(20);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(UJO_STATUS_BAD_PARAM, execute_start(s, 2));
    EXPECT_EQ(-1, s->handle);
    EXPECT_EQ(UJO_STATUS_BAD_PARAM, execute_stop(s, 7));
    EXPECT_EQ(0, execute_invalid_input_test());
}

TEST_F(Exerciser, WaitForEventFindsRemovesAndGivesUpAfterTwentyPolls) {
    server_args_t *s = server_args_add_server(30);
    ASSERT_NE(nullptr, s);
    struct timespec t = monoNow();
    EXPECT_EQ(0, deliverEvent(30, 100, &t));
    EXPECT_EQ(0, deliverEvent(30, 100, &t));  // already held: kept once
    EXPECT_EQ(1, s->received_count);
    EXPECT_EQ(0, execute_waitForEvent(s, 100));
    {
        CountedPauses counted;
        EXPECT_EQ(UJO_STATUS_TIMEOUT, execute_waitForEvent(s, 100));
        EXPECT_EQ(20, counted.pauses());  // twenty polls, not more
        EXPECT_EQ(20u * 7000u, counted.askedUs());
    }
    for (uint16_t e = 0; e < 25; e++) deliverEvent(30, e, nullptr);
    EXPECT_EQ(VIPC_TEST_MAX_EVENTS, s->received_count);
    resetEventTable(s);
    EXPECT_EQ(0, s->received_count);
    EXPECT_EQ(-1, deliverEvent(99, 100, nullptr));  // no slot for that service
}

TEST_F(Exerciser, EventSentAfterTheUnsubscribeMakesTheNextWaitFail) {
    server_args_t *s = server_args_add_server(40);
    ASSERT_NE(nullptr, s);
    /* Subscribing without a connection fails in the library, but the
     * bookkeeping is what this test looks at. */
    execute_subscribeEvent(s, 200);
    struct timespec subscribed = monoNow();
    execute_unsubscribeEvent(s, 200);
    struct timespec after = monoNow();
    /* Sent while subscribed, delivered after the unsubscribe was answered:
     * on its way, not counted. */
    deliverEvent(40, 200, &subscribed);
    EXPECT_EQ(0, s->received_count);
    deliverEvent(40, 200, &after);
    EXPECT_EQ(1, s->received_count);
    EXPECT_EQ(-1, execute_waitForEvent(s, 200));
    /* Subscribing again clears the late mark; what was sent before the new
     * subscription is left from the old one. */
    execute_subscribeEvent(s, 200);
    deliverEvent(40, 200, &after);
    EXPECT_EQ(0, s->received_count);
    struct timespec fresh = monoNow();
    deliverEvent(40, 200, &fresh);
    EXPECT_EQ(0, execute_waitForEvent(s, 200));
}

TEST_F(Exerciser, ServiceDownEventIsRecorded) {
    server_args_t *s = server_args_add_server(45);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, deliverEvent(45, SERVER_DOWN, nullptr));
    EXPECT_EQ(1, s->service_down);
}

/* An automation service and a client of it in this process. Both share
 * the slot of the uuid (the handlers find slots by uuid): while the client
 * is connected the slot holds the client handle, so the service cannot
 * answer asynchronous calls. */
class ExerciserWithService : public Exerciser {
protected:
    server_args_t *slot = nullptr;
    int32_t serviceHandle = -1;
    void SetUp() override {
        Exerciser::SetUp();
        slot = server_args_add_server(VIPC_TEST_AUTOMATION_SERVICE_UUID);
        ASSERT_NE(nullptr, slot);
        ASSERT_EQ(0, execute_start(slot, UJO_VIPC_DOMAIN_SOCKET));
        serviceHandle = slot->handle;
        ASSERT_EQ(0, execute_connect(slot, UJO_VIPC_DOMAIN_SOCKET));
        ASSERT_EQ(1, slot->connected);
    }
    void TearDown() override {
        if (slot && slot->handle >= 0 && slot->handle != serviceHandle) {
            EXPECT_EQ(0, execute_disconnect(slot));
        }
        if (slot && serviceHandle >= 0) {
            slot->handle = serviceHandle;
            EXPECT_EQ(0, execute_stop(slot, UJO_VIPC_DOMAIN_SOCKET));
        }
        Exerciser::TearDown();
    }
};

TEST_F(ExerciserWithService, EchoCallsAreVerified) {
    EXPECT_EQ(0, execute_syncRPC(slot, VIPC_TEST_FUNC_ID_1, 1000, 1));
    EXPECT_EQ(0, execute_syncRPC(slot, VIPC_TEST_FUNC_ID_1, 0, 1));
    EXPECT_EQ(0, execute_syncRPC(slot, VIPC_TEST_FUNC_ID_1, 16384, 1));
    EXPECT_EQ(UJO_STATUS_BAD_PARAM, execute_syncRPC(slot, 0, 100000, 1));
    EXPECT_EQ(0, execute_rpcsync_loop(slot, 3, 0));
}

TEST_F(ExerciserWithService, AsyncCallReturnsAtOnceWithoutCallbackAndWaitsAtMostFourHundredMs) {
    EXPECT_EQ(0, execute_asyncRPC(slot, VIPC_TEST_FUNC_ID_1, 500, UJO_VIPC_CALLBACK_NONE, 0));
    // Returned without the wait for a callback, which ends by marking the
    // slot whether the callback came or not.
    EXPECT_EQ(0, slot->callback_received);
    {
        CountedPauses counted;
        EXPECT_EQ(UJO_STATUS_TIMEOUT,
                  execute_asyncRPC(slot, VIPC_TEST_FUNC_ID_1, 100, UJO_VIPC_CALLBACK_ID, VIPC_TEST_CALLBACK_ID_101));
        EXPECT_EQ(4000, counted.pauses());  // 400 ms in polls of 100 us, then given up
        EXPECT_EQ(4000u * 100u, counted.askedUs());
    }
    EXPECT_EQ(1, slot->callback_received);
}

TEST_F(Exerciser, CallbackMismatchIsFlagged) {
    server_args_t *s = server_args_add_server(50);
    ASSERT_NE(nullptr, s);
    uint8_t sent[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    s->expected_payload = static_cast<uint8_t *>(malloc(sizeof sent));
    memcpy(s->expected_payload, sent, sizeof sent);
    s->expected_length = sizeof sent;
    uint8_t got[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    uint32_t len = sizeof got;
    int32_t status = 0;
    ujoVipc_parameter_t p{};
    p.client_id = 50;
    p.type = UJO_VIPC_MSG_CALLBACK;
    p.function_id = VIPC_TEST_CALLBACK_ID_101;
    p.data_length = &len;
    p.status = &status;
    p.data = got;
    EXPECT_EQ(-1, client_testCallbackHandler(&p));
    EXPECT_EQ(1, s->last_round_failed);
    EXPECT_EQ(1, s->callback_received);
    /* A second callback for the same call is ignored. */
    EXPECT_EQ(0, client_testCallbackHandler(&p));
}

TEST_F(Exerciser, DescriptorTableKeepsOneEntryPerBuffer) {
    server_args_t *s = server_args_add_server(60);
    ASSERT_NE(nullptr, s);
    /* The table is the one the shared-buffer exchange uses; borrow the
     * allocation of a fresh slot through the exchange's helper. */
    uint8_t *entries[3];
    ujoVipc_sharedBuffer_t store[3] = {};
    for (int i = 0; i < 3; i++) entries[i] = reinterpret_cast<uint8_t *>(&store[i]);
    ujoVipc_sharedBuffer_t a{}, b{};
    a.service_addr = reinterpret_cast<void *>(0x1000);
    a.size = 10;
    b.service_addr = reinterpret_cast<void *>(0x2000);
    ujoVipcTest_copyShmBufDesc(&a, entries, 3);
    ujoVipcTest_copyShmBufDesc(&b, entries, 3);
    a.size = 20;
    ujoVipcTest_copyShmBufDesc(&a, entries, 3);  // same buffer: updated in place
    EXPECT_EQ(20u, store[0].size);
    EXPECT_EQ(b.service_addr, store[1].service_addr);
    EXPECT_EQ(nullptr, store[2].service_addr);
    ujoVipc_sharedBuffer_t c{}, d{};
    c.service_addr = reinterpret_cast<void *>(0x3000);
    d.service_addr = reinterpret_cast<void *>(0x4000);
    ujoVipcTest_copyShmBufDesc(&c, entries, 3);
    ujoVipcTest_copyShmBufDesc(&d, entries, 3);  // full: ignored
    EXPECT_EQ(c.service_addr, store[2].service_addr);
}

TEST_F(Exerciser, SharedFdMessageHasRoomForDescriptorsAndMetadata) {
    ujoVipc_sharedFdMsg_t *m = ujoVipcTest_createSharedFdMsg(50, 200);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(50, m->num_fds);
    EXPECT_EQ(200u, m->metadata_size);
    for (int i = 0; i < 50; i++) EXPECT_EQ(0, m->fds[i]);
    const uint8_t *meta = static_cast<const uint8_t *>(m->metadata);
    for (int i = 0; i < 200; i++) EXPECT_EQ(0, meta[i]);
    m->fds[49] = 7;
    memset(m->metadata, 0xAB, 200);  // the whole room is usable
    ujoVipcTest_freeSharedFdMsg(m);
    m = ujoVipcTest_createSharedFdMsg(1, 0);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(nullptr, m->metadata);
    ujoVipcTest_freeSharedFdMsg(m);
}

}  // namespace
