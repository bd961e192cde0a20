/*
 * Exercises the registration library through its public functions, with the store filled either by
 * the provisioning calls or by writing its keys directly. The installed table is shared by the
 * whole process, so the fixture puts the built-in one back around each test. A peer program takes
 * the part of another process that reads or stores a token. Events, log lines and completions can
 * arrive on other threads, so small collectors gather them under a mutex, and tests wait on them
 * with a time limit. Expected results are largely written as numbers, which pins the values that
 * callers see.
 */
#include "ujo_qzp.h"
#include "ujo_qzp_provision.h"

#include "port/port_path.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "port/testing/temp_root.h"
#include "ujo_eventmgr.h"
#include "ujo_log.h"
#include "ujohal_kv_storage.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The log test searches for the "secret-token" part of this text, so the two have to change
// together.
const char *const TOKEN = "tok.secret-token-0123456789";

// Whole seconds from the same clock the library uses, so cases near the expiry limit need some
// slack.
int64_t now() { return static_cast<int64_t>(time(nullptr)); }

// Writes the raw value past the checks of ujoQzpProvision_setAccessToken, which is how malformed
// entries get into the store. A failed assertion here ends only this helper, not the test calling
// it.
void storeToken(const std::string &value) {
    ASSERT_EQ(ujoKeyValueDsHal_set("qzp.access_token", value.data(), value.size()), 0);
}

// Runs the peer program with `input` on stdin; returns its stdout.
std::string runPeer(const std::vector<std::string> &args, const std::string &input = "", int *status = nullptr) {
    // Input goes through stdin, so a token handed to the peer does not show up on its command
    // line.
    port::testing::ProgramResult r = port::testing::runProgram(QZP_TEST_PEER, args, input);
    if (status) *status = r.status;
    return r.output;
}

// Collects log lines.
struct LogCapture {
    // Static because the sink is a plain function without an object. Captures therefore share
    // their lines, and only one should be alive at a time.
    static std::mutex mu;
    static std::vector<std::string> lines;
    // Lines read "<level> <tag>: <text>".
    static void sink(int level, const char *tag, const char *text, void *) {
        // Logging may come from several threads, the library's worker among them.
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(std::to_string(level) + " " + tag + ": " + text);
    }
    LogCapture() {
        std::lock_guard<std::mutex> lock(mu);
        // Emptied before the sink is installed, so lines of an earlier capture do not leak into
        // this one.
        lines.clear();
        ujoLog_setLevel(0);
        ujoLog_setSink(sink, nullptr);
    }
    ~LogCapture() {
        // The sink goes first, so nothing is collected once the capture has ended.
        ujoLog_setSink(nullptr, nullptr);
        ujoLog_setLevel(-1);
    }
    // Returns a copy, so a test can walk through the lines without holding the mutex while others
    // still log.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mu);
        return lines;
    }
};
std::mutex LogCapture::mu;
std::vector<std::string> LogCapture::lines;

class Qzp : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        // Undoes whatever table an earlier test in this process may have left installed.
        ujoQzp_setImplementation(ujoQzp_builtinImplementation());
    }
    void TearDown() override {
        // A test may have installed a table that lived on its own stack; it must not remain
        // reachable once the test is over.
        ujoQzp_setImplementation(ujoQzp_builtinImplementation());
        PortRootTest::TearDown();
    }
};

