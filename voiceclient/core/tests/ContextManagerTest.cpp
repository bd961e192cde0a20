// The context manager: requests, answers, time-outs on a timer the test
// runs, metrics and log texts, bad input, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "vantor/core/ContextManager.h"

namespace {

using namespace orlinClientSDK;
using contextManager::ContextManager;
using qvxCommon::qvx::CapabilityState;
using qvxCommon::qvx::CapabilityTag;
using qvxCommon::utils::metrics::DataType;
using qvxCommon::utils::timing::MultiTimer;
namespace sdk = qvxCommon::sdkInterfaces;
using Error = sdk::ContextRequestError;
using Policy = sdk::StateRefreshPolicy;
using Token = sdk::ContextRequestToken;
using port::testing::eventually;
using port::testing::LogCapture;

// The default endpoint's id as built from the first three values SetUp gives to DeviceInfo:
// client, product and serial, joined by "::".
const std::string kDefault = "client::product::serial";

// Runs its tasks only when the test fires them.
class ManualTimer : public MultiTimer {
public:
    // The delay is ignored; a task waits until fireAll() or cancelTask(). Tokens count up from 1,
    // so 0 is not handed out as a task's token.
    Token submitTask(std::chrono::milliseconds, std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks[++m_next] = std::move(task);
        return m_next;
    }
    // Erasing a token that is unknown or has already fired does nothing, so a late cancel does no
    // harm.
    void cancelTask(Token token) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.erase(token);
    }
    // Zero here is how the tests see that a finished request cancelled its time-out.
    size_t pending() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tasks.size();
    }
    // Runs every pending task, as if all their time-outs passed.
    void fireAll() {
        // The tasks are taken out under the lock and run without it, because a task may submit or
        // cancel another and the mutex is not recursive. They run in token order, and cancelling
        // one after the swap no longer stops it.
        std::map<Token, std::function<void()>> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            due.swap(m_tasks);
        }
        for (auto& task : due) task.second();
    }

private:
    std::mutex m_mutex;
    std::map<Token, std::function<void()>> m_tasks;
    Token m_next = 0;
};

// Keeps every recorded event in order. The lock is needed because events may be recorded on
// another thread than the one that reads them.
class Recorder : public qvxCommon::utils::metrics::MetricRecorderInterface {
public:
    void recordMetric(std::shared_ptr<qvxCommon::utils::metrics::MetricEvent> event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    // Returns a copy, empty when nothing matches, so check the size before using an element whose
    // presence is in doubt.
    std::vector<std::shared_ptr<qvxCommon::utils::metrics::MetricEvent>> named(const std::string& activity) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::shared_ptr<qvxCommon::utils::metrics::MetricEvent>> found;
        for (const auto& event : m_events) {
            if (event->getActivityName() == activity) found.push_back(event);
        }
        return found;
    }
    std::vector<std::string> activities() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> names;
        for (const auto& event : m_events) names.push_back(event->getActivityName());
        return names;
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<qvxCommon::utils::metrics::MetricEvent>> m_events;
};

// Each outcome as text: "available <endpoint> <token> <ns.name=value>..." or
// "failure <error> <token>".
class Requester : public sdk::ContextRequesterInterface {
public:
    // An empty endpoint id leaves two blanks after "available", which the expected texts rely on:
    // "available  1" is token 1 with no id. The states follow the order of the context's own
    // container.
    void onContextAvailable(const std::string& endpointId, const qvxCommon::qvx::QVXContext& context,
                            Token token) override {
        std::string text = "available " + endpointId + " " + std::to_string(token);
        for (const auto& state : context.states()) {
            text += " " + state.first.nameSpace + "." + state.first.name + "=" + state.second.valuePayload;
        }
        add(text);
    }
    // The error appears as its enum number: the tests see 0 for a time-out, 1 for a state that is
    // missing, and 2 for an unavailable state whose cached value may not be used.
    void onContextFailure(Error error, Token token) override {
        add("failure " + std::to_string(static_cast<int>(error)) + " " + std::to_string(token));
    }
    std::vector<std::string> outcomes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }
    // Returns once at least that many outcomes are there, so a test that must rule out extra ones
    // checks the size as well.
    bool waitFor(size_t count) {
        return eventually([&] { return outcomes().size() >= count; });
    }

private:
    void add(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(text);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_outcomes;
};

