// actcoordd as a process: clients in this process make asynchronous
// socket-IPC calls with callback pointers and read the replies; a
// subscriber of the daemon's event-manager module receives what it publishes.
#include <gtest/gtest.h>

#include <port/testing/eventually.h>
#include <port/testing/process.h>
#include <port/testing/temp_root.h>
#include <ujo_eventmgr.h>
#include <ujo_vipc.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

using port::testing::eventually;
using port::testing::Process;
using port::testing::TempRoot;

namespace {

constexpr uint16_t kDacUuid = 132;
constexpr uint32_t kDacModule = 1033;
enum : uint16_t { kStartRequest = 1, kStarted = 2, kCompleted = 3 };

// The socket-IPC library reads the root once per process, so the whole
// binary shares one; each test starts its own daemon in it.
TempRoot& root() {
    static TempRoot instance("dac");
    return instance;
}

// Three tasks for three paths. "play" needs a start request and has two start events and one
// completion event. "alarm" is critical and has no completion action. "broken" names a group with
// id 256, whose low 8 bits are 0, next to a valid one, so its publication fails in part.
const char* const kPolicy = R"({
  "version": 1.0,
  "eventGroups": [
    {"groupName": "media", "groupId": 3, "events": [{"eventName": "duck", "eventId": 2}, {"eventName": "pause", "eventId": 4}]},
    {"groupName": "wide", "groupId": 256, "events": [{"eventName": "big", "eventId": 1}]}
  ],
  "components": [
    {"identifier": "audio", "processName": "audiod", "tasks": [
      {"identifier": "play", "priority": "LOW"},
      {"identifier": "alarm", "priority": "DAC_TASK_CRITICAL"},
      {"identifier": "broken", "priority": "LOW"}]}
  ],
  "rules": [
    {"name": "play", "identifier": {"componentId": "audio", "taskId": "play"}, "actions": [
      {"message": "DAC_TASK_STARTED", "events": [{"eventGroup": "media", "eventName": "duck"}, {"eventGroup": "media", "eventName": "pause"}]},
      {"message": "DAC_TASK_COMPLETED", "events": [{"eventGroup": "media", "eventName": "pause"}]}]},
    {"name": "alarm", "identifier": {"componentId": "audio", "taskId": "alarm"}, "actions": [
      {"message": "DAC_TASK_STARTED", "events": [{"eventGroup": "media", "eventName": "duck"}]}]},
    {"name": "broken", "identifier": {"componentId": "audio", "taskId": "broken"}, "actions": [
      {"message": "DAC_TASK_STARTED", "events": [{"eventGroup": "wide", "eventName": "big"}, {"eventGroup": "media", "eventName": "duck"}]}]}
  ]
})";

// Lays out the 133-byte payload: component id in bytes 0 to 63, task id in 64 to 127, token in 128
// to 131, notify flag in 132. The zero fill ends the ids with a NUL as long as they are shorter
// than 64 bytes.
std::vector<uint8_t> request(const std::string& component, const std::string& task, int32_t token = 0,
                             bool notify = false) {
    std::vector<uint8_t> out(133, 0);
    std::memcpy(out.data(), component.data(), std::min<size_t>(component.size(), 64));
    std::memcpy(out.data() + 64, task.data(), std::min<size_t>(task.size(), 64));
    // Low byte first: token 77 becomes 4d 00 00 00.
    for (int i = 0; i < 4; ++i) out[128 + i] = static_cast<uint8_t>(static_cast<uint32_t>(token) >> (8 * i));
    out[132] = notify ? 1 : 0;
    return out;
}

// Reads a little-endian word: 88 13 00 00 gives 5000. The cast on the top byte keeps a value of
// 0x80 or more from being shifted into the sign bit of an int.
uint32_t word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The defaults of -1 match no expected reply, so a call that timed out fails the comparison
// instead of passing for an answer.
struct Reply {
    int32_t token = 0;
    int allowed = -1;
    int32_t status = -1;
    void* userData = nullptr;
};