TEST_F(Qzp, WithoutImplementationEveryCallIsUnsupportedAndLogged) {
    // Removes the table altogether, so each front function has to answer by itself.
    ujoQzp_setImplementation(nullptr);
    LogCapture log;
    // The 7 here, the 'x' bytes and the state of 5 are markers: finding them unchanged shows that
    // an unsupported call leaves its outputs alone.
    ujoQzp_handle_t h = 7;
    char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
    memset(buf, 'x', sizeof buf);
    int32_t len = sizeof buf;
    int32_t state = 5;
    ujoQzp_linkCode_t code{};
    ujoQzp_registrationRequest_t req{};
    EXPECT_EQ(ujoQzp_init(nullptr, &h), -6);
    EXPECT_EQ(h, 7u);
    EXPECT_EQ(ujoQzp_deinit(&h), -6);
    EXPECT_EQ(ujoQzp_getAccessToken(buf, &len), -6);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(len, UJO_QZP_TOKEN_BUFFER_SIZE);
    EXPECT_EQ(ujoQzp_updateAccessToken(h, buf, &len, 0), -6);
    EXPECT_EQ(ujoQzp_getAttribute(1, nullptr, &len), -6);
    EXPECT_EQ(ujoQzp_generatePreAuthorizedLinkCode(h, &code, 0), -6);
    EXPECT_EQ(ujoQzp_registerDevice(h, nullptr, &req, 30000), -6);
    EXPECT_EQ(ujoQzp_deregisterDevice(h, 2, 30000), -6);
    EXPECT_EQ(ujoQzp_getAccountId(buf, &len), -6);
    EXPECT_EQ(ujoQzp_getRegistrationState(&state), -6);
    EXPECT_EQ(state, 5);

    auto lines = log.get();
    // Four of the functions stand for the rest, since they log through the same macro.
    for (const char *what : {"init", "getAccessToken", "getAttribute", "getRegistrationState"}) {
        // "<function>:<line>: <what> not supported", at warning level.
        std::string head = std::to_string(UJO_LOG_WARNING) + " ujo_qzp: ujoQzp_" + what + ":";
        std::string tail = std::string(": ") + what + " not supported";
        bool found = false;
        for (auto &l : lines) {
            // The size test comes before the tail comparison, so that head and tail cannot overlap
            // and the subtraction cannot wrap around.
            if (l.compare(0, head.size(), head) != 0 || l.size() < head.size() + tail.size() ||
                l.compare(l.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            // What remains between head and tail must be digits only. From "ujoQzp_init:12: init
            // not supported" this leaves "12", so the test does not depend on the actual line
            // number.
            std::string line = l.substr(head.size(), l.size() - head.size() - tail.size());
            found = !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
            if (found) break;
        }
        EXPECT_TRUE(found) << what;
    }
}

// A registration service's table receives the arguments unchanged.
struct Recorded {
    uint32_t id;
    char *buffer;
    int32_t *length;
} g_recorded;
// Keeps the raw pointers, so the test can see that they are the caller's own and not copies. The
// result 1234 is arbitrary and has to come back as it is.
int recordingAttribute(uint32_t id, char *buffer, int32_t *length) {
    g_recorded = {id, buffer, length};
    return 1234;
}

TEST_F(Qzp, InstalledTableGetsTheCallsUnchanged) {
    // Zero-initialised, so every slot but the one set next is null.
    ujoQzp_impl_t impl{};
    impl.getAttribute = recordingAttribute;
    // The library keeps the pointer, not a copy, so `impl` has to outlive the calls made through
    // it.
    const ujoQzp_impl_t *before = ujoQzp_setImplementation(&impl);
    EXPECT_EQ(before, ujoQzp_builtinImplementation());
    char buf[8];
    int32_t len = 8;
    EXPECT_EQ(ujoQzp_getAttribute(77, buf, &len), 1234);
    EXPECT_EQ(g_recorded.id, 77u);
    EXPECT_EQ(g_recorded.buffer, buf);
    EXPECT_EQ(g_recorded.length, &len);
    // Empty slots answer "not supported".
    int32_t state;
    EXPECT_EQ(ujoQzp_getRegistrationState(&state), -6);
}

TEST_F(Qzp, RegistrationStateFromTheStore) {
    // "Nothing stored" and "an empty value stored" are separate cases, hence the null pointer for
    // the first. The last entries show that the comparison is exact: lower case and a trailing
    // space both give 0.
    struct Case {
        const char *stored;  // null: no entry
        int32_t state;
    } cases[] = {{nullptr, 0}, {"REGISTERING", 1}, {"REGISTERED", 2}, {"registered", 0}, {"", 0}, {"REGISTERED ", 0}};
    for (auto &c : cases) {
        if (c.stored)
            ASSERT_EQ(ujoKeyValueDsHal_set("qzp.registration_state", c.stored, strlen(c.stored)), 0);
        else
            ujoKeyValueDsHal_remove("qzp.registration_state");
        // Starts at -1, which is not a state the library reports, so a call that failed to write
        // its output would be noticed.
        int32_t state = -1;
        EXPECT_EQ(ujoQzp_getRegistrationState(&state), 0);
        EXPECT_EQ(state, c.state) << (c.stored ? c.stored : "(none)");
    }
    // A null state pointer has a result of its own, not the -11 of the other argument errors.
    EXPECT_EQ(ujoQzp_getRegistrationState(nullptr), -9);
}

TEST_F(Qzp, AccessTokenStatuses) {
    // The times are chosen so that a clock tick during the test cannot change an answer: an expiry
    // 100 s ahead only comes closer and stays refused, while 110 s leaves about ten seconds before
    // it would count as expired. The 2047-character token fills the buffer exactly, with one byte
    // for the terminating zero; 2048 characters no longer fit.
    struct Case {
        std::string stored;  // empty: no entry
        int expected;
        const char *what;
    } cases[] = {
        {"", -2401, "nothing stored"},
        {TOKEN, -2401, "no expiry"},
        {std::to_string(now() + 3600) + " ", -2401, "empty token"},
        {std::to_string(now() + 3600) + " two words", -2401, "token with a space"},
        {"soon " + std::string(TOKEN), -2401, "expiry not a number"},
        {std::to_string(now() + 3600) + " " + std::string(2048, 'a'), -2401, "token too long for the buffer"},
        {"50 " + std::string(TOKEN), -2408, "expiry at most 100"},
        {std::to_string(now() - 10) + " " + TOKEN, -2408, "expired"},
        {std::to_string(now() + 50) + " " + TOKEN, -2408, "expires within 100 s"},
        {std::to_string(now() + 100) + " " + TOKEN, -2408, "expires in exactly 100 s"},
        {std::to_string(now() + 110) + " " + TOKEN, 0, "valid for 110 s"},
        {std::to_string(now() + 3600) + " " + std::string(2047, 'b'), 0, "longest token"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored.empty())
            ujoKeyValueDsHal_remove("qzp.access_token");
        else
            storeToken(c.stored);
        char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
        memset(buf, 'x', sizeof buf);
        int32_t len = sizeof buf;
        EXPECT_EQ(ujoQzp_getAccessToken(buf, &len), c.expected);
        // The validity check without a buffer agrees.
        EXPECT_EQ(ujoQzp_getAccessToken(nullptr, nullptr), c.expected);
        if (c.expected == 0) {
            // Everything after the first space, the same split that the library makes.
            std::string token = c.stored.substr(c.stored.find(' ') + 1);
            EXPECT_EQ(len, static_cast<int32_t>(token.size()));
            EXPECT_EQ(std::string(buf), token);
        } else {
            // On failure the length still holds what the caller passed in, so it can be used again
            // without being reset.
            EXPECT_EQ(len, UJO_QZP_TOKEN_BUFFER_SIZE);
        }
    }
}

TEST_F(Qzp, AccessTokenArgumentChecks) {
    // A valid token is in place from the start, so the refusals below come from the arguments and
    // not from an empty store.
    ASSERT_EQ(ujoQzpProvision_setAccessToken(TOKEN, now() + 3600), 0);
    char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
    // One byte short is refused although the token has only 27 characters: the required size does
    // not depend on what is stored.
    int32_t len = UJO_QZP_TOKEN_BUFFER_SIZE - 1;
    EXPECT_EQ(ujoQzp_getAccessToken(buf, &len), -11);
    len = UJO_QZP_TOKEN_BUFFER_SIZE;
    EXPECT_EQ(ujoQzp_getAccessToken(nullptr, &len), -11);
    EXPECT_EQ(ujoQzp_getAccessToken(buf, nullptr), -11);
    EXPECT_EQ(ujoQzp_getAccessToken(buf, &len), 0);
    EXPECT_STREQ(buf, TOKEN);

    // Provisioning refuses tokens the readers could not hand out.
    EXPECT_EQ(ujoQzpProvision_setAccessToken("", now() + 3600), -11);
    EXPECT_EQ(ujoQzpProvision_setAccessToken("a b", now() + 3600), -11);
    EXPECT_EQ(ujoQzpProvision_setAccessToken(std::string(2048, 'a').c_str(), now() + 3600), -11);
    EXPECT_EQ(ujoQzpProvision_setAccessToken(TOKEN, -1), -11);
    // The first token is still returned after four refused ones, so a refusal leaves the store
    // unchanged.
    len = UJO_QZP_TOKEN_BUFFER_SIZE;
    EXPECT_EQ(ujoQzp_getAccessToken(buf, &len), 0);
    EXPECT_STREQ(buf, TOKEN);
}

TEST_F(Qzp, TokenIsStoredOwnerOnlyAndNeverLogged) {
    // Installed before the first token is handled, so the lines of every step below are examined.
    LogCapture log;
    ujoQzp_handle_t h = 0;
    ASSERT_EQ(ujoQzp_init(nullptr, &h), 0);
    ASSERT_EQ(ujoQzpProvision_setRegistered("acct.X", "DE"), 0);
    ASSERT_EQ(ujoQzpProvision_setAccessToken(TOKEN, now() + 3600), 0);
    char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
    int32_t len = sizeof buf;
    ASSERT_EQ(ujoQzp_getAccessToken(buf, &len), 0);
    len = sizeof buf;
    ASSERT_EQ(ujoQzp_updateAccessToken(h, buf, &len, 0), 0);
    ujoQzp_registrationRequest_t req{};
    req.kind = 1;
    // The registration request carries a secret as well, and its failure is logged, so that path
    // is covered too.
    strcpy(req.token, TOKEN);
    EXPECT_EQ(ujoQzp_registerDevice(h, nullptr, &req, 1000), -6);
    // Ten seconds is inside the margin of 100, which leads both token calls through their branches
    // for an expired token, where they log.
    ASSERT_EQ(ujoQzpProvision_setAccessToken(TOKEN, now() + 10), 0);
    len = sizeof buf;
    EXPECT_EQ(ujoQzp_getAccessToken(buf, &len), -2408);
    len = sizeof buf;
    EXPECT_EQ(ujoQzp_updateAccessToken(h, buf, &len, 0), -2408);
    ASSERT_EQ(ujoQzp_deinit(&h), 0);
    // Looking for a part of the token also catches a line that prints it cut short.
    for (auto &l : log.get()) EXPECT_EQ(l.find("secret-token"), std::string::npos) << l;

    // Every file of the store is the owner's alone.
    std::string dir = port::path("/data/kv");
    struct stat dst;
    ASSERT_EQ(stat(dir.c_str(), &dst), 0);
    // The mask 077 picks out the permission bits of the group and of all others; none may be set.
    EXPECT_EQ(dst.st_mode & 077, 0u) << "the store's folder";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int files = 0;
    while (dirent *e = readdir(d)) {
        // Skips "." and ".." along with other dot entries; the folder itself was checked above.
        if (e->d_name[0] == '.') continue;
        struct stat st;
        ASSERT_EQ(stat((dir + "/" + e->d_name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << e->d_name;
        ++files;
    }
    closedir(d);
    // Without a lower bound the loop would also pass on an empty folder. Account, country, state
    // and token were stored above.
    EXPECT_GE(files, 3);
}

TEST_F(Qzp, AnotherProcessReadsTheToken) {
    ASSERT_EQ(ujoQzpProvision_setAccessToken(TOKEN, now() + 3600), 0);
    // The peer prints the result, the length and the token: "0 27 " and then the text. On failure
    // the last two read -1 and "-".
    EXPECT_EQ(runPeer({"read"}), "0 " + std::to_string(strlen(TOKEN)) + " " + TOKEN + "\n");
    // Stored successfully although it is due in 30 s: provisioning does not apply the margin, only
    // readers do.
    ASSERT_EQ(ujoQzpProvision_setAccessToken(TOKEN, now() + 30), 0);
    EXPECT_EQ(runPeer({"read"}), "-2408 -1 -\n");
    ASSERT_EQ(ujoQzpProvision_clear(), 0);
    EXPECT_EQ(runPeer({"read"}), "-2401 -1 -\n");

    // And the other way round: a token stored by another process.
    int status = 0;
    // Only the expiry is an argument; the token itself goes through stdin, ended by a newline that
    // does not become part of it.
    EXPECT_EQ(runPeer({"token", std::to_string(now() + 3600)}, "other-process-token\n", &status), "0\n");
    EXPECT_EQ(status, 0);
    char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
    int32_t len = sizeof buf;
    EXPECT_EQ(ujoQzp_getAccessToken(buf, &len), 0);
    EXPECT_STREQ(buf, "other-process-token");
}

struct EventLog {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> got;  // "group/event/value"
    static void callback(ujoEventMgr_eventParams_s *p, void *ud) {
        auto *self = static_cast<EventLog *>(ud);
        // Stays at this value when the payload is not four bytes long, so a wrong length shows up
        // as a wrong event text.
        uint32_t value = 0xffffffff;
        if (p->length == 4) {
            auto *b = static_cast<const unsigned char *>(p->payload);
            // Puts the bytes together lowest first, mirroring publishTokenUpdated. The top byte is
            // cast before shifting, because as an int it could be shifted into the sign bit.
            value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        }
        std::lock_guard<std::mutex> lock(self->mu);
        // Gives "module:group/event=value": "2:1/4=4" is module 2, group 1, event 4 with the value
        // 4.
        self->got.push_back(std::to_string(p->moduleId) + ":" + std::to_string(p->groupId) + "/" +
                            std::to_string(p->eventId) + "=" + std::to_string(value));
        self->cv.notify_all();
    }
    // Satisfied by `n` or more entries, so it cannot show that there were no extra ones; tests
    // check the exact list afterwards. False means the time ran out.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, port::testing::scaled(5s), [&] { return got.size() >= n; });
    }
};

TEST_F(Qzp, RegistrationEventsReachAnotherProcess) {
    EventLog events;
    ujoEventMgr_subscriberParams_t params;
    ujoEventMgr_setCallbackSubscribeParams(&params, EventLog::callback, &events);
    ujoEventMgr_subscriberHandle_t sub = nullptr;
    ASSERT_EQ(ujoEventMgr_registerSubscriber(UJO_QZP_EVENT_MODULE, &params, &sub), 0);
    // Both places where the library publishes are subscribed to: event 4 of group 1 and event 1 of
    // group 2.
    ASSERT_EQ(ujoEventMgr_subscribe(&sub, 1, 4), 0);
    ASSERT_EQ(ujoEventMgr_subscribe(&sub, 2, 1), 0);

    int status = 0;
    EXPECT_EQ(runPeer({"token", std::to_string(now() + 3600)}, "fresh-token\n", &status), "0\n");
    ASSERT_TRUE(events.waitFor(2));
    {
        std::lock_guard<std::mutex> lock(events.mu);
        std::vector<std::string> got = events.got;
        // Sorted, so the check does not depend on the order in which the two groups are delivered.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"2:1/4=4", "2:2/1=4"}));
    }
    // A refused token announces nothing.
    EXPECT_EQ(runPeer({"token", std::to_string(now() + 3600)}, "bad token\n", &status), "-11\n");
    // Registration is announced too (from this process).
    ASSERT_EQ(ujoQzpProvision_setRegistered("acct", nullptr), 0);
    // A marked event sent to the same subscriber after those publications
    // were handed over arrives after every event they (and the peer before
    // them) sent: the events before it are all there are.
    ujoEventMgr_publisherHandle_t marker = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(UJO_QZP_EVENT_MODULE, &marker), 0);
    // The value 99 sets the mark apart from the library's own events, which carry 4.
    const unsigned char mark[4] = {99, 0, 0, 0};
    ujoEventMgr_publishParams_t markParams;
    ujoEventMgr_setPublishParams(mark, sizeof mark, &markParams);
    // Sent to group 2, event 1, which the subscriber already listens to, so no further
    // subscription is needed.
    ASSERT_EQ(ujoEventMgr_publish(&marker, 2, 1, &markParams), 0);
    const std::string markEvent = "2:2/1=99";
    {
        std::unique_lock<std::mutex> lock(events.mu);
        ASSERT_TRUE(events.cv.wait_for(lock, port::testing::scaled(5s), [&] {
            return std::find(events.got.begin(), events.got.end(), markEvent) != events.got.end();
        }));
        // The fresh token's two, the registration's two, then the mark.
        EXPECT_EQ(events.got.size(), 5u);
        EXPECT_EQ(events.got.back(), markEvent);
    }
    EXPECT_EQ(ujoEventMgr_deregisterPublisher(&marker), 0);
    // Done while `events` still exists, since the subscription holds a pointer to it.
    EXPECT_EQ(ujoEventMgr_deregisterSubscriber(&sub), 0);
}

TEST_F(Qzp, SynchronousModeSharesOneCountedContext) {
    // 0 is what an unused or released handle holds, and it is refused like any unknown one.
    ujoQzp_handle_t unset = 0;
    EXPECT_EQ(ujoQzp_deinit(&unset), -25);
    EXPECT_EQ(ujoQzp_deinit(nullptr), -11);
    EXPECT_EQ(ujoQzp_init(nullptr, nullptr), -11);

    // Both empty words, or a table without callbacks, select the mode.
    ujoQzp_initParams_t empty{};
    ujoQzp_callbacks_t none{};
    ujoQzp_initParams_t noCallbacks{&none, nullptr};
    ujoQzp_handle_t a = 0, b = 0;
    ASSERT_EQ(ujoQzp_init(&empty, &a), 0);
    ASSERT_EQ(ujoQzp_init(&noCallbacks, &b), 0);
    EXPECT_NE(a, 0u);
    // Every synchronous user gets the same handle; only the count behind it tells how many there
    // are.
    EXPECT_EQ(a, b);

    // Many users come and go at once; the count ends where it started.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ujoQzp_handle_t h = 0;
                if (ujoQzp_init(nullptr, &h) != 0 || h != a) ++failures;
                int32_t state;
                if (ujoQzp_getRegistrationState(&state) != 0) ++failures;
                if (ujoQzp_deinit(&h) != 0 || h != 0) ++failures;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);

    // Deinit zeroes only the variable it is given; this copy keeps the number and serves to test
    // it after the last release.
    ujoQzp_handle_t copyA = a;
    EXPECT_EQ(ujoQzp_deinit(&a), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(ujoQzp_deinit(&a), -25);  // released handles are not released twice
    // The context lives while b holds it.
    ujoQzp_linkCode_t code;
    // The result -2403 means the handle was accepted and only the registration is missing; a dead
    // handle gives -25, as it does below.
    EXPECT_EQ(ujoQzp_generatePreAuthorizedLinkCode(b, &code, 0), -2403);
    EXPECT_EQ(ujoQzp_deinit(&b), 0);
    // Gone with the last reference.
    EXPECT_EQ(ujoQzp_generatePreAuthorizedLinkCode(copyA, &code, 0), -25);
    EXPECT_EQ(ujoQzp_deinit(&copyA), -25);
}

TEST_F(Qzp, SynchronousCallsReturnTheirOutcome) {
    ujoQzp_handle_t h = 0;
    ASSERT_EQ(ujoQzp_init(nullptr, &h), 0);
    ujoQzp_registrationRequest_t req{};
    req.kind = 1;
    strcpy(req.token, "zero-touch-token");
    // Token registration needs the cloud: it fails, and the state stays.
    EXPECT_EQ(ujoQzp_registerDevice(h, nullptr, &req, 30000), -6);
    int32_t state = -1;
    ASSERT_EQ(ujoQzp_getRegistrationState(&state), 0);
    EXPECT_EQ(state, 0);

    ASSERT_EQ(ujoQzpProvision_setRegistered("acct-1", "US"), 0);
    ASSERT_EQ(ujoQzpProvision_setAccessToken(TOKEN, now() + 3600), 0);
    // A scope other than 2 is refused. The next call, with 2, is the one that clears the
    // registration.
    EXPECT_EQ(ujoQzp_deregisterDevice(h, 3, 30000), -6);
    EXPECT_EQ(ujoQzp_deregisterDevice(h, 2, 30000), 0);
    ASSERT_EQ(ujoQzp_getRegistrationState(&state), 0);
    EXPECT_EQ(state, 0);
    // The token has gone as well, not just the state, and the account id follows below.
    EXPECT_EQ(ujoQzp_getAccessToken(nullptr, nullptr), -2401);
    char buf[128];
    int32_t size = sizeof buf;
    EXPECT_EQ(ujoQzp_getAccountId(buf, &size), -2403);
    EXPECT_EQ(ujoQzp_deinit(&h), 0);
}

struct Completions {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<char, int32_t>> got;  // 'r' or 'd', status
    // The two functions differ only in the letter they record, which shows that each outcome came
    // through the right callback.
    static void reg(void *ud, int32_t status) { static_cast<Completions *>(ud)->add('r', status); }
    static void dereg(void *ud, int32_t status) { static_cast<Completions *>(ud)->add('d', status); }
    // Runs on the library's worker thread while the test waits on the condition, hence the lock.
    void add(char kind, int32_t status) {
        std::lock_guard<std::mutex> lock(mu);
        got.push_back({kind, status});
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, port::testing::scaled(5s), [&] { return got.size() >= n; });
    }
};

TEST_F(Qzp, CallbackModeReportsOutcomesThroughTheTable) {
    // Both clients report into this one object, so the order across clients can be checked too.
    Completions done;
    ujoQzp_callbacks_t cbs{};
    cbs.registrationComplete = Completions::reg;
    cbs.deregistrationComplete = Completions::dereg;
    cbs.userData = &done;
    ujoQzp_initParams_t params{&cbs, nullptr};
    ujoQzp_handle_t h1 = 0, h2 = 0;
    ASSERT_EQ(ujoQzp_init(&params, &h1), 0);
    // The same parameters again give a second, independent client: in callback mode handles are
    // not shared.
    ASSERT_EQ(ujoQzp_init(&params, &h2), 0);
    EXPECT_NE(h1, 0u);
    EXPECT_NE(h1, h2);

    // Forms the library cannot take are refused at once, with no callback.
    ujoQzp_registrationRequest_t req{};
    EXPECT_EQ(ujoQzp_registerDevice(h1, nullptr, nullptr, 30000), -6);
    EXPECT_EQ(ujoQzp_registerDevice(h1, nullptr, &req, 30000), -6);  // kind 0
    req.kind = 1;
    EXPECT_EQ(ujoQzp_registerDevice(h1, nullptr, &req, 30000), -6);  // empty token
    // With no zero byte anywhere in the array there is no end to find, and the request must be
    // refused without reading beyond it.
    memset(req.token, 'a', sizeof req.token);                        // unterminated
    EXPECT_EQ(ujoQzp_registerDevice(h1, nullptr, &req, 30000), -6);
    strcpy(req.token, "zero-touch-token");
    // The zero-touch form is taken; its failure arrives by callback.
    EXPECT_EQ(ujoQzp_registerDevice(h1, nullptr, &req, 30000), 0);
    ASSERT_TRUE(done.waitFor(1));

    ASSERT_EQ(ujoQzpProvision_setRegistered("acct-2", nullptr), 0);
    // Returns 0 because the request was taken; how it went arrives by callback as the 'd' entry.
    EXPECT_EQ(ujoQzp_deregisterDevice(h2, 2, 30000), 0);
    ASSERT_TRUE(done.waitFor(2));
    {
        std::lock_guard<std::mutex> lock(done.mu);
        // Comparing the whole list also shows that the four refused requests delivered nothing.
        // The order is fixed, as the first outcome was awaited before the second was asked for.
        EXPECT_EQ(done.got, (std::vector<std::pair<char, int32_t>>{{'r', -6}, {'d', 0}}));
    }
    int32_t state = -1;
    ASSERT_EQ(ujoQzp_getRegistrationState(&state), 0);
    EXPECT_EQ(state, 0);

    EXPECT_EQ(ujoQzp_deinit(&h1), 0);
    // `h1` was zeroed by its release, so this is a call with no handle at all.
    EXPECT_EQ(ujoQzp_registerDevice(h1, nullptr, &req, 30000), -25);
    EXPECT_EQ(ujoQzp_deinit(&h2), 0);
    // 2 is the first number given to callback clients, and no client holds it at this point.
    ujoQzp_handle_t stale = 2;
    EXPECT_EQ(ujoQzp_deinit(&stale), -25);
}

// A client that goes away before its outcome is delivered gets no callback.
TEST_F(Qzp, NoCallbackAfterDeinit) {
    Completions done;
    ujoQzp_callbacks_t cbs{};
    cbs.registrationComplete = Completions::reg;
    cbs.userData = &done;
    ujoQzp_initParams_t params{&cbs, nullptr};
    ujoQzp_registrationRequest_t req{};
    req.kind = 1;
    strcpy(req.token, "t");
    // Repeated because each round is a race: the worker may deliver before deinit removes the
    // client, or find it gone. Both are allowed, so no fixed number of callbacks is expected.
    for (int i = 0; i < 50; ++i) {
        ujoQzp_handle_t h = 0;
        ASSERT_EQ(ujoQzp_init(&params, &h), 0);
        ASSERT_EQ(ujoQzp_registerDevice(h, nullptr, &req, 30000), 0);
        ASSERT_EQ(ujoQzp_deinit(&h), 0);
    }
    size_t seen;
    {
        std::lock_guard<std::mutex> lock(done.mu);
        // Taken after the last deinit has returned; from here on the count must not change.
        seen = done.got.size();
    }
    // Completions are delivered one after another in the order they were
    // asked for: once a client asking after them has its outcome, every
    // earlier one was delivered or dropped.
    Completions witness;
    // The clients made above have copies of the table, so changing it here affects only the client
    // created next.
    cbs.userData = &witness;
    ujoQzp_handle_t later = 0;
    ASSERT_EQ(ujoQzp_init(&params, &later), 0);
    ASSERT_EQ(ujoQzp_registerDevice(later, nullptr, &req, 30000), 0);
    ASSERT_TRUE(witness.waitFor(1));
    EXPECT_EQ(ujoQzp_deinit(&later), 0);
    std::lock_guard<std::mutex> lock(done.mu);
    // Any completion that slipped through after its deinit would have raised the count by now.
    EXPECT_EQ(done.got.size(), seen);
}

// A client may release its handle from inside its own completion.
struct SelfRelease {
    ujoQzp_handle_t handle = 0;
    // 99 means "not run yet". Atomic, because the worker writes it while the test polls.
    std::atomic<int> rc{99};
    static void reg(void *ud, int32_t) {
        auto *self = static_cast<SelfRelease *>(ud);
        // The result is assigned after deinit has zeroed the handle, so once the test sees it, the
        // callback no longer touches this object.
        self->rc = ujoQzp_deinit(&self->handle);
    }
};

TEST_F(Qzp, HandleReleasedInsideItsCallback) {
    SelfRelease s;
    ujoQzp_callbacks_t cbs{};
    cbs.registrationComplete = SelfRelease::reg;
    cbs.userData = &s;
    ujoQzp_initParams_t params{&cbs, nullptr};
    // The handle goes straight into `s`, where the callback finds it; it is in place before the
    // request that triggers the callback.
    ASSERT_EQ(ujoQzp_init(&params, &s.handle), 0);
    ujoQzp_registrationRequest_t req{};
    req.kind = 1;
    strcpy(req.token, "t");
    ASSERT_EQ(ujoQzp_registerDevice(s.handle, nullptr, &req, 30000), 0);
    // If deinit waited for its own completion, the worker would block itself, 99 would stay and
    // this would time out.
    EXPECT_TRUE(port::testing::eventually([&] { return s.rc.load() != 99; }));
    EXPECT_EQ(s.rc.load(), 0);
}

// deinit returns only once a completion already running for that handle
// has finished, so the caller may free what the user data points at.
struct BlockingCompletion {
    std::mutex mu;
    std::condition_variable cv;
    // All three are guarded by `mu`: the callback sets the first and the last, the test sets
    // `release`.
    bool entered = false, release = false, finished = false;
    static void reg(void *ud, int32_t) {
        auto *self = static_cast<BlockingCompletion *>(ud);
        std::unique_lock<std::mutex> lock(self->mu);
        self->entered = true;
        self->cv.notify_all();
        // Waiting gives the mutex up, which lets the test take it to set `release`.
        self->cv.wait(lock, [&] { return self->release; });
        self->finished = true;
    }
};

TEST_F(Qzp, DeinitWaitsForARunningCompletion) {
    BlockingCompletion b;
    ujoQzp_callbacks_t cbs{};
    cbs.registrationComplete = BlockingCompletion::reg;
    cbs.userData = &b;
    ujoQzp_initParams_t params{&cbs, nullptr};
    ujoQzp_handle_t h = 0;
    ASSERT_EQ(ujoQzp_init(&params, &h), 0);
    ujoQzp_registrationRequest_t req{};
    req.kind = 1;
    strcpy(req.token, "t");
    ASSERT_EQ(ujoQzp_registerDevice(h, nullptr, &req, 30000), 0);
    {
        std::unique_lock<std::mutex> lock(b.mu);
        // The completion must be running, not just queued. A queued one would be dropped by
        // deinit, which would then return without waiting, and the test would show nothing.
        ASSERT_TRUE(b.cv.wait_for(lock, port::testing::scaled(5s), [&] { return b.entered; }));
    }
    // Deinit zeroes `h` from the other thread, so the main thread uses its own copy.
    const ujoQzp_handle_t copy = h;
    std::atomic<bool> returned{false};
    std::atomic<int> rc{99};
    // Needs no atomic: it is written before the thread ends and read only after the join.
    bool finishedOnReturn = false;
    std::thread t([&] {
        rc = ujoQzp_deinit(&h);
        {
            std::lock_guard<std::mutex> lock(b.mu);
            // Read right after deinit returned: false here would mean it came back while the
            // callback was still running.
            finishedOnReturn = b.finished;
        }
        returned = true;
    });
    // The handle is refused once deinit has let the client go; from there
    // it waits for the completion. Every other thread asleep and not
    // running between two looks shows it blocked there, not just slow.
    bool blocked = port::testing::eventually([&] {
        char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
        int32_t len = sizeof buf;
        // With both pointers valid, the handle is the next thing checked, before the store is
        // read. The answer turns from -2401, no token stored, to -25 as soon as the client has
        // been removed.
        return ujoQzp_updateAccessToken(copy, buf, &len, 0) == UJO_QZP_ERR_NOT_INITIALIZED;
    }) && port::testing::waitQuiet({getpid()});
    EXPECT_TRUE(blocked);
    EXPECT_FALSE(returned.load());
    {
        std::lock_guard<std::mutex> lock(b.mu);
        // Lets the callback finish, which in turn lets deinit return and the join below succeed.
        b.release = true;
        b.cv.notify_all();
    }
    t.join();
    EXPECT_EQ(rc.load(), 0);
    std::lock_guard<std::mutex> lock(b.mu);
    EXPECT_TRUE(b.finished);
    EXPECT_TRUE(finishedOnReturn);
}

// A token replaced (by a longer or shorter one) while it is being read is
// read as the old or the new token, never as missing.
TEST_F(Qzp, ReadersRacingTokenUpdatesAlwaysGetAToken) {
    // The lengths lie far apart, so a reader that sized its buffer for 5 characters and then meets
    // 1500 has to size it again.
    const std::string shortToken = "short";
    const std::string longToken(1500, 'L');
    std::string expiry = std::to_string(now() + 3600);
    // Stored before the writer starts, so there is no moment at which a missing token would be the
    // right answer.
    storeToken(expiry + " " + shortToken);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            // Alternates, beginning with the long one, so the value keeps growing and shrinking
            // under the reader.
            std::string v = expiry + " " + (i % 2 ? shortToken : longToken);
            if (ujoKeyValueDsHal_set("qzp.access_token", v.data(), v.size()) != 0) break;
        }
    });
    int bad = 0, reads = 0;
    auto until = std::chrono::steady_clock::now() + 1s;
    // Runs for a second, or until the first wrong read.
    while (std::chrono::steady_clock::now() < until && bad == 0) {
        char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
        int32_t len = sizeof buf;
        int rc = ujoQzp_getAccessToken(buf, &len);
        // Comparing with both complete tokens also catches a mixture or a cut-off one, not only an
        // error result.
        if (rc != 0 || (buf != shortToken && buf != longToken)) ++bad;
        // The form without a buffer reads the store in the same way and must not report a missing
        // token either.
        if (ujoQzp_getAccessToken(nullptr, nullptr) != 0) ++bad;
        ++reads;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(bad, 0) << "after " << reads << " reads";
}

