// The gateway manager, its verification sender and the "SetGateway" agent:
// the sender on a scripted message sender and the manual clock, the
// manager on a real misc database read back with sqlite3.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "CloudFixture.h"
#include "GatewayFixture.h"
#include "clientsdk/Configuration.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/core/ApiGateway.h"
#include "vantor/core/QVXGatewayManager.h"

namespace {

using namespace gatewaytest;
using cloudtest::ManualScheduler;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;
using orlinClientSDK::qvxGatewayManager::PostConnectVerifyGatewaySender;
using orlinClientSDK::qvxGatewayManager::QVXGatewayManager;
using orlinClientSDK::qvxGatewayManager::QVXGatewayManagerStorage;
using port::testing::LogCapture;
using State = sdk::AuthObserverInterface::State;

// What one attempt's metric shows, without its duration.
std::vector<std::string> attemptPoints(RecordingMetrics& metrics, size_t index) {
    // The index counts attempts from 0. One past the last recorded attempt gives an empty list, so
    // a comparison fails with readable output instead of reading out of range.
    auto attempts = metrics.of("PostConnectVerifyGatewaySender-VerifyGateway");
    return index < attempts.size() ? RecordingMetrics::points(*attempts[index]) : std::vector<std::string>{};
}

// Runs one verification on a thread of its own, because performOperation blocks through its retry
// waits and those end only when the test moves the manual clock or aborts. The test thread drives
// the clock and reads the atomics. The callback and the thread both capture `this`, so a run must
// stay where it was built.
struct VerifyRun {
    std::shared_ptr<ScriptedSender> sender;
    std::shared_ptr<RecordingMetrics> metrics = std::make_shared<RecordingMetrics>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::atomic<int> verified{0};
    std::shared_ptr<PostConnectVerifyGatewaySender> operation;
    // -1 while performOperation is still running, then 0 or 1 for its return value; finished()
    // relies on the sign.
    std::atomic<int> result{-1};
    std::thread thread;

    // The default member initializers have already run when the body starts, so metrics and
    // scheduler exist by the time they are handed to create.
    explicit VerifyRun(std::vector<RequestStatus> script) : sender(std::make_shared<ScriptedSender>(std::move(script))) {
        operation = PostConnectVerifyGatewaySender::create([this](std::shared_ptr<PostConnectVerifyGatewaySender>) { ++verified; },
                                                           metrics, scheduler);
    }
    void start() {
        thread = std::thread([this] { result = operation->performOperation(sender) ? 1 : 0; });
    }
    bool finished() {
        // This limit is separate from the manual clock: it bounds how long the test waits for the
        // operation's thread to return.
        return port::testing::eventually([this] { return result >= 0; }, milliseconds(20000), milliseconds(2));
    }
    // The thread is still joinable here even after a passing test, since finished() does not join.
    // After a failed ASSERT the operation may still be blocked, so it is aborted first; otherwise
    // join could hang. Destroying a joinable std::thread would terminate the whole test program.
    ~VerifyRun() {
        if (thread.joinable()) {
            operation->abortOperation();
            thread.join();
        }
    }
};

TEST(GatewayVerification, ThreeAttemptsWaitAlongTheTableAndTheThirdCarriesTheRetryCount) {
    VerifyRun run({RequestStatus::TIMEDOUT, RequestStatus::THROTTLED, RequestStatus::SUCCESS_NO_CONTENT});
    run.start();
    // The clock may move only once the operation's thread has its wait pending. Advancing earlier
    // would race with the thread that is still handling the first answer.
    ASSERT_TRUE(run.scheduler->waitForPending(milliseconds(1000)));
    run.scheduler->advance(milliseconds(1000));
    ASSERT_TRUE(run.scheduler->waitForPending(milliseconds(2000)));
    run.scheduler->advance(milliseconds(2000));
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.result, 1);
    // The callback ran once for three attempts, so the two failed ones did not report the gateway
    // as verified.
    EXPECT_EQ(run.verified, 1);
    const auto events = run.sender->events();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& event : events) {
        EXPECT_EQ(eventMember(event, "header", "namespace"), "Orlin.ApiGateway");
        EXPECT_EQ(eventMember(event, "header", "name"), "VerifyGateway");
    }
    // A retry is a new event with its own message id, not the first one sent again.
    EXPECT_NE(eventMember(events[0], "header", "messageId"), eventMember(events[1], "header", "messageId"));
    // Three attempts make two waits: 1000 ms after the first failure, 2000 ms after the second,
    // and none after the success.
    EXPECT_EQ(run.scheduler->requested(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000)}));
    // The first attempt's points are prefixed "i." and a retry's "r.". The time point appears
    // without a value because RecordingMetrics::points leaves durations out, which keeps the
    // comparison independent of timing.
    EXPECT_EQ(attemptPoints(*run.metrics, 0), (std::vector<std::string>{"i.status.TIMEDOUT=1", "i.time", "i.failure=1"}));
    // Index 2 is the third attempt and so the second retry, hence r.cnt=2.
    EXPECT_EQ(attemptPoints(*run.metrics, 2),
              (std::vector<std::string>{"r.cnt=2", "r.status.SUCCESS_NO_CONTENT=1", "r.time", "r.failure=0"}));
    // The operation as a whole records a single metric besides those of its attempts. It says
    // failure=0 although two attempts failed, because the last one decides.
    auto whole = run.metrics->of("PostConnectVerifyGatewaySender");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(RecordingMetrics::points(*whole[0]), (std::vector<std::string>{"failure=0", "time"}));
}

