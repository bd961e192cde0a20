// The event-driven analyzers in the module: events published on the event
// manager and the voice client's status events on a private system bus,
// judged at the next analysis.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lurex_events.h"
#include "mipc.h"
#include "port/testbus.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_eventmgr.h"

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

using port::testing::eventually;

namespace {

struct Verdict {
    uint32_t code, severity;
    std::vector<uint8_t> block;
    std::string json;  // the record's form in the result document
};

std::mutex gMutex;
std::vector<std::pair<std::string, Verdict>> gVerdicts;
bool gDone = false;

void collect(const char *analyzer, const lurexInference_t *r, uintptr_t) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!r) {
        gDone = true;
        return;
    }
    const auto *b = static_cast<const uint8_t *>(r->metadata);
    cJSON *document = lurexResults_create();
    lurexResults_addInference(document, analyzer, r);
    char *printed = cJSON_PrintUnformatted(cJSON_GetObjectItem(document, "inferenceResults"));
    gVerdicts.push_back({analyzer, {r->code, r->severity, std::vector<uint8_t>(b, b + (b ? r->metadataLength : 0)),
                                    printed ? printed : ""}});
    cJSON_free(printed);
    cJSON_Delete(document);
}

uint64_t u64(const std::vector<uint8_t> &b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

// Letters of an event history (136 bytes) or of one network's events in a
// network event history (2152 bytes).
std::string letters(const std::vector<uint8_t> &b, size_t network = 0) {
    std::string out;
    if (b.size() == LUREX_EVENT_HISTORY_SIZE) {
        for (size_t i = 0; i < size_t(b[128] | b[129] << 8); ++i) out += char(b[i * 16 + 8]);
    } else {
        const size_t e = network * 536;
        for (size_t i = 0; i < size_t(b[e + 528] | b[e + 529] << 8); ++i) out += char(b[e + 16 + i * 16 + 8]);
    }
    return out;
}

const lurexAnalyzer_t kTable[] = {lurexConnectivityAnalyzer, lurexCaptivePortalAnalyzer,
                                  lurexCorvaneReachabilityAnalyzer, lurexTtsAnalyzer};

struct Delivery {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

void delivered(ujoEventMgr_eventParams_t *, void *context) {
    auto *d = static_cast<Delivery *>(context);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->done = true;
    d->cv.notify_all();
}

class LurexEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ujoDispatcher_init(), 0);
        ASSERT_EQ(ujoDispatcher_create(&dispatcher_, "lurex_e", 20, 2048, 0), 0);
        ASSERT_EQ(lurexModule_register(dispatcher_, kTable, 4), 0);
        ASSERT_TRUE(eventually([] {
            const lurexAnalyzer_t *t = nullptr;
            size_t n = 0;
            return lurexRegistry_get(&t, &n) == 0 && n == 4;
        }));
    }
    void TearDown() override {
        lurexModule_deregister();
        ujoDispatcher_destroy(dispatcher_);
    }

    // Publishes one network-module event and returns once the subscribers
    // have had it.
    // The analyzers log an event once they have posted it: waiting for
    // that line puts it before any later analysis.
    void publish(uint8_t group, uint32_t event, const std::vector<uint8_t> &data = {}) {
        const std::string taken = group == 2 ? "Received CaptivePortal event" : "Received v2 event";
        const size_t before = log_.count(taken);
        Delivery d;
        ujoEventMgr_publisherOptions_t options{};
        ujoEventMgr_setPublishNotifications(delivered, &d, 1, &options);
        ujoEventMgr_publisherHandle_t handle = nullptr;
        ASSERT_EQ(ujoEventMgr_registerPublisherEx(34, &options, &handle), 0);
        ujoEventMgr_publishParams_t params{};
        ujoEventMgr_setPublishParams(data.empty() ? nullptr : data.data(), uint32_t(data.size()), &params);
        ASSERT_EQ(ujoEventMgr_publish(&handle, group, event, &params), 0);
        {
            std::unique_lock<std::mutex> lock(d.mutex);
            EXPECT_TRUE(d.cv.wait_for(lock, std::chrono::seconds(20), [&] { return d.done; }));
        }
        ujoEventMgr_deregisterPublisher(&handle);
        if (group == 2 || (event & 111) != 0)
            EXPECT_TRUE(eventually([&] { return log_.count(taken) > before; })) << log_.dump();
    }

    // A connect or disconnect, posted in order (each with its own record).
    void network(const char *id, bool up) {
        auto *record = new lurexConnection_t{};
        std::snprintf(record->networkId, sizeof(record->networkId), "%s", id);
        const lurexCall_t call = up ? [](uintptr_t a) {
            lurexRegistry_connected(reinterpret_cast<lurexConnection_t *>(a));
            delete reinterpret_cast<lurexConnection_t *>(a);
        }
                                    : [](uintptr_t a) {
                                          lurexRegistry_disconnected(reinterpret_cast<lurexConnection_t *>(a));
                                          delete reinterpret_cast<lurexConnection_t *>(a);
                                      };
        ASSERT_EQ(lurexPostCall(call, reinterpret_cast<uintptr_t>(record)), 0);
    }

    std::vector<std::pair<std::string, Verdict>> analyze(lurexResource_t mask) {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            gVerdicts.clear();
            gDone = false;
        }
        EXPECT_EQ(lurexAnalyze(mask, collect, 1), 0);
        EXPECT_TRUE(eventually([] {
            std::lock_guard<std::mutex> lock(gMutex);
            return gDone;
        }));
        std::lock_guard<std::mutex> lock(gMutex);
        return gVerdicts;
    }
    Verdict of(const std::vector<std::pair<std::string, Verdict>> &all, const std::string &name) {
        for (const auto &v : all)
            if (v.first == name) return v.second;
        ADD_FAILURE() << "no verdict of " << name;
        return {};
    }

    port::testing::TempRoot root_{"lre"};
    port::testing::LogCapture log_;
    ujoDispatcher_t dispatcher_ = nullptr;
};