// One client connection; replies are keyed by the callback pointer each
// call carries.
class DacClient {
public:
    DacClient() {
        ujoVipc_clientConfig_t config{};
        config.service_uuid = kDacUuid;
        config.handler = &DacClient::handler;
        config.user_context = this;
        // Connecting is retried because the service may not be up yet. Failure only shows in
        // connected(), which a test has to check before calling.
        connected_ = eventually([&] { return ujoVipc_connect(&handle_, &config) == 0; });
    }
    ~DacClient() {
        if (connected_) ujoVipc_disconnect(&handle_);
    }
    bool connected() const { return connected_; }
    int32_t handle() const { return handle_; }

    // Sends and waits for the reply; `got` false when none came.
    Reply call(uint16_t function, const std::vector<uint8_t>& payload, bool* got = nullptr,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        // The key is a counter dressed up as a pointer; it is never called or dereferenced here.
        // It starts at 1, so it is never null, and each call gets its own, which ties a reply to
        // its call.
        void* key = reinterpret_cast<void*>(static_cast<uintptr_t>(next_.fetch_add(1)));
        ujoVipc_rpcAsyncParams_t params{};
        params.function_id = function;
        params.data = const_cast<uint8_t*>(payload.data());
        params.data_length = static_cast<uint32_t>(payload.size());
        params.callback_type = UJO_VIPC_CALLBACK_FUNCTION;
        params.callback = key;
        // An arbitrary marker that has to come back unchanged; expectReply compares it.
        params.user_data = reinterpret_cast<void*>(0x5a5a);
        EXPECT_EQ(ujoVipc_rpcAsync(handle_, &params), 0);
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for this call's key only, so calls from several threads do not take each other's
        // replies. A reply that came before the wait is already in the map and ends it at once.
        const bool arrived = cv_.wait_for(lock, port::testing::scaled(limit), [&] { return replies_.count(key) > 0; });
        if (got) *got = arrived;
        if (!arrived) return Reply{};
        Reply reply = replies_[key];
        replies_.erase(key);
        return reply;
    }

private:
    static int handler(ujoVipc_parameter_t* p) {
        auto* self = static_cast<DacClient*>(p->user_context);
        // Only a 12-byte callback message counts as a reply. Anything else is dropped, and the
        // waiting call then runs into its time limit.
        if (p->type != UJO_VIPC_MSG_CALLBACK || !p->data || *p->data_length != 12) return 0;
        const auto* bytes = static_cast<const uint8_t*>(p->data);
        // Reply layout: token in bytes 0 to 3, allowed flag in byte 4, status in 8 to 11. The
        // three bytes in between have to be zero, which the next check covers.
        Reply reply{static_cast<int32_t>(word(bytes)), bytes[4], static_cast<int32_t>(word(bytes + 8)), p->user_data};
        EXPECT_EQ(bytes[5] | bytes[6] | bytes[7], 0);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->replies_[p->callback] = reply;
        self->cv_.notify_all();
        return 0;
    }

    int32_t handle_ = UJO_VIPC_INVALID_HANDLE;
    bool connected_ = false;
    std::atomic<uintptr_t> next_{1};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<void*, Reply> replies_;
};

// One received event with the two words of its payload, compared as a whole so that a wrong
// payload fails a test just like a wrong event.
struct Published {
    int group;
    uint32_t event;
    uint32_t a;
    uint32_t b;
    bool operator==(const Published& o) const {
        return group == o.group && event == o.event && a == o.a && b == o.b;
    }
};

// Lets a failed comparison print the events in readable form.
std::ostream& operator<<(std::ostream& out, const Published& p) {
    return out << "(" << p.group << "," << p.event << " | " << p.a << "," << p.b << ")";
}