// Each first answer and what the operation makes of it.
TEST(GatewayVerification, FirstAnswersEndTheOperationAsTheirStatusSays) {
    // `result` is what performOperation returns and `verified` how often the callback ran. The two
    // differ for SUCCESS: the operation succeeds (1), but the gateway is not reported as verified
    // (0). Only SUCCESS_NO_CONTENT does both.
    struct Row {
        RequestStatus status;
        int result;
        int verified;
        const char* failure;
    } rows[] = {
        {RequestStatus::SUCCESS_NO_CONTENT, 1, 1, "failure=0"}, {RequestStatus::SUCCESS, 1, 0, "failure=0"},
        {RequestStatus::INVALID_AUTH, 0, 0, "failure=1"},       {RequestStatus::PROTOCOL_ERROR, 0, 0, "failure=1"},
        {RequestStatus::REFUSED, 0, 0, "failure=1"},            {RequestStatus::CANCELED, 0, 0, "failure=1"},
        {RequestStatus::CLIENT_ERROR_BAD_REQUEST, 0, 0, "failure=1"},
    };
    for (const auto& row : rows) {
        // A fresh run for each row starts the counters, the metrics and the list of requested
        // waits from nothing.
        VerifyRun run({row.status});
        run.start();
        ASSERT_TRUE(run.finished()) << sdk::statusToString(row.status);
        EXPECT_EQ(run.result, row.result) << sdk::statusToString(row.status);
        EXPECT_EQ(run.verified, row.verified) << sdk::statusToString(row.status);
        EXPECT_EQ(run.sender->events().size(), 1u);
        // With one event sent and no wait requested, none of these statuses leads to a retry, the
        // failures included.
        EXPECT_TRUE(run.scheduler->requested().empty());
        auto whole = run.metrics->of("PostConnectVerifyGatewaySender");
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(RecordingMetrics::points(*whole[0]).front(), row.failure);
        EXPECT_EQ(attemptPoints(*run.metrics, 0)[0], std::string("i.status.") + sdk::statusToString(row.status) + "=1");
    }
}

// The clock never moves here, so only the abort can end the wait. The script's single status
// repeats for later requests, so a second attempt would be answered and show up as a second event.
TEST(GatewayVerification, AnAbortInARetryWaitEndsItAtOnceWithoutAnotherEvent) {
    VerifyRun run({RequestStatus::SERVER_INTERNAL_ERROR_V2});
    run.start();
    // Waiting for the pending timer makes sure the abort meets the retry wait and not the first
    // send.
    ASSERT_TRUE(run.scheduler->waitForPending(milliseconds(1000)));
    run.operation->abortOperation();
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.sender->events().size(), 1u);
    // Once stopping it never sends again.
    EXPECT_FALSE(run.operation->performOperation(run.sender));
    EXPECT_EQ(run.sender->events().size(), 1u);
}