// Records what it is asked; answers at once from inside provideState when
// given an answer, else waits for the test. A request shows as asked once
// its answer is on its way, so that a test answering after seeing it comes
// after that answer.
class Provider : public sdk::StateProviderInterface {
public:
    // The manager is held by a plain pointer, so a provider does not keep it alive. An empty
    // answer means the test itself has to respond.
    Provider(ContextManager* manager, CapabilityTag tag, std::string answer = "", bool reportable = false)
        : m_manager(manager), m_tag(std::move(tag)), m_answer(std::move(answer)), m_reportable(reportable) {}
    void provideState(const CapabilityTag& tag, Token token) override {
        // The answer goes back under the tag the manager passed in, not under m_tag, and with
        // m_mutex free. The tag matters because its endpoint id can end up in the context.
        if (!m_answer.empty()) m_manager->provideStateResponse(tag, CapabilityState(m_answer), token);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.push_back(token);
    }
    bool hasReportableStateProperties() override { return m_reportable; }
    std::vector<Token> asked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }
    const CapabilityTag& tag() const { return m_tag; }

private:
    ContextManager* m_manager;
    CapabilityTag m_tag;
    std::string m_answer;
    bool m_reportable;
    std::mutex m_mutex;
    std::vector<Token> m_asked;
};

class ContextManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        timer_ = std::make_shared<ManualTimer>();
        recorder_ = std::make_shared<Recorder>();
        deviceInfo_ = std::shared_ptr<qvxCommon::utils::DeviceInfo>(qvxCommon::utils::DeviceInfo::create(
            "client", "product", "serial", "maker", "speaker", "Speaker", "SPEAKER", "", "key", "productKey"));
        manager_ = ContextManager::create(deviceInfo_, timer_, recorder_);
        // When this fails, gtest skips the test body, so no test runs with a null manager.
        ASSERT_TRUE(manager_);
        requester_ = std::make_shared<Requester>();
    }
    // Makes a provider and registers it. The returned provider's tag keeps the spelling given
    // here: with the default endpoint its id is empty, so an answer the test gives through tag()
    // completes with an empty id, while an answer from inside provideState carries the full one.
    std::shared_ptr<Provider> provider(const std::string& nameSpace, const std::string& name,
                                       const std::string& answer = "", const std::string& endpoint = "",
                                       bool reportable = false) {
        auto made =
            std::make_shared<Provider>(manager_.get(), CapabilityTag(nameSpace, name, endpoint), answer, reportable);
        manager_->addStateProvider(made->tag(), made);
        return made;
    }

    std::shared_ptr<ManualTimer> timer_;
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo_;
    std::shared_ptr<ContextManager> manager_;
    std::shared_ptr<Requester> requester_;
};

TEST_F(ContextManagerTest, AnsweredProvidersMakeOneContextWithItsMetrics) {
    auto speaker = provider("Speaker", "VolumeState", R"({"volume":40})");
    // With no answer of its own, this provider keeps the request open until the test responds, so
    // the state before completion can be checked.
    auto player = provider("AudioPlayer", "PlaybackState");
    const Token token = manager_->getContext(requester_);
    EXPECT_EQ(token, 1u);
    // The context comes with the endpoint of the answer that completes it:
    // the test's, given after the speaker's own.
    ASSERT_TRUE(eventually([&] { return player->asked().size() == 1 && speaker->asked().size() == 1; }));
    // One of two answers is in, and that must not be enough to call the requester.
    EXPECT_TRUE(requester_->outcomes().empty());
    manager_->provideStateResponse(player->tag(), CapabilityState(R"({"state":"IDLE"})"), token);
    ASSERT_TRUE(requester_->waitFor(1));
    EXPECT_EQ(requester_->outcomes()[0],
              R"(available  1 AudioPlayer.PlaybackState={"state":"IDLE"} Speaker.VolumeState={"volume":40})");
    EXPECT_EQ(timer_->pending(), 0u);  // the time-out was cancelled

    const auto fetch = recorder_->named("CONTEXT_MANAGER-CONTEXT_FETCH");
    ASSERT_EQ(fetch.size(), 1u);
    // Two providers are registered and both had to be asked, hence 2 for the states in the context
    // and 2 for the requests.
    EXPECT_EQ(fetch[0]->getDataPoint("CAPABILITY_COUNT", DataType::COUNTER).value().getValue(), "2");
    EXPECT_EQ(fetch[0]->getDataPoint("REQUESTS_MADE", DataType::COUNTER).value().getValue(), "2");
    // The event's name is the data point's name behind "CONTEXT_MANAGER-", and the provider part
    // is namespace and name joined by an underscore.
    EXPECT_TRUE(recorder_->named("CONTEXT_MANAGER-StateProviderRequestDuration.Speaker_VolumeState")[0]
                    ->getDataPoint("StateProviderRequestDuration.Speaker_VolumeState", DataType::DURATION)
                    .hasValue());
    EXPECT_EQ(recorder_->named("CONTEXT_MANAGER-StateProviderRequestDuration.AudioPlayer_PlaybackState").size(), 1u);

    // Tokens follow each other whichever kind of request.
    EXPECT_EQ(manager_->getContextWithoutReportableStateProperties(requester_), 2u);
    // Nobody waits for these two requests; only their tokens matter. This one names the default
    // endpoint in full, and that must not start another count.
    EXPECT_EQ(manager_->getContext(requester_, kDefault), 3u);
}

