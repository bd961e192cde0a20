// Properties between two processes: typed reads and writes, synchronous and
// asynchronous, the buffer protocol, every refusal, time-outs and a service
// that vanishes mid-call.
#include "mipc_test_support.h"

#include "cutils/properties.h"
#include "port/testing/quiet.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace mipctest;

class MipcProperty : public MipcTest {
protected:
    void SetUp() override {
        MipcTest::SetUp();
        service_ = uniqueName("svc");
        peer_.reset(new Peer(service_));
        ASSERT_TRUE(peer_->start());
        client_ = openNoName();
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        peer_.reset();
        MipcTest::TearDown();
    }
    const char *svc() const { return service_.c_str(); }
    std::string service_;
    std::unique_ptr<Peer> peer_;
    MipcHandleStruct *client_ = nullptr;
};

TEST_F(MipcProperty, SyncTypedReadsAndWrites) {
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "volume", &v), mipcErrNone);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(MipcSetIntProperty(client_, svc(), "volume", -1), mipcErrInvalidArg);  // the setter's own refusal
    EXPECT_EQ(MipcSetIntProperty(client_, svc(), "volume", 77), mipcErrNone);
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "volume", &v), mipcErrNone);
    EXPECT_EQ(v, 77);

    char *s = nullptr;
    EXPECT_EQ(MipcGetStringProperty(client_, svc(), "name", &s), mipcErrNone);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "speaker");
    MipcFreeString(s);
    EXPECT_EQ(MipcSetStringProperty(client_, svc(), "name", "kitchen \xc3\xa9"), mipcErrNone);
    EXPECT_EQ(MipcGetStringProperty(client_, svc(), "name", &s), mipcErrNone);
    EXPECT_STREQ(s, "kitchen \xc3\xa9");
    MipcFreeString(s);
    EXPECT_EQ(MipcSetStringProperty(client_, svc(), "name", ""), mipcErrNone);
    EXPECT_EQ(MipcGetStringProperty(client_, svc(), "name", &s), mipcErrNone);
    EXPECT_STREQ(s, "");
    MipcFreeString(s);

    char *b = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(MipcGetCharArrayProperty(client_, svc(), "blob", &b, &len), mipcErrNone);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(std::string(b, len), std::string("\x01\x00\x02", 3));
    MipcFreeCharArray(b);
    // Bigger than the first 256-byte buffer: the getter asks for more.
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    EXPECT_EQ(MipcSetCharArrayProperty(client_, svc(), "blob", big.data(), big.size()), mipcErrNone);
    EXPECT_EQ(MipcGetCharArrayProperty(client_, svc(), "blob", &b, &len), mipcErrNone);
    ASSERT_EQ(len, big.size());
    EXPECT_EQ(std::string(b, len), big);
    MipcFreeCharArray(b);

    EXPECT_EQ(MipcSetThenGetCharArrayProperty(client_, svc(), "echo", "abc\0d", 5, &b, &len), mipcErrNone);
    EXPECT_EQ(std::string(b, len), std::string("d\0cba", 5));
    MipcFreeCharArray(b);

    // A status of the property handler's own range reaches the caller.
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "handlerStatus", &v), mipcPropErrInvalidState);
}

TEST_F(MipcProperty, StringGetterBufferProtocol) {
    char *s = nullptr;
    int before = 0, after = 0;
    ASSERT_EQ(MipcGetIntProperty(client_, svc(), "bigCalls", &before), mipcErrNone);
    ASSERT_EQ(MipcGetStringProperty(client_, svc(), "big", &s), mipcErrNone);
    EXPECT_EQ(std::string(s), std::string(999, 'b'));
    MipcFreeString(s);
    ASSERT_EQ(MipcGetIntProperty(client_, svc(), "bigCalls", &after), mipcErrNone);
    EXPECT_EQ(after - before, 2);  // once too small, once with 1000 bytes
}

struct AsyncResult {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int status = -1;
    bool hadInt = false;
    int intValue = 0;
    std::string str;
    bool hadStr = false;
    std::string bytes;
    bool hadBytes = false;

    static void callback(MipcHandleStruct *, int status, int *i, const char *s, MipcHasharrayHandleStruct *,
                         const char *b, unsigned int len, void *data) {
        AsyncResult *r = static_cast<AsyncResult *>(data);
        std::lock_guard<std::mutex> lock(r->m);
        r->status = status;
        if (i) {
            r->hadInt = true;
            r->intValue = *i;
        }
        if (s) {
            r->hadStr = true;
            r->str = s;
        }
        if (b) {
            r->hadBytes = true;
            r->bytes.assign(b, len);
        }
        r->done = true;
        r->cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
    }
};

