// The daemon's authentication module on a looper and a wall clock the test
// drives, against the bridge, registration and certificate stand-ins, with
// the authentication database in a temporary root: when policy and
// certificate are asked for, the back-off of unanswered events, and what
// each directive does.
#include "DremlAuthn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include "AuthenticationConnectorImpl.h"
#include "FakeBridge.h"
#include "FakeCertificates.h"
#include "FakeRegistration.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace devicefw {
namespace dreml {
namespace {

using namespace port::dreml;
using fakes::FakeBridge;
using fakes::FakeCertificates;
using fakes::FakeRegistration;
using orlincomm::OrlinDirective;

constexpr char kEndpoint[] = "Authn_SERIAL1";
constexpr char kNamespace[] = "Orlin.DREML.Authentication";

struct Answers {
    std::mutex mutex;
    std::vector<std::string> list;
    port::dreml::authentication::MessageCallback callback() {
        return [this](const std::string& bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(bytes);
        };
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
};

class StateRecorder : public IAuthnStateListener, public IAuthnPolicyListener {
public:
    void onAuthnStateChange(int state) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(state);
    }
    void onPolicyUpdate(std::shared_ptr<AuthNPolicy>) override { ++policies; }
    std::mutex mutex;
    std::vector<int> states;
    std::atomic<int> policies{0};
};

std::string policyPayload(int counter1, int counter2, const std::string& deviceId = "ld-1",
                          const std::string& enablement = "ENABLED") {
    return R"({"directive":{"header":{"namespace":"Orlin.DREML.Authentication","name":"SetPolicy"},)"
           R"("payload":{"versionCounter1":)" +
           std::to_string(counter1) + R"(,"versionCounter2":)" + std::to_string(counter2) +
           R"(,"authnEnablement":")" + enablement + R"(","localDeviceId":")" + deviceId +
           R"(","subjectNames":["device-cn"],"keyAlgorithm":"EC","certRefreshFrequencyInSeconds":86400,)"
           R"("policyRefreshFrequencyInSeconds":3600}}})";
}

// The source dimension of each start-up success recorded.
std::vector<std::string> initSuccesses() {
    std::vector<std::string> sources;
    for (const auto& event : port::metrics::readQmetEvents()) {
        if (event.counters.count("AuthNDInitSuccess") == 0) continue;
        const auto source = event.strings.find("CertificateSource");
        sources.push_back(source == event.strings.end() ? "" : source->second);
    }
    return sources;
}

class DremlAuthnTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(0, mkdir((root_ + "/data").c_str(), 0755));
        certificates_->now = [this] { return now(); };
        bridge_.registrationCode = 1;
    }
    void TearDown() override {
        if (module_) module_->getHandler()->quitSafely();
        module_.reset();
        looper_->quitSafely();
        PortRootTest::TearDown();
    }
    // The database stamps the policy with the real time: the test's clock
    // starts there.
    int64_t now() const { return base_ + offset_; }
    DremlAuthn::Options options() {
        DremlAuthn::Options options;
        options.looper = looper_;
        options.orlinComm = &bridge_;
        options.v3Helper = std::make_shared<port::dreml::V3Helper>("SERIAL1");
        options.endpointId = [] { return std::string(kEndpoint); };
        options.database = [] { return DremlAuthnDatabase::createAuthnDatabase(); };
        options.certificateManager = [this](std::shared_ptr<DremlAuthnDatabase>,
                                            std::shared_ptr<IAuthnCertificateListener>) { return certificates_; };
        options.registration = [this](const std::string&, std::shared_ptr<IDremlDbManager>) {
            return registration_;
        };
        options.wallClock = [this] { return now(); };
        options.testMode = [this] { return testMode_.load(); };
        return options;
    }
    void start() {
        module_ = std::make_shared<DremlAuthn>(options());
        module_->getHandler()->post([this] { module_->initialize(recorder_, recorder_, nullptr); });
        settle();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) looper_->flush();
    }
    void advance(int64_t seconds) {
        offset_ += seconds;
        clock_->advanceMs(seconds * 1000);
        settle();
    }
    std::vector<std::string> sentNames() {
        std::lock_guard<std::mutex> lock(bridge_.mutex);
        std::vector<std::string> names;
        for (const auto& sent : bridge_.sent) names.push_back(sent.event.name);
        return names;
    }
    orlincomm::OrlinEvent lastEvent() {
        std::lock_guard<std::mutex> lock(bridge_.mutex);
        return bridge_.sent.back().event;
    }
    void push(const std::string& nameSpace, const std::string& name, const std::string& payload) {
        bridge_.directive(OrlinDirective(nameSpace, name, "", "", payload, "1", ""));
        settle();
    }
    void askAsClient() {
        module_->getHandler()->post([this] { module_->receivedClientRequest(); });
        settle();
    }
    int lastState() {
        std::lock_guard<std::mutex> lock(recorder_->mutex);
        return recorder_->states.empty() ? 0 : recorder_->states.back();
    }

    FakeBridge bridge_;
    std::shared_ptr<Looper::ManualClock> clock_ = std::make_shared<Looper::ManualClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<FakeCertificates> certificates_ = std::make_shared<FakeCertificates>();
    std::shared_ptr<FakeRegistration> registration_ = std::make_shared<FakeRegistration>();
    std::shared_ptr<StateRecorder> recorder_ = std::make_shared<StateRecorder>();
    std::atomic<bool> testMode_{false};
    const int64_t base_ = static_cast<int64_t>(::time(nullptr));
    std::atomic<int64_t> offset_{0};
    std::shared_ptr<DremlAuthn> module_;
};

TEST_F(DremlAuthnTest, AClientsRequestFetchesThePolicyThenTheCertificate) {
    start();
    ASSERT_EQ(1u, bridge_.registrations.size());
    std::vector<std::string> routes;
    for (const auto& directive : bridge_.directiveConfigs) {
        routes.push_back(directive.getNamespace() + "/" + directive.getName() + "@" + directive.getEndpointId());
    }
    EXPECT_EQ((std::vector<std::string>{std::string(kNamespace) + "/SetCertificate@" + kEndpoint,
                                        std::string(kNamespace) + "/SetPolicy@" + kEndpoint,
                                        std::string("Orlin/ErrorResponse@") + kEndpoint}),
              routes);
    // Nobody asked yet: nothing is fetched.
    EXPECT_TRUE(sentNames().empty());
    askAsClient();
    ASSERT_EQ(std::vector<std::string>{"RefreshPolicy"}, sentNames());
    const auto refresh = lastEvent();
    EXPECT_EQ(kNamespace, refresh.nameSpace);
    EXPECT_EQ("1", refresh.payloadVersion);
    EXPECT_EQ("DREML", refresh.instance);
    EXPECT_EQ(kEndpoint, refresh.endpointId);
    // The certificate waits 20 s for the policy, and without one asks
    // nothing.
    advance(20);
    EXPECT_EQ(1u, sentNames().size());

    push(kNamespace, "SetPolicy", policyPayload(1, 1));
    EXPECT_EQ(1, recorder_->policies);
    ASSERT_EQ((std::vector<std::string>{"RefreshPolicy", "SignCertificate"}), sentNames());
    EXPECT_NE(std::string::npos, lastEvent().payload.find("CSR-device-cn-1"));
    EXPECT_EQ(0, module_->getState());

    certificates_->expiry = static_cast<uint32_t>(now() + 1000);
    push(kNamespace, "SetCertificate", "signed-certificate");
    EXPECT_EQ(1, lastState());
    EXPECT_EQ(1, module_->getState());
    // Recorded once per process.
    push(kNamespace, "SetCertificate", "signed-again");
    EXPECT_EQ(std::vector<std::string>{"Cloud"}, initSuccesses());
    // The next request at the expiry, sooner than the refresh frequency;
    // the policy after its own.
    const auto sentOf = [this](const std::string& name) {
        const auto names = sentNames();
        return std::count(names.begin(), names.end(), name);
    };
    advance(999);
    EXPECT_EQ(2u, sentNames().size());
    advance(1);
    EXPECT_EQ("SignCertificate", sentNames().back());
    // The policy came 20 s in: its own refresh an hour after it was stored
    // (by the real clock the database stamps it with, a second later at
    // most).
    advance(2577);
    EXPECT_EQ(1, sentOf("RefreshPolicy"));
    advance(6);
    EXPECT_EQ(2, sentOf("RefreshPolicy"));

    // A second client's request starts nothing more.
    const size_t sent = sentNames().size();
    askAsClient();
    EXPECT_EQ(sent, sentNames().size());
}