// A subscriber of the daemon's module, every group it publishes.
class Subscriber {
public:
    // Tests create this before starting the daemon, so the first event cannot be missed.
    Subscriber() {
        ujoEventMgr_subscriberParams_t params{};
        ujoEventMgr_setCallbackSubscribeParams(&params, &Subscriber::onEvent, this);
        EXPECT_EQ(ujoEventMgr_registerSubscriber(kDacModule, &params, &handle_), 0);
        EXPECT_EQ(ujoEventMgr_subscribe(&handle_, 3, 0), 0);
        // Group 0 is what the configured id 256 turns into; subscribing to it would show an event
        // wrongly published there.
        EXPECT_EQ(ujoEventMgr_subscribe(&handle_, 0, 0), 0);
    }
    ~Subscriber() { ujoEventMgr_deregisterSubscriber(&handle_); }
    // Returns a copy taken under the lock, because onEvent may be adding to the list at the same
    // time.
    std::vector<Published> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Waits for at least n events; tests then compare the full list, so an extra event that has
    // arrived also fails them.
    bool waitCount(size_t n) {
        return eventually([&] { return events().size() >= n; });
    }

private:
    static void onEvent(ujoEventMgr_eventParams_t* params, void* user) {
        auto* self = static_cast<Subscriber*>(user);
        Published p{params->groupId, params->eventId, 0, 0};
        if (params->length == 8) {
            p.a = word(static_cast<const uint8_t*>(params->payload));
            p.b = word(static_cast<const uint8_t*>(params->payload) + 4);
        } else {
            // A payload of another length gets values that no test expects, so the comparison
            // fails instead of reading past the data.
            p.a = p.b = 0xFFFFFFFF;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back(p);
    }
    ujoEventMgr_subscriberHandle_t handle_ = nullptr;
    std::mutex mutex_;
    std::vector<Published> events_;
};

// A file that does not exist yet gives an empty string, so callers can poll a log before the
// daemon has created it.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ActcoorddTest : public ::testing::Test {
protected:
    void SetUp() override {
        root();
        // One log file per test, named after it and removed first, so a search cannot match lines
        // from an earlier run.
        logFile_ = root().at("/log/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::remove(logFile_.c_str());
    }
    void TearDown() override {
        // Nothing is checked after this point, so the daemon is killed outright; tests that
        // already ended it skip this.
        if (daemon_ && daemon_->running()) daemon_->kill(SIGKILL);
    }

    // Writes the policy, or removes the file when the text is empty. The tests share one root, so
    // a file left by an earlier test would otherwise be picked up.
    std::unique_ptr<Process> launch(const std::string& policy) {
        if (policy.empty()) {
            std::remove(root().at("/system/etc/dac_policy.json").c_str());
        } else {
            root().writeFile("/system/etc/dac_policy.json", policy);
        }
        Process::Options options;
        // Some of the lines the tests search for, such as "Task (audio, alarm) created", are
        // logged at debug level.
        options.setEnv = {"PORT_LOG_LEVEL=1"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = logFile_;
        return std::make_unique<Process>(std::vector<std::string>{ACTCOORDD}, options);
    }
    // Starts the daemon with the test policy and waits for its service.
    void startDaemon() {
        daemon_ = launch(kPolicy);
        // A failed ASSERT leaves only this helper, not the test that called it; the tests catch a
        // missing daemon again when they assert connected().
        ASSERT_TRUE(eventually([&] { return log().find("DacActivityListener Started") != std::string::npos; }))
            << log();
    }
    std::string log() const { return readFile(logFile_); }
    // Polls because the daemon writes its log from another process, and a reply may arrive before
    // the line can be read.
    bool logHas(const std::string& needle) const {
        return eventually([&] { return log().find(needle) != std::string::npos; });
    }
    // Returns the token to pass to kStarted. The task has to be in the test policy under "audio".
    int32_t requestStart(DacClient& client, const std::string& task) {
        Reply r = client.call(kStartRequest, request("audio", task));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.allowed, 1);
        EXPECT_GT(r.token, 0);
        return r.token;
    }

    std::string logFile_;
    std::unique_ptr<Process> daemon_;
};

void expectReply(const Reply& r, int32_t token, int allowed, int32_t status) {
    EXPECT_EQ(r.token, token);
    EXPECT_EQ(r.allowed, allowed);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.userData, reinterpret_cast<void*>(0x5a5a));
}