TEST_F(MipcProperty, AsyncAccesses) {
    {
        AsyncResult r;
        ASSERT_EQ(MipcAccessPropertyAsync(client_, svc(), "volume", MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_GET, nullptr,
                                          nullptr, nullptr, nullptr, 0, AsyncResult::callback, &r),
                  mipcErrNone);
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.hadInt);
        EXPECT_EQ(r.intValue, 42);
        EXPECT_FALSE(r.hadStr);
    }
    {
        AsyncResult r;
        int v = 12;
        ASSERT_EQ(MipcAccessPropertyAsync(client_, svc(), "volume", MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_SET, &v,
                                          nullptr, nullptr, nullptr, 0, AsyncResult::callback, &r),
                  mipcErrNone);
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.hadInt);
        int now = 0;
        EXPECT_EQ(MipcGetIntProperty(client_, svc(), "volume", &now), 0);
        EXPECT_EQ(now, 12);
    }
    {
        AsyncResult r;
        ASSERT_EQ(MipcAccessPropertyAsync(client_, svc(), "name", MIPC_PROP_KIND_STRING, MIPC_PROP_ACCESS_SET, nullptr,
                                          "den", nullptr, nullptr, 0, AsyncResult::callback, &r),
                  mipcErrNone);
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.status, 0);
    }
    {
        AsyncResult r;
        ASSERT_EQ(MipcAccessPropertyAsync(client_, svc(), "name", MIPC_PROP_KIND_STRING, MIPC_PROP_ACCESS_GET, nullptr,
                                          nullptr, nullptr, nullptr, 0, AsyncResult::callback, &r),
                  mipcErrNone);
        ASSERT_TRUE(r.wait());
        EXPECT_TRUE(r.hadStr);
        EXPECT_EQ(r.str, "den");
    }
    {
        AsyncResult r;
        ASSERT_EQ(
            MipcAccessPropertyAsync(client_, svc(), "echo", MIPC_PROP_KIND_CHARARRAY, MIPC_PROP_ACCESS_SET_THEN_GET,
                                    nullptr, nullptr, nullptr, "xyz", 3, AsyncResult::callback, &r),
            mipcErrNone);
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.hadBytes);
        EXPECT_EQ(r.bytes, "zyx");
    }
    {
        // Refusals come back through the callback too.
        AsyncResult r;
        ASSERT_EQ(MipcAccessPropertyAsync(client_, svc(), "nothere", MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_GET, nullptr,
                                          nullptr, nullptr, nullptr, 0, AsyncResult::callback, &r),
                  mipcErrNone);
        ASSERT_TRUE(r.wait());
        EXPECT_EQ(r.status, mipcErrNoSuchProperty);
    }
    // Set without any value: refused before anything is sent.
    EXPECT_EQ(MipcAccessPropertyAsync(client_, svc(), "volume", MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_SET, nullptr,
                                      nullptr, nullptr, nullptr, 0, AsyncResult::callback, nullptr),
              mipcErrInvalidArg);
    EXPECT_TRUE(log_.contains("W mipc:aspn::Int, str and chararr params are all null in async call"));
    for (int kind : {0, 5}) {
        EXPECT_EQ(MipcAccessPropertyAsync(client_, svc(), "volume", kind, MIPC_PROP_ACCESS_GET, nullptr, nullptr,
                                          nullptr, nullptr, 0, AsyncResult::callback, nullptr),
                  mipcErrInvalidArg);
    }
}

// A chain of reads, each started by the reply callback of the one before,
// which then subscribes to (or unsubscribes from) an event of the service:
// a blocking round trip with the bus made on the listen thread.
struct ReadChain {
    MipcHandleStruct *h;
    const char *service;
    std::mutex m;
    std::condition_variable cv;
    int left;
    int wrong = 0;
    bool subscribed = false;
    bool done = false;