TEST_F(LurexEvents, CaptivePortalEventsAndTheirHistory) {
    auto v = of(analyze(LUREX_RESOURCE_NETWORK), "CaptivePortalAnalyzer");
    EXPECT_EQ(v.code, 9u);
    EXPECT_EQ(v.severity, 0u);
    EXPECT_EQ(letters(v.block), "");
    publish(2, 2);
    publish(2, 1);  // neither a portal nor a failure: not recorded
    publish(2, 4);
    v = of(analyze(LUREX_RESOURCE_NETWORK), "CaptivePortalAnalyzer");
    EXPECT_EQ(v.code, 8u);
    EXPECT_EQ(v.severity, 1u);
    EXPECT_EQ(letters(v.block), "NF");
    EXPECT_LE(u64(v.block, 0), u64(v.block, 16));
    // Reported and cleared: the flag and the history start afresh. Nine
    // events keep the last eight.
    for (uint32_t e : {4, 4, 4, 4, 4, 4, 4, 4}) publish(2, e);
    publish(2, 2);
    v = of(analyze(LUREX_RESOURCE_NETWORK), "CaptivePortalAnalyzer");
    EXPECT_EQ(v.code, 8u);
    EXPECT_EQ(letters(v.block), "FFFFFFFN");
    v = of(analyze(LUREX_RESOURCE_NETWORK), "CaptivePortalAnalyzer");
    EXPECT_EQ(v.code, 9u);
    EXPECT_EQ(letters(v.block), "");
}

TEST_F(LurexEvents, ConnectivityKeepsEachNetworksEvents) {
    network("n1", true);
    auto v = of(analyze(LUREX_RESOURCE_NETWORK), "ConnectivityAnalyzer");
    EXPECT_EQ(v.code, 7u);
    EXPECT_EQ(v.severity, 0u);
    EXPECT_EQ(letters(v.block, 0), "C");
    // The entry is found among all entries; a fifth network drops the oldest.
    for (const char *id : {"n1", "n2", "n1", "n3", "n4"}) {
        network(id, false);
        network(id, true);
    }
    network("n5", true);
    v = of(analyze(LUREX_RESOURCE_NETWORK), "ConnectivityAnalyzer");
    EXPECT_EQ(v.code, 6u);
    EXPECT_EQ(v.severity, 1u);
    ASSERT_EQ(v.block[2144], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&v.block[4])), "n2");
    EXPECT_EQ(letters(v.block, 0), "DC");
    EXPECT_EQ(letters(v.block, 1), "DC");
    EXPECT_EQ(letters(v.block, 2), "DC");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&v.block[3 * 536 + 4])), "n5");
    EXPECT_EQ(letters(v.block, 3), "C");
    // 33 events of one network keep the last 32.
    for (int i = 0; i < 16; ++i) {
        network("n6", false);
        network("n6", true);
    }
    network("n6", false);
    v = of(analyze(LUREX_RESOURCE_NETWORK), "ConnectivityAnalyzer");
    std::string expected;
    for (int i = 0; i < 16; ++i) expected += "CD";
    EXPECT_EQ(letters(v.block, 0), expected);
}