// Answers given from inside provideState complete the request within its
// collection: the context carries the endpoint of the last answer (the
// filed tag's), every answer's state is stored and logged, each answer's
// duration is recorded, and a request still waiting for one answer
// completes with it later.
TEST_F(ContextManagerTest, AnswersFromInsideProvideStateCompleteTheRequestAsQueuedAnswersWould) {
    LogCapture capture;
    auto speaker = provider("Speaker", "VolumeState", R"({"volume":40})");
    auto alerts = provider("Alerts", "AlertsState", R"({"all":[]})");
    const Token first = manager_->getContext(requester_);
    ASSERT_TRUE(requester_->waitFor(1));
    // The providers were registered with an empty endpoint id, yet the context carries the full
    // one, because they answer with the tag they were handed.
    EXPECT_EQ(requester_->outcomes()[0], "available " + kDefault + " " + std::to_string(first) +
                                             R"( Alerts.AlertsState={"all":[]} Speaker.VolumeState={"volume":40})");
    // One log entry per answer shows that both states were stored, including the one that did not
    // complete the request.
    EXPECT_EQ(capture.count("updateCapabilityState"), 2u);
    EXPECT_EQ(recorder_->named("CONTEXT_MANAGER-StateProviderRequestDuration.Speaker_VolumeState").size(), 1u);
    EXPECT_EQ(recorder_->named("CONTEXT_MANAGER-StateProviderRequestDuration.Alerts_AlertsState").size(), 1u);
    EXPECT_EQ(timer_->pending(), 0u);

    // Added after the first request, so the second has three providers to ask. Two answer at once
    // and this one holds the request open.
    auto player = provider("AudioPlayer", "PlaybackState");
    const Token second = manager_->getContext(requester_);
    // The speaker counts two questions by now, one per request; the player was registered only for
    // the second.
    ASSERT_TRUE(eventually([&] { return player->asked().size() == 1 && speaker->asked().size() == 2; }));
    EXPECT_EQ(requester_->outcomes().size(), 1u);
    manager_->provideStateResponse(player->tag(), CapabilityState(R"({"state":"IDLE"})"), second);
    ASSERT_TRUE(requester_->waitFor(2));
    EXPECT_EQ(requester_->outcomes()[1],
              "available  " + std::to_string(second) +
                  R"( Alerts.AlertsState={"all":[]} AudioPlayer.PlaybackState={"state":"IDLE"})"
                  R"( Speaker.VolumeState={"volume":40})");
    // A late answer for the finished request is refused as usual.
    manager_->provideStateResponse(speaker->tag(), CapabilityState("{}"), first);
    // The refusal is waited for because provideStateResponse returns nothing and may be carried
    // out after the call has returned.
    EXPECT_TRUE(capture.waitForAll({"provideStateResponseFailed", "outdatedStateToken"}));
}

// Answers from inside provideState however the tag is spelled: the default
// endpoint's empty id names the asked entry too, and a second answer to the
// same request is refused while the first one's state is the one sent.
TEST_F(ContextManagerTest, AnAnswerFromInsideProvideStateCountsOnceHoweverItsTagIsSpelled) {
    // Answers each question twice with different values, so the context shows which answer
    // counted: "n":1 is right, "n":2 would mean the second replaced the first.
    class Twice : public sdk::StateProviderInterface {
    public:
        Twice(ContextManager* manager, bool emptyEndpoint) : m_manager(manager), m_emptyEndpoint(emptyEndpoint) {}
        void provideState(const CapabilityTag& tag, Token token) override {
            // Either drops the endpoint id or passes on the one received. Both spellings must find
            // the same pending entry.
            const CapabilityTag spelled(tag.nameSpace, tag.name, m_emptyEndpoint ? "" : tag.endpointId);
            m_manager->provideStateResponse(spelled, CapabilityState(R"({"n":1})"), token);
            m_manager->provideStateResponse(spelled, CapabilityState(R"({"n":2})"), token);
        }

    private:
        ContextManager* m_manager;
        bool m_emptyEndpoint;
    };
    for (const bool emptyEndpoint : {true, false}) {
        SCOPED_TRACE(emptyEndpoint ? "empty endpoint id" : "filed endpoint id");
        LogCapture capture;
        // Each round gets a new manager and a new requester, so neither tokens nor outcomes carry
        // over. The timer and the recorder are shared by both rounds.
        manager_ = ContextManager::create(deviceInfo_, timer_, recorder_);
        requester_ = std::make_shared<Requester>();
        manager_->addStateProvider(CapabilityTag("Speaker", "VolumeState", ""),
                                   std::make_shared<Twice>(manager_.get(), emptyEndpoint));
        const Token token = manager_->getContext(requester_);
        ASSERT_TRUE(requester_->waitFor(1));
        // The context repeats the endpoint id as the completing answer spelled it, so the expected
        // id changes with the round.
        const std::string endpoint = emptyEndpoint ? "" : kDefault;
        EXPECT_EQ(requester_->outcomes()[0],
                  "available " + endpoint + " " + std::to_string(token) + R"( Speaker.VolumeState={"n":1})");
        // Exactly one refusal: the first answer is accepted and the second finds nothing pending.
        EXPECT_EQ(capture.count("capabilityNotPending"), 1u);
        // The next request is asked and answered alike.
        manager_->getContext(requester_);
        ASSERT_TRUE(requester_->waitFor(2));
        EXPECT_EQ(requester_->outcomes().size(), 2u);
    }
}