    int start() {
        return MipcAccessPropertyAsync(h, service, "volume", MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_GET, nullptr,
                                       nullptr, nullptr, nullptr, 0, callback, this);
    }
    static void ignoreEvent(MipcHandleStruct *, const char *, MipcEventHandleStruct *, void *) {}
    static void callback(MipcHandleStruct *h, int status, int *i, const char *, MipcHasharrayHandleStruct *,
                         const char *, unsigned int, void *data) {
        ReadChain *c = static_cast<ReadChain *>(data);
        std::lock_guard<std::mutex> lock(c->m);
        if (status != mipcErrNone || !i || *i != 42) ++c->wrong;
        if (--c->left > 0 && c->start() == mipcErrNone) {
            int st = c->subscribed ? MipcUnsubscribeExt(h, c->service, "tick", nullptr)
                                   : MipcSubscribeExt(h, c->service, "tick", ignoreEvent, nullptr);
            if (st != mipcErrNone) ++c->wrong;
            c->subscribed = !c->subscribed;
            return;
        }
        c->done = true;
        c->cv.notify_all();
    }
};

// Reply callbacks run on the listen thread. The bus round trip of a
// subscription made there reads whatever else arrives meanwhile (here the
// reply of the read just started) into libdbus's queue, where no readable
// socket announces it: the listen thread still hands it over, and the chain
// runs to its end.
TEST_F(MipcProperty, ReadsAndSubscriptionsFromReplyCallbacks) {
    const int kChain = 200;
    ReadChain chain{client_, svc(), {}, {}, kChain};
    std::unique_lock<std::mutex> lock(chain.m);
    ASSERT_EQ(chain.start(), mipcErrNone);
    ASSERT_TRUE(chain.cv.wait_for(lock, std::chrono::seconds(60), [&] { return chain.done; }));
    EXPECT_EQ(chain.left, 0);
    EXPECT_EQ(chain.wrong, 0);
}

TEST_F(MipcProperty, RefusedAccesses) {
    int v = 0;
    char *b = nullptr;
    unsigned int len = 0;
    char *s = nullptr;
    // Not registered, and registered with another kind.
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "nothere", &v), mipcErrNoSuchProperty);
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "name", &v), mipcErrNoSuchProperty);
    EXPECT_EQ(MipcGetStringProperty(client_, svc(), "volume", &s), mipcErrNoSuchProperty);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(MipcSetThenGetCharArrayProperty(client_, svc(), "volume", "x", 1, &b, &len), mipcErrNoSuchProperty);
    // No callback for the access.
    EXPECT_EQ(MipcSetIntProperty(client_, svc(), "ro", 5), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcSetThenGetCharArrayProperty(client_, svc(), "blob", "x", 1, &b, &len), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcSetCharArrayProperty(client_, svc(), "echo", "x", 1), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcGetCharArrayProperty(client_, svc(), "echo", &b, &len), mipcErrAccessNotAllowed);
    // Local argument checks.
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "volume", nullptr), mipcErrInvalidArg);
    EXPECT_EQ(MipcGetStringProperty(client_, svc(), "name", nullptr), mipcErrInvalidArg);
    EXPECT_EQ(MipcSetStringProperty(client_, svc(), "name", nullptr), mipcErrInvalidArg);
    EXPECT_EQ(MipcGetCharArrayProperty(client_, svc(), "blob", nullptr, &len), mipcErrInvalidArg);
    EXPECT_EQ(MipcGetCharArrayProperty(client_, svc(), "blob", &b, nullptr), mipcErrInvalidArg);
    EXPECT_EQ(MipcSetCharArrayProperty(client_, svc(), "blob", nullptr, 1), mipcErrInvalidArg);
    EXPECT_EQ(MipcSetCharArrayProperty(client_, svc(), "blob", "x", 0), mipcErrInvalidArg);
    EXPECT_EQ(MipcSetThenGetCharArrayProperty(client_, svc(), "echo", nullptr, 1, &b, &len), mipcErrInvalidArg);
    EXPECT_EQ(MipcGetIntProperty(client_, nullptr, "volume", &v), mipcErrInvalidArg);
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), nullptr, &v), mipcErrInvalidArg);
    EXPECT_EQ(MipcGetIntProperty(client_, "", "volume", &v), mipcErrInvalidArg);
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "", &v), mipcErrInvalidArg);
    // Names and values libdbus would abort on are refused.
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "bad name", &v), mipcErrInvalidArg);
    EXPECT_EQ(MipcGetIntProperty(client_, "not a service", "volume", &v), mipcErrInvalidArg);
    EXPECT_EQ(MipcSetStringProperty(client_, svc(), "name", "\xff\xfe"), mipcErrInvalidArg);
    // The peer still works after all that.
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "volume", &v), mipcErrNone);
}

