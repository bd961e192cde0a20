// The network manager's probes end to end: the Wi-Fi interface reports a
// connection, the manager's loop runs on its own thread, the cloud link's
// client context fetches from an HTTP server on loopback (curl checks what
// that server tells a client), and the diagnostics rounds run on the osal
// clock the test moves.
#include "diag_ping_target.h"
#include "diag_report.h"
#include "http_test.h"
#include "netsvc_internal.h"
#include "wifi_diags.h"

#include "cloudlink_test/loopback_http.h"
#include "cutils/properties.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "port/port_fs.h"
#include "port/wlanhost/scripted_host.h"
#include "ujo_eventmgr.h"
#include "ujo_metric_reader.h"
#include "ujo_wifihal.h"
#include "ujohal_kv_storage.h"
#include "ujo_osal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace netcore;
using cloudlink_test::httpAnswer;
using port::testing::eventually;

// Waits that cover real connections of the HTTP client on a busy machine.
constexpr std::chrono::milliseconds kSlowWait{10000};
constexpr const char *kPrimaryMarker = "0123456789abcdef0123456789abcdef";
constexpr const char *kBackupMarker = "01234567-89ab-cdef-0123-456789abcdef";
// The backup and detection hosts are the same loopback server under other
// spellings of its address, so the probes are told apart by host as on a
// device.
constexpr const char *kPrimaryHost = "127.0.0.1";
constexpr const char *kBackupHost = "127.1";
constexpr const char *kCpdHost = "127.0.1";
constexpr const char *kCpdProbe = "ujoNetMgr_runHttpTestAsync 127.0.1 state";

// Every echo of the local host answers; no other target is known here.
int answeringPing(const char *, int, uint8_t, uint8_t *lost, uint64_t *average) {
    *lost = 0;
    *average = 2;
    return 0;
}

class Probes : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ujoOsal_virtualTimeEnable(1);
        property_set("persist.acm.http_port", std::to_string(server_.port()).c_str());
        property_set(kPropCpdHost, kCpdHost);
        property_set(kPropContentHost, kPrimaryHost);
        property_set(kPropBackupHost, kBackupHost);
        property_set(kPropContentMarker, kPrimaryMarker);
        property_set(kPropBackupMarker, kBackupMarker);
        diagSetPing(answeringPing);
        ASSERT_EQ(netSvcInit(), 0);
        ASSERT_EQ(wifiSvcInit(), 0);
    }
    void TearDown() override {
        if (loop_.joinable()) {
            netMgrStop();
            loop_.join();
        }
        // The queue stays: streams still in flight may post to it until the
        // process ends.
        diagSetPing(nullptr);
        PortRootTest::TearDown();
    }
    void startManager() {
        ASSERT_EQ(netMgrInit(), 0);
        loop_ = std::thread([] { netMgrStart(); });
    }
    void report(uint32_t state) {
        uint8_t r[kStateReportSize] = {};
        std::strcpy(reinterpret_cast<char *>(r), "wlan0");
        writeU32(r + 16, state);
        interfaceController(r, sizeof r);
    }
    // Waits until the manager has handled everything posted so far: type 11
    // is one nobody else posts, and the manager only logs it as unknown.
    bool drained() {
        const size_t before = log_.count("ujoNetMgr_handleEvent type = 11");
        netMgrSetMsg(11);
        return eventually([&] { return log_.count("ujoNetMgr_handleEvent type = 11") > before; });
    }
    // Waits for the end of the round in progress (one classification line
    // since the log was cleared) and, when it asked for a new captive-portal
    // verdict, for that verdict too: the next step starts from rest.
    // The classifications logged ("event=GOOD_CONNECTION" ...).
    size_t verdicts() {
        size_t n = 0;
        for (const std::string &t : log_.texts())
            n += t.size() > 11 && t.compare(t.size() - 11, 11, "_CONNECTION") == 0 && t.find("event=") != std::string::npos;
        return n;
    }
    void settleRound() {
        ASSERT_TRUE(eventually([&] { return verdicts() == 1; }, kSlowWait)) << log_.dump();
        ASSERT_TRUE(drained());  // the round's end, with the next round armed
        if (!log_.contains("event=evaluatingCaptivePortal")) return;
        // The round posts its evaluation request while the test's marker may
        // already be queued: one more marker passes the request too.
        ASSERT_TRUE(drained());
        if (log_.contains("no need for captive evaluation")) return;
        ASSERT_TRUE(eventually([&] {
            const std::vector<std::string> t = log_.texts();
            auto ask = std::find_if(t.begin(), t.end(), [](const std::string &l) {
                return l.find("event=evaluatingCaptivePortal") != std::string::npos;
            });
            return std::find_if(ask, t.end(), [](const std::string &l) {
                       return l.find("Captive Portal state") != std::string::npos;
                   }) != t.end();
        }, kSlowWait)) << log_.dump();
        ASSERT_TRUE(drained());
    }
    std::string curlStatus(const char *path) {
        const std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + path;
        return port::testing::runProgram("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", url})
            .output;
    }
    std::vector<uint8_t> reportBytes() {
        std::vector<uint8_t> out(kDiagReportSize);
        diagGetReport(out.data());
        return out;
    }

    port::testing::LogCapture log_;
    cloudlink_test::LoopbackHttpServer server_;
    std::thread loop_;
};