TEST_F(DremlAuthnTest, AStoredPolicyAndCertificateAreServedAtOnceAndRenewedOnSchedule) {
    auto database = DremlAuthnDatabase::createAuthnDatabase();
    ASSERT_TRUE(database);
    ASSERT_EQ(0, database->addOrUpdatePolicy(policyPayload(1, 1), "1"));
    certificates_->certificates[0] = "stored";
    // Fetched 100 s ago, expiring in a year: renewed after a day.
    certificates_->fetchTime = now() - 100;
    certificates_->expiry = static_cast<uint32_t>(now() + 365 * 86400);
    start();
    EXPECT_EQ(1, module_->getState());
    EXPECT_EQ(std::vector<std::string>{"LocalCache"}, initSuccesses());
    // The endpoint's registration started the schedule: no traffic yet.
    EXPECT_TRUE(sentNames().empty());
    // (The database's stamp may be a second later than the test's start.)
    advance(3598);
    EXPECT_TRUE(sentNames().empty());
    advance(4);
    EXPECT_EQ(std::vector<std::string>{"RefreshPolicy"}, sentNames());
    push(kNamespace, "SetPolicy", policyPayload(1, 1));
    const auto signs = [this] {
        const auto names = sentNames();
        return std::count(names.begin(), names.end(), "SignCertificate");
    };
    advance(86400 - 100 - 3602 - 1);
    EXPECT_EQ(0, signs());
    advance(2);
    EXPECT_EQ(1, signs());
}

// The next certificate request from a stored certificate fetched at T with
// the policy's refresh frequency F (a day) and its expiry E.
TEST_F(DremlAuthnTest, TheNextCertificateIsDueAtTheEarlierOfRefreshAndExpiry) {
    auto database = DremlAuthnDatabase::createAuthnDatabase();
    ASSERT_TRUE(database);
    ASSERT_EQ(0, database->addOrUpdatePolicy(policyPayload(1, 1), "1"));
    certificates_->certificates[0] = "stored";
    const struct {
        int64_t fetchedAgo;
        int64_t expiresIn;  // 0: unknown
        int64_t delay;
        bool warned;
    } cases[] = {
        {100, 365 * 86400, 86300, false},  // T + F first
        {100, 5000, 5000, false},          // E first
        {100, -1, 0, false},               // expired
        {100, 0, 86300, true},             // expiry unknown: T + F
    };
    for (const auto& c : cases) {
        port::testing::LogCapture logs;
        certificates_->fetchTime = now() - c.fetchedAgo;
        certificates_->expiry = c.expiresIn == 0 ? 0 : static_cast<uint32_t>(now() + c.expiresIn);
        if (!module_) start();
        module_->getHandler()->post([this] { module_->postScheduleNextCsr(); });
        settle();
        EXPECT_TRUE(logs.contains("schedulingNextCSR, delay=" + std::to_string(c.delay))) << c.expiresIn << logs.dump();
        EXPECT_EQ(c.warned, logs.contains("certExpiryNotAvailable")) << c.expiresIn;
    }
}