TEST_F(ActcoorddTest, TaskLifeWithTokensAndEventsInOrder) {
    Subscriber subscriber;
    startDaemon();
    DacClient client;
    ASSERT_TRUE(client.connected());

    const int32_t first = requestStart(client, "play");
    // The second request replaces the first token, so reporting the first gives 4 (mismatch). The
    // second token gives 0, then 5 because the task is already running.
    const int32_t second = requestStart(client, "play");
    EXPECT_NE(first, second);
    expectReply(client.call(kStarted, request("audio", "play", first)), first, 1, 4);
    expectReply(client.call(kStarted, request("audio", "play", second)), second, 1, 0);
    expectReply(client.call(kStarted, request("audio", "play", second)), second, 1, 5);
    // Completion does not check the token, so 77 is accepted and echoed. The second attempt gives
    // 5 because the entry is gone.
    expectReply(client.call(kCompleted, request("audio", "play", 77)), 77, 1, 0);
    expectReply(client.call(kCompleted, request("audio", "play", 77)), 77, 1, 5);

    ASSERT_TRUE(subscriber.waitCount(3));
    // Two start events in policy order, then the completion event. The refused reports in between
    // published nothing.
    EXPECT_EQ(subscriber.events(), (std::vector<Published>{{3, 2, 1, 5000}, {3, 4, 1, 5000}, {3, 4, 1, 0}}));
    EXPECT_TRUE(logHas("Mismatched token ("));
    EXPECT_TRUE(logHas("Invalid status, task (audio, play) status=4"));
}

TEST_F(ActcoorddTest, CriticalTasksMayStartUnasked) {
    Subscriber subscriber;
    startDaemon();
    DacClient client;
    ASSERT_TRUE(client.connected());
    // Same call, two outcomes: "play" has no start request and gets 5, while the critical "alarm"
    // starts although no token 9 was ever given out.
    expectReply(client.call(kStarted, request("audio", "play", 5)), 5, 1, 5);
    expectReply(client.call(kStarted, request("audio", "alarm", 9)), 9, 1, 0);
    EXPECT_TRUE(logHas("Non-critical task (audio, play) started without start request"));
    EXPECT_TRUE(logHas("Task (audio, alarm) created"));
    ASSERT_TRUE(subscriber.waitCount(1));
    EXPECT_EQ(subscriber.events().front(), (Published{3, 2, 1, 5000}));
}

TEST_F(ActcoorddTest, CompletionBeforeStartPublishesNothing) {
    Subscriber subscriber;
    startDaemon();
    DacClient client;
    ASSERT_TRUE(client.connected());
    requestStart(client, "play");
    // The task is only requested (status 2, below running at 4), so completing it answers 0 and
    // removes it without publishing.
    expectReply(client.call(kCompleted, request("audio", "play")), 0, 1, 0);
    EXPECT_TRUE(logHas("Task (audio, play) status (2) is not valid"));
    // The alarm's start event is the first the subscriber sees.
    expectReply(client.call(kStarted, request("audio", "alarm")), 0, 1, 0);
    ASSERT_TRUE(subscriber.waitCount(1));
    // Had the completion been published, (3,4 | 1,0) would be in the list before the alarm's
    // event.
    EXPECT_EQ(subscriber.events(), (std::vector<Published>{{3, 2, 1, 5000}}));
}

