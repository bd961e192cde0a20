// Events: typed parameters between two processes, subscriptions and their
// precedence, the parameter budget, the log line of each send, the
// format-driven send, and the power resource held for a send.
#include "mipc_test_support.h"

#include "pwrsvc.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace mipctest;

namespace {

// What a callback saw of one event, read while it was valid.
struct Seen {
    // Tells which subscription delivered the event: readAll copies it from its Tagged, while the
    // callback of DefaultCallbackMultiAndEmptyEvents stores "data" or "nodata".
    std::string tag;
    std::string name;
    std::string source;
    // Return codes in the order of the calls, so a test can compare the whole sequence with one
    // expected list. Adding or moving a read in a callback shifts the positions in that list.
    std::vector<int> status;
    int i = 0;
    std::string s;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    std::string bytes;
};

// Shared by the library's callback thread, which appends, and the test thread, which polls.
// Callbacks lock m themselves before touching seen; size() and at() take the lock on their own and
// must not be called with it held, since std::mutex is not recursive.
struct Recorder {
    std::mutex m;
    std::vector<Seen> seen;
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return seen.size();
    }
    // Returns a copy, because a later push_back may move the vector's storage and would leave a
    // reference dangling once the lock is gone. An index out of range throws.
    Seen at(size_t i) {
        std::lock_guard<std::mutex> lock(m);
        return seen.at(i);
    }
};

// User data of one subscription. Several of these can point at the same Recorder, so the order of
// arrival across subscriptions is kept and the tag tells them apart. The library holds a plain
// pointer to it, so it has to live as long as events can arrive.
struct Tagged {
    Recorder *rec;
    const char *tag;
};

// Reads the peer's parameter list: int32, string, int64, uint64, bytes.
void readAll(MipcHandleStruct *, const char *name, MipcEventHandleStruct *e, void *data) {
    Tagged *t = static_cast<Tagged *>(data);
    Seen s;
    s.tag = t->tag;
    s.name = name;
    s.source = MipcGetEventSource(e);
    // Both pointers start as null so that a getter that fails leaves nothing to read, and the
    // copies below are skipped.
    const char *str = nullptr;
    const char *b = nullptr;
    int len = 0;
    s.status.push_back(MipcGetStringParam(e, &str));  // wrong type: cursor stays
    s.status.push_back(MipcGetIntParam(e, &s.i));
    s.status.push_back(MipcGetStringParam(e, &str));
    if (str) s.s = str;
    s.status.push_back(MipcGetInt64Param(e, &s.i64));
    s.status.push_back(MipcGetUInt64Param(e, &s.u64));
    s.status.push_back(MipcGetCharArrayParam(e, &b, &len));
    // Copied by length, not as a C string, since a byte array may hold zeros and need not be
    // terminated.
    if (b) s.bytes.assign(b, static_cast<size_t>(len));
    // Reuses s.i on purpose: if the failed read wrote to it, the -5 stored earlier would be lost
    // and the test's check of s.i would fail.
    s.status.push_back(MipcGetIntParam(e, &s.i));  // past the end
    int again = 0;
    s.status.push_back(MipcRewindParams(e));
    s.status.push_back(MipcGetIntParam(e, &again));
    // After the rewind the first parameter must read the same again. The result goes in as one
    // more status, 0 for equal, so the caller's list covers it too.
    s.status.push_back(again == s.i ? 0 : -1);
    // Locked only now, after the library calls, so the test thread's polling is not held up by the
    // reads.
    std::lock_guard<std::mutex> lock(t->rec->m);
    t->rec->seen.push_back(s);
}

}  // namespace

class MipcEvent : public MipcTest {};