TEST_F(DremlAuthnTest, AnUnansweredEventIsSentAgainAlongTheBackOffTable) {
    port::testing::LogCapture logs;
    bridge_.refuseSend = true;
    start();
    askAsClient();
    const int64_t bases[] = {30, 120, 300, 900, 3600, 18000, 28800, 28800};
    for (size_t k = 0; k < 8; ++k) {
        const std::regex line("what=2, attempt=" + std::to_string(k + 1) + ", delay=([0-9]+)s");
        int64_t delay = -1;
        for (const auto& text : logs.texts()) {
            std::smatch match;
            if (std::regex_search(text, match, line)) delay = std::stoll(match[1]);
        }
        ASSERT_GE(delay, bases[k]) << k << logs.dump();
        // Up to 9.9 percent later; refused sends have no 20 s floor.
        EXPECT_LE(delay, bases[k] + bases[k] * 99 / 1000) << k;
        advance(delay);
    }
    // Refused each time: the bridge holds nothing, one retry is pending.
    EXPECT_TRUE(sentNames().empty());
}

TEST_F(DremlAuthnTest, ABadRequestEndsItsRequestAndAnInternalErrorLeavesItsRetry) {
    start();
    askAsClient();
    push(kNamespace, "SetPolicy", policyPayload(1, 1));
    ASSERT_EQ("SignCertificate", sentNames().back());
    const std::string token = lastEvent().eventCorrelationToken;
    const auto errorResponse = [&](const std::string& type, const std::string& endpoint) {
        return R"({"directive":{"header":{"namespace":"Orlin","name":"ErrorResponse","correlationToken":")" +
               token + R"("},"endpoint":{"endpointId":")" + endpoint + R"("},"payload":{"type":")" + type +
               R"(","message":"m"}}})";
    };
    push("Orlin", "ErrorResponse", errorResponse("INTERNAL_ERROR", kEndpoint));
    push("Orlin", "ErrorResponse", errorResponse("BAD_REQUEST", "Authn_OTHER"));
    const size_t sent = sentNames().size();
    advance(33);  // the first retry's delay and its jitter
    EXPECT_EQ(sent + 1, sentNames().size());
    EXPECT_EQ("SignCertificate", sentNames().back());

    const std::string retried = lastEvent().eventCorrelationToken;
    push("Orlin", "ErrorResponse",
         R"({"directive":{"header":{"namespace":"Orlin","name":"ErrorResponse","correlationToken":")" + retried +
             R"("},"endpoint":{"endpointId":")" + kEndpoint + R"("},"payload":{"type":"BAD_REQUEST","message":"m"}}})");
    advance(200);
    EXPECT_EQ(sent + 1, sentNames().size());
}

TEST_F(DremlAuthnTest, OlderPoliciesAreRefusedAndANewDeviceIdStartsANewCertificate) {
    start();
    askAsClient();
    push(kNamespace, "SetPolicy", policyPayload(2, 5));
    push(kNamespace, "SetCertificate", "signed");
    ASSERT_EQ(1, module_->getState());
    ASSERT_EQ(1, recorder_->policies);
    // One counter higher, the other lower: refused, nothing changes.
    push(kNamespace, "SetPolicy", policyPayload(3, 4));
    EXPECT_EQ(1, recorder_->policies);
    EXPECT_EQ(5, module_->getPolicy()->versionCounter2);
    EXPECT_EQ(1, module_->getState());

    const size_t sent = sentNames().size();
    push(kNamespace, "SetPolicy", policyPayload(3, 5, "ld-2"));
    EXPECT_EQ(2, recorder_->policies);
    EXPECT_EQ(1, certificates_->deletions);
    EXPECT_EQ(0, module_->getState());
    EXPECT_EQ(sent + 1, sentNames().size());
    EXPECT_EQ("SignCertificate", sentNames().back());

    // Authentication disabled: the certificate goes and clients are served.
    push(kNamespace, "SetPolicy", policyPayload(3, 5, "ld-2", "DISABLED"));
    EXPECT_EQ(2, certificates_->deletions);
    EXPECT_EQ(1, module_->getState());
}