TEST_F(ActcoorddTest, FailedPublicationStillSendsTheOtherEvents) {
    Subscriber subscriber;
    startDaemon();
    DacClient client;
    ASSERT_TRUE(client.connected());
    const int32_t token = requestStart(client, "broken");
    // Group 256 is kept as 0, which cannot be published.
    expectReply(client.call(kStarted, request("audio", "broken", token)), token, 1, 6);
    ASSERT_TRUE(subscriber.waitCount(1));
    // The event of the unusable group comes first in the rule, so receiving this one shows that
    // the failure did not end the publication.
    EXPECT_EQ(subscriber.events(), (std::vector<Published>{{3, 2, 1, 5000}}));
    EXPECT_TRUE(logHas("Invalid groupId 0: "));
    // Left in the task list as running: its completion is accepted.
    expectReply(client.call(kCompleted, request("audio", "broken")), 0, 1, 0);
}

struct BadRequest {
    const char* name;
    uint16_t function;
    std::vector<uint8_t> payload;
    // Only token, allowed and status are compared; the user data is checked against the fixed
    // marker in expectReply.
    Reply expected;
};

TEST_F(ActcoorddTest, BadRequestsAreAnsweredWithTheirStatus) {
    startDaemon();
    DacClient client;
    ASSERT_TRUE(client.connected());
    std::vector<uint8_t> unterminated = request("audio", "play");
    // Fills the whole 64-byte task field, leaving no room for the terminating NUL.
    std::memset(unterminated.data() + 64, 'x', 64);
    std::vector<uint8_t> shortOne = request("audio", "play");
    // One byte short of 133: the notify flag is missing.
    shortOne.resize(132);
    // A refused start request answers with token 0 and allowed 0, while started and completed echo
    // the token with allowed 1. "completed, unknown task" names a pair the policy knows but nobody
    // has started, hence 5 and not 3.
    const std::vector<BadRequest> cases = {
        {"unknown pair", kStartRequest, request("audio", "sing"), {0, 0, 3, nullptr}},
        {"no component", kStartRequest, request("", "play"), {0, 0, 2, nullptr}},
        {"no task", kStartRequest, request("audio", ""), {0, 0, 3, nullptr}},
        {"no ids", kStartRequest, request("", ""), {0, 0, 1, nullptr}},
        {"short payload", kStartRequest, shortOne, {0, 0, 1, nullptr}},
        {"id without NUL", kStartRequest, unterminated, {0, 0, 1, nullptr}},
        {"started, no component", kStarted, request("", "play", 3), {3, 1, 2, nullptr}},
        {"started, unknown pair", kStarted, request("audio", "sing", 3), {3, 1, 3, nullptr}},
        {"completed, unknown task", kCompleted, request("audio", "play", 4), {4, 1, 5, nullptr}},
        {"completed, no ids", kCompleted, request("", "", 4), {4, 1, 1, nullptr}},
    };
    for (const BadRequest& c : cases) {
        SCOPED_TRACE(c.name);
        expectReply(client.call(c.function, c.payload), c.expected.token, c.expected.allowed, c.expected.status);
    }
    // The daemon still serves.
    requestStart(client, "play");
}

TEST_F(ActcoorddTest, SyncCallsAndUnknownFunctionsAreRefused) {
    startDaemon();
    DacClient client;
    ASSERT_TRUE(client.connected());
    std::vector<uint8_t> payload = request("audio", "play");
    ujoVipc_rpcSyncParams_t sync{};
    sync.function_id = kStartRequest;
    sync.request = payload.data();
    sync.request_length = static_cast<uint32_t>(payload.size());
    sync.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    EXPECT_EQ(ujoVipc_rpcSync(client.handle(), &sync), 0);
    // The call itself returns 0; the refusal shows in response_mode, which the request had set to
    // another value.
    EXPECT_EQ(sync.response_mode, -34);
    EXPECT_TRUE(logHas("Unexpected sync func call from client"));

    // Starts as true so that the check below proves call has set it. The limit is short because no
    // reply is expected and the whole of it is waited out.
    bool got = true;
    client.call(9, payload, &got, std::chrono::milliseconds(300));
    EXPECT_FALSE(got);
    EXPECT_TRUE(logHas("Unsupported function ID: 9"));
}

