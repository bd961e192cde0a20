// The authorisation delegate on the light authentication stand-in: its
// file scripted by the test and by ujo-qzplite in another process, the
// token events through the real event manager.
#include <gtest/gtest.h>

#include <fstream>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/connectivity/QZPLiteAuthDelegate.h"

namespace corvane {
namespace vantorApp {
namespace {

using State = AuthDelegate::State;
using Error = AuthDelegate::Error;
using Pair = std::pair<State, Error>;

class Observer : public AuthObserver {
public:
    void onAuthStateChange(State state, Error error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pairs.emplace_back(state, error);
    }
    std::vector<Pair> pairs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pairs;
    }

private:
    std::mutex m_mutex;
    std::vector<Pair> m_pairs;
};

std::map<std::string, int64_t> counters() {
    std::map<std::string, int64_t> sums;
    for (const auto& event : port::metrics::readQmetEvents())
        if (event.source == "AuthDelegate")
            for (const auto& c : event.counters) sums[c.first] += c.second;
    return sums;
}

class QZPLiteAuthDelegateTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        delegate = QZPLiteAuthDelegate::create();
        ASSERT_TRUE(delegate);
    }
    void script(const std::string& json) { std::ofstream(root_ + "/qzplite.json") << json; }
    std::shared_ptr<QZPLiteAuthDelegate> delegate;
};

TEST_F(QZPLiteAuthDelegateTest, ObserversGetThePresentAndEveryTransition) {
    auto first = std::make_shared<Observer>();
    auto second = std::make_shared<Observer>();
    delegate->addAuthObserver(first);
    delegate->addAuthObserver(first);  // one entry
    EXPECT_EQ(first->pairs(), (std::vector<Pair>{{State::UNINITIALIZED, Error::INVALID_VALUE},
                                                 {State::UNINITIALIZED, Error::INVALID_VALUE}}));
    delegate->addAuthObserver(second);  // everyone is told again
    EXPECT_EQ(first->pairs().size(), 3u);
    EXPECT_EQ(second->pairs(), (std::vector<Pair>{{State::UNINITIALIZED, Error::INVALID_VALUE}}));
    {
        auto gone = std::make_shared<Observer>();
        delegate->addAuthObserver(gone);
    }  // dropped at the next notification

    // Two good tokens: one transition; a failure between: down and up again.
    script(R"({"state":2,"accessToken":"tok-1"})");
    EXPECT_EQ(delegate->getAuthToken(), "tok-1");
    EXPECT_EQ(delegate->getAuthToken(), "tok-1");
    script(R"({"state":2,"accessToken":"tok-1","tokenError":5})");
    port::testing::LogCapture log;
    EXPECT_EQ(delegate->getAuthToken(), "");
    EXPECT_TRUE(log.containsAll({"getAuthToken", "Failed to get auth token", "code=5"}));
    script(R"({"state":2,"accessToken":"tok-2"})");
    EXPECT_EQ(delegate->getAuthToken(), "tok-2");
    const std::vector<Pair> after{{State::REFRESHED, Error::SUCCESS},
                                  {State::UNINITIALIZED, Error::UNKNOWN_ERROR},
                                  {State::REFRESHED, Error::SUCCESS}};
    auto got = second->pairs();
    EXPECT_EQ(std::vector<Pair>(got.begin() + 2, got.end()), after);  // after the two re-tellings

    // A byte past the limit: refused as unexpected.
    script(R"({"state":2,"accessToken":"tok-3","tokenOverrun":true})");
    EXPECT_EQ(delegate->getAuthToken(), "");
    EXPECT_TRUE(log.contains("Unexpected token value returned"));
    EXPECT_EQ(delegate->current(), (Pair{State::UNINITIALIZED, Error::UNKNOWN_ERROR}));
    // A token filling all 2048 bytes is ended by the 2049th.
    const std::string full(QZPLiteAuthDelegate::TOKEN_LIMIT, 'k');
    script(R"({"state":2,"tokenUnterminated":true,"accessToken":")" + full + "\"}");
    EXPECT_EQ(delegate->getAuthToken(), full);
    EXPECT_TRUE(port::testing::eventually([] { return counters()["getAuthTokenFailed"] == 2; }));
    // The token stays out of the log.
    delegate->onAuthFailure("tok-2");
    EXPECT_FALSE(log.contains("tok-2"));
}