// The bus drops (and so ends) a process that sends a message over its size
// limit: such values are refused on both sides, and both processes live on.
TEST_F(MipcProperty, OversizedValuesAreRefused) {
    std::string huge(33u * 1024u * 1024u, 'x');
    EXPECT_EQ(MipcSetCharArrayProperty(client_, svc(), "blob", huge.data(), huge.size()), mipcErrInvalidArg);
    EXPECT_EQ(MipcSetStringProperty(client_, svc(), "name", huge.c_str()), mipcErrInvalidArg);
    EXPECT_TRUE(log_.contains("W mipc:vsz:prop=blob:Value too large for the bus"));
    char *b = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(MipcGetCharArrayProperty(client_, svc(), "huge", &b, &len), mipcErrInternal);
    EXPECT_EQ(b, nullptr);
    // Just below the limit still goes through.
    std::string big(31u * 1024u * 1024u, 'y');
    EXPECT_EQ(MipcSetCharArrayProperty(client_, svc(), "blob", big.data(), big.size()), mipcErrNone);
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "volume", &v), mipcErrNone);
    EXPECT_EQ(v, 42);
}

TEST_F(MipcProperty, ServiceNotOnTheBus) {
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(client_, "com.kiln42.test.nobody", "volume", &v), mipcErrNoSuchSource);
    EXPECT_TRUE(log_.contains("E mipc:dbuserr:name=org.freedesktop.DBus.Error.ServiceUnknown:"));
}

// The peer answers "slow" only when told ("release"), and one call at a
// time: what the test sends meanwhile waits behind it.
TEST_F(MipcProperty, TimeOutAndLateReply) {
    ASSERT_EQ(property_set("service.mipc.timeout", "300"), 0);
    MipcHandleStruct *quick = openNoName();
    ASSERT_EQ(MipcGetPropAccessTimeout(quick), 300);
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(quick, svc(), "slow", &v), mipcErrTimedOut);
    EXPECT_TRUE(log_.contains("E mipc:pto:timeout=300, property=slow, publisher=" + service_ +
                              ":Timed out waiting for sync prop access to complete"));
    // The late reply arrives while the next calls wait; it is discarded and
    // each next call gets its own answer: a synchronous one of a handle that
    // waits, and one of the handle that gave up (asynchronous: its answer
    // comes after the late reply, whenever that is).
    auto next = std::async(std::launch::async, [&] {
        int x = 0;
        const int st = MipcGetIntProperty(client_, svc(), "volume", &x);
        return std::make_pair(st, x);
    });
    struct Answers {
        std::mutex m;
        std::vector<std::pair<int, int>> got;  // status, value (-1: none)
    } answers;
    auto onAnswer = [](MipcHandleStruct *, int status, int *intValue, const char *, MipcHasharrayHandleStruct *,
                       const char *, unsigned int, void *data) {
        Answers *a = static_cast<Answers *>(data);
        std::lock_guard<std::mutex> lock(a->m);
        a->got.emplace_back(status, intValue ? *intValue : -1);
    };
    ASSERT_EQ(MipcAccessPropertyAsync(quick, svc(), "volume", MIPC_PROP_KIND_INT, MIPC_PROP_ACCESS_GET, nullptr,
                                      nullptr, nullptr, nullptr, 0, onAnswer, &answers),
              mipcErrNone);
    // Both requests are at the peer once everything is asleep. The peer
    // is let go no sooner than 250 ms later, so the waiting call lasts at
    // least as long as the library calls notable (a sleep that can only
    // make it longer, never shorter).
    EXPECT_TRUE(port::testing::waitQuiet({getpid(), busPid(), peer_->pid()}));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    peer_->send("release");
    ASSERT_EQ(peer_->waitLine("OK"), "OK 0");
    const std::pair<int, int> waited = next.get();
    EXPECT_EQ(waited.first, mipcErrNone);
    EXPECT_EQ(waited.second, 42);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(answers.m);
        return !answers.got.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(answers.m);
        EXPECT_EQ(answers.got, (std::vector<std::pair<int, int>>{{mipcErrNone, 42}}));
    }
    EXPECT_TRUE(log_.contains("W mipc:perf:prop=volume") || log_.contains("W mipc:axstime:prop=volume"));
}