TEST_F(Probes, CaptivePortalStateFollowsTheDetectionAnswer) {
    struct Case {
        const char *name;
        std::string answer;
        const char *curl;  // what a client sees of "/generate_204"
        int state;
    };
    const Case cases[] = {
        {"no content", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", "204", 0},
        {"redirect", httpAnswer("302 Found", "", "Location: http://portal.example/login\r\n"), "302", 1},
        {"page", httpAnswer("200 OK", "<html>sign in</html>"), "200", 1},
    };
    startManager();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer(c.answer);
        EXPECT_EQ(curlStatus("/generate_204"), c.curl);
        log_.clear();
        report(kNetConnected);
        ASSERT_TRUE(eventually([&] { return netMgrCaptivePortalState() == c.state; })) << log_.dump();
        EXPECT_TRUE(log_.waitFor("event=START_WIFI_DIAGS"));
        settleRound();
        report(kNetDisconnected);
        ASSERT_TRUE(drained());
        EXPECT_EQ(netMgrCaptivePortalState(), 3);
        EXPECT_EQ(diagInMonitoring(), 0);
    }
    bool sawDetectionPath = false;
    for (const std::string &r : server_.requests()) sawDetectionPath |= r.find("GET /generate_204 ") == 0;
    EXPECT_TRUE(sawDetectionPath);
}

// The connection's first verdict starts the diagnostics, whose failing
// round asks for a second one; the third no-internet answer comes from the
// retry timer half a second later and only then is the failure published.
TEST_F(Probes, NoInternetFailsOnlyAtTheThirdAnswerInARow) {
    server_.answer("");  // the connection closes without an answer
    EXPECT_EQ(curlStatus("/generate_204"), "000");
    startManager();
    report(kNetConnected);
    ASSERT_TRUE(eventually([&] { return log_.count("try again in 500 ms") == 2; })) << log_.dump();
    ASSERT_TRUE(eventually([&] { return log_.count("event=BAD_CONNECTION") == 1; })) << log_.dump();
    ASSERT_TRUE(drained());
    EXPECT_EQ(netMgrCaptivePortalState(), 3);  // nothing published yet
    const size_t probes = log_.count(kCpdProbe);
    ujoOsal_virtualTimeAdvance(499);
    ASSERT_TRUE(drained());
    EXPECT_EQ(log_.count(kCpdProbe), probes);
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(eventually([&] { return netMgrCaptivePortalState() == 2; })) << log_.dump();
    EXPECT_EQ(log_.count("UJO_WIFI_MGR_CAPTIVE_PORTAL_FAILED"), 1u);
    EXPECT_EQ(log_.count(kCpdProbe), probes + 1);

    // The retry count starts again with the next evaluation.
    ASSERT_EQ(netMgrEvaluateCaptive(), 0);
    ASSERT_TRUE(eventually([&] { return log_.count("try again in 500 ms") == 3; })) << log_.dump();
    ASSERT_TRUE(drained());
    EXPECT_EQ(log_.count("UJO_WIFI_MGR_CAPTIVE_PORTAL_FAILED"), 1u);
}