TEST_F(ContextManagerTest, AnEndpointWithoutStatesCompletesAtOnceAndItsTimeOutNeverFails) {
    LogCapture capture;
    // No provider belongs to this endpoint, so nothing has to be waited for: the request succeeds
    // with an empty context and does not count as a failure.
    const Token token = manager_->getContext(requester_, "lamp");
    ASSERT_TRUE(requester_->waitFor(1));
    EXPECT_EQ(requester_->outcomes()[0], "available lamp " + std::to_string(token));
    EXPECT_TRUE(capture.containsAll({"ContextManager", "operator()", "requestEndpointIdNotFound"}));
    EXPECT_EQ(timer_->pending(), 0u);
    // The time-out was already cancelled, so firing has nothing to run and the single outcome must
    // stay single.
    timer_->fireAll();
    EXPECT_EQ(requester_->outcomes().size(), 1u);
    EXPECT_TRUE(recorder_->named("CONTEXT_MANAGER-CONTEXT_FETCH").empty());
}

TEST_F(ContextManagerTest, LegacyStatesFollowTheirRefreshPolicies) {
    // Each tag is named after the refresh policy it gets below: a state that is not asked for
    // again, one that may be empty, and one that must be supplied for each request.
    const CapabilityTag fixed("Alerts", "AlertsState", "");
    const CapabilityTag sometimes("Notifications", "IndicatorState", "");
    const CapabilityTag always("SpeechSynthesizer", "SpeechState", "");
    auto fixedProvider = std::make_shared<Provider>(manager_.get(), fixed);
    auto sometimesProvider = std::make_shared<Provider>(manager_.get(), sometimes);
    auto alwaysProvider = std::make_shared<Provider>(manager_.get(), always);
    manager_->setStateProvider(fixed, fixedProvider);
    manager_->setStateProvider(sometimes, sometimesProvider);
    manager_->setStateProvider(always, alwaysProvider);
    // Without a token, setState only files a state and its policy; it answers no request. This
    // provider must then not be asked, and the filed value is sent as it is.
    EXPECT_EQ(manager_->setState(fixed, R"({"a":1})", Policy::NEVER), sdk::SetStateResult::SUCCESS);
    // An empty value is acceptable under this policy. The provider is still asked, and if it
    // answers empty again the state is left out of the context.
    EXPECT_EQ(manager_->setState(sometimes, "", Policy::SOMETIMES), sdk::SetStateResult::SUCCESS);
    EXPECT_EQ(manager_->setState(always, R"({"s":0})", Policy::ALWAYS), sdk::SetStateResult::SUCCESS);

    const Token token = manager_->getContext(requester_);
    ASSERT_TRUE(
        eventually([&] { return alwaysProvider->asked().size() == 1 && sometimesProvider->asked().size() == 1; }));
    // Checked after the other two were asked, when the manager has already gone through its
    // providers for this request.
    EXPECT_TRUE(fixedProvider->asked().empty());
    // Passing the token makes this an answer to the request. Both asked providers must answer
    // before the context is sent.
    EXPECT_EQ(manager_->setState(sometimes, "", Policy::SOMETIMES, token), sdk::SetStateResult::SUCCESS);
    EXPECT_EQ(manager_->setState(always, R"({"s":1})", Policy::ALWAYS, token), sdk::SetStateResult::SUCCESS);
    ASSERT_TRUE(requester_->waitFor(1));
    // The indicator state is missing because it came back empty. The speech state shows the new 1
    // rather than the 0 filed at the start.
    EXPECT_EQ(requester_->outcomes()[0], "available  " + std::to_string(token) +
                                             R"( Alerts.AlertsState={"a":1} SpeechSynthesizer.SpeechState={"s":1})");

    // A mandatory state that comes empty fails the request; the entry keeps
    // no state.
    LogCapture capture;
    const Token second = manager_->getContext(requester_);
    ASSERT_TRUE(eventually([&] { return alwaysProvider->asked().size() == 2; }));
    // SUCCESS says only that the answer was accepted. The request itself fails, and does so
    // although the SOMETIMES provider has not answered yet.
    EXPECT_EQ(manager_->setState(always, "", Policy::ALWAYS, second), sdk::SetStateResult::SUCCESS);
    ASSERT_TRUE(requester_->waitFor(2));
    EXPECT_EQ(requester_->outcomes()[1], "failure 1 " + std::to_string(second));
    EXPECT_TRUE(capture.containsAll({"setStateFailed", "missingState", "SpeechSynthesizer::SpeechState"}));
    // Setting a null provider removes the entry, so with both gone the next request has only the
    // fixed state and completes without an answer from the test.
    manager_->setStateProvider(always, nullptr);
    manager_->setStateProvider(sometimes, nullptr);
    manager_->getContext(requester_);
    ASSERT_TRUE(requester_->waitFor(3));
    EXPECT_EQ(requester_->outcomes()[2].find("SpeechSynthesizer"), std::string::npos);
}