// Waiting for a reply never outlasts the time-out, however fast the
// service: with a time-out of 0 every synchronous access times out.
TEST_F(MipcProperty, ZeroTimeOutIsKept) {
    ASSERT_EQ(property_set("service.mipc.timeout", "0"), 0);
    MipcHandleStruct *none = openNoName();
    ASSERT_EQ(MipcGetPropAccessTimeout(none), 0);
    for (int i = 0; i < 20; ++i) {
        int v = -1;
        EXPECT_EQ(MipcGetIntProperty(none, svc(), "volume", &v), mipcErrTimedOut) << i;
        EXPECT_EQ(v, -1);
    }
    // The same service answers a handle that waits.
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "volume", &v), mipcErrNone);
    EXPECT_EQ(v, 42);
}

TEST_F(MipcProperty, ServiceVanishesMidCall) {
    ASSERT_EQ(property_set("service.mipc.timeout", "1000"), 0);
    MipcHandleStruct *quick = openNoName();
    int v = 0;
    // The bus answers the orphaned call with an error other than "unknown
    // service", which ends as a time-out.
    EXPECT_EQ(MipcGetIntProperty(quick, svc(), "die", &v), mipcErrTimedOut);
    int st = peer_->waitExit();
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3);
    // The bus handles the peer's disconnection at its own pace after the
    // process ended: it releases the name and then answers the orphaned call
    // with NoReply, so once that answer is here the name is gone.
    EXPECT_TRUE(log_.waitFor("E mipc:dbuserr:name=org.freedesktop.DBus.Error.NoReply:"));
    // Now the service is gone for good (asked with the fixture's handle,
    // which waits long enough for a busy bus's answer).
    EXPECT_EQ(MipcGetIntProperty(client_, svc(), "volume", &v), mipcErrNoSuchSource);
}

// Same process, one handle: a synchronous access from inside a property
// callback to a property of that handle cannot be served (its callback
// thread is busy) and times out; the outer access still completes.
TEST_F(MipcProperty, ReentrantAccessOnOwnHandleTimesOut) {
    ASSERT_EQ(property_set("service.mipc.timeout", "300"), 0);
    std::string name = uniqueName("self");
    MipcHandleStruct *self = open(name);
    ASSERT_NE(self, nullptr);
    struct Ctx {
        std::string name;
        int inner = -1;
    } ctx{name};
    auto inner = [](MipcHandleStruct *, const char *, int *value, void *) -> int {
        *value = 1;
        return 0;
    };
    auto outer = [](MipcHandleStruct *h, const char *, int *value, void *data) -> int {
        Ctx *c = static_cast<Ctx *>(data);
        int x = 0;
        c->inner = MipcGetIntProperty(h, c->name.c_str(), "inner", &x);
        *value = 2;
        return 0;
    };
    ASSERT_EQ(MipcRegisterIntProperty(self, "inner", inner, nullptr, nullptr), 0);
    ASSERT_EQ(MipcRegisterIntProperty(self, "outer", outer, nullptr, &ctx), 0);
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(client_, name.c_str(), "outer", &v), mipcErrNone);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ctx.inner, mipcErrTimedOut);
}

// Several threads read at once while another subscribes and unsubscribes
// (each a blocking round trip that also reads the socket): every reply
// reaches its own caller, none is lost or crossed. A lost reply shows as a
// time-out, so the limit is far beyond any answer a busy machine still
// gives (3 s was passed with every core loaded).
TEST_F(MipcProperty, ConcurrentCallersAndBusRoundTrips) {
    ASSERT_EQ(property_set("service.mipc.timeout", "60000"), 0);
    MipcHandleStruct *h = openNoName();
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                int v = 0;
                if (MipcGetIntProperty(h, svc(), "volume", &v) != 0 || v != 42) ++failures;
            }
        });
    }
    std::thread churn([&] {
        auto cb = [](MipcHandleStruct *, const char *, MipcEventHandleStruct *, void *) {};
        while (!stop.load()) {
            if (MipcSubscribeExt(h, svc(), "tick", cb, nullptr) != 0) ++failures;
            if (MipcUnsubscribeExt(h, svc(), "tick", nullptr) != 0) ++failures;
        }
    });
    for (auto &t : readers) t.join();
    stop = true;
    churn.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(log_.contains("E mipc:pto:"));
}