TEST_F(Probes, DisconnectionDuringARetryStopsTheProbes) {
    server_.answer("");
    startManager();
    report(kNetConnected);
    ASSERT_TRUE(log_.waitFor("try again in 500 ms")) << log_.dump();
    report(kNetDisconnected);
    ASSERT_TRUE(drained());
    const size_t probes = log_.count(kCpdProbe);
    ujoOsal_virtualTimeAdvance(600);
    ASSERT_TRUE(drained());
    EXPECT_EQ(log_.count(kCpdProbe), probes);
    EXPECT_EQ(netMgrCaptivePortalState(), 3);
    EXPECT_EQ(netMgrEvaluateCaptive(), kFail);
}

TEST_F(Probes, ARecentAuthenticationSkipsTheEvaluationUnlessAClientAsks) {
    server_.answer("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    startManager();
    report(kNetConnected);
    ASSERT_TRUE(eventually([] { return netMgrCaptivePortalState() == 0; })) << log_.dump();
    settleRound();
    const size_t probes = log_.count(kCpdProbe);
    netMgrSetMsg(kMsgEvaluateCaptive);  // as the diagnostics ask
    ASSERT_TRUE(drained());
    EXPECT_TRUE(log_.contains("no need for captive evaluation"));
    EXPECT_EQ(log_.count(kCpdProbe), probes);
    ASSERT_EQ(netMgrEvaluateCaptive(), 0);
    ASSERT_TRUE(drained());
    EXPECT_EQ(log_.count(kCpdProbe), probes + 1);
}

// What the verdicts look like at subscribers of the Wi-Fi service (its
// captive-portal state, group 3) and of the network service (group 2).
struct CaptiveSubscriber {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::string>> events;  // (module << 16 | group, event), payload
    std::vector<ujoEventMgr_subscriberHandle_t> handles;
    static void callback(ujoEventMgr_eventParams_t *p, void *self) {
        auto *s = static_cast<CaptiveSubscriber *>(self);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->events.emplace_back(p->moduleId << 24 | p->groupId << 16 | p->eventId,
                               p->payload ? std::string(static_cast<char *>(p->payload), p->length) : "");
    }
    void subscribe(uint32_t module, uint8_t group) {
        ujoEventMgr_subscriberParams_t params{};
        ujoEventMgr_setCallbackSubscribeParams(&params, callback, this);
        ujoEventMgr_subscriberHandle_t h = nullptr;
        ASSERT_EQ(ujoEventMgr_registerSubscriber(module, &params, &h), 0);
        ASSERT_EQ(ujoEventMgr_subscribe(&h, group, 0), 0);
        handles.push_back(h);
    }
    ~CaptiveSubscriber() {
        for (auto &h : handles) ujoEventMgr_deregisterSubscriber(&h);
    }
    std::vector<std::pair<uint32_t, std::string>> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

TEST_F(Probes, VerdictsArePublishedToBothServicesSubscribers) {
    CaptiveSubscriber sub;
    sub.subscribe(13, 3);
    sub.subscribe(34, 2);
    ASSERT_EQ(registerPublishers(), 0);
    server_.answer(httpAnswer("302 Found", "", "Location: http://portal.example/login\r\n"));
    startManager();
    report(kNetConnected);
    // Captive (state 1): event 1 << 1 on both; the network service's names
    // no interface. Later verdicts may follow: the first of each counts.
    auto first = [&](uint32_t module) {
        for (const auto &e : sub.take())
            if (e.first >> 24 == module) return e;
        return std::make_pair(0u, std::string());
    };
    ASSERT_TRUE(eventually([&] { return first(13).first != 0 && first(34).first != 0; })) << log_.dump();
    EXPECT_EQ(first(13).first, (13u << 24 | 3u << 16 | 2u));
    EXPECT_EQ(first(13).second.size(), 0u);
    EXPECT_EQ(first(34).first, (34u << 24 | 2u << 16 | 2u));
    ASSERT_EQ(first(34).second.size(), size_t(kIfRecordSize));
    EXPECT_EQ(first(34).second[0], 0);
    settleRound();
    deregisterPublishers();
}

// One diagnostics round per server answer: which connection tests ran and
// what the round made of them.
TEST_F(Probes, ConnectionTestsDecideTheRound) {
    const std::string longBody = std::string(2100, 'x') + kPrimaryMarker;
    struct Case {
        const char *name;
        std::string answer;
        std::vector<std::string> outcomes;  // the handler's lines, in order
        uint8_t passed, failed;
        uint32_t status;
    };
    const Case cases[] = {
        {"primary marker", httpAnswer("200 OK", kPrimaryMarker), {"runHttpConnectionTestSuccess, host=127.0.0.1"}, 1, 0,
         kDiagGood},
        {"backup marker only", httpAnswer("200 OK", std::string("stub ") + kBackupMarker),
         {"host=127.0.0.1, reason=contentDoesNotMatch", "runHttpConnectionTestSuccess, host=127.1"}, 1, 1, kDiagGood},
        {"refused", httpAnswer("404 Not Found", "gone"), {"host=127.0.0.1, nack: 6", "host=127.1, nack: 6"}, 0, 2,
         kDiagBad},
        // The failed round before found a captive portal (a 404 is no 204):
        // a failing test behind one is a local connection.
        {"marker beyond the kept body", httpAnswer("200 OK", longBody),
         {"host=127.0.0.1, reason=contentDoesNotMatch", "host=127.1, reason=contentDoesNotMatch"}, 0, 2, kDiagLocal},
    };
    server_.answer(httpAnswer("200 OK", "portal"));
    startManager();
    report(kNetConnected);
    ASSERT_TRUE(log_.waitFor("event=START_WIFI_DIAGS")) << log_.dump();
    settleRound();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server_.answer(c.answer);
        log_.clear();
        ujoOsal_virtualTimeAdvance(kDiagRoundMs);
        settleRound();
        std::vector<std::string> outcomes;
        for (const std::string &line : log_.texts())
            if (line.find("event=runHttpConnectionTest") != std::string::npos &&
                line.find("Attempt") == std::string::npos)
                outcomes.push_back(line);
        ASSERT_EQ(outcomes.size(), c.outcomes.size()) << log_.dump();
        for (size_t i = 0; i < outcomes.size(); ++i) EXPECT_NE(outcomes[i].find(c.outcomes[i]), std::string::npos);
        const std::vector<uint8_t> r = reportBytes();
        EXPECT_EQ(readU32(r.data()), c.status);
        EXPECT_EQ(r[88], c.passed);
        EXPECT_EQ(r[89], c.failed);
        EXPECT_EQ(r[8], 5);  // the local host's five echoes
        EXPECT_EQ(log_.contains("event=evaluatingCaptivePortal"), c.status != kDiagGood);
    }
    EXPECT_TRUE(log_.contains("ERR out of buf"));
}

TEST_F(Probes, AProbeWithoutAnswerIsAbandonedByItsWatch) {
    property_set(kPropCpdHost, "");  // detection answers "Unknown" at once
    server_.hang();
    startManager();
    report(kNetConnected);
    ASSERT_TRUE(log_.waitFor("CPD Unknown")) << log_.dump();
    ASSERT_TRUE(log_.waitFor("ujoNetMgr_runHttpTestAsync 127.0.0.1")) << log_.dump();
    ujoOsal_virtualTimeAdvance(kHttpWatchMs - 1);
    ASSERT_TRUE(drained());
    EXPECT_FALSE(log_.contains("WAIT->TIMEOUT"));
    ujoOsal_virtualTimeAdvance(1);
    ASSERT_TRUE(log_.waitFor("host=127.0.0.1, unreachable")) << log_.dump();
    ASSERT_TRUE(log_.waitFor("ujoNetMgr_runHttpTestAsync 127.1")) << log_.dump();
    ujoOsal_virtualTimeAdvance(kHttpWatchMs);
    ASSERT_TRUE(log_.waitFor("host=127.1, unreachable")) << log_.dump();
    ASSERT_TRUE(log_.waitFor("event=BAD_CONNECTION")) << log_.dump();
    ASSERT_TRUE(drained());
    EXPECT_EQ(readU32(reportBytes().data()), kDiagBad);
    EXPECT_EQ(httpPrimaryProfile()->latency.load(), kHttpWatchMs);

    // The next round finds the abandoned probe still timed out: the test
    // is not started again but reported unreachable at once. (The client's
    // own connection time-out runs on real time: should it have ended the
    // hanging stream meanwhile, that stream settled its watch, and the
    // round starts the test afresh.)
    log_.clear();
    ujoOsal_virtualTimeAdvance(kDiagRoundMs);
    ASSERT_TRUE(log_.waitFor("host=127.0.0.1, unreachable", std::chrono::milliseconds(10000))) << log_.dump();
    // The round's decision comes before its report; what follows the report
    // may already be a later round's, once that time-out settled the stream.
    bool stillTimedOut = false, startedAfresh = false;
    for (const std::string &line : log_.texts()) {
        if (line.find("host=127.0.0.1, unreachable") != std::string::npos) break;
        stillTimedOut = stillTimedOut || line.find("watchState is still TIMEOUT") != std::string::npos;
        startedAfresh = startedAfresh || line.find("ujoNetMgr_runHttpTestAsync 127.0.0.1") != std::string::npos;
    }
    EXPECT_NE(stillTimedOut, startedAfresh) << log_.dump();
}

TEST_F(Probes, ConnectionTestsWaitForTheDiagnostics) {
    server_.answer(httpAnswer("200 OK", kPrimaryMarker));
    httpTestInitProfiles();
    httpRunConnTest();
    httpConnTestHandler(kPrimaryHost, kHttpPassed, 10);
    EXPECT_FALSE(log_.contains("runHttpConnectionTest"));
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(reportBytes()[88], 0);
}

TEST(HttpTest200, MarkerDecidesAnAcknowledgedAnswer) {
    struct Case {
        const char *expected;
        std::string body;
        int result;
    };
    const Case cases[] = {
        {"", "", kHttpPassed},
        {"", "anything", kHttpPassed},
        {"abc", "xxabcxx", kHttpPassed},
        {"abc", "xxabxx", kHttpNoMarker},
        {"abc", "", kHttpNoMarker},
        {"abc", std::string("ab\0c abc", 8), kHttpPassed},  // a zero byte does not end the search
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(httpTest200(c.expected, c.body.data(), c.body.size()), c.result);
    }
}

// The country lookup after authentication, against a scripted Wi-Fi host
// that takes the country code.
class CountryLookup : public Probes {
protected:
    void SetUp() override {
        Probes::SetUp();
        ASSERT_TRUE(port::makeFolders(root_ + "/run"));
        host_ = std::make_unique<port::wlanhost::ScriptedHost>(root_ + "/run/wlan_host");
        ASSERT_EQ(ujoWifiHal_init(nullptr), 0);
        server_.answer("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    }
    void TearDown() override {
        Probes::TearDown();
        ujoWifiHal_stop();
    }
    std::vector<std::string> countrySets() {
        std::vector<std::string> out;
        for (const auto &r : host_->requests())
            if (r.op == 's' && r.code == kHostSetCountry) out.push_back(r.text);
        return out;
    }
    size_t records(const std::string &name, const std::string &metadata) {
        size_t n = 0;
        for (const auto &doc : port::metrics::readRecords(port::metrics::qmetFile()))
            n += doc->HasMember("source") && name == (*doc)["source"].GetString() && doc->HasMember("name") &&
                 metadata == (*doc)["name"].GetString();
        return n;
    }
    static constexpr int kHostSetCountry = 134;
    std::unique_ptr<port::wlanhost::ScriptedHost> host_;
};

TEST_F(CountryLookup, TheCountryFoundIsSetStoredAndNotAskedAgainWithinAnHour) {
    property_set("persist.nethal.country", "DE");
    startManager();
    report(kNetConnected);
    ASSERT_TRUE(eventually([&] { return countrySets() == std::vector<std::string>{"DE"}; })) << log_.dump();
    char stored[8] = {};
    ASSERT_TRUE(eventually([&] { return ujoKeyValueDsHal_get("wifi_country_code", stored, sizeof stored) == 2; }));
    EXPECT_STREQ(stored, "DE");
    ASSERT_TRUE(eventually([&] { return records("setCountryCode", "wifi-reg-domain_DE") == 1; }));

    settleRound();
    report(kNetDisconnected);
    ASSERT_TRUE(drained());
    log_.clear();
    ujoOsal_virtualTimeAdvance(60000);
    report(kNetConnected);
    ASSERT_TRUE(log_.waitFor("Not trying to query VQX since last query is only 60 seconds ago")) << log_.dump();
    EXPECT_EQ(countrySets().size(), 1u);
}

TEST_F(CountryLookup, AFailingLookupIsRetriedThreeTimesFifteenSecondsApart) {
    property_set("persist.nethal.country", "");
    // No connection tests. The connection's diagnostics round may still ask
    // for a second captive-portal verdict, whose authentication starts the
    // lookup afresh (at once, or once the query in flight has failed): the
    // retries are counted once that round and its lookup are over.
    property_set(kPropContentHost, "");
    property_set(kPropBackupHost, "");
    startManager();
    report(kNetConnected);
    settleRound();
    const char *failed = "VQX query failed, try again in 15000 ms";
    ASSERT_TRUE(eventually([&] {
        const size_t sent = log_.count("VQX Async request sent");
        return sent > 0 && log_.count(failed) == sent;
    }, kSlowWait)) << log_.dump();
    for (size_t retry = 1; retry <= 3; ++retry) {
        SCOPED_TRACE(retry);
        ASSERT_TRUE(drained());
        const size_t sent = log_.count("VQX Async request sent");
        const size_t failures = log_.count(failed);
        ujoOsal_virtualTimeAdvance(14999);
        ASSERT_TRUE(drained());
        EXPECT_EQ(log_.count("VQX Async request sent"), sent);
        ujoOsal_virtualTimeAdvance(1);
        ASSERT_TRUE(eventually([&] { return log_.count("VQX Async request sent") == sent + 1; })) << log_.dump();
        if (retry < 3) ASSERT_TRUE(eventually([&] { return log_.count(failed) == failures + 1; })) << log_.dump();
    }
    ASSERT_TRUE(log_.waitFor("ujoNetMgr failed to get VQX result")) << log_.dump();
    ASSERT_TRUE(eventually([&] { return records("cc_not_found", "notfound") == 1; }));
    EXPECT_TRUE(countrySets().empty());
}

}  // namespace