// PENDING makes the sender hold the request, and the test never calls answer, so performOperation
// can return only because of the abort.
TEST(GatewayVerification, AnAbortWhileTheAnswerIsAwaitedEndsTheWait) {
    VerifyRun run({RequestStatus::PENDING});
    run.start();
    // The sender records the event and holds the request under one lock, so once the event is
    // visible the request has been sent and is unanswered.
    ASSERT_TRUE(run.sender->waitForEvents(1));
    run.operation->abortOperation();
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.result, 0);
}

// An auth refresh through the manager's observer cuts the wait short: the
// second attempt goes out without the clock moving.
class GatewayManagerTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        std::filesystem::create_directories(root_ + "/data");
        // The configuration names the database as /data/misc.db, while the tests open it below
        // root_. Both must mean the same file for storedRow to see what the manager wrote, so the
        // two paths have to change together.
        path_ = root_ + "/data/misc.db";
        configure(R"("qvxGateway":"https://configured.example")");
    }
    void TearDown() override {
        ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    // `gatewayNode` is pasted unquoted between the braces of "qvxGatewayManager", so it must be a
    // list of JSON members. An empty string gives {}, a node with no gateway set. Uninitializing
    // first lets a test replace the configuration that SetUp loaded.
    void configure(const std::string& gatewayNode) {
        ConfigurationNode::uninitialize();
        ASSERT_TRUE(ConfigurationNode::initialize({std::make_shared<std::istringstream>(
            R"({"miscDatabase":{"databaseFilePath":"/data/misc.db"},"qvxGatewayManager":{)" + gatewayNode + "}}")}));
    }
    // Each call opens the same database file anew, so a second call stands for a restart of the
    // client: the new manager knows only the stored row and the configuration. Customer data,
    // metrics and scheduler are shared between the managers of one test.
    std::shared_ptr<QVXGatewayManager> makeManager(std::shared_ptr<sdk::AuthDelegateInterface> auth = nullptr) {
        auto misc = std::shared_ptr<orlinClientSDK::storage::sqliteStorage::SQLiteMiscStorage>(
            orlinClientSDK::storage::sqliteStorage::SQLiteMiscStorage::create(ConfigurationNode::getRoot()));
        if (!misc) return nullptr;
        return QVXGatewayManager::create(QVXGatewayManagerStorage::create(misc), customerData_, ConfigurationNode::getRoot(),
                                         std::move(auth), metrics_, scheduler_);
    }
    // toolOutput expects exit code 0, so a statement that sqlite3 rejects fails the test. The
    // output ends each row with a newline, which is why the expected values end in \n.
    std::string sqlite(const std::string& command) { return toolOutput("/usr/bin/sqlite3", {path_, command}); }
    // Gives an empty string when the table has no 'state' row.
    std::string storedRow() { return sqlite("SELECT value FROM qvxGatewayManager_verificationState WHERE key='state';"); }

    std::string path_;
    // Kept by the fixture so that a test can call clearData on the same object the manager was
    // created with.
    std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerData_ =
        std::make_shared<orlinClientSDK::registrationManager::CustomerDataManager>();
    std::shared_ptr<RecordingMetrics> metrics_ = std::make_shared<RecordingMetrics>();
    std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
};

// Plays the assigner or the observer depending on how it is registered. Two instances write to one
// log under different names, so the log shows the order of calls between them. It takes no lock,
// so it suits calls made on the test's own thread.
class RecordingAssigner : public sdk::QVXGatewayAssignerInterface, public sdk::QVXGatewayObserverInterface {
public:
    explicit RecordingAssigner(std::string name, std::shared_ptr<std::vector<std::string>> log)
            : m_name(std::move(name)), m_log(std::move(log)) {}
    void setQVXGateway(const std::string& url) override { m_log->push_back(m_name + " assign " + url); }
    void onQVXGatewayChanged(const std::string& url) override { m_log->push_back(m_name + " changed " + url); }
    std::function<void()> onChange;

private:
    std::string m_name;
    std::shared_ptr<std::vector<std::string>> m_log;
};

