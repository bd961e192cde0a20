// The local command observer on the manager fixture's client, router and
// an alerts endpoint in the test.
#include "InteractionFixture.h"

namespace corvane {
namespace vantorApp {
namespace {

using namespace testing;

class FakeSnoozer : public interaction::AlertSnoozer {
public:
    explicit FakeSnoozer(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    int snooze(const std::string& token) override {
        calls->add("snooze '" + token + "'");
        return answer;
    }
    std::shared_ptr<Calls> calls;
    std::atomic<int> answer{SNOOZED};
};

class LocalCommandObserverTest : public InteractionManagerTest {
public:
    void SetUp() override {
        InteractionManagerTest::SetUp();
        observer = LocalCommandObserver::create(client, snoozer, router);
        ASSERT_TRUE(observer);
    }
    // What the command did once the observer's queued stops have run.
    std::vector<std::string> command(const std::string& word) {
        observer->onLocalCommandDetected(word, 10, 20);
        // A snooze with no token queued behind the stops marks their end.
        snoozer->answer = interaction::AlertSnoozer::INVALID_TOKEN;
        observer->onLocalCommandDetected(Words::LOCAL_COMMAND_SNOOZE, 10, 20);
        auto recorded = calls->take();
        EXPECT_FALSE(recorded.empty());
        if (!recorded.empty() && recorded.back() == "snooze ''") recorded.pop_back();
        return recorded;
    }
    using Words = localewakeword::LocaleConstants;
    std::shared_ptr<FakeSnoozer> snoozer = std::make_shared<FakeSnoozer>(calls);
    std::shared_ptr<LocalCommandObserver> observer;
};

TEST_F(LocalCommandObserverTest, NeedsALiveClientAndTheAlertsHandler) {
    EXPECT_FALSE(LocalCommandObserver::create(std::weak_ptr<FakeClient>(), snoozer));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullDefaultClient"}));
    EXPECT_FALSE(LocalCommandObserver::create(client, nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullAlertsEndpointHandler"}));
}

// The first row that applies, for a stop and for a snooze the endpoint took.
TEST_F(LocalCommandObserverTest, StopAndSnoozeActOnWhatRings) {
    struct Row {
        const char* what;
        bool idle, alert, musicAlarm, externalAlarm;
        std::vector<std::string> stop;
        std::vector<std::string> snooze;  // after the endpoint's "snooze ''"
    };
    const std::vector<Row> rows = {
        {"an alert and a music alarm", true, true, true, false, {"stopActiveAlert"}, {}},
        {"a music alarm", true, false, true, true, {"stopMusicAlarm"}, {"stopMusicAlarm"}},
        {"an external music alarm", true, false, false, true, {"button 1"}, {"button 1"}},
        {"an alert while the user is answered", false, true, true, true, {}, {}},
        {"nothing ringing", true, false, false, false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        observer->onDialogUXStateChanged(row.idle ? DialogUXState::IDLE : DialogUXState::SPEAKING);
        observer->setAlertState(row.alert ? 1 : 3, 1);
        observer->setContentState(1, row.musicAlarm);
        observer->setExternalMediaState(row.externalAlarm ? 1 : 2, true);
        EXPECT_EQ(command(Words::LOCAL_COMMAND_STOP), row.stop);
        EXPECT_EQ(command(Words::LOCAL_COMMAND_CANCEL), row.stop);
        snoozer->answer = interaction::AlertSnoozer::SNOOZED;
        auto expected = row.snooze;
        expected.insert(expected.begin(), "snooze ''");
        EXPECT_EQ(command(Words::LOCAL_COMMAND_SNOOZE), expected);
    }
    EXPECT_TRUE(log.contains("Stopped alert locally."));
    EXPECT_TRUE(log.contains("Snoozing external music alarm locally."));
}

TEST_F(LocalCommandObserverTest, AFailedSnoozeOrBadInputChangesNothing) {
    observer->onDialogUXStateChanged(DialogUXState::IDLE);
    observer->setContentState(1, true);
    for (int answer : {interaction::AlertSnoozer::INVALID_TOKEN, interaction::AlertSnoozer::FAILED}) {
        snoozer->answer = answer;
        EXPECT_EQ(command(Words::LOCAL_COMMAND_SNOOZE), std::vector<std::string>{"snooze ''"});
    }
    EXPECT_TRUE(log.contains("Failed to snooze due to invalid token"));
    EXPECT_TRUE(log.contains("Failed to snooze"));

    const uint64_t allOnes = ~uint64_t{0};
    const std::vector<std::pair<uint64_t, uint64_t>> badIndices = {{5, 5}, {6, 5}, {allOnes, allOnes}, {1, allOnes}};
    for (const auto& indices : badIndices)
        observer->onLocalCommandDetected(Words::LOCAL_COMMAND_STOP, indices.first, indices.second);
    EXPECT_EQ(log.count("Invalid indexes received"), badIndices.size());
    observer->onLocalCommandDetected("dance", 1, 2);
    EXPECT_TRUE(log.contains("Received an unsupported command."));
    EXPECT_TRUE(calls->get().empty());

    // Shut down, the client is let go: a stop logs and does nothing.
    observer->shutdown();
    observer->onLocalCommandDetected(Words::LOCAL_COMMAND_STOP, 1, 2);
    EXPECT_TRUE(log.waitFor("null default client"));
    EXPECT_TRUE(calls->get().empty());
}


}  // namespace
}  // namespace vantorApp
}  // namespace corvane