TEST_F(Qzp, AccountAttributeAndLinkCode) {
    ujoQzp_handle_t h = 0;
    ASSERT_EQ(ujoQzp_init(nullptr, &h), 0);
    char buf[128];
    int32_t size = sizeof buf;
    EXPECT_EQ(ujoQzp_getAccountId(buf, &size), -2403);
    int32_t len = 0;
    EXPECT_EQ(ujoQzp_getAttribute(1, nullptr, &len), -2403);
    ujoQzp_linkCode_t code;
    // Filled with ones, so that a present flag of 0 afterwards proves the call cleared the record.
    memset(&code, 0xff, sizeof code);
    EXPECT_EQ(ujoQzp_generatePreAuthorizedLinkCode(h, &code, 0), -2403);
    EXPECT_EQ(code.present, 0);
    static_assert(sizeof(ujoQzp_linkCode_t) == 268, "code record layout");
    static_assert(offsetof(ujoQzp_linkCode_t, code) == 1, "code text from the second byte");

    ASSERT_EQ(ujoQzpProvision_setRegistered("acct.ABC", "GB"), 0);
    size = sizeof buf;
    ASSERT_EQ(ujoQzp_getAccountId(buf, &size), 0);
    EXPECT_STREQ(buf, "acct.ABC");
    // The account size leaves out the terminating zero, while the attribute length checked below
    // includes it: 3 for "GB".
    EXPECT_EQ(size, 8);
    size = 8;  // no room for the terminating zero
    EXPECT_EQ(ujoQzp_getAccountId(buf, &size), -11);

    len = 0;
    ASSERT_EQ(ujoQzp_getAttribute(1, nullptr, &len), 0);
    EXPECT_EQ(len, 3);
    std::vector<char> cc(static_cast<size_t>(len));
    // The length learnt from the call with a null buffer is enough for the second call.
    ASSERT_EQ(ujoQzp_getAttribute(1, cc.data(), &len), 0);
    EXPECT_STREQ(cc.data(), "GB");
    // Room for the two letters but not for the terminating zero.
    len = 2;
    EXPECT_EQ(ujoQzp_getAttribute(1, cc.data(), &len), -11);
    EXPECT_EQ(ujoQzp_getAttribute(9, nullptr, &len), -11);

    // Registered, but link codes come from the cloud.
    EXPECT_EQ(ujoQzp_generatePreAuthorizedLinkCode(h, &code, 0), -6);
    EXPECT_EQ(code.present, 0);

    // The limits from both sides: an empty id, and one of 128 bytes where 127 are allowed.
    EXPECT_EQ(ujoQzpProvision_setRegistered("", nullptr), -11);
    EXPECT_EQ(ujoQzpProvision_setRegistered(std::string(128, 'a').c_str(), nullptr), -11);
    EXPECT_EQ(ujoQzp_deinit(&h), 0);
}