// Two connections report the same start with the same valid token at the same time. Status and
// token are checked under the task's lock, so one report wins and the other finds the task
// running.
TEST_F(ActcoorddTest, ConcurrentStartReportsStartTheTaskOnce) {
    startDaemon();
    DacClient first;
    DacClient second;
    ASSERT_TRUE(first.connected() && second.connected());
    for (int round = 0; round < 10; ++round) {
        const int32_t token = requestStart(first, "play");
        Reply a, b;
        std::thread other([&] { b = second.call(kStarted, request("audio", "play", token)); });
        a = first.call(kStarted, request("audio", "play", token));
        other.join();
        // Either side may win, so the test counts the results: exactly one 0 and exactly one 5. A
        // 4 would fail it, since both tokens match.
        EXPECT_EQ((a.status == 0) + (b.status == 0), 1) << a.status << " " << b.status;
        EXPECT_EQ((a.status == 5) + (b.status == 5), 1) << a.status << " " << b.status;
        // Removes the task, so each round starts from an empty entry and not from a duplicate
        // request.
        expectReply(first.call(kCompleted, request("audio", "play")), 0, 1, 0);
    }
}

TEST_F(ActcoorddTest, SigtermEndsInOrderAndSigchldIsIgnored) {
    startDaemon();
    ::kill(daemon_->pid(), SIGCHLD);
    // Connecting and getting a start request answered after SIGCHLD shows that the daemon kept
    // running.
    DacClient client;
    ASSERT_TRUE(client.connected());
    requestStart(client, "play");
    const int status = daemon_->kill(SIGTERM);
    // A normal exit, not death by signal, shows that SIGTERM was taken by the waiting thread and
    // the shutdown ran to its end.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = log();
    const auto listener = text.find("DacActivityListener Stopped");
    const auto dispatcher = text.find("DacEventDispatcher Stopped");
    const auto stopped = text.find("DAC daemon has stopped");
    ASSERT_NE(stopped, std::string::npos) << text;
    // find gives npos, the largest value, for a missing line, so these comparisons also fail when
    // the listener or dispatcher line is absent.
    EXPECT_LT(listener, dispatcher);
    EXPECT_LT(dispatcher, stopped);
}

struct PolicyRefusal {
    const char* name;
    std::string policy;  // "" for no file
    const char* line;
};

// Each case breaks one check: no file at all, a version written as 1 where the working policy has
// 1.0, and a rule naming a pair that no component defines.
TEST_F(ActcoorddTest, RefusedPolicyEndsStartWithCodeOne) {
    const std::vector<PolicyRefusal> cases = {
        {"no file", "", "Invalid DAC policy file '"},
        {"integer version", R"({"version": 1, "eventGroups": [], "components": [], "rules": []})",
         "DAC policy doc is missing version"},
        {"unknown rule pair",
         R"({"version": 1.0, "eventGroups": [], "components": [],
             "rules": [{"name": "x", "identifier": {"componentId": "a", "taskId": "b"}, "actions": []}]})",
         "Rule 'x' definition includes invalid component/task."},
    };
    for (const PolicyRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one log file, so it is removed each time; otherwise the lines of the
        // previous case would satisfy the search.
        std::remove(logFile_.c_str());
        auto daemon = launch(c.policy);
        const int status = daemon->wait(std::chrono::milliseconds(5000));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string text = log();
        // One failure is logged at several levels, from the failed check itself up to main, and
        // each of the lines has to be there.
        for (const char* needle : {c.line, "Failed to construct DAC policy", "create:89 Failed to create DacPolicyEngine",
                                   "main:84 Failed to create DacTaskManager"}) {
            EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
        }
    }
}

}  // namespace