TEST_F(MipcEvent, TypedParametersBetweenProcesses) {
    std::string svc = uniqueName("evsvc");
    Peer peer(svc);
    ASSERT_TRUE(peer.start());
    MipcHandleStruct *h = openNoName();
    Recorder rec;
    Tagged one{&rec, "one"};
    // Subscribed before the peer is told to send: D-Bus signals are not stored for receivers that
    // show interest later.
    ASSERT_EQ(MipcSubscribeExt(h, svc.c_str(), "changed", readAll, &one), mipcErrNone);
    peer.send("send changed");
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    // The peer's OK tells that the event was sent, not that it was received here; the callback
    // runs on another thread, so its arrival has to be polled for.
    ASSERT_TRUE(eventually([&] { return rec.size() == 1; }));
    Seen s = rec.at(0);
    EXPECT_EQ(s.name, "changed");
    EXPECT_EQ(s.source, svc);
    // Ten entries, one for each push in readAll. The first is the string read at an int32, the
    // seventh the read past the end; the last three are the rewind, the reread and the comparison.
    std::vector<int> want = {mipcErrNoSuchParam, 0, 0, 0, 0, 0, mipcErrNoSuchParam, 0, 0, 0};
    EXPECT_EQ(s.status, want);
    EXPECT_EQ(s.i, -5);
    EXPECT_EQ(s.s, "abc");
    EXPECT_EQ(s.i64, -7);
    EXPECT_EQ(s.u64, 9u);
    EXPECT_EQ(s.bytes, "\x01\x02\x03");
}

TEST_F(MipcEvent, SubscriptionsPrecedenceAndUnsubscribe) {
    std::string svc = uniqueName("evsub");
    Peer peer(svc);
    ASSERT_TRUE(peer.start());
    MipcHandleStruct *h = openNoName();
    Recorder rec;
    Tagged all{&rec, "all"}, one{&rec, "one"};
    // A null event name subscribes to whatever the service sends. It is made first, so the named
    // subscription below wins by being more specific and not by its age.
    ASSERT_EQ(MipcSubscribeExt(h, svc.c_str(), nullptr, readAll, &all), mipcErrNone);
    ASSERT_EQ(MipcSubscribeExt(h, svc.c_str(), "changed", readAll, &one), mipcErrNone);
    // Service and event name together make a duplicate. The named and the wildcard subscription do
    // not clash with each other, but a repeat of either is refused.
    EXPECT_EQ(MipcSubscribeExt(h, svc.c_str(), "changed", readAll, &one), mipcErrDuplicateSubscription);
    EXPECT_TRUE(log_.contains("E mipc:dupsub::Duplicate subscription (" + svc + ":changed)"));
    EXPECT_EQ(MipcSubscribeExt(h, svc.c_str(), nullptr, readAll, &all), mipcErrDuplicateSubscription);

    peer.send("send changed");
    peer.send("send other");
    // Exactly one delivery for each event: were "changed" also given to the wildcard, the second
    // record would be named "changed" and not "other".
    ASSERT_TRUE(eventually([&] { return rec.size() == 2; }));
    EXPECT_EQ(rec.at(0).tag, "one");
    EXPECT_EQ(rec.at(0).name, "changed");
    EXPECT_EQ(rec.at(1).tag, "all");
    EXPECT_EQ(rec.at(1).name, "other");

    void *data = nullptr;
    EXPECT_EQ(MipcUnsubscribeExt(h, svc.c_str(), "changed", &data), mipcErrNone);
    // Unsubscribing hands back the user data given at subscription, so an owner can release it.
    EXPECT_EQ(data, &one);
    peer.send("send changed");
    // With the named subscription gone, the same event now falls to the wildcard one.
    ASSERT_TRUE(eventually([&] { return rec.size() == 3; }));
    EXPECT_EQ(rec.at(2).tag, "all");
    EXPECT_EQ(MipcUnsubscribeExt(h, svc.c_str(), nullptr, nullptr), mipcErrNone);
    // Gone for good: nothing more arrives. An event the peer sends after
    // it, to a fresh subscription, comes in order behind it on the same
    // connection: once that one is in, the other would be too.
    peer.send("send changed");
    // Four sends have not had their answer read yet: changed, other, changed, changed. Reading
    // them here leaves the next OK to the marker, and shows that the last "changed" went out
    // before the marker is subscribed.
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    Tagged marker{&rec, "marker"};
    ASSERT_EQ(MipcSubscribeExt(h, svc.c_str(), "marker", readAll, &marker), mipcErrNone);
    peer.send("send marker");
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    // Waits for at least four, so that a surplus event ends the wait and then fails the exact
    // count below, instead of running into the time limit.
    ASSERT_TRUE(eventually([&] { return rec.size() >= 4; }));
    EXPECT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec.at(3).tag, "marker");
    EXPECT_EQ(MipcUnsubscribeExt(h, svc.c_str(), "marker", nullptr), mipcErrNone);

    // A handle that never subscribed has nothing to remove.
    MipcHandleStruct *fresh = openNoName();
    // Removing a subscription that does not exist counts as success, not as an error.
    EXPECT_EQ(MipcUnsubscribeExt(fresh, svc.c_str(), "x", nullptr), mipcErrNone);
    // Names that would rewrite the match rule are refused.
    EXPECT_EQ(MipcSubscribeExt(h, "a.b',member='x", nullptr, readAll, &all), mipcErrInvalidArg);
    EXPECT_EQ(MipcSubscribeExt(h, svc.c_str(), "x'", readAll, &all), mipcErrInvalidArg);
    EXPECT_EQ(MipcSubscribeExt(h, nullptr, nullptr, readAll, &all), mipcErrInvalidArg);
}