TEST_F(ContextManagerTest, ATimeOutFailsOnceWithAMetricPerPendingProviderAndLateAnswersAreRefused) {
    auto first = provider("Alerts", "AlertsState");
    auto second = provider("Bluetooth", "BluetoothState");
    const Token token = manager_->getContext(requester_);
    ASSERT_TRUE(eventually([&] { return first->asked().size() == 1 && second->asked().size() == 1; }));
    LogCapture capture;
    timer_->fireAll();
    ASSERT_TRUE(requester_->waitFor(1));
    // The whole list is compared: two providers were pending, but the requester must hear of one
    // failure, not two.
    EXPECT_EQ(requester_->outcomes(), (std::vector<std::string>{"failure 0 " + std::to_string(token)}));
    // The metric's name ends in the provider's namespace, so each silent provider has a counter of
    // its own, with the value 1.
    EXPECT_EQ(recorder_->named("CONTEXT_MANAGER-ERROR.StateProviderTimeout.Alerts")[0]
                  ->getDataPoint("ERROR.StateProviderTimeout.Alerts", DataType::COUNTER)
                  .value()
                  .getValue(),
              "1");
    EXPECT_EQ(recorder_->named("CONTEXT_MANAGER-ERROR.StateProviderTimeout.Bluetooth").size(), 1u);
    EXPECT_TRUE(capture.containsAll({"getContextFailureCallbackLocked", "STATE_PROVIDER_TIMEDOUT"}));
    EXPECT_TRUE(capture.containsAll({"pendingStateProviderName", "AlertsState", "pendingStateProviderNamespace"}));
    EXPECT_TRUE(capture.containsAll({"operator()", "invokeOnContextFailure"}));

    // setState reports the refusal in its return value, so the log can be checked at once.
    // provideStateResponse below has no result, so its log entry has to be waited for.
    EXPECT_EQ(manager_->setState(first->tag(), "{}", Policy::ALWAYS, token), sdk::SetStateResult::STATE_TOKEN_OUTDATED);
    EXPECT_TRUE(capture.containsAll({"setStateFailed", "outdatedStateToken"}));
    manager_->provideStateResponse(second->tag(), CapabilityState(R"({"late":true})"), token);
    EXPECT_TRUE(capture.waitForAll({"provideStateResponseFailed", "outdatedStateToken"}));
    // The late state was not kept: a legacy-free context has none.
    manager_->removeStateProvider(first->tag());
    manager_->getContextWithoutReportableStateProperties(requester_);
    // The next request's token is the timed-out one plus 1. With the first provider removed, this
    // single answer completes it.
    manager_->provideStateResponse(second->tag(), CapabilityState("{}"), token + 1);
    ASSERT_TRUE(requester_->waitFor(2));
    // The state is the new "{}" and not the late value, which shows that the refused answer was
    // not stored.
    EXPECT_EQ(requester_->outcomes()[1], "available  " + std::to_string(token + 1) + " Bluetooth.BluetoothState={}");
    EXPECT_EQ(requester_->outcomes().size(), 2u);
}