TEST_F(DremlAuthnTest, DeregistrationClearsEverythingAndRegistrationFetchesAgain) {
    start();
    askAsClient();
    push(kNamespace, "SetPolicy", policyPayload(1, 1));
    push(kNamespace, "SetCertificate", "signed");
    ASSERT_EQ(1, module_->getState());
    registration_->registered = false;
    registration_->changed();
    settle();
    EXPECT_EQ(0, module_->getState());
    EXPECT_FALSE(module_->getPolicy());
    const size_t sent = sentNames().size();
    advance(100000);
    EXPECT_EQ(sent, sentNames().size());

    registration_->registered = true;
    registration_->changed();
    settle();
    advance(4);
    EXPECT_EQ(sent, sentNames().size());
    advance(1);
    EXPECT_EQ("RefreshPolicy", sentNames().back());
}

TEST_F(DremlAuthnTest, InTestModeBothFrequenciesAreAMinute) {
    testMode_ = true;
    start();
    askAsClient();
    push(kNamespace, "SetPolicy", policyPayload(1, 1));
    push(kNamespace, "SetCertificate", "signed");
    const size_t sent = sentNames().size();
    advance(59);
    EXPECT_EQ(sent, sentNames().size());
    // (The database stamps the policy with the real clock: a second later
    // at most.)
    advance(3);
    auto names = sentNames();
    names.erase(names.begin(), names.begin() + static_cast<long>(sent));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"RefreshPolicy", "SignCertificate"}), names);
}

TEST_F(DremlAuthnTest, FailedPolicyDeliveriesAreCountedByCauseOnceADay) {
    start();
    askAsClient();
    // Two failed deliveries of the same cause, one retryable (the retry
    // stays) and one not (the retry goes).
    orlincomm::EventResultCallback delivered;
    {
        std::lock_guard<std::mutex> lock(bridge_.mutex);
        delivered = bridge_.sent.back().callback;
    }
    delivered(orlincomm::OrlinEventResult(8, true));
    advance(33);
    ASSERT_EQ(2u, sentNames().size());
    {
        std::lock_guard<std::mutex> lock(bridge_.mutex);
        delivered = bridge_.sent.back().callback;
    }
    delivered(orlincomm::OrlinEventResult(8, false));
    settle();
    advance(200);
    EXPECT_EQ(2u, sentNames().size());
    const auto failures = [] {
        int64_t total = 0;
        for (const auto& event : port::metrics::readQmetEvents()) {
            const auto it = event.counters.find("RefreshPolicyEventFailed");
            if (it != event.counters.end()) total += it->second;
        }
        return total;
    };
    EXPECT_EQ(0, failures());
    advance(86400 - 233);
    EXPECT_EQ(2, failures());
    advance(86400);
    EXPECT_EQ(2, failures());
}

TEST_F(DremlAuthnTest, TheModuleObjectServesItsClientsHandlerAndReportsTheHostsRefusal) {
    std::shared_ptr<AuthenticationConnectorImpl> served;
    {
        DremlAuthnD good(options(), [&](std::shared_ptr<AuthenticationConnectorImpl> connector) {
            served = connector;
            return DREML_STATUS_OK;
        });
        EXPECT_EQ(0, good.start());
        ASSERT_TRUE(served);
        settle();
        // The clients' handler started the module: the bridge is set up.
        EXPECT_EQ(1u, bridge_.registrations.size());
    }
    // The module lives on through the handler the host keeps.
    Answers init;
    served->authnInit(1, init.callback());
    settle();
    EXPECT_EQ(0u, init.all().size());  // state 0: waiting

    DremlAuthnD refused(options(), [](std::shared_ptr<AuthenticationConnectorImpl>) { return DREML_STATUS_ECOMM; });
    EXPECT_EQ(DREML_STATUS_ECOMM, refused.start());
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