TEST_F(MipcEvent, DefaultCallbackMultiAndEmptyEvents) {
    std::string svc = uniqueName("evdef");
    Peer peer(svc);
    ASSERT_TRUE(peer.start());
    MipcHandleStruct *h = openNoName();
    // Static because the callback is a lambda without captures, as a plain function pointer
    // requires, and its user data is null here; it can reach this recorder only as a static.
    static Recorder rec;
    auto cb = [](MipcHandleStruct *, const char *name, MipcEventHandleStruct *e, void *data) {
        Seen s;
        s.name = name;
        // The default callback and the table entries below have no user data, so the tag is
        // expected to be "nodata".
        s.tag = data ? "data" : "nodata";
        int i;
        const char *str;
        int64_t i64;
        uint64_t u64;
        const char *b;
        int len;
        // A braced list is evaluated from left to right, so the statuses are in the order written.
        // The getters' outputs are left unset and are not read, as the events here carry no
        // parameters.
        s.status = {MipcGetIntParam(e, &i),      MipcGetStringParam(e, &str),        MipcGetInt64Param(e, &i64),
                    MipcGetUInt64Param(e, &u64), MipcGetCharArrayParam(e, &b, &len), MipcRewindParams(e),
                    MipcGetIntParam(e, &i)};
        std::lock_guard<std::mutex> lock(rec.m);
        rec.seen.push_back(s);
    };
    // Names neither an event nor a callback: it makes the wildcard subscription for the service,
    // served by the handle's default callback.
    ASSERT_EQ(MipcSubscribe(h, svc.c_str()), mipcErrNone);
    // No default callback yet: the event is dropped, which the library's
    // debug line tells (the callback is set only once it has).
    {
        // The debug line needs both the mask bit and the log level. Both are put back before the
        // result is asserted, so that a missing line does not leave debug output on for later
        // tests.
        const uint32_t mask = g_kiln42_log_mask;
        g_kiln42_log_mask |= MIPC_LOG_DEBUG;
        ujoLog_setLevel(UJO_LOG_DEBUG);
        peer.send("sendempty first");
        ASSERT_EQ(peer.waitLine("OK"), "OK 0");
        const bool dropped = log_.waitFor("Event received but no callback set", std::chrono::seconds(10));
        ujoLog_setLevel(UJO_LOG_INFO);
        g_kiln42_log_mask = mask;
        ASSERT_TRUE(dropped) << log_.dump();
    }
    ASSERT_EQ(MipcSetEventCallback(h, cb), mipcErrNone);
    peer.send("sendempty ping");
    // One record named "ping" also shows that "first" was dropped and not kept until a callback
    // was set.
    ASSERT_TRUE(eventually([&] { return rec.size() == 1; }));
    Seen s = rec.at(0);
    EXPECT_EQ(s.name, "ping");
    EXPECT_EQ(s.tag, "nodata");
    // The six getters each give 7 on an event without parameters. The 0 in sixth place is the
    // rewind, which succeeds even with nothing to rewind.
    std::vector<int> want = {7, 7, 7, 7, 7, 0, 7};
    EXPECT_EQ(s.status, want);

    // The table ends at the entry with a null service. Statuses start at -1, so an entry that was
    // passed over would be noticed.
    MipcSubscriptionEntry table[] = {
        {svc.c_str(), "a", cb, nullptr, -1},
        {svc.c_str(), nullptr, cb, nullptr, -1},  // exists already
        {svc.c_str(), "b", cb, nullptr, -1},
        {nullptr, nullptr, nullptr, nullptr, -1},
    };
    // The call reports the failure of the second entry, yet the third is still subscribed: one
    // refused entry does not stop the rest, and the entries' own statuses tell which one failed.
    EXPECT_EQ(MipcSubscribeExtMulti(h, table), mipcErrDuplicateSubscription);
    EXPECT_EQ(table[0].status, 0);
    EXPECT_EQ(table[1].status, mipcErrDuplicateSubscription);
    EXPECT_EQ(table[2].status, 0);
}

