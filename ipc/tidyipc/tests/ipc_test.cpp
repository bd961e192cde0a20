/* Parcel objects between real processes over the socket IPC: the peer
 * program runs the other side. */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/quiet.h"
#include "port/testing/temp_root.h"
#include "test_objects.h"
#include "tidyipc/tidyipc_vipc.h"
#include "ujo_vipc.h"
#include "ujo_vipc_clock.h"

using namespace tidyipc;
using tidytest::Point;

// A private device root for this process (socket paths must stay short),
// made before the library reads it.
static port::testing::TempRoot g_root("ti");
// The socket IPC's clock, which tidyipc's reply limit counts on too, for
// every test here: it stands still unless a test moves it, so that no call
// times out because the machine is busy, and the tests of the limits move it.
static ujo_vipc::ManualClock g_clock;

namespace {

/* The peer program in a child process; killed with the test. The lines it
 * prints before "ready" are kept. */
struct Peer {
    std::unique_ptr<port::testing::Process> process;
    std::vector<std::string> lines;

    explicit Peer(std::vector<std::string> args) {
        args.insert(args.begin(), TIDYIPC_PEER);
        process = std::make_unique<port::testing::Process>(args);
        std::string line;
        while (process->readLine(line) && line != "ready") lines.push_back(line);
    }
    void kill() { process->kill(SIGKILL); }
};

ParcelPtr request(const std::string &object, const std::string &method) {
    auto p = std::make_unique<BinaryParcel>();
    p->writeString(object);
    p->writeString(method);
    return p;
}

/* A call of Calc's "held" answers once released: its file under the root. */
struct Hold {
    std::string path;
    explicit Hold(const std::string &name) : path(g_root.at("/" + name)) {}
    bool entered() const { return access((path + ".in").c_str(), F_OK) == 0; }
    void release() const { close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }
};

/* Whether a waiter of its own has looked at the clock twice since now, so
 * once at least at the clock's present reading. */
/* Runs its action when the test leaves its scope, also by a failed
 * assertion: a call left held or a clock left still would hang the test. */
struct Unblock {
    std::function<void()> action;
    ~Unblock() { action(); }
};

bool lookedAgain() {
    const long before = g_clock.looks();
    return port::testing::eventually([&] { return g_clock.looks() >= before + 2; });
}

size_t pendingCount(VipcClient &c) {
    std::lock_guard<std::mutex> g(c.pendingLock);
    return c.pending.size();
}

/* Runs `body` and returns "<kind>:<what>" of what it threw. */
std::string thrown(const std::function<void()> &body) {
    try {
        body();
    } catch (const dead_object &e) {
        return std::string("dead:") + e.what();
    } catch (const impl::runtime_error &e) {
        return std::string("runtime:") + e.what();
    } catch (const std::future_error &e) {
        return e.code() == std::future_errc::broken_promise ? "broken" : "future";
    } catch (const std::exception &e) {
        return std::string("other:") + e.what();
    }
    return "none";
}

}  // namespace