TEST_F(QZPLiteAuthDelegateTest, SetupRegistrationAndTokenEventsMoveTheState) {
    script(R"({"state":0})");
    struct Step {
        std::function<void()> action;
        Pair expected;
    };
    const Step steps[] = {
        {[&] { delegate->onSetupStateChange(SETUP_COMPLETE); }, {State::UNINITIALIZED, Error::UNKNOWN_ERROR}},
        {[&] { delegate->onSetupStateChange(OOBE_STARTED); }, {State::EXPIRED, Error::SUCCESS}},
        // A good token while expired changes nothing.
        {[&] { script(R"({"state":0,"accessToken":"t"})"), delegate->getAuthToken(); }, {State::EXPIRED, Error::SUCCESS}},
        // Registered while expired: nothing.
        {[&] { script(R"({"state":2,"accessToken":"t"})"),
               delegate->onRegistrationStatusChanged(RegistrationStatus::REGISTERED); },
         {State::EXPIRED, Error::SUCCESS}},
        {[&] { delegate->onSetupStateChange(AWAITING_OOBE_TERMINATION); }, {State::REFRESHED, Error::SUCCESS}},
        {[&] { delegate->onSetupStateChange(SETUP_FAILED); }, {State::EXPIRED, Error::SUCCESS}},
        {[&] { delegate->onSetupStateChange(7); }, {State::EXPIRED, Error::SUCCESS}},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        steps[i].action();
        EXPECT_EQ(delegate->current(), steps[i].expected) << "step " << i;
    }
    // The service's token-refreshed event from another process.
    ASSERT_EQ(port::testing::runProgram(UJO_QZPLITE, {"refresh"}).code, 0);
    ASSERT_TRUE(port::testing::eventually([&] { return delegate->current().first == State::REFRESHED; }));
    // From UNINITIALIZED a registration takes it up once registered.
    script(R"({"state":0})");
    delegate->onSetupStateChange(SETUP_COMPLETE);
    script(R"({"state":2,"account":"acct-7","deviceName":"Kitchen"})");
    delegate->onRegistrationStatusChanged(RegistrationStatus::REGISTERED);
    EXPECT_EQ(delegate->current(), (Pair{State::REFRESHED, Error::SUCCESS}));
    EXPECT_TRUE(delegate->isDeviceRegistered());
    EXPECT_TRUE(delegate->isRegistered());
    // The network's state leaves the authorisation as it is.
    delegate->onConnectionStatusChanged(false);
    EXPECT_EQ(delegate->current(), (Pair{State::REFRESHED, Error::SUCCESS}));
    EXPECT_EQ(delegate->getDeviceAccountId(), "acct-7");
    EXPECT_EQ(delegate->getDeviceName(), "Kitchen");
    EXPECT_TRUE(port::testing::eventually([] {
        auto sums = counters();
        return sums["authSuccess"] == 2;  // the registered setup and the registration
    }));

    port::testing::LogCapture log;
    script(R"({"state":0})");
    EXPECT_FALSE(delegate->isRegistered());
    EXPECT_EQ(delegate->getDeviceAccountId(), "");
    EXPECT_TRUE(log.containsAll({"getDeviceAccountId", "Failed get accountID"}));
    EXPECT_EQ(delegate->getDeviceName(), "");
    EXPECT_TRUE(log.contains("unableToRetrieveDeviceName"));
    QZPLiteAuthDelegate::onQzpEvent(nullptr, delegate.get());
    EXPECT_TRUE(log.contains("No params received"));
    ujoEventMgr_eventParams_t other{7, 'A', 4, 0, nullptr};
    QZPLiteAuthDelegate::onQzpEvent(&other, delegate.get());
    EXPECT_TRUE(log.containsAll({"Received a non-qzp event-type:", "eventId=7", "groupId=A"})) << log.dump();
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