TEST_F(ContextManagerTest, AnUnavailableAnswerUsesTheCachedStateOrFails) {
    auto cached = provider("Speaker", "VolumeState");
    // Waiting for the result makes sure the value is stored before the request starts; otherwise
    // there might be nothing to fall back on.
    manager_->updateCapabilityStateAsync(cached->tag(), CapabilityState(R"({"volume":7})")).get();
    Token token = manager_->getContext(requester_);
    ASSERT_TRUE(eventually([&] { return cached->asked().size() == 1; }));
    // With false as the last argument a stored state may stand in: the request still succeeds,
    // with the volume 7 saved above.
    manager_->provideStateUnavailableResponse(cached->tag(), token, false);
    ASSERT_TRUE(requester_->waitFor(1));
    EXPECT_EQ(requester_->outcomes()[0],
              "available  " + std::to_string(token) + R"( Speaker.VolumeState={"volume":7})");

    auto uncached = provider("Alerts", "AlertsState");
    token = manager_->getContext(requester_);
    ASSERT_TRUE(eventually([&] { return uncached->asked().size() == 1; }));
    // The same answer without a stored state fails the request. The other provider has been asked
    // too and has not answered, and the failure does not wait for it.
    manager_->provideStateUnavailableResponse(uncached->tag(), token, false);
    ASSERT_TRUE(requester_->waitFor(2));
    EXPECT_EQ(requester_->outcomes()[1], "failure 1 " + std::to_string(token));

    token = manager_->getContext(requester_);
    ASSERT_TRUE(eventually([&] { return uncached->asked().size() == 2; }));
    // With true the stored volume is not used even though there is one. The request fails with
    // error 2 instead of 1, so a requester can tell the cases apart.
    manager_->provideStateUnavailableResponse(cached->tag(), token, true);
    ASSERT_TRUE(requester_->waitFor(3));
    EXPECT_EQ(requester_->outcomes()[2], "failure 2 " + std::to_string(token));
}

TEST_F(ContextManagerTest, ReportablePropertiesAndOtherEndpointsAreLeftOutWhereAsked) {
    // The last argument marks this provider's state as reportable. It would answer at once if
    // asked, so its absence from the first context means it was not asked.
    auto reportable = provider("Alexa.PowerController", "powerState", R"("ON")", "", true);
    auto plain = provider("Speaker", "VolumeState", "{}");
    manager_->getContextWithoutReportableStateProperties(requester_);
    ASSERT_TRUE(requester_->waitFor(1));
    EXPECT_EQ(requester_->outcomes()[0], "available " + kDefault + " 1 Speaker.VolumeState={}");
    EXPECT_TRUE(reportable->asked().empty());
    manager_->getContext(requester_);
    ASSERT_TRUE(requester_->waitFor(2));
    // Only this part is searched for, because the point is that a plain getContext includes the
    // reportable state.
    EXPECT_NE(requester_->outcomes()[1].find(R"(Alexa.PowerController.powerState="ON")"), std::string::npos);

    // A state of another endpoint: no duration and no fetch metric.
    auto lamp = provider("PowerController", "powerState", R"("OFF")", "lamp");
    const auto before = recorder_->activities().size();
    manager_->getContext(requester_, "lamp");
    ASSERT_TRUE(requester_->waitFor(3));
    EXPECT_EQ(requester_->outcomes()[2], R"(available lamp 3 PowerController.powerState="OFF")");
    // The total over all activities is compared, so any kind of metric recorded for the lamp would
    // show up.
    EXPECT_EQ(recorder_->activities().size(), before);
}

TEST_F(ContextManagerTest, BadInputIsRefusedWithItsTexts) {
    LogCapture capture;
    manager_->addStateProvider(CapabilityTag("A", "B", ""), nullptr);
    EXPECT_TRUE(capture.containsAll({"addStateProviderFailed", "nullStateProvider"}));
    // Token 99 was not issued by this manager, and it is refused in the same way as the token of a
    // finished request.
    EXPECT_EQ(manager_->setState(CapabilityTag("A", "B", ""), "{}", Policy::ALWAYS, 99),
              sdk::SetStateResult::STATE_TOKEN_OUTDATED);

    auto asked = provider("Speaker", "VolumeState");
    // The request stays open through the two wrong answers below: a refused answer must neither
    // complete nor fail it.
    const Token token = manager_->getContext(requester_);
    ASSERT_TRUE(eventually([&] { return asked->asked().size() == 1; }));
    // A tag never asked.
    EXPECT_EQ(manager_->setState(CapabilityTag("Other", "State", ""), "{}", Policy::ALWAYS, token),
              sdk::SetStateResult::STATE_PROVIDER_NOT_REGISTERED);
    EXPECT_TRUE(capture.containsAll({"setStateFailed", "capabilityNotPending"}));
    manager_->provideStateUnavailableResponse(CapabilityTag("Other", "State", ""), token, false);
    EXPECT_TRUE(capture.waitForAll({"provideStateUnavailableResponseFailed", "capabilityNotPending"}));
    // Removing the provider does not end the request; its answer does.
    manager_->removeStateProvider(asked->tag());
    manager_->provideStateResponse(asked->tag(), CapabilityState("{}"), token);
    ASSERT_TRUE(requester_->waitFor(1));
    // The request completes without any state: the answer ended the wait, but the removed
    // provider's entry is no longer there to be sent.
    EXPECT_EQ(requester_->outcomes()[0], "available  " + std::to_string(token));

    // No requester: the request ends without a callback.
    manager_->getContext(nullptr);
    // With nobody to call, the outcome is only logged, yet the time-out still has to be cancelled,
    // as the check below shows.
    EXPECT_TRUE(capture.waitForAll({"getContextAvailableCallbackIfReadyLockedFailed", "nullRequester"}));
    EXPECT_EQ(timer_->pending(), 0u);
}