TEST_F(GatewayManagerTest, AnAuthRefreshInARetryWaitSendsTheNextAttemptAtOnce) {
    auto auth = std::make_shared<RefreshedAuthDelegate>("token");
    auto manager = makeManager(auth);
    ASSERT_TRUE(manager);
    auto operation = manager->createPostConnectOperation();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->getOperationPriority(), 50u);
    auto sender = std::make_shared<ScriptedSender>(std::vector<RequestStatus>{RequestStatus::TIMEDOUT, RequestStatus::SUCCESS_NO_CONTENT});
    std::atomic<int> result{-1};
    std::thread thread([&] { result = operation->performOperation(sender) ? 1 : 0; });
    // The refresh has to arrive while the operation is in its retry wait, since that wait is what
    // it should cut short.
    ASSERT_TRUE(scheduler_->waitForPending(milliseconds(1000)));
    // The observer was told REFRESHED when it was added; only a refresh
    // after another state wakes.
    auth->report(State::EXPIRED);
    auth->report(State::REFRESHED);
    ASSERT_TRUE(port::testing::eventually([&] { return result >= 0; }, milliseconds(20000), milliseconds(2)));
    // The thread's lambda uses `operation`, `sender` and `result` by reference, so it must be
    // finished before they go out of scope.
    thread.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(sender->events().size(), 2u);
    EXPECT_EQ(storedRow(), "{\"gatewayURL\":\"https://configured.example\",\"isVerified\":true}\n");
    // Verified: no operation at the next connection, nor after a restart.
    EXPECT_FALSE(manager->createPostConnectOperation());
    // The first manager is released before the second opens the database, so the second learns of
    // the verification from the stored row. It is also made without an auth delegate, which create
    // accepts.
    manager.reset();
    auto restarted = makeManager();
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(restarted->createPostConnectOperation());
}

TEST_F(GatewayManagerTest, UnsetOrEmptyConfigurationGivesTheDefaultGatewayUnverified) {
    for (const char* node : {"", R"("qvxGateway":"")"}) {
        // Without the removal, a row stored for an earlier case could take precedence over the
        // configuration being tested. In the first pass there is no file yet, and remove then just
        // returns false.
        std::filesystem::remove(path_);
        configure(node);
        auto manager = makeManager();
        ASSERT_TRUE(manager) << node;
        EXPECT_EQ(manager->getGatewayURL(), QVXGatewayManager::DEFAULT_GATEWAY_URL);
        // The tests read the verified state through this call: an operation is returned while the
        // gateway is unverified, and null once it is verified.
        EXPECT_TRUE(manager->createPostConnectOperation());
    }
}

TEST_F(GatewayManagerTest, AStoredRowReplacesTheConfiguredGateway) {
    // This manager is made only so that the table exists; as a temporary it is gone before sqlite3
    // writes to the file.
    ASSERT_TRUE(makeManager());
    // REPLACE works whether or not a 'state' row is already there.
    sqlite(R"(REPLACE INTO qvxGatewayManager_verificationState VALUES('state','{"gatewayURL":"https://stored.example","isVerified":true}');)");
    auto manager = makeManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->getGatewayURL(), "https://stored.example");
    EXPECT_FALSE(manager->createPostConnectOperation());
}