TEST_F(Qzp, UpdateAccessTokenHandsOutTheNewestStoredToken) {
    ujoQzp_handle_t h = 0;
    ASSERT_EQ(ujoQzp_init(nullptr, &h), 0);
    char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
    int32_t len = sizeof buf;
    // Each null pointer is refused by itself; this call has no form that only checks the token.
    EXPECT_EQ(ujoQzp_updateAccessToken(h, nullptr, &len, 0), -11);
    EXPECT_EQ(ujoQzp_updateAccessToken(h, buf, nullptr, 0), -11);
    // The length needs no reset between the failing calls, because a failure leaves it as it was.
    EXPECT_EQ(ujoQzp_updateAccessToken(h, buf, &len, 0), -2401);
    // Twenty seconds is inside the margin of 100, so the token is stored but counts as expired.
    ASSERT_EQ(ujoQzpProvision_setAccessToken("old", now() + 20), 0);
    EXPECT_EQ(ujoQzp_updateAccessToken(h, buf, &len, 0), -2408);
    ASSERT_EQ(ujoQzpProvision_setAccessToken("new", now() + 3600), 0);
    EXPECT_EQ(ujoQzp_updateAccessToken(h, buf, &len, 0), 0);
    EXPECT_STREQ(buf, "new");
    // The token's length without the terminating zero.
    EXPECT_EQ(len, 3);
    ASSERT_EQ(ujoQzp_deinit(&h), 0);
    len = sizeof buf;
    // Buffer and length are valid here, so the result comes from the released handle alone.
    EXPECT_EQ(ujoQzp_updateAccessToken(h, buf, &len, 0), -25);
}

}  // namespace