// Asks again from inside its callback: callbacks run with no lock held.
class Reasker : public sdk::ContextRequesterInterface {
public:
    explicit Reasker(ContextManager* manager) : m_manager(manager) {}
    void onContextAvailable(const std::string&, const qvxCommon::qvx::QVXContext&, Token token) override {
        size_t seen = 0;
        {
            // The lock covers only the list and is released before the manager is called. The new
            // request can lead back into this callback, which takes the same mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tokens.push_back(token);
            seen = m_tokens.size();
        }
        // Only the first callback asks again, which ends the chain after two tokens.
        if (seen == 1) {
            // By the time the callback runs the request is finished, so this answer is refused as
            // outdated. What matters is that the call returns at all instead of blocking on the
            // manager's lock.
            m_manager->setState(CapabilityTag("Speaker", "VolumeState", ""), "{}", Policy::ALWAYS, token);
            m_manager->getContext(self.lock());
        }
    }
    std::vector<Token> tokens() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tokens;
    }
    // Weak, because a shared pointer to itself would keep the object alive for good. The test has
    // to set it before the first request, or the second would have no requester.
    std::weak_ptr<Reasker> self;

private:
    ContextManager* m_manager;
    std::mutex m_mutex;
    std::vector<Token> m_tokens;
};

TEST_F(ContextManagerTest, ARequesterMayCallTheManagerFromItsCallback) {
    auto reasker = std::make_shared<Reasker>(manager_.get());
    reasker->self = reasker;
    LogCapture capture;
    manager_->getContext(reasker);
    ASSERT_TRUE(eventually([&] { return reasker->tokens().size() == 2; }));
    // No providers are registered, so both requests complete without any answer, and the second
    // token follows the first.
    EXPECT_EQ(reasker->tokens(), (std::vector<Token>{1, 2}));
    EXPECT_TRUE(capture.containsAll({"setStateFailed", "outdatedStateToken"}));
}

class Observer : public sdk::ContextManagerObserverInterface {
public:
    // Each change is kept as name=value and the number of its cause, so "VolumeState=1 1" is the
    // value 1 with cause 1.
    void onStateChanged(const CapabilityTag& tag, const CapabilityState& state,
                        sdk::OrlinStateChangeCauseType cause) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        seen.push_back(tag.name + "=" + state.valuePayload + " " + std::to_string(static_cast<int>(cause)));
    }
    std::vector<std::string> changes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return seen;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> seen;
};

TEST_F(ContextManagerTest, ObserversHearEachReportedChangeOncePerAddition) {
    auto observer = std::make_shared<Observer>();
    manager_->addContextManagerObserver(observer);
    // Adding the same observer twice is not filtered out: the single report below is heard twice.
    // The null added next must be ignored.
    manager_->addContextManagerObserver(observer);
    manager_->addContextManagerObserver(nullptr);
    auto tag = CapabilityTag("Speaker", "VolumeState", kDefault);
    manager_->reportStateChange(tag, CapabilityState("1"), sdk::OrlinStateChangeCauseType::PHYSICAL_INTERACTION);
    ASSERT_TRUE(eventually([&] { return observer->changes().size() == 2; }));
    // One removal ends both registrations, since the next report adds nothing to the list.
    manager_->removeContextManagerObserver(observer);
    manager_->reportStateChange(tag, CapabilityState("2"), sdk::OrlinStateChangeCauseType::QVX_INTERACTION);
    // Updating a state this way is not a reported change, so it would not be announced to
    // observers in any case.
    manager_->updateCapabilityStateAsync(tag, CapabilityState("3")).get();
    EXPECT_EQ(observer->changes(), (std::vector<std::string>{"VolumeState=1 1", "VolumeState=1 1"}));
    // The reported state is the default endpoint's, by either spelling.
    manager_->addStateProvider(CapabilityTag("Speaker", "VolumeState", ""),
                               std::make_shared<Provider>(manager_.get(), tag, "4"));
    manager_->getContext(requester_);
    ASSERT_TRUE(requester_->waitFor(1));
    EXPECT_EQ(requester_->outcomes()[0], "available " + kDefault + " 1 Speaker.VolumeState=4");
    LogCapture none(0);
    // A manager cannot be made without a timer: create() returns null and logs the reason.
    EXPECT_FALSE(ContextManager::create(deviceInfo_, nullptr));
    EXPECT_TRUE(none.containsAll({"createFailed", "nullMultiTimer"}));
}