// Replies are read by the listen thread, so an event callback (on the
// callback thread) can read another service's property synchronously.
TEST_F(MipcEvent, SyncAccessFromEventCallback) {
    std::string svc = uniqueName("evsync");
    Peer peer(svc);
    ASSERT_TRUE(peer.start());
    MipcHandleStruct *h = openNoName();
    struct Ctx {
        // Carried in the user data because the callback captures nothing and needs the name for
        // its property call.
        std::string svc;
        std::atomic<int> status{-1};
        std::atomic<int> value{0};
    } ctx{svc};
    auto cb = [](MipcHandleStruct *hh, const char *, MipcEventHandleStruct *, void *data) {
        Ctx *c = static_cast<Ctx *>(data);
        int v = 0;
        c->status = MipcGetIntProperty(hh, c->svc.c_str(), "volume", &v);
        c->value = v;
    };
    ASSERT_EQ(MipcSubscribeExt(h, svc.c_str(), "changed", cb, &ctx), 0);
    peer.send("sendempty changed");
    ASSERT_TRUE(eventually([&] { return ctx.status.load() != -1; }));
    EXPECT_EQ(ctx.status.load(), 0);
    EXPECT_EQ(ctx.value.load(), 42);
}

// The test process sends; the peer subscribes and reports what it got.
TEST_F(MipcEvent, SentEventsReachAnotherProcess) {
    std::string me = uniqueName("sender");
    MipcHandleStruct *h = open(me);
    Peer peer(uniqueName("listener"));
    ASSERT_TRUE(peer.start());
    // The peer's subscription has to be acknowledged before the first send, or "hello" could go
    // out with nobody listening.
    peer.send("sub " + me);
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    EXPECT_EQ(MipcCreateAndSendEventWithParameters(h, "hello", "%d%s", 5, "xyz"), mipcErrNone);
    // After the source and the event name come the int, the string and the status of each of the
    // two reads.
    EXPECT_EQ(peer.waitLine("EVENT"), "EVENT " + me + " hello 5 xyz 0 0");
    // The receiver gets the values of a private event like any others; what differs is the
    // sender's log line, checked in SendLogLines.
    MipcEventHandleStruct *e = MipcNewPrivateEvent(h, "secret");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MipcAddIntParam(e, 8), 0);
    EXPECT_EQ(MipcAddStringParam(e, "pin"), 0);
    EXPECT_EQ(MipcSendEvent(h, e), 0);
    // Sending does not take the event over: the caller still owns it and frees it.
    MipcEventFree(e);
    EXPECT_EQ(peer.waitLine("EVENT"), "EVENT " + me + " secret 8 pin 0 0");
    EXPECT_EQ(MipcCreateAndSendEvent(h, "bare"), 0);
    // Nothing to read: the int keeps its 0, the string is empty, hence the two spaces, and both
    // reads give 7.
    EXPECT_EQ(peer.waitLine("EVENT"), "EVENT " + me + " bare 0  7 7");
}