// A handle that publishes a property while it reads another service's:
// every reply it reads wakes its callback thread ahead of a message that
// never comes (replies stay on the listen thread), between the calls that
// do come for it. Each call is still served and each read answered; a lost
// wake-up shows as a time-out, so the limit is far beyond any busy machine.
TEST_F(MipcProperty, PublisherThatReadsServesEveryCall) {
    ASSERT_EQ(property_set("service.mipc.timeout", "60000"), 0);
    std::string name = uniqueName("both");
    MipcHandleStruct *both = open(name);
    ASSERT_NE(both, nullptr);
    auto getter = [](MipcHandleStruct *, const char *, int *value, void *) -> int {
        *value = 7;
        return 0;
    };
    ASSERT_EQ(MipcRegisterIntProperty(both, "seven", getter, nullptr, nullptr), 0);
    std::atomic<int> failures{0};
    std::thread reads([&] {
        for (int i = 0; i < 300; ++i) {
            int v = 0;
            if (MipcGetIntProperty(both, svc(), "volume", &v) != 0 || v != 42) ++failures;
        }
    });
    for (int i = 0; i < 300; ++i) {
        int v = 0;
        if (MipcGetIntProperty(client_, name.c_str(), "seven", &v) != 0 || v != 7) ++failures;
    }
    reads.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(log_.contains("E mipc:pto:"));
}

// Registration rules, on the service side within one process.
TEST_F(MipcProperty, RegistrationRules) {
    std::string name = uniqueName("reg");
    MipcHandleStruct *h = open(name);
    ASSERT_NE(h, nullptr);
    auto g = [](MipcHandleStruct *, const char *, int *value, void *data) -> int {
        *value = static_cast<int>(reinterpret_cast<intptr_t>(data));
        return 0;
    };
    auto stg = [](MipcHandleStruct *, const char *, const char *, unsigned int, char *, unsigned int *size,
                  void *) -> int {
        *size = 0;
        return 0;
    };
    auto cg = [](MipcHandleStruct *, const char *, char *, unsigned int *size, void *) -> int {
        *size = 0;
        return 0;
    };
    // Set-then-get excludes getter and setter.
    EXPECT_EQ(MipcRegisterCharArrayProperty(h, "c", cg, nullptr, stg, nullptr), mipcErrSubscriptionFailed);

    MipcIntPropertyEntry table[] = {{"a", g, nullptr, reinterpret_cast<void *>(1)},
                                    {"b", g, nullptr, reinterpret_cast<void *>(2)},
                                    {nullptr, nullptr, nullptr, nullptr}};
    int failed = -1;
    EXPECT_EQ(MipcRegisterIntProperties(h, table, &failed), mipcErrNone);
    EXPECT_EQ(failed, -1);
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(client_, name.c_str(), "b", &v), 0);
    EXPECT_EQ(v, 2);
    // Registering again replaces the record.
    EXPECT_EQ(MipcRegisterIntProperty(h, "b", g, nullptr, reinterpret_cast<void *>(9)), 0);
    EXPECT_EQ(MipcGetIntProperty(client_, name.c_str(), "b", &v), 0);
    EXPECT_EQ(v, 9);

    void *data = nullptr;
    EXPECT_EQ(MipcUnregisterProperty(h, "b", &data), 0);
    EXPECT_EQ(data, reinterpret_cast<void *>(9));
    EXPECT_EQ(MipcGetIntProperty(client_, name.c_str(), "b", &v), mipcErrNoSuchProperty);
    EXPECT_EQ(MipcUnregisterProperty(h, "b", &data), 0);
    EXPECT_TRUE(log_.contains("W mipc:rmpropfail:prop=b:Can not remove property"));

    // The built-in listing, as a foreign client would read it.
    char *s = nullptr;
    EXPECT_EQ(MipcRegisterCharArrayProperty(h, "c", nullptr, nullptr, stg, nullptr), 0);
    EXPECT_EQ(MipcUnregisterProperty(h, "a", nullptr), 0);
    auto setter = [](MipcHandleStruct *, const char *, int, void *) -> int { return 0; };
    EXPECT_EQ(MipcRegisterIntProperty(h, "volume", g, setter, nullptr), 0);
    EXPECT_EQ(MipcGetStringProperty(client_, name.c_str(), "_properties", &s), 0);
    std::string listing = s;
    MipcFreeString(s);
    EXPECT_NE(listing.find("volume Int rw "), std::string::npos) << listing;
    EXPECT_NE(listing.find("c Cha w "), std::string::npos) << listing;
    EXPECT_EQ(listing.size(), strlen("volume Int rw ") + strlen("c Cha w "));
}

TEST_F(MipcProperty, NoPropertiesRegistered) {
    std::string name = uniqueName("empty");
    ASSERT_NE(open(name), nullptr);
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(client_, name.c_str(), "volume", &v), mipcErrNoSuchProperty);
    EXPECT_TRUE(eventually([&] { return log_.contains("W mipc:nop::No properties registered"); }));
}