// A row that cannot be read would otherwise fail every start.
TEST_F(GatewayManagerTest, AnUnreadableRowCountsAsNoneAndIsReplacedByTheNextSave) {
    ASSERT_TRUE(makeManager());
    // Three ways to be unreadable: not JSON, a gatewayURL of the wrong type, and a missing
    // isVerified. The last still holds a usable URL, yet the row is dropped as a whole and the
    // configured gateway is used.
    for (const char* row : {"not json", R"({"gatewayURL":7,"isVerified":true})", R"({"gatewayURL":"https://x.example"})"}) {
        sqlite(std::string("REPLACE INTO qvxGatewayManager_verificationState VALUES('state','") + row + "');");
        // A new capture for each row keeps the message of an earlier row from satisfying this
        // one's check.
        LogCapture capture;
        auto manager = makeManager();
        ASSERT_TRUE(manager) << row;
        EXPECT_TRUE(capture.containsAll({"QVXGatewayManager", "unable to load gateway verification state"})) << row;
        EXPECT_EQ(manager->getGatewayURL(), "https://configured.example") << row;
        EXPECT_TRUE(manager->createPostConnectOperation()) << row;
    }
    auto manager = makeManager();
    ASSERT_TRUE(manager->setGatewayURL("https://next.example"));
    EXPECT_EQ(storedRow(), "{\"gatewayURL\":\"https://next.example\",\"isVerified\":false}\n");
}

TEST_F(GatewayManagerTest, SetGatewayURLStoresTheNewGatewayUnverifiedBeforeTellingAnyone) {
    auto manager = makeManager();
    ASSERT_TRUE(manager);
    auto log = std::make_shared<std::vector<std::string>>();
    auto assigner = std::make_shared<RecordingAssigner>("assigner", log);
    auto observer = std::make_shared<RecordingAssigner>("observer", log);
    EXPECT_FALSE(manager->setQVXGatewayAssigner(nullptr));
    // Registering an assigner hands it the current gateway at once, which is the first log entry
    // checked below. Adding an observer makes no such call.
    ASSERT_TRUE(manager->setQVXGatewayAssigner(assigner));
    manager->addObserver(observer);
    {
        LogCapture capture;
        // The second add is logged and has no other effect: the change below is reported to the
        // observer once, and a single removeObserver later is enough to silence it.
        manager->addObserver(observer);
        EXPECT_TRUE(capture.contains("observer already added!"));
        manager->removeObserver(std::make_shared<RecordingAssigner>("never", log));
        EXPECT_TRUE(capture.contains("observer not found"));
    }
    // Empty, not https (the bearer token would travel in clear), unchanged.
    for (const char* refused : {"", "http://next.example", "ftp://next.example", "https://", "https:///path",
                                "https://configured.example"}) {
        EXPECT_FALSE(manager->setGatewayURL(refused)) << refused;
    }
    EXPECT_EQ(*log, (std::vector<std::string>{"assigner assign https://configured.example"}));
    // The scheme is matched without regard to case, and the URL is stored and passed on exactly as
    // given, not put in lower case.
    ASSERT_TRUE(manager->setGatewayURL("HTTPS://next.example"));
    EXPECT_EQ(storedRow(), "{\"gatewayURL\":\"HTTPS://next.example\",\"isVerified\":false}\n");
    // The assigner gets the new gateway before the observers hear of it.
    EXPECT_EQ(*log, (std::vector<std::string>{"assigner assign https://configured.example",
                                              "assigner assign HTTPS://next.example",
                                              "observer changed HTTPS://next.example"}));
    manager->removeObserver(observer);
    ASSERT_TRUE(manager->setGatewayURL("https://third.example"));
    // The assignment being the last entry shows that the removed observer was not told.
    EXPECT_EQ(log->back(), "assigner assign https://third.example");
}

// A verification that was running for the gateway before a change, or for
// an earlier connection, leaves the new one unverified.
TEST_F(GatewayManagerTest, AReportOfAnEarlierSenderIsIgnored) {
    auto manager = makeManager();
    auto first = manager->createPostConnectOperation();
    // Creating a second operation makes the first one outdated, though it can still run.
    auto second = manager->createPostConnectOperation();
    ASSERT_TRUE(first && second);
    // The one-status script repeats its last entry, so this sender answers both operations that
    // use it below.
    auto verified = std::make_shared<ScriptedSender>(std::vector<RequestStatus>{RequestStatus::SUCCESS_NO_CONTENT});
    // The outdated operation still returns true, because its own exchange succeeded. Only its
    // report to the manager is ignored, so the next line still gets an operation.
    EXPECT_TRUE(first->performOperation(verified));
    EXPECT_TRUE(manager->createPostConnectOperation());
    // This is the newest operation when the gateway changes, so here the change of URL alone makes
    // its report outdated.
    auto third = manager->createPostConnectOperation();
    ASSERT_TRUE(manager->setGatewayURL("https://next.example"));
    EXPECT_TRUE(third->performOperation(verified));
    EXPECT_TRUE(manager->createPostConnectOperation());
    EXPECT_EQ(storedRow(), "{\"gatewayURL\":\"https://next.example\",\"isVerified\":false}\n");
}

TEST_F(GatewayManagerTest, ClearDataEmptiesTheTableButKeepsTheGatewayInMemory) {
    auto manager = makeManager();
    ASSERT_TRUE(manager->setGatewayURL("https://next.example"));
    customerData_->clearData();
    // The table itself remains; had it been dropped, sqlite3 would fail instead of printing 0.
    EXPECT_EQ(sqlite("SELECT count(*) FROM qvxGatewayManager_verificationState;"), "0\n");
    EXPECT_EQ(manager->getGatewayURL(), "https://next.example");
    manager.reset();
    // With no row left, the new manager falls back to the configured gateway, not to the one set
    // before the clearing.
    EXPECT_EQ(makeManager()->getGatewayURL(), "https://configured.example");
}

TEST_F(GatewayManagerTest, AMiscDatabaseThatCannotBeMadeFailsCreation) {
    // SQLite cannot open a directory as a database file, which makes the creation fail without
    // touching permissions.
    std::filesystem::create_directories(path_);  // a folder where the file should be
    LogCapture capture;
    EXPECT_FALSE(makeManager());
    EXPECT_TRUE(capture.containsAll({"QVXGatewayManagerStorage", "Could not create misc database."}));
    EXPECT_TRUE(capture.containsAll({"createFailed", "initializationFailed"}));
    EXPECT_FALSE(QVXGatewayManager::create(nullptr, customerData_, ConfigurationNode::getRoot()));
    EXPECT_TRUE(capture.contains("nullQvxGatewayManagerStorage"));
}

// Keeps the error type as its number followed by the description, for example "1 unknown directive
// Orlin.ApiGateway:SetOther", and drops the directive text. The lock allows the agent to report
// from another thread than the one reading the log.
class RecordingExceptions : public sdk::ExceptionEncounteredSenderInterface {
public:
    void sendExceptionEncountered(const std::string&, ExceptionErrorType error, const std::string& description) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(std::to_string(static_cast<int>(error)) + " " + description);
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// What the agent itself answers; the cloud test shows the directives that
// never reach it.
TEST_F(GatewayManagerTest, TheAgentAnswersAnotherNameAndABadPayloadWithAnExceptionAndTakesAGoodURL) {
    auto manager = makeManager();
    auto exceptions = std::make_shared<RecordingExceptions>();
    auto agent = orlinClientSDK::capabilityAgents::apiGateway::ApiGateway::create(manager, exceptions);
    ASSERT_TRUE(agent);
    const auto directive = [](const std::string& name, const std::string& payload) {
        // The message id comes from the name alone, so both SetGateway directives below carry
        // "m-SetGateway".
        auto header = std::make_shared<orlinClientSDK::qvxCommon::qvx::QVXMessageHeader>("Orlin.ApiGateway", name, "m-" + name);
        return std::shared_ptr<orlinClientSDK::qvxCommon::qvx::QVXDirective>(
            orlinClientSDK::qvxCommon::qvx::QVXDirective::create("{}", header, payload, nullptr, ""));
    };
    agent->handleDirectiveImmediately(directive("SetOther", R"({"gateway":"https://other.example"})"));
    agent->handleDirectiveImmediately(directive("SetGateway", R"({"gateway":5})"));
    agent->handleDirectiveImmediately(directive("SetGateway", R"({"gateway":"https://next.example"})"));
    // The valid directive is sent last, so its effect is the signal that the two before it have
    // been handled and the exception log can be compared.
    ASSERT_TRUE(port::testing::eventually([&] { return manager->getGatewayURL() == "https://next.example"; },
                                          milliseconds(20000), milliseconds(2)));
    EXPECT_EQ(exceptions->log(), (std::vector<std::string>{"1 unknown directive Orlin.ApiGateway:SetOther",
                                                           "0 unable to parse payload Orlin.ApiGateway:SetGateway"}));
    const auto configurations = agent->getCapabilityConfigurations();
    ASSERT_EQ(configurations.size(), 1u);
    EXPECT_EQ((*configurations.begin())->interfaceName, "Orlin.ApiGateway");
    EXPECT_EQ((*configurations.begin())->version, "1.0");
    agent->shutdown();
    LogCapture capture;
    // Both arguments are null here and the manager is the one reported; the next create passes a
    // real manager to reach the check of the exception sender.
    EXPECT_FALSE(orlinClientSDK::capabilityAgents::apiGateway::ApiGateway::create(nullptr, nullptr));
    EXPECT_TRUE(capture.contains("nullqvxGatewayManager"));
    EXPECT_FALSE(orlinClientSDK::capabilityAgents::apiGateway::ApiGateway::create(manager, nullptr));
    EXPECT_TRUE(capture.contains("nullExceptionEncounteredSender"));
}

}  // namespace