TEST(TidyIpc, TypedRoundTripOfEveryType) {
    Peer srv({"server", "101"});
    ASSERT_GT(srv.process->pid(), 0);
    VipcClient client(101);
    VipcProxy calc(&client, "Calc");
    VipcProxy calc2(&client, "Calc");
    /* The first objects of a fresh server process. */
    EXPECT_EQ(calc.name, "Calc-1");
    EXPECT_EQ(calc2.name, "Calc-2");
    EXPECT_EQ(calc.call<int32_t>("pid"), srv.process->pid());

    EXPECT_EQ(calc.call<int32_t>("echoI32", INT32_MIN), INT32_MIN);
    EXPECT_EQ(calc.call<uint32_t>("echoU32", 0xFFFFFFFEu), 0xFFFFFFFEu);
    EXPECT_EQ(calc.call<int64_t>("echoI64", (int64_t)-0x123456789ALL), -0x123456789ALL);
    EXPECT_TRUE(calc.call<bool>("echoBool", true));
    EXPECT_FALSE(calc.call<bool>("echoBool", false));
    EXPECT_EQ(calc.call<std::string>("echoString", std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(calc.call<std::string>("echoString", std::string()), "");
    EXPECT_EQ(calc.call<std::string>("echoCString", "c-string"), "c-string");
    Point p;
    p.x = 41;
    p.y = INT64_MAX;
    p.label = "pt";
    p.flag = true;
    Point back = calc.call<Point>("echoPoint", p);
    p.x = 42;
    EXPECT_EQ(back, p);

    auto all = calc.call<std::tuple<Point, std::string, std::string, bool, int64_t, uint32_t, int32_t>>(
        "all", (int32_t)-1, (uint32_t)2, (int64_t)-3, true, std::string("five"), "six", p);
    EXPECT_EQ(std::get<0>(all), p);
    EXPECT_EQ(std::get<1>(all), "six");
    EXPECT_EQ(std::get<2>(all), "five");
    EXPECT_TRUE(std::get<3>(all));
    EXPECT_EQ(std::get<4>(all), -3);
    EXPECT_EQ(std::get<5>(all), 2u);
    EXPECT_EQ(std::get<6>(all), -1);
    /* The server knows which client owns the object. */
    EXPECT_EQ(calc.call<uint32_t>("owner"), (uint32_t)ujoVipc_getClientId(client.handle));
    EXPECT_EQ(calc.call<uint32_t>("count"), 2u);
}

TEST(TidyIpc, ParcelSizeLimits) {
    Peer srv({"server", "102"});
    VipcClient client(102);
    VipcProxy calc(&client, "Calc");

    auto sized = [&](size_t total) {
        auto p = request(calc.name, "argBytes");
        size_t head = p->size();
        std::vector<uint8_t> fill(total - head, 0xAB);
        p->writeRaw(fill.data(), fill.size());
        return p;
    };
    auto p = sized(TIDYIPC_MAX_PARCEL);
    ASSERT_EQ(p->size(), TIDYIPC_MAX_PARCEL);
    const size_t head = 4 + calc.name.size() + 4 + strlen("argBytes");
    auto reply = impl::get_with_to(client.send(std::move(p)));
    uint32_t got = 0;
    unpack_impl(*reply, got);
    EXPECT_EQ(got, TIDYIPC_MAX_PARCEL - head);

    EXPECT_EQ(thrown([&] { client.send(sized(TIDYIPC_MAX_PARCEL + 1)); }), "runtime:message is too big");
    EXPECT_EQ(pendingCount(client), 0u);

    /* Reply: success byte + length + text = exactly the limit. */
    const int32_t fits = (int32_t)TIDYIPC_MAX_PARCEL - 5;
    EXPECT_EQ(calc.call<std::string>("big", fits).size(), (size_t)fits);
    EXPECT_EQ(thrown([&] { calc.call<std::string>("big", fits + 1); }), "runtime:reply is too big");
    EXPECT_EQ(calc.call<int32_t>("echoI32", 5), 5);
}

TEST(TidyIpc, ErrorsComeBackAsTheNamedExceptions) {
    Peer srv({"server", "103"});
    VipcClient client(103);
    VipcProxy calc(&client, "Calc");
    const char *nul = nullptr;
    struct Case {
        const char *what;
        std::function<void()> body;
        std::string expect;
    };
    std::vector<Case> cases = {
        {"standard exception", [&] { calc.call<int32_t>("throwStd", std::string("bad thing")); }, "runtime:bad thing"},
        {"dead object thrown", [&] { calc.call("throwDead"); }, "dead:dead vipc object"},
        {"not a standard exception", [&] { calc.call("throwOther"); }, "runtime:unknown exception"},
        {"unknown method", [&] { calc.call("nosuch"); }, "runtime:cannot find nosuch"},
        {"unknown type", [&] { VipcProxy nope(&client, "Nope"); }, "runtime:cannot find Nope"},
        {"unknown root method", [&] { impl::get_with_to(client.send(request(TIDYIPC_ROOT_NAME, "explode"))); },
         "runtime:unsupported root method explode"},
        {"unknown object", [&] { impl::get_with_to(client.send(request("Calc-999", "pid"))); },
         "dead:dead vipc object"},
        {"null c string argument", [&] { calc.call<std::string>("echoCString", nul); },
         "runtime:not enough data in parcel"},
        {"missing argument", [&] { calc.call<int32_t>("echoI32"); },
         "runtime:not enough data in parcel size: " + std::to_string(4 + calc.name.size() + 4 + 7) +
             ", needed: 4, start:" + std::to_string(4 + calc.name.size() + 4 + 7)},
    };
    for (auto &c : cases) EXPECT_EQ(thrown(c.body), c.expect) << c.what;

    /* A destroyed object is gone for its callers. */
    std::string name;
    {
        VipcProxy temp(&client, "Calc");
        name = temp.name;
        EXPECT_EQ(temp.call<uint32_t>("count"), 2u);
    }
    EXPECT_EQ(thrown([&] { impl::get_with_to(client.send(request(name, "pid"))); }), "dead:dead vipc object");
    EXPECT_EQ(calc.call<uint32_t>("count"), 1u);
}

TEST(TidyIpc, FuturesGetTheirOwnReplies) {
    Peer srv({"server", "104"});
    VipcClient client(104);
    VipcProxy calc(&client, "Calc");
    Hold hold("futures");
    auto slowReq = request(calc.name, "held");
    pack_impl(*slowReq, hold.path);
    auto fastReq = request(calc.name, "echoI32");
    pack_impl(*fastReq, (int32_t)7);
    auto slow = client.send(std::move(slowReq));
    auto fast = client.send(std::move(fastReq));
    int32_t v = 0;
    auto fastReply = impl::get_with_to(fast);
    unpack_impl(*fastReply, v);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    hold.release();
    auto slowReply = impl::get_with_to(slow);
    unpack_impl(*slowReply, v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(slowReply->position, slowReply->size());

    /* Three calls run at once on the server: each meets the other two. */
    std::vector<ReplyFuture> fs;
    for (int i = 0; i < 3; i++) {
        auto r = request(calc.name, "meet");
        pack_impl(*r, (int32_t)3);
        fs.push_back(client.send(std::move(r)));
    }
    for (int i = 0; i < 3; i++) {
        auto r = impl::get_with_to(fs[i]);
        unpack_impl(*r, v);
        EXPECT_EQ(v, 3) << i;
    }
    EXPECT_EQ(pendingCount(client), 0u);
}

TEST(TidyIpc, ReplyTimeoutAndLateOrUnknownReplies) {
    Peer srv({"server", "105"});
    VipcClient client(105);
    VipcProxy calc(&client, "Calc");
    /* The one second is reached on the clock, not a millisecond before. */
    Hold late("late");
    const long looksBefore = g_clock.looks();
    auto timedOut = std::async(std::launch::async,
                               [&] { return thrown([&] { calc.call<int32_t>("held", late.path); }); });
    Unblock unblock{[&] {
        late.release();
        g_clock.advance(3600 * 1000);
    }};
    // The server has the call and the caller's wait has begun.
    ASSERT_TRUE(port::testing::eventually([&] { return late.entered() && g_clock.looks() > looksBefore; }));
    g_clock.advance(999);
    ASSERT_TRUE(lookedAgain());
    EXPECT_EQ(timedOut.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    g_clock.advance(1);
    /* Bounded: a call whose wait did not end fails the test instead of
     * hanging it. */
    ASSERT_EQ(timedOut.wait_for(port::testing::scaled(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_EQ(timedOut.get(), "runtime:tidyipc: reply timeout");
    /* The timed-out call stays pending; other calls go on. */
    EXPECT_EQ(pendingCount(client), 1u);
    EXPECT_EQ(calc.call<int32_t>("echoI32", 11), 11);
    /* Its late reply completes the stale call and nothing else. */
    late.release();
    EXPECT_TRUE(port::testing::eventually([&] { return pendingCount(client) == 0; }));
    EXPECT_EQ(calc.call<int32_t>("echoI32", 12), 12);

    /* A reply with a token nobody waits for is dropped. The call is held
     * pending until the stray reply has come. */
    Hold pending("pending");
    auto slow = request(calc.name, "held");
    pack_impl(*slow, pending.path);
    auto f = client.send(std::move(slow));
    uint32_t token;
    {
        std::lock_guard<std::mutex> g(client.pendingLock);
        ASSERT_EQ(client.pending.size(), 1u);
        token = client.pending.begin()->first;
    }
    const uint8_t bogus[] = {1, 0, 0, 0, 0};
    client.onReply(bogus, sizeof(bogus), token ^ 0x40000000u);
    pending.release();
    int32_t answered = -1;
    auto r = impl::get_with_to(f);
    unpack_impl(*r, answered);
    EXPECT_EQ(answered, 0);
    EXPECT_TRUE(client.isConnected());
}

TEST(TidyIpc, ServerCallsTheClientSideHandle) {
    Peer srv({"server", "106"});
    VipcClient client(106);
    VipcProxy calc(&client, "Calc");
    calc.bind("answer", [](std::string q) { return q + "!"; });
    calc.bind("fails", [](std::string) -> std::string { throw std::logic_error("client says no"); });
    calc.bind("dies", [](std::string) -> std::string { throw dead_object(); });
    EXPECT_EQ(calc.call<std::string>("ask", std::string("answer"), std::string("hi")), "hi!");
    EXPECT_EQ(thrown([&] { calc.call<std::string>("ask", std::string("missing"), std::string("x")); }),
              "runtime:cannot find missing");
    EXPECT_EQ(thrown([&] { calc.call<std::string>("ask", std::string("fails"), std::string("x")); }),
              "runtime:client says no");
    EXPECT_EQ(thrown([&] { calc.call<std::string>("ask", std::string("dies"), std::string("x")); }),
              "dead:dead vipc object");
    /* A handle name the client does not know. */
    EXPECT_EQ(thrown([&] { calc.call("askHandle", std::string("ghost")); }), "dead:dead vipc object");
    EXPECT_EQ(calc.call<std::string>("ask", std::string("answer"), std::string("again")), "again!");
}

/* A handle dropped while the server runs one of its methods on another
 * thread waits for that method to finish. */
TEST(TidyIpc, HandleOutlivesItsRunningMethods) {
    Peer srv({"server", "113"});
    VipcClient client(113);
    auto calc = std::make_unique<VipcProxy>(&client, "Calc");
    VipcProxy *raw = calc.get();
    std::atomic<bool> started{false}, finished{false};
    std::promise<void> letGo;
    std::shared_future<void> goOn = letGo.get_future().share();
    Unblock unblock{[&] {
        try {
            letGo.set_value();
        } catch (const std::future_error &) {
        }
    }};
    /* The method runs until the test lets it go, so it is still running
     * however long the drop takes to begin. */
    calc->bind("slow", [raw, &started, &finished, goOn](std::string q) {
        started = true;
        goOn.wait_for(std::chrono::seconds(30));
        std::string n = raw->name;  // the handle must still exist
        finished = true;
        return n + q;
    });
    auto req = request(calc->name, "ask");
    pack_impl(*req, std::string("slow"), std::string("?"));
    auto reply = client.send(std::move(req));
    ASSERT_TRUE(port::testing::eventually([&] { return started.load(); }));
    std::atomic<bool> dropped{false};
    std::thread dropper([&] {
        calc.reset();
        dropped = true;
    });
    /* Every thread asleep: the drop has gone as far as it goes while the
     * method runs, and has not returned. */
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    EXPECT_FALSE(dropped.load());
    EXPECT_FALSE(finished.load());
    letGo.set_value();
    dropper.join();
    EXPECT_TRUE(finished.load());
    std::string got;
    auto r = impl::get_with_to(reply);
    unpack_impl(*r, got);
    EXPECT_EQ(got.substr(got.size() - 1), "?");
}

TEST(TidyIpc, ServerKilledFailsWaitersAndTellsHandles) {
    Peer srv({"server", "107"});
    VipcClient client(107);
    auto a = std::make_unique<VipcProxy>(&client, "Calc");
    auto b = std::make_unique<VipcProxy>(&client, "Calc");
    auto c = std::make_unique<VipcProxy>(&client, "Calc");
    std::mutex m;
    std::vector<std::string> deaths;
    a->methods["death"] = [&](BinaryParcel &arg, BinaryParcel *reply) {
        BinaryParcel copy(arg);
        copy.position = 0;
        std::lock_guard<std::mutex> g(m);
        deaths.push_back(std::string(copy.readString()) + " " + std::to_string(arg.position) + "/" +
                         std::to_string(arg.size()) + (reply ? " reply" : " no-reply"));
    };
    /* b has no "death"; c drops its own handle when told. */
    c->bind("death", [&]() {
        c.reset();
        std::lock_guard<std::mutex> g(m);
        deaths.push_back("c");
    });

    Hold hold("killed");
    auto req = request(a->name, "held");
    pack_impl(*req, hold.path);
    auto waiting = client.send(std::move(req));
    ASSERT_TRUE(port::testing::eventually([&] { return hold.entered(); }));
    srv.kill();

    /* The clock stands still: only the server's death can end the wait. */
    std::string how = thrown([&] { impl::get_with_to(waiting); });
    EXPECT_EQ(how, "broken");

    ASSERT_TRUE(port::testing::eventually([&] {
        std::lock_guard<std::mutex> g(m);
        return deaths.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> g(m);
        std::sort(deaths.begin(), deaths.end());
        EXPECT_EQ(deaths[0], "c");
        EXPECT_EQ(deaths[1], "death 9/9 no-reply");
    }
    EXPECT_EQ(c, nullptr);
    {
        std::lock_guard<std::mutex> g(client.proxiesLock);
        EXPECT_TRUE(client.proxies.empty());
    }
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(thrown([&] { a->call<int32_t>("pid"); }), "dead:dead vipc object");
    /* Dropping handles of a dead server is quiet and quick: it ends with the
     * clock standing still, so without waiting out a time limit. */
    auto dropped = std::async(std::launch::async, [&] {
        a.reset();
        b.reset();
    });
    const bool quick = dropped.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    if (!quick) g_clock.advance(60000);
    EXPECT_TRUE(quick);
}

/* Once the client has heard of the server's death, a call fails as a dead
 * object at once, whatever state the socket IPC's connection is in: the
 * death is reported before the connection is torn down, and a send in
 * between failed as a broken pipe instead. Here the report comes while the
 * connection is still fully up. */
TEST(TidyIpc, CallsAfterTheServersDeathFailAsDeadObjects) {
    Peer srv({"server", "122"});
    VipcClient client(122);
    VipcProxy calc(&client, "Calc");
    ujoVipc_parameter_t down{};
    down.type = UJO_VIPC_MSG_EVENT;
    down.event_id = SERVER_DOWN;
    client.clientHandler(&down);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(thrown([&] { calc.call<int32_t>("pid"); }), "dead:dead vipc object");
    EXPECT_EQ(thrown([&] { impl::get_with_to(client.send(request(calc.name, "pid"))); }), "dead:dead vipc object");
}

TEST(TidyIpc, ClientKilledDropsItsObjectsAndFailsCallsToIt) {
    VipcServer server(108);
    server.addType<tidytest::Calc>("Calc");
    VipcClient client(108);
    VipcProxy mine(&client, "Calc");

    Peer peer({"client", "108", "2"});
    ASSERT_EQ(peer.lines.size(), 2u);
    ASSERT_EQ(server.objectCount(), 3u);
    std::shared_ptr<VipcImpl> theirs;
    {
        std::lock_guard<std::mutex> g(server.objectLock);
        theirs = server.objects.at(peer.lines[0]);
    }
    EXPECT_NE(theirs->clientId, ujoVipc_getClientId(client.handle));
    EXPECT_EQ(server.objects.at(mine.name)->clientId, ujoVipc_getClientId(client.handle));

    /* The peer's handle never answers: the call is still pending when the
     * peer dies. */
    auto call = std::make_unique<BinaryParcel>();
    call->writeString(theirs->name);
    call->writeString("answer");
    call->writeString("q");
    auto waiting = theirs->send(std::move(call));
    uint32_t token;
    {
        std::lock_guard<std::mutex> g(server.pendingLock);
        ASSERT_EQ(server.pending.size(), 1u);
        token = server.pending.begin()->first.second;
    }
    /* Another client cannot answer a call made to the peer. */
    static std::atomic<int> forgerAnswers;
    forgerAnswers = 0;
    ujoVipc_clientConfig_t cfg{};
    cfg.service_uuid = 108;
    cfg.handler = [](ujoVipc_parameter_t *p) {
        if (p->type == UJO_VIPC_MSG_CALLBACK) forgerAnswers++;
        return 0;
    };
    cfg.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    int32_t forger = -1;
    ASSERT_EQ(ujoVipc_connect(&forger, &cfg), 0);
    std::string forged("\x01\x01\0\0\0q", 6);
    ujoVipc_rpcAsyncParams_t ap{};
    ap.function_id = TIDYIPC_FID_CALLBACK_REPLY;
    ap.data = &forged[0];
    ap.data_length = (uint32_t)forged.size();
    ap.callback_type = UJO_VIPC_CALLBACK_NONE;
    ap.user_data = (void *)(uintptr_t)token;
    ASSERT_EQ(ujoVipc_rpcAsync(forger, &ap), 0);
    /* The server takes a connection's messages in order: once it has
     * answered a request sent after the forged reply, it has dealt with
     * that reply too. */
    ujoVipc_rpcAsyncParams_t after{};
    after.function_id = TIDYIPC_FID_REQUEST;
    after.data = nullptr;
    after.data_length = 0;
    after.callback_type = UJO_VIPC_CALLBACK_ID;
    after.callback_id = TIDYIPC_FID_REPLY;
    after.user_data = (void *)(uintptr_t)1;
    ASSERT_EQ(ujoVipc_rpcAsync(forger, &after), 0);
    ASSERT_TRUE(port::testing::eventually([] { return forgerAnswers.load() == 1; }));
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ujoVipc_disconnect(&forger);
    /* A call to this process's handle is pending too: the peer's death
     * must leave it alone. It answers only once the test has seen the
     * peer's call fail. */
    std::promise<void> answerMine;
    std::shared_future<void> mayAnswer = answerMine.get_future().share();
    Unblock unblockMine{[&] {
        try {
            answerMine.set_value();
        } catch (const std::future_error &) {
        }
    }};
    mine.bind("answer", [mayAnswer](std::string q) {
        mayAnswer.wait_for(std::chrono::seconds(30));
        return q + "?";
    });
    auto toMine = std::make_unique<BinaryParcel>();
    toMine->writeString(mine.name);
    toMine->writeString("answer");
    toMine->writeString("still");
    std::shared_ptr<VipcImpl> minesImpl;
    {
        std::lock_guard<std::mutex> g(server.objectLock);
        minesImpl = server.objects.at(mine.name);
    }
    auto mineWaiting = minesImpl->send(std::move(toMine));
    peer.kill();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(thrown([&] { waiting.get(); }), "broken");
    EXPECT_EQ(mineWaiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    answerMine.set_value();
    {
        auto r = impl::get_with_to(mineWaiting);
        std::string got;
        unpack_impl(*r, got);
        EXPECT_EQ(got, "still?");
    }
    EXPECT_TRUE(port::testing::eventually([&] { return server.objectCount() == 1; }));
    EXPECT_EQ(mine.call<uint32_t>("count"), 1u);
    /* Calling a client that is gone fails at once. */
    auto again = std::make_unique<BinaryParcel>();
    again->writeString(theirs->name);
    EXPECT_EQ(thrown([&] { theirs->send(std::move(again)); }).rfind("runtime:failed to call callback: ", 0), 0u);
}

/* ---- raw socket-IPC peers: malformed parcels on the wire ---- */

namespace {
struct RawRec {
    std::mutex m;
    std::condition_variable cv;
    std::map<uint32_t, std::string> byToken;
    std::vector<std::string> notes;
};
RawRec g_raw;

int rawClientHandler(ujoVipc_parameter_t *p) {
    if (p->type != UJO_VIPC_MSG_CALLBACK) return 0;
    std::lock_guard<std::mutex> g(g_raw.m);
    g_raw.byToken[(uint32_t)(uintptr_t)p->user_data] =
        std::to_string(p->function_id) + ":" + std::string(static_cast<char *>(p->data), *p->data_length);
    g_raw.cv.notify_all();
    return 0;
}

int32_t g_rawService = -1;
int rawServiceHandler(ujoVipc_parameter_t *p) {
    if (p->type != UJO_VIPC_MSG_ASYNC) return 0;
    {
        std::lock_guard<std::mutex> g(g_raw.m);
        g_raw.notes.push_back(std::to_string(p->function_id) + "/" + std::to_string(p->callback_type) + "/" +
                              std::to_string(p->callback_id));
    }
    /* The request's first byte picks the answer. */
    std::string in(static_cast<char *>(p->data), *p->data_length);
    std::string out;
    bool strayFirst = false;
    switch (in.empty() ? 0 : in[0]) {
        case 1:
            out = std::string("\0\xFF\xFF\xFF\xFF", 5);
            break;
        case 2:
            out = std::string("\0\x0a\0\0\0x", 6);
            break;
        case 3:
            out = std::string("\0\x10\0\0\0", 5) + "dead vipc object";
            break;
        case 4:
            out = std::string("\0\x04\0\0\0", 5) + "boom";
            break;
        case 5:
            out = std::string("\x01\x07\0\0\0", 5);
            break;
        case 6:
            out = std::string("\x01\x08\0\0\0", 5);
            strayFirst = true;
            break;
        default:
            break;
    }
    ujoVipc_callbackParams_t cb{};
    cb.callback_type = p->callback_type;
    cb.callback_id = p->callback_id;
    if (strayFirst) {
        std::string stray("\x01\x63\0\0\0", 5);
        cb.data = &stray[0];
        cb.data_length = (uint32_t)stray.size();
        cb.user_data = (void *)(((uintptr_t)p->user_data) ^ 0x20000000u);
        ujoVipc_callback(g_rawService, p->client_id, &cb);
    }
    cb.data = out.empty() ? nullptr : &out[0];
    cb.data_length = (uint32_t)out.size();
    cb.user_data = p->user_data;
    ujoVipc_callback(g_rawService, p->client_id, &cb);
    return 0;
}
}  // namespace

TEST(TidyIpc, MalformedRequestsGetErrorReplies) {
    Peer srv({"server", "109"});
    ujoVipc_clientConfig_t cfg{};
    cfg.service_uuid = 109;
    cfg.handler = rawClientHandler;
    cfg.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    int32_t h = -1;
    ASSERT_EQ(ujoVipc_connect(&h, &cfg), 0);

    auto str = [](const std::string &s) {
        BinaryParcel p;
        p.writeString(s);
        return std::string(p.buffer.begin(), p.buffer.end());
    };
    auto errReply = [](const std::string &text) {
        BinaryParcel p;
        p.writeRaw("\0", 1);
        p.writeCString(text.c_str());
        return "2:" + std::string(p.buffer.begin(), p.buffer.end());
    };
    std::string root = str("IRoot-0");
    struct Case {
        const char *what;
        std::string payload;
        std::string expect;
    };
    std::vector<Case> cases = {
        {"empty", "", errReply("not enough data in parcel size: 0, needed: 4, start:0")},
        {"name longer than the parcel", std::string("\x64\0\0\0abc", 7), errReply("not enough data in parcel")},
        {"negative name length", std::string("\xFF\xFF\xFF\xFF", 4), errReply("not enough data in parcel")},
        {"cut length field", std::string("\x07\0", 2),
         errReply("not enough data in parcel size: 2, needed: 4, start:0")},
        {"root without method", root, errReply("not enough data in parcel size: 11, needed: 4, start:11")},
        {"create without type", root + str("create"),
         errReply("not enough data in parcel size: 21, needed: 4, start:21")},
        {"well formed create", root + str("create") + str("Calc"), "2:" + std::string("\x01", 1) + str("Calc-1")},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        ujoVipc_rpcAsyncParams_t ap{};
        ap.function_id = TIDYIPC_FID_REQUEST;
        ap.data = cases[i].payload.empty() ? nullptr : &cases[i].payload[0];
        ap.data_length = (uint32_t)cases[i].payload.size();
        ap.callback_type = UJO_VIPC_CALLBACK_ID;
        ap.callback_id = TIDYIPC_FID_REPLY;
        ap.user_data = (void *)(uintptr_t)(i + 1);
        ASSERT_EQ(ujoVipc_rpcAsync(h, &ap), 0) << cases[i].what;
    }
    {
        std::unique_lock<std::mutex> g(g_raw.m);
        ASSERT_TRUE(
            g_raw.cv.wait_for(g, std::chrono::seconds(3), [&] { return g_raw.byToken.size() == cases.size(); }));
        for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(g_raw.byToken[i + 1], cases[i].expect) << cases[i].what;
    }
    ujoVipc_disconnect(&h);
    /* The server goes on serving. */
    VipcClient client(109);
    VipcProxy calc(&client, "Calc");
    EXPECT_EQ(calc.call<int32_t>("echoI32", 3), 3);
}

TEST(TidyIpc, MalformedRepliesFailTheCall) {
    ujoVipc_serverConfig_t cfg{};
    cfg.service_uuid = 110;
    cfg.service_handler = rawServiceHandler;
    cfg.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    cfg.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    cfg.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    ASSERT_EQ(ujoVipc_start(&g_rawService, &cfg), 0);
    {
        VipcClient client(110);
        auto ask = [&](uint8_t kind) {
            auto p = std::make_unique<BinaryParcel>();
            p->writeRaw(&kind, 1);
            return impl::get_with_to(client.send(std::move(p)));
        };
        EXPECT_EQ(thrown([&] { ask(0); }), "runtime:not enough data in parcel size: 0, needed: 1, start:0");
        EXPECT_EQ(thrown([&] { ask(1); }), "runtime:not enough data in parcel");
        EXPECT_EQ(thrown([&] { ask(2); }), "runtime:not enough data in parcel");
        EXPECT_EQ(thrown([&] { ask(3); }), "dead:dead vipc object");
        EXPECT_EQ(thrown([&] { ask(4); }), "runtime:boom");
        for (uint8_t kind : {5, 6}) {
            auto r = ask(kind);
            EXPECT_EQ(r->position, 1u);
            int32_t v = 0;
            unpack_impl(*r, v);
            EXPECT_EQ(v, kind + 2);
        }
        EXPECT_EQ(pendingCount(client), 0u);
        std::lock_guard<std::mutex> g(g_raw.m);
        ASSERT_FALSE(g_raw.notes.empty());
        for (auto &n : g_raw.notes) EXPECT_EQ(n, "1/0/2");
    }
    ujoVipc_stop(&g_rawService);
}

TEST(TidyIpc, ConnectAndStartFailuresThrow) {
    /* A dynamic-range id without a name is refused at once. */
    EXPECT_EQ(thrown([] { VipcClient c(0xFFFF); }), "runtime:tidyipc: failed to connect to server: -11");
    EXPECT_EQ(thrown([] { VipcServer s(0xFFFF); }), "runtime:failed to start server: -11");

    std::string dir = g_root.path() + "/dev/vipc";
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    std::string what = thrown([] { VipcServer s(112); });
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(what.rfind("runtime:failed to start server: -", 0), 0u) << what;
}

/* Error texts that would not fit a reply are cut to fit it instead of
 * losing the reply. */
TEST(TidyIpc, LongErrorTextIsCutToFitTheReply) {
    Peer srv({"server", "114"});
    VipcClient client(114);
    VipcProxy calc(&client, "Calc");
    /* The largest request: object name and a method name filling the rest. */
    const size_t methodLen = TIDYIPC_MAX_PARCEL - (4 + calc.name.size()) - 4;
    std::string method(methodLen, 'm');
    const std::string full = "cannot find " + method;
    ASSERT_GT(full.size() + 5, TIDYIPC_MAX_PARCEL);
    auto req = request(calc.name, method);
    ASSERT_EQ(req->size(), TIDYIPC_MAX_PARCEL);
    EXPECT_EQ(thrown([&] { impl::get_with_to(client.send(std::move(req))); }),
              "runtime:" + full.substr(0, TIDYIPC_MAX_PARCEL - 5));
    /* The server goes on answering. */
    EXPECT_EQ(calc.call<int32_t>("echoI32", 8), 8);
}

/* Object numbers come from one counter of the process, whichever server
 * creates the object. */
TEST(TidyIpc, ObjectNumbersAreSharedByAllServersOfTheProcess) {
    VipcServer one(115);
    one.addType<tidytest::Calc>("Calc");
    VipcServer two(116);
    two.addType<tidytest::Calc>("Calc");
    VipcClient c1(115);
    VipcClient c2(116);
    VipcProxy a(&c1, "Calc");
    VipcProxy b(&c2, "Calc");
    VipcProxy c(&c1, "Calc");
    auto number = [](const std::string &name) { return std::stoul(name.substr(name.rfind('-') + 1)); };
    ASSERT_EQ(a.name.rfind("Calc-", 0), 0u);
    EXPECT_EQ(number(b.name), number(a.name) + 1);
    EXPECT_EQ(number(c.name), number(a.name) + 2);
    EXPECT_EQ(one.objectCount(), 2u);
    EXPECT_EQ(two.objectCount(), 1u);
}

/* Dropping a client or a server fails the calls still waiting on it at once
 * with broken promises; a server's call to a slow handle times out. */
TEST(TidyIpc, DestroyedEndsFailTheirPendingCalls) {
    Peer srv({"server", "117"});
    ReplyFuture waiting;
    /* The call is held on the server until the test ends: its answer never
     * comes before the client goes. */
    Hold hold("destroyed");
    Unblock unblockHold{[&] { hold.release(); }};
    {
        VipcClient client(117);
        auto create = request(TIDYIPC_ROOT_NAME, "create");
        create->writeString("Calc");
        std::string name;
        impl::get_with_to(client.send(std::move(create)))->readString(name);
        auto slow = request(name, "held");
        pack_impl(*slow, hold.path);
        waiting = client.send(std::move(slow));
    }
    ASSERT_EQ(waiting.wait_for(port::testing::scaled(std::chrono::milliseconds(3000))), std::future_status::ready);
    EXPECT_EQ(thrown([&] { waiting.get(); }), "broken");

    ReplyFuture toClient;
    auto server = std::make_unique<VipcServer>(118);
    server->addType<tidytest::Calc>("Calc");
    Peer peer({"client", "118", "1"});
    ASSERT_EQ(peer.lines.size(), 1u);
    std::shared_ptr<VipcImpl> theirs;
    {
        std::lock_guard<std::mutex> g(server->objectLock);
        theirs = server->objects.at(peer.lines[0]);
    }
    /* The peer's handle never answers: the call times out when the clock
     * has moved its second. */
    const long looksBefore = g_clock.looks();
    auto timedOut = std::async(std::launch::async, [&] {
        return thrown([&] { theirs->call<std::string>("answer", std::string("q")); });
    });
    Unblock unblock{[&] { g_clock.advance(3600 * 1000); }};
    ASSERT_TRUE(port::testing::eventually([&] { return g_clock.looks() > looksBefore; }));
    g_clock.advance(1000);
    /* Bounded: a call whose wait did not end fails the test instead of
     * hanging it. */
    ASSERT_EQ(timedOut.wait_for(port::testing::scaled(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_EQ(timedOut.get(), "runtime:tidyipc: reply timeout");
    auto call = std::make_unique<BinaryParcel>();
    call->writeString(theirs->name);
    call->writeString("answer");
    call->writeString("q");
    toClient = theirs->send(std::move(call));
    {
        std::lock_guard<std::mutex> g(server->pendingLock);
        EXPECT_EQ(server->pending.size(), 2u);
    }
    /* The server goes first; the peer is still there. */
    server.reset();
    ASSERT_EQ(toClient.wait_for(port::testing::scaled(std::chrono::milliseconds(3000))), std::future_status::ready);
    EXPECT_EQ(thrown([&] { toClient.get(); }), "broken");
}

/* A "death" may drop other handles and the client itself: a dropped
 * handle's own "death" no longer runs and nothing touches the client
 * afterwards. */
TEST(TidyIpc, DeathMayDropHandlesAndTheClient) {
    Peer srv({"server", "119"});
    auto client = std::make_unique<VipcClient>(119);
    auto a = std::make_unique<VipcProxy>(client.get(), "Calc");
    auto b = std::make_unique<VipcProxy>(client.get(), "Calc");
    /* Handles are told in name order: a first. */
    ASSERT_LT(a->name, b->name);
    std::atomic<int> aDeaths{0}, bDeaths{0};
    std::promise<void> finished;
    a->bind("death", [&]() {
        aDeaths++;
        b.reset();
        a.reset();
        client.reset();
        finished.set_value();
    });
    b->bind("death", [&]() { bDeaths++; });
    srv.kill();
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready);
    /* b's "death" would come after a's on the same thread: once every
     * thread is asleep, that thread is done with the server's death. */
    EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
    EXPECT_EQ(aDeaths.load(), 1);
    EXPECT_EQ(bDeaths.load(), 0);
    EXPECT_EQ(client, nullptr);
}

/* A "Gated" object is built only once the test lets it: its construction
 * is under way for as long as the test wants. */
namespace {
std::atomic<bool> g_gatedEntered{false}, g_gatedRelease{false};
std::atomic<int> g_gatedDestroyed{0};
struct Gated : VipcImpl {
    Gated() {
        g_gatedEntered = true;
        /* Bounded: a test that never lets it go does not keep the server's
         * worker for ever. */
        port::testing::eventually([] { return g_gatedRelease.load(); }, std::chrono::seconds(30),
                                  std::chrono::milliseconds(1));
    }
    ~Gated() { g_gatedDestroyed++; }
};
}  // namespace

/* A client that leaves while its "create" is still being served leaves no
 * object behind: the object is released, however late the service hears
 * of the departure. */
TEST(TidyIpc, ObjectOfAClientGoneDuringCreateIsNotKept) {
    Unblock unblock{[] { g_gatedRelease = true; }};
    VipcServer server(120);
    server.addType<Gated>("Slow");
    server.addType<tidytest::Calc>("Calc");
    ujoVipc_clientConfig_t cfg{};
    cfg.service_uuid = 120;
    cfg.handler = [](ujoVipc_parameter_t *) { return 0; };
    cfg.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    int32_t h = -1;
    ASSERT_EQ(ujoVipc_connect(&h, &cfg), 0);
    BinaryParcel create;
    create.writeString(TIDYIPC_ROOT_NAME);
    create.writeString("create");
    create.writeString("Slow");
    ujoVipc_rpcAsyncParams_t ap{};
    ap.function_id = TIDYIPC_FID_REQUEST;
    ap.data = create.buffer.data();
    ap.data_length = (uint32_t)create.size();
    ap.callback_type = UJO_VIPC_CALLBACK_ID;
    ap.callback_id = TIDYIPC_FID_REPLY;
    ap.user_data = (void *)(uintptr_t)1;
    ASSERT_EQ(ujoVipc_rpcAsync(h, &ap), 0);
    /* Gone while the object is being built. */
    ASSERT_TRUE(port::testing::eventually([] { return g_gatedEntered.load(); }));
    ujoVipc_disconnect(&h);
    g_gatedRelease = true;
    EXPECT_TRUE(port::testing::eventually([] { return g_gatedDestroyed.load() == 1; }));
    EXPECT_EQ(server.objectCount(), 0u);
    /* Clients that stay keep their objects, also one that reuses the id. */
    VipcClient client(120);
    VipcProxy calc(&client, "Calc");
    EXPECT_EQ(server.objectCount(), 1u);
    EXPECT_EQ(calc.call<uint32_t>("count"), 1u);
}

/* A reply that outlives its client reaches no later client of its id. The
 * socket IPC numbers a client by the descriptor of its connection in the
 * service's process: once that descriptor is closed, the next connection
 * gets it, and so the id. */
TEST(TidyIpc, AReplyOutlivingItsClientReachesNoLaterClientOfItsId) {
    Peer srv({"server", "126"});
    Hold hold("outlived");
    Unblock unblock{[&] { hold.release(); }};
    auto gone = std::make_unique<VipcClient>(126);
    auto goneCalc = std::make_unique<VipcProxy>(gone.get(), "Calc");
    const uint32_t id = goneCalc->call<uint32_t>("owner");
    const int32_t pid = goneCalc->call<int32_t>("pid");
    /* Its fourth call (token 4) is held on one of the server's three
     * workers while the client goes. */
    auto held = request(goneCalc->name, "held");
    pack_impl(*held, hold.path);
    auto heldReply = gone->send(std::move(held));
    ASSERT_TRUE(port::testing::eventually([&] { return hold.entered(); }));
    goneCalc.reset();
    gone.reset();
    const std::string descriptor = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(id);
    ASSERT_TRUE(port::testing::eventually([&] { return access(descriptor.c_str(), F_OK) != 0; }));

    VipcClient client(126);
    VipcProxy calc(&client, "Calc");
    ASSERT_EQ(calc.call<uint32_t>("owner"), id);
    /* Its calls of tokens 3 and 4 take the two other workers; the next runs
     * only once the held worker is done with the gone client's call, reply
     * and all. Then the three meet, and only then are 3 and 4 answered. */
    std::vector<ReplyFuture> meets;
    for (int i = 0; i < 3; i++) {
        auto r = request(calc.name, "meet");
        pack_impl(*r, (int32_t)3);
        meets.push_back(client.send(std::move(r)));
    }
    hold.release();
    for (size_t i = 0; i < meets.size(); i++) {
        int32_t v = 0;
        auto r = impl::get_with_to(meets[i]);
        unpack_impl(*r, v);
        EXPECT_EQ(v, 3) << i;
    }
    EXPECT_EQ(pendingCount(client), 0u);
}

/* Another client can neither call nor destroy an object it did not create:
 * to it the object does not exist. */
TEST(TidyIpc, ObjectsServeOnlyTheirOwnClient) {
    Peer srv({"server", "121"});
    VipcClient owner(121);
    VipcClient other(121);
    VipcProxy calc(&owner, "Calc");
    auto call = request(calc.name, "echoI32");
    pack_impl(*call, (int32_t)1);
    EXPECT_EQ(thrown([&] { impl::get_with_to(other.send(std::move(call))); }), "dead:dead vipc object");
    auto destroy = request(TIDYIPC_ROOT_NAME, "destroy");
    destroy->writeString(calc.name);
    EXPECT_NO_THROW(impl::get_with_to(other.send(std::move(destroy))));
    EXPECT_EQ(calc.call<int32_t>("echoI32", 4), 4);
    EXPECT_EQ(calc.call<uint32_t>("count"), 1u);
}