// Hands each question to a thread of its own, which answers it.
class QueuedProvider : public sdk::StateProviderInterface {
public:
    explicit QueuedProvider(CapabilityTag tag) : tag(std::move(tag)) {}
    // Only queues the question and returns, so the manager is not held up and the answer comes
    // from another thread.
    void provideState(const CapabilityTag&, Token token) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.push_back(token);
        m_changed.notify_all();
    }
    // Answers until stopped.
    void answer(ContextManager* manager) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopped) {
            // The condition is tested again after each wake-up, so a question queued before the
            // wait began is not missed and a spurious wake-up does nothing.
            m_changed.wait(lock, [this] { return m_stopped || !m_asked.empty(); });
            // The queue is emptied before m_stopped is looked at again, so questions that came in
            // before stop() are still answered.
            while (!m_asked.empty()) {
                const Token token = m_asked.front();
                m_asked.pop_front();
                // The lock is released around the answer. The manager may be calling provideState
                // on this object at the same moment, and that needs the same mutex; holding it
                // here could lock both up.
                lock.unlock();
                manager->provideStateResponse(tag, CapabilityState("{}"), token);
                lock.lock();
            }
        }
    }
    void stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the change cannot fall between the answering thread's test and
        // its wait and leave it asleep.
        m_stopped = true;
        m_changed.notify_all();
    }
    // Constant after construction, which is why the answering thread may read it without the lock.
    const CapabilityTag tag;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Token> m_asked;
    bool m_stopped = false;
};

TEST_F(ContextManagerTest, ManyThreadsRequestWhileProvidersAnswerThenDestructionWithRequestsPending) {
    // Four threads with 50 requests each make 200, and each request needs eight answers, so up to
    // 1600 answers cross between threads.
    constexpr int kProviders = 8;
    constexpr int kRequesters = 4;
    constexpr size_t kRequests = 50;
    std::vector<std::shared_ptr<QueuedProvider>> providers;
    std::vector<std::thread> answerers;
    for (int i = 0; i < kProviders; ++i) {
        providers.push_back(std::make_shared<QueuedProvider>(CapabilityTag("Space" + std::to_string(i), "State", "")));
        manager_->addStateProvider(providers.back()->tag, providers.back());
    }
    // The shared pointer is copied into the thread. The manager is reached through the fixture, so
    // these threads have to be joined before manager_ is reset further down.
    for (auto& provider : providers) answerers.emplace_back([&, provider] { provider->answer(manager_.get()); });
    std::vector<std::shared_ptr<Requester>> requesters;
    std::vector<std::thread> threads;
    for (int r = 0; r < kRequesters; ++r) {
        requesters.push_back(std::make_shared<Requester>());
        threads.emplace_back([&, r] {
            for (size_t n = 0; n < kRequests; ++n) manager_->getContext(requesters[r]);
        });
    }
    for (auto& thread : threads) thread.join();
    // The result is kept in a variable instead of being asserted at once. Leaving the test while
    // the answering threads are still joinable would end the whole process, so the ASSERT comes
    // after the joins.
    bool allAnswered = true;
    for (auto& requester : requesters) {
        // After one requester has failed, the others are not waited for, so a broken run costs one
        // 60-second wait at most instead of four.
        allAnswered = allAnswered &&
                      eventually([&] { return requester->outcomes().size() == kRequests; }, std::chrono::seconds(60));
    }
    // The answering threads are stopped only after the outcomes are in; stopping them earlier
    // would leave requests without answers.
    for (auto& provider : providers) provider->stop();
    for (auto& thread : answerers) thread.join();
    ASSERT_TRUE(allAnswered);
    for (auto& requester : requesters) {
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // outcome begins with "available".
        for (const auto& outcome : requester->outcomes()) EXPECT_EQ(outcome.rfind("available", 0), 0u) << outcome;
    }

    // Requests nobody answers are pending when the manager goes; their
    // time-outs reach nothing afterwards.
    auto leftOver = std::make_shared<Requester>();
    // The providers are still registered, but their answering threads have ended, so the questions
    // stay in the queues and the requests stay open.
    for (int n = 0; n < 10; ++n) manager_->getContext(leftOver);
    providers.clear();
    manager_.reset();
    // The fixture holds the timer, so it outlives the manager. Any time-out task still in it runs
    // now and must notice that the manager is gone instead of using it.
    timer_->fireAll();
    EXPECT_TRUE(leftOver->outcomes().empty());
}

}  // namespace
