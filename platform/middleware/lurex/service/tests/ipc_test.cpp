#include "lurex_ipc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lurex.h"
#include "lurex_events.h"
#include "port/testing/log_capture.h"
#include "ujo_eventmgr.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using port::testing::eventually;

namespace {

void runNet(const lurexAnalysisContext_t *context) {
    static const uint8_t block[8] = {0xC3, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0};  // RSSI -61, 3 bars
    lurexInference_t r;
    std::memset(&r, 0, sizeof(r));
    r.code = 2;
    r.resource = LUREX_RESOURCE_NETWORK;
    r.severity = 1;
    r.metadata = block;
    r.metadataLength = sizeof(block);
    lurexReportInference("Sig", context, &r);
    lurexReportInference("Sig", context, &r);
    lurexReportCompletion("Sig", context);
}

const lurexAnalyzer_t kTable[] = {{LUREX_RESOURCE_NETWORK, "Sig", runNet, nullptr, nullptr, nullptr, nullptr, 0}};

int executeAction(uint32_t action, lurexActionStatus_t callback, uintptr_t userData) {
    callback(action, 4, "Reboot invoked", userData);
    return 0;
}

struct Received {
    std::mutex mutex;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> messages;
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

int clientHandler(ujoVipc_parameter_t *p) {
    if (p->type != UJO_VIPC_MSG_CALLBACK) return 0;
    auto *received = static_cast<Received *>(p->user_context);
    const auto *bytes = static_cast<const uint8_t *>(p->data);
    std::lock_guard<std::mutex> lock(received->mutex);
    // A callback sent by id arrives with that id as its function id.
    received->messages.push_back({p->function_id, std::vector<uint8_t>(bytes, bytes + *p->data_length)});
    return 0;
}

std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::vector<uint8_t> text(const std::string &s) {
    std::vector<uint8_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

class LurexIpcTest : public ::testing::Test {
protected:
    virtual const lurexAnalyzer_t *table() const { return kTable; }
    void SetUp() override {
        root_.makeDir("/dev/vipc");
        ASSERT_EQ(ujoDispatcher_init(), 0);
        ASSERT_EQ(ujoDispatcher_create(&dispatcher_, "lurex_ipc", 20, 2048, 0), 0);
        lurexModule_setActionExecutor(executeAction);
        ASSERT_EQ(lurexModule_register(dispatcher_, table(), 1), 0);
        ASSERT_EQ(lurexIpc_start(), 0);
    }
    void TearDown() override {
        for (int32_t &h : clients_) ujoVipc_disconnect(&h);
        lurexIpc_stop();
        lurexModule_deregister();
        ujoDispatcher_destroy(dispatcher_);
    }
    int32_t connect(Received *received) {
        ujoVipc_clientConfig_t config;
        std::memset(&config, 0, sizeof(config));
        config.service_uuid = LUREX_IPC_SERVICE_ID;
        config.handler = clientHandler;
        config.user_context = received;
        int32_t h = UJO_VIPC_INVALID_HANDLE;
        EXPECT_EQ(ujoVipc_connect(&h, &config), 0);
        clients_.push_back(h);
        return h;
    }
    void ask(int32_t h, uint16_t function, const std::vector<uint8_t> &payload) {
        std::vector<uint8_t> copy = payload;
        ujoVipc_rpcAsyncParams_t p;
        std::memset(&p, 0, sizeof(p));
        p.function_id = function;
        p.data = copy.data();
        p.data_length = uint32_t(copy.size());
        p.callback_type = UJO_VIPC_CALLBACK_NONE;
        ASSERT_EQ(ujoVipc_rpcAsync(h, &p), 0);
    }

    port::testing::TempRoot root_{"lri"};
    ujoDispatcher_t dispatcher_ = nullptr;
    std::vector<int32_t> clients_;
};

TEST_F(LurexIpcTest, InferencesThenTheEndMarkToTheAskingClientWithItsCookie) {
    Received first, second;
    const int32_t a = connect(&first), b = connect(&second);
    ask(a, LUREX_IPC_FUNC_ANALYZE, cat({le32(LUREX_RESOURCE_NETWORK), {'V'}, le32(0xC0FFEE)}));
    ask(b, LUREX_IPC_FUNC_ANALYZE, le32(LUREX_RESOURCE_NETWORK));  // no cookie
    ask(b, LUREX_IPC_FUNC_ANALYZE, le32(0));                       // mask 0: refused, no message
    ASSERT_TRUE(eventually([&] { return first.size() == 3 && second.size() == 3; }));
    const auto &m = first.messages;
    ASSERT_EQ(m[0].first, LUREX_IPC_CALLBACK_INFERENCE);
    const std::vector<uint8_t> &v = m[0].second;
    // name, 'V', code, resource, error, severity, metadata, message, time, cookie
    const std::vector<uint8_t> head = cat({le32(4), text("Sig"), {'V'}, le32(2), le32(1), le32(0), le32(1), le32(8),
                                           {0xC3, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}, le32(1), {0}});
    ASSERT_EQ(v.size(), head.size() + 8 + 5);
    EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.begin() + long(head.size())), head);
    EXPECT_EQ(std::vector<uint8_t>(v.end() - 5, v.end()), cat({{'V'}, le32(0xC0FFEE)}));
    EXPECT_EQ(m[2].second, cat({le32(4), text("Sig"), {'I'}, {'V'}, le32(0xC0FFEE)}));
    EXPECT_EQ(second.messages[2].second, cat({le32(4), text("Sig"), {'I'}, {'V'}}));
}

TEST_F(LurexIpcTest, ActionStatusAndTheLatestCookie) {
    Received r;
    const int32_t h = connect(&r);
    ask(h, LUREX_IPC_FUNC_ACTION, cat({le32(0), {'V'}, le32(7)}));
    ASSERT_TRUE(eventually([&] { return r.size() == 1; }));
    EXPECT_EQ(r.messages[0].first, LUREX_IPC_CALLBACK_ACTION);
    EXPECT_EQ(r.messages[0].second, cat({le32(0), le32(4), le32(15), text("Reboot invoked"), {'V'}, le32(7)}));
}

// The speech-service analyzer's two verdicts of one event reach the client
// before the end mark.
class LurexIpcTtsTest : public LurexIpcTest {
protected:
    const lurexAnalyzer_t *table() const override { return &lurexTtsAnalyzer; }
};

TEST_F(LurexIpcTtsTest, TwoInferencesOfOneAnalyzerThenTheEndMark) {
    port::testing::LogCapture log;
    // The analyzer subscribes at the module's start.
    ASSERT_TRUE(eventually([] {
        const lurexAnalyzer_t *t = nullptr;
        size_t n = 0;
        return lurexRegistry_get(&t, &n) == 0 && n == 1;
    }));
    ujoEventMgr_publisherHandle_t publisher = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(34, &publisher), 0);
    std::vector<uint8_t> event(92, 0);
    event[4] = 8;  // a long disconnect, without the flag at 88
    ujoEventMgr_publishParams_t params = {event.data(), uint32_t(event.size())};
    ASSERT_EQ(ujoEventMgr_publish(&publisher, 3, 8, &params), 0);
    // Logged once the event is posted to the module: the analysis comes after.
    ASSERT_TRUE(log.waitFor("Received v2 event module 34, group 3, event 8")) << log.dump();
    ujoEventMgr_deregisterPublisher(&publisher);
    Received r;
    ask(connect(&r), LUREX_IPC_FUNC_ANALYZE, le32(LUREX_RESOURCE_TTS));
    ASSERT_TRUE(eventually([&] { return r.size() == 3; }));
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(r.messages[i].first, LUREX_IPC_CALLBACK_INFERENCE);
        const std::vector<uint8_t> &m = r.messages[i].second;
        const size_t code = 4 + sizeof("TtsAnalyzer") + 1;  // name length, name, 'V'
        codes.push_back(uint32_t(m[code]) | uint32_t(m[code + 1]) << 8);
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{15, 16}));
    EXPECT_EQ(r.messages[2].second, cat({le32(12), text("TtsAnalyzer"), {'I'}, {'V'}}));
}

}  // namespace