// The voice client's status events: 'C' and 'D' in seconds, a disconnect
// makes the link intermittent; other values and events are ignored.
TEST_F(LurexEvents, CloudReachabilityFromTheVoiceClientsEvents) {
    MipcHandleStruct *voice = MipcOpen("com.corvane.vantor");
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(MipcCreateAndSendEventWithParameters(voice, "ConnectionStatusChanged", "%s", "PENDING"), 0);
    ASSERT_EQ(MipcCreateAndSendEventWithParameters(voice, "OtherEvent", "%s", "DISCONNECTED"), 0);
    ASSERT_EQ(MipcCreateAndSendEventWithParameters(voice, "ConnectionStatusChanged", "%d", 1), 0);
    ASSERT_EQ(MipcCreateAndSendEventWithParameters(voice, "ConnectionStatusChanged", "%s", "CONNECTED"), 0);
    ASSERT_EQ(MipcCreateAndSendEventWithParameters(voice, "ConnectionStatusChanged", "%s", "DISCONNECTED"), 0);
    // Events arrive on the IPC library's thread: analyses gather them until
    // both are in; the one holding the disconnect is intermittent.
    std::string seen;
    bool intermittent = false;
    std::string json;
    ASSERT_TRUE(eventually([&] {
        const Verdict v = of(analyze(LUREX_RESOURCE_NETWORK), "CorvaneReachabilityAnalyzer");
        const std::string some = letters(v.block);
        seen += some;
        if (some.find('D') != std::string::npos) {
            intermittent = v.code == 12 && v.severity == 1;
            json = v.json;
            const uint64_t seconds = u64(v.block, (some.size() - 1) * 16);
            EXPECT_GT(seconds, 1500000000u);
            EXPECT_LT(seconds, 9999999999u);
        } else if (!some.empty()) {
            EXPECT_EQ(v.code, 13u);
        }
        return seen.size() >= 2;
    }));
    EXPECT_EQ(seen, "CD");
    EXPECT_TRUE(intermittent);
    // Keys are ten-digit times in seconds.
    cJSON *results = cJSON_Parse(json.c_str());
    ASSERT_NE(results, nullptr);
    const cJSON *record = cJSON_GetArrayItem(cJSON_GetObjectItem(results, "CorvaneReachabilityAnalyzer"), 0);
    cJSON *metadata = cJSON_Parse(cJSON_GetStringValue(cJSON_GetObjectItem(record, "metadata")));
    ASSERT_NE(metadata, nullptr);
    const cJSON *history = cJSON_GetObjectItem(metadata, "HISTORY");
    ASSERT_GE(cJSON_GetArraySize(history), 1);
    const cJSON *last = cJSON_GetArrayItem(history, cJSON_GetArraySize(history) - 1);
    ASSERT_NE(last->child, nullptr);
    EXPECT_EQ(std::strlen(last->child->string), 10u);
    EXPECT_STREQ(cJSON_GetStringValue(last->child), "D");
    cJSON_Delete(metadata);
    cJSON_Delete(results);
    EXPECT_EQ(of(analyze(LUREX_RESOURCE_NETWORK), "CorvaneReachabilityAnalyzer").code, 13u);
    MipcClose(voice);
}

std::vector<uint8_t> unified(uint32_t type, uint8_t flag) {
    std::vector<uint8_t> data(92, 0);
    for (int i = 0; i < 4; ++i) data[4 + i] = uint8_t(type >> (8 * i));
    data[88] = flag;
    return data;
}

// The last network event decides; it stays for the next analysis.
TEST_F(LurexEvents, SpeechServiceVerdictsFromTheLastEvent) {
    auto only = [&](lurexResource_t mask) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto &v : analyze(mask)) out.push_back({v.second.code, v.second.severity});
        return out;
    };
    using Codes = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(only(LUREX_RESOURCE_TTS), (Codes{{19, 0}}));  // none received yet
    const struct {
        uint32_t event, type;
        uint8_t flag;
        Codes expected;
    } cases[] = {{1, 1, 0, {{18, 0}}},   {64, 64, 0, {{18, 0}}},        {2, 2, 0, {{17, 2}}},
                 {4, 4, 1, {{17, 2}}},   {4, 4, 0, {{19, 0}}},          {8, 8, 1, {{17, 2}}},
                 {8, 8, 0, {{15, 2}, {16, 2}}}, {32, 32, 0, {{16, 2}}}, {1, 16, 0, {{19, 0}}}};
    for (const auto &c : cases) {
        publish(3, c.event, unified(c.type, c.flag));
        EXPECT_EQ(only(LUREX_RESOURCE_TTS), c.expected) << c.type << "/" << int(c.flag);
        EXPECT_EQ(only(LUREX_RESOURCE_TTS), c.expected) << "kept: " << c.type;
    }
    publish(3, 16, unified(2, 0));  // not subscribed: the last event stays
    EXPECT_EQ(only(LUREX_RESOURCE_TTS), (Codes{{19, 0}}));
}

}  // namespace