TEST_F(MipcEvent, ParameterBudget) {
    MipcHandleStruct *h = open(uniqueName("budget"));
    struct {
        // One byte apart, on either side of the border: 65407 characters are taken, 65408 are not.
        size_t stringLength;
        int expected;
    } strings[] = {{65407, 0}, {65408, mipcErrParamsSizeExceeded}};
    for (const auto &c : strings) {
        MipcEventHandleStruct *e = MipcNewEvent(h, "big");
        ASSERT_NE(e, nullptr);
        std::string s(c.stringLength, 'x');
        EXPECT_EQ(MipcAddStringParam(e, s.c_str()), c.expected) << c.stringLength;
        MipcEventFree(e);
    }
    MipcEventHandleStruct *e = MipcNewEvent(h, "arr");
    // Longer than the longest string accepted above. An array may go past the budget, but what it
    // takes still counts, so the scalars after it are refused.
    std::string bytes(70000, '\x7f');
    EXPECT_EQ(MipcAddCharArrayParam(e, bytes.data(), static_cast<int>(bytes.size())), 0);
    EXPECT_EQ(MipcAddIntParam(e, 1), mipcErrParamsSizeExceeded);
    EXPECT_EQ(MipcAddInt64Param(e, 1), mipcErrParamsSizeExceeded);
    EXPECT_EQ(MipcAddUInt64Param(e, 1), mipcErrParamsSizeExceeded);
    EXPECT_TRUE(log_.contains("W mipc:prms::Rejecting params because size will exceed max"));
    // Arrays are held to what one bus message carries.
    std::string huge(33u * 1024u * 1024u, '\x01');
    EXPECT_EQ(MipcAddCharArrayParam(e, huge.data(), static_cast<int>(huge.size())), mipcErrParamsSizeExceeded);
    // An event over its parameter budget is still sendable with what it holds.
    EXPECT_EQ(MipcSendEvent(h, e), 0);
    MipcEventFree(e);

    // The budget would take 496 int32 parameters, but a D-Bus signature
    // holds 255 types: the 256th is refused by D-Bus's limit.
    e = MipcNewEvent(h, "ints");
    for (int i = 0; i < 255; ++i) ASSERT_EQ(MipcAddIntParam(e, i), 0) << i;
    // A refusal by libdbus itself comes back as mipcErrOutOfMemory, unlike the budget's own
    // mipcErrParamsSizeExceeded.
    EXPECT_EQ(MipcAddIntParam(e, 0), mipcErrOutOfMemory);
    EXPECT_TRUE(log_.contains("W mipc:prma::Failed to append event parameter"));
    EXPECT_EQ(MipcSendEvent(h, e), 0);
    MipcEventFree(e);
    e = MipcNewEvent(h, "arrays");
    // A byte array takes two characters of the signature, "ay". 127 arrays make 254 of the 255, so
    // one more array would need 256 and is refused, while a single int32 still fits.
    for (int i = 0; i < 127; ++i) ASSERT_EQ(MipcAddCharArrayParam(e, "a", 1), 0) << i;
    EXPECT_EQ(MipcAddCharArrayParam(e, "a", 1), mipcErrOutOfMemory);
    EXPECT_EQ(MipcAddIntParam(e, 1), 0);
    MipcEventFree(e);

    // Bad parameters.
    e = MipcNewEvent(h, "bad");
    EXPECT_EQ(MipcAddStringParam(e, nullptr), mipcErrInvalidArg);
    // The first byte opens a two-byte sequence and the second is no continuation byte. D-Bus
    // strings have to be valid UTF-8.
    EXPECT_EQ(MipcAddStringParam(e, "\xc3\x28"), mipcErrInvalidArg);  // not UTF-8
    EXPECT_EQ(MipcAddCharArrayParam(e, nullptr, 3), mipcErrInvalidArg);
    EXPECT_EQ(MipcAddCharArrayParam(e, "abc", 0), mipcErrInvalidArg);
    EXPECT_EQ(MipcAddCharArrayParam(e, "abc", -1), mipcErrInvalidArg);
    MipcEventFree(e);
    MipcEventFree(nullptr);
}

