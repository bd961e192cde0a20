// The factory reset helper against a factory reset service in another
// process, on the manager fixture's client and neighbours.
#include "InteractionFixture.h"

namespace corvane {
namespace vantorApp {
namespace {

using namespace testing;

// Writes each notification into the record the fakes share, as "reset <state> <type>", so a test
// can check its place among the calls to the client, setup and volume.
class ResetObserver : public FactoryResetObserverInterface {
public:
    explicit ResetObserver(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    void onFactoryResetStateChanged(int state, int type) override {
        calls->add("reset " + std::to_string(state) + " " + std::to_string(type));
    }
    std::shared_ptr<Calls> calls;
};

// The factory reset service is a socket-IPC peer in another process, which
// also hears the stop of every activity.
class FactoryResetHelperTest : public InteractionManagerTest {
public:
    void SetUp() override {
        InteractionManagerTest::SetUp();
        ASSERT_TRUE(vipc->initServer(10));
        ASSERT_EQ(service.waitFor("READY"), "READY");
        // Waiting for the confirmed subscription before a test sends anything keeps the later
        // StoppedAllActivities event from going out before the peer listens.
        ASSERT_TRUE(service.send("subscribe com.corvane.vantor StoppedAllActivities"));
        ASSERT_EQ(service.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
        blockingController = BlockingModeController::create(vipc);
        helper = FactoryResetHelper::create(blockingController, volume, client, setup, executor, vipc);
        ASSERT_TRUE(helper);
        helper->addObserver(resetObserver);
    }
    // Returns once the peer has sent the event, not once the helper has handled it, so callers
    // wait on the record or the log next. A failed ASSERT here only leaves this function; the test
    // body goes on.
    void send(const std::string& line) {
        ASSERT_TRUE(service.send("event " + line));
        ASSERT_EQ(service.waitFor("SENT"), "SENT 1");
    }

    ProgramSession service{UX_PEER, {"vipc", "com.corvane.factoryreset"}};
    std::shared_ptr<util::ScheduledExecutor> executor = util::ScheduledExecutor::create();
    std::shared_ptr<BlockingModeController> blockingController;
    // Can use `calls` because the base fixture's members are built before these.
    std::shared_ptr<ResetObserver> resetObserver = std::make_shared<ResetObserver>(calls);
    std::shared_ptr<FactoryResetHelper> helper;
};

TEST_F(FactoryResetHelperTest, EveryPartIsNeeded) {
    const char* messages[] = {"blockingModeController", "volumeInteractionHandler", "defaultClient",
                              "setupManager",           "scheduledExecutor",        "vipcWrapper"};
    for (int missing = 0; missing < 6; ++missing) {
        // Nulls the one part whose number equals `missing`; the numbers are the indexes into
        // `messages`. The client is handled apart because a weak_ptr cannot be made from nullptr.
        auto without = [missing](int part, auto value) { return part == missing ? nullptr : value; };
        EXPECT_FALSE(FactoryResetHelper::create(without(0, blockingController), without(1, volume),
                                                missing == 2 ? std::weak_ptr<FakeClient>() : client, without(3, setup),
                                                without(4, executor), without(5, vipc)));
        // Each pass looks for a different name, so a message logged by an earlier pass cannot
        // satisfy it.
        EXPECT_TRUE(log.contains(std::string("init failed. ") + messages[missing] + " = nullptr")) << missing;
    }
    struct Row {
        const char* text;
        int code;
    };
    // The match is case-sensitive: "deep" gets 3, the same code as an empty text, while "DEEP"
    // gets 1.
    for (const Row& row : {Row{"SUPER_DEEP", 0}, Row{"DEEP", 1}, Row{"SHALLOW", 2}, Row{"", 3}, Row{"deep", 3}})
        EXPECT_EQ(FactoryResetHelper::resetTypeCode(row.text), row.code) << row.text;
}

// A deep reset in setup mode: the observers told, setup mode left, every
// activity stopped and said so, interaction blocked, volumes restored, the
// account logged out.
TEST_F(FactoryResetHelperTest, AStartedResetQuietsTheDevice) {
    setup->setupMode = true;
    send("FactoryResetStarted s:DEEP");
    // The logout is the last entry expected, so once it is there the whole sequence can be
    // compared.
    ASSERT_TRUE(calls->waitFor("logout"));
    // FakeSetup answers false to disableSetupMode, so this also shows that the reset carries on
    // after that step fails.
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"reset 1 1", "disableSetupMode 5", "stopAllActivities",
                                                       "restoreVolume 1", "logout"}));
    EXPECT_TRUE(log.contains("failed to disable setup mode"));
    EXPECT_EQ(service.waitFor("EVENT"), "EVENT StoppedAllActivities");
    EXPECT_TRUE(eventually(
        [&] { return blockingController->getBlockCondition() == blocking::DEVICE_INITIATED_BLOCK; }));

    // Outside setup mode, an unlisted type; a failure changes nothing else.
    setup->setupMode = false;
    // The take() above emptied the record, so the wait below can only be met by a second logout.
    send("FactoryResetStarted s:FACTORY");
    ASSERT_TRUE(calls->waitFor("logout"));
    EXPECT_EQ(calls->take(),
              (std::vector<std::string>{"reset 1 3", "stopAllActivities", "restoreVolume 1", "logout"}));
    send("FactoryResetFailed");
    ASSERT_TRUE(calls->waitFor("reset 2 3"));
    EXPECT_EQ(calls->take(), std::vector<std::string>{"reset 2 3"});
    EXPECT_EQ(blockingController->getBlockCondition(), blocking::DEVICE_INITIATED_BLOCK);
}

TEST_F(FactoryResetHelperTest, ABadEventOrAGoneClientStopsEarly) {
    // The reason is sent as an integer where a string is read. No observer hears of it: the record
    // checked at the end holds nothing from this event.
    send("FactoryResetStarted i:1");
    EXPECT_TRUE(log.waitFor("VipcGetStringParamFailed reason"));
    // Drops the fixture's reference to the client. The record stays usable because the fixture
    // holds `calls` on its own.
    client.reset();
    send("FactoryResetStarted s:SHALLOW");
    EXPECT_TRUE(log.waitFor("Default client is null."));
    // The observer is told (SHALLOW is type 2) before the client is found missing; the steps after
    // that, blocking included, do not happen.
    EXPECT_EQ(calls->take(), std::vector<std::string>{"reset 1 2"});
    EXPECT_EQ(blockingController->getBlockCondition(), blocking::NOT_BLOCKED);
}


}  // namespace
}  // namespace vantorApp
}  // namespace corvane