TEST_F(MipcEvent, SendLogLines) {
    std::string me = uniqueName("log");
    MipcHandleStruct *h = open(me);
    std::string origin = "origin=" + me;
    struct {
        const char *name;
        std::function<int(MipcHandleStruct *)> send;
        // The text after the origin. Only the first parameter is shown; a private event, or "%.0s"
        // in first place, shows [redacted] instead, and "%l" with 0 turns the line off.
        const char *line;  // null: no info line at all
    } cases[] = {
        {"neg",
         [](MipcHandleStruct *hh) {
             MipcEventHandleStruct *e = MipcNewEvent(hh, "neg");
             MipcAddIntParam(e, -5);
             // A second parameter, which must not show up in the log line.
             MipcAddStringParam(e, "later");
             int st = MipcSendEvent(hh, e);
             MipcEventFree(e);
             return st;
         },
         ", fparam=-5:Event sent"},
        {"priv",
         [](MipcHandleStruct *hh) {
             MipcEventHandleStruct *e = MipcNewPrivateEvent(hh, "priv");
             MipcAddStringParam(e, "secret");
             int st = MipcSendEvent(hh, e);
             MipcEventFree(e);
             return st;
         },
         ", fparam=[redacted]:Event sent"},
        {"long",
         [](MipcHandleStruct *hh) {
             MipcEventHandleStruct *e = MipcNewEvent(hh, "long");
             // 40 characters, of which the line keeps the first 31.
             MipcAddStringParam(e, "0123456789012345678901234567890123456789");
             int st = MipcSendEvent(hh, e);
             MipcEventFree(e);
             return st;
         },
         ", fparam=0123456789012345678901234567890:Event sent"},
        {"empty",
         [](MipcHandleStruct *hh) {
             MipcEventHandleStruct *e = MipcNewEvent(hh, "empty");
             // An empty string is shown as one space, so the field is not blank.
             MipcAddStringParam(e, "");
             int st = MipcSendEvent(hh, e);
             MipcEventFree(e);
             return st;
         },
         ", fparam= :Event sent"},
        {"wide",
         [](MipcHandleStruct *hh) {
             MipcEventHandleStruct *e = MipcNewEvent(hh, "wide");
             MipcAddInt64Param(e, -9000000000LL);
             MipcAddUInt64Param(e, 1);
             int st = MipcSendEvent(hh, e);
             MipcEventFree(e);
             return st;
         },
         ", fparam=-9000000000:Event sent"},
        {"none", [](MipcHandleStruct *hh) { return MipcCreateAndSendEvent(hh, "none"); }, ":Event sent"},
        {"fmt1",
         [](MipcHandleStruct *hh) { return MipcCreateAndSendEventWithParameters(hh, "fmt1", "%.0s%d", "abc", 3); },
         ", fparam=[redacted]:Event sent"},
        {"fmt2",
         [](MipcHandleStruct *hh) { return MipcCreateAndSendEventWithParameters(hh, "fmt2", "%d%.0s", 3, "abc"); },
         ", fparam=3:Event sent"},
        {"fmt3",
         [](MipcHandleStruct *hh) {
             // Variable arguments are read back by the width the format names, so both values are
             // cast to exactly 64 bits.
             return MipcCreateAndSendEventWithParameters(hh, "fmt3", "%x%t", static_cast<int64_t>(-2),
                                                         static_cast<uint64_t>(18446744073709551615ULL));
         },
         ", fparam=-2:Event sent"},
        {"quiet", [](MipcHandleStruct *hh) { return MipcCreateAndSendEventWithParameters(hh, "quiet", "%l%d", 0, 7); },
         nullptr},
    };
    for (const auto &c : cases) {
        // Cleared for each case, so that the counts below cover one send.
        log_.clear();
        EXPECT_EQ(c.send(h), 0) << c.name;
        std::string prefix = std::string("I mipc:evts:name=") + c.name + ", " + origin;
        if (c.line) {
            EXPECT_EQ(log_.count(prefix + c.line), 1) << c.name;
        } else {
            EXPECT_EQ(log_.count("I mipc:evts:"), 0) << c.name;
        }
    }
}

TEST_F(MipcEvent, FormatAndNameRefusals) {
    MipcHandleStruct *h = open(uniqueName("fmt"));
    // An unknown letter, text outside a conversion, an unsupported precision and conversions cut
    // short: a format is conversions and nothing else.
    for (const char *bad : {"%q", "%d ", "x", "%.1d", "%", "%.0"}) {
        log_.clear();
        EXPECT_EQ(MipcCreateAndSendEventWithParameters(h, "bad", bad, 1, 2), mipcErrInvalidArg) << bad;
        EXPECT_TRUE(log_.contains("W mipc:badarg:format=")) << bad;
        // A refused format must not lead to a send.
        EXPECT_FALSE(log_.contains("I mipc:evts:")) << bad;
    }
    EXPECT_EQ(MipcCreateAndSendEventWithParameters(h, "bad", "%s", static_cast<const char *>(nullptr)),
              mipcErrInvalidArg);
    EXPECT_EQ(MipcNewEvent(h, nullptr), nullptr);
    EXPECT_TRUE(log_.contains("W mipc:evtn::Event name null"));
    EXPECT_EQ(MipcNewEvent(h, "not a member"), nullptr);
    EXPECT_TRUE(log_.contains("E mipc:ec::Event create failed"));
    // The name is refused when the event is created. MipcNewEvent shows that as null, the one-call
    // send as mipcErrOutOfMemory.
    EXPECT_EQ(MipcCreateAndSendEvent(h, "bad-name"), mipcErrOutOfMemory);

    // A handle without a service name cannot send. The three ways to try report it differently: a
    // status of its own, a null event, and mipcErrUnknown from the format-driven send.
    MipcHandleStruct *anon = openNoName();
    EXPECT_EQ(MipcCreateAndSendEvent(anon, "x"), mipcErrOperationNotAllowed);
    EXPECT_EQ(MipcNewEvent(anon, "x"), nullptr);
    EXPECT_EQ(MipcCreateAndSendEventWithParameters(anon, "x", "%d", 1), mipcErrUnknown);
}

// Each send takes the process's power resource "mipc_<service>" for 5 s.
TEST_F(MipcEvent, SendHoldsThePowerResource) {
    if (getuid() == 0) GTEST_SKIP() << "root sends without the power resource";
    std::string me = uniqueName("pwr");
    MipcHandleStruct *h = open(me);
    // The count belongs to the whole process and may not start at zero, so the test compares the
    // difference.
    int before = pwr_port_process_refcount();
    EXPECT_EQ(MipcCreateAndSendEvent(h, "one"), 0);
    EXPECT_EQ(MipcCreateAndSendEvent(h, "two"), 0);
    // Both sends fall within the 5 s hold, so each still has its own reference.
    EXPECT_EQ(pwr_port_process_refcount(), before + 2);
    // At most one creation for two sends: the second reuses the resource made for the first.
    EXPECT_LE(log_.count("Power resource handle is null. Create new power resource handle:component: "), 1);
    EXPECT_EQ(log_.count("I power-resource-wrapper:acquirePowerResource:Power resource was acquired:component: " + me),
              2);
}
