/* The IPC router between two real processes over the D-Bus property
 * transport: the test forks a child that serves methods (and calls back into
 * the parent); both publish their transport property on the private bus of
 * the test process. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <mipc.h>
#include <qvxipc/IPCRouter.h>
#include <ujo_log.h>
#include <vantorcommon/MipcIPCTransport.h>
#include <vantorcommon/nanopb/NPBSerializer.h>
#include <vantorutil/MipcWrapper.h>

#include "RouterTestSupport.h"
#include "port/testing/log_capture.h"

using namespace orlinClientSDK::qvxShared::ipc;
using namespace std::chrono_literals;
using corvane::util::MipcWrapper;
using corvane::vantor::common::MipcIPCTransport;
using corvane::vantor::common::nanopb::NPBSerializer;
using port::testing::LogCapture;
using port::testing::LogFile;
using qvxipctest::makeRouter;
using qvxipctest::serve;

namespace {

using Clock = std::chrono::steady_clock;

// Each name serves as the bus name of a process and as the destination its peer's router sends to.
const char* const kParent = "com.test.router.parent";
const char* const kChild = "com.test.router.child";

// Calls over the bus get a longer default time-out than the socket tests.
IPCConfig config(const std::string& name, std::vector<IPCParameter> parameters, IPCValue valueOnFail,
                 std::chrono::milliseconds timeout = 3000ms, IPCVersion version = IPCVersion(1, 0)) {
    return IPCConfig(version, "test", name, std::move(parameters), std::move(valueOnFail), timeout);
}

// Destinations are registered per version too: the fixture registers 1.0 only, so a call to
// version 3.0 finds no destination.
IPCConfig addConfig(IPCVersion version = IPCVersion(1, 0)) {
    return config("add", {IPCParameter("a", IPCType::INT64), IPCParameter("b", IPCType::INT64)}, IPCValue(int64_t{-1}),
                  3000ms, version);
}
IPCConfig echoConfig() { return config("echo", {IPCParameter("s", IPCType::STRING)}, IPCValue("failed")); }
// The test sends false, so the right answer, true, can't be mistaken for the value on failure.
IPCConfig negateConfig() { return config("negate", {IPCParameter("b", IPCType::BOOL)}, IPCValue(false)); }
IPCConfig twiceConfig() { return config("twice", {IPCParameter("u", IPCType::UINT64)}, IPCValue(uint64_t{0})); }
IPCConfig notifyConfig() { return config("notify", {IPCParameter("s", IPCType::STRING)}, IPCValue(IPCType::VOID)); }
// The child's handler returns false and no answer comes back, so a caller waits out these 300 ms.
IPCConfig refuseConfig() { return config("refuse", {}, IPCValue(int64_t{-5}), 300ms); }
// The handler sleeps 400 ms, so the caller gives up at 150 ms and the answer comes about 250 ms
// too late.
IPCConfig slowConfig() { return config("slow", {}, IPCValue(int64_t{-6}), 150ms); }
// The nested call to the parent has a shorter time-out, 2000 ms against 3000 ms here, so it ends
// before the outer call gives up.
IPCConfig callBackConfig() {
    return config("callBack", {IPCParameter("s", IPCType::STRING)}, IPCValue("no answer"), 3000ms);
}
// The child registers no handler for this one, yet the parent has a destination for it, so the
// request travels and is turned down on the other side.
IPCConfig missingConfig() { return config("missing", {}, IPCValue(uint64_t{77}), 250ms); }
// Served by the parent.
IPCConfig upperConfig() { return config("upper", {IPCParameter("s", IPCType::STRING)}, IPCValue(""), 2000ms); }

// The child process: serves the test methods until the parent closes the
// control pipe. Reports readiness with one byte on `readyFd`.
[[noreturn]] void runChild(int controlFd, int readyFd, const std::string& logFile) {
    // The parent reads this file to learn what the child did, through childLogged() and
    // childLog().
    LogFile log(logFile);
    auto wrapper = MipcWrapper::create(kChild);
    auto transport = MipcIPCTransport::create(wrapper);
    // Each setup step has its own exit status, from 2 to 5. _exit() also skips the exit handlers
    // and stdio buffers that the fork copied from the test process.
    if (!transport) _exit(2);
    auto router = makeRouter(kChild, transport);
    if (!router) _exit(3);
    router->setRpcProcessName(upperConfig(), kParent);
    auto upper = router->createIPCProxy(upperConfig());

    // With &= each registration still runs after an earlier one has failed, and a single check at
    // the end covers them all.
    bool ok = true;
    ok &= router->registerConcreteHandler(serve(addConfig(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(f[0].value.int64Value + f[1].value.int64Value);
        return true;
    }));
    ok &= router->registerConcreteHandler(serve(echoConfig(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(f[0].value.stringValue);
        return true;
    }));
    ok &= router->registerConcreteHandler(serve(negateConfig(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(!f[0].value.boolValue);
        return true;
    }));
    ok &= router->registerConcreteHandler(serve(twiceConfig(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(f[0].value.uint64Value * 2);
        return true;
    }));
    ok &= router->registerConcreteHandler(serve(notifyConfig(), [](const std::vector<IPCField>& f, IPCValue*) {
        // A void method returns nothing to compare, so this line in the child's log is the proof
        // that it ran.
        ujo_log(0, UJO_LOG_INFO, "child", "notified:%s", f[0].value.stringValue.c_str());
        return true;
    }));
    ok &= router->registerConcreteHandler(
        serve(refuseConfig(), [](const std::vector<IPCField>&, IPCValue*) { return false; }));
    ok &= router->registerConcreteHandler(serve(slowConfig(), [](const std::vector<IPCField>&, IPCValue* r) {
        std::this_thread::sleep_for(400ms);
        *r = IPCValue(int64_t{1});
        return true;
    }));
    ok &= router->registerConcreteHandler(serve(callBackConfig(), [upper](const std::vector<IPCField>& f, IPCValue* r) {
        // The holder must have the type that "upper" returns, because invoke() rejects a holder of
        // another type.
        IPCValue answer(IPCType::STRING);
        if (!upper->invoke({IPCField("s", f[0].value)}, &answer)) return false;
        *r = IPCValue("child:" + answer.stringValue);
        return true;
    }));
    if (!ok) _exit(4);

    // The router is attached only after its handlers are registered, and readiness is reported
    // only after that. The parent's first request therefore can't arrive before there is a handler
    // for it.
    transport->setIPCMessageHandler(router);
    char byte = 'R';
    if (::write(readyFd, &byte, 1) != 1) _exit(5);
    // read() returns 0 once the last write end of the control pipe is closed, which ends the loop.
    // The parent sends no bytes, so closing its end is the whole stop signal.
    while (::read(controlFd, &byte, 1) > 0) {}
    // As a daemon stops: detach the router from the transport, then stop it.
    transport->setIPCMessageHandler(nullptr);
    upper.reset();
    router->shutdown();
    _exit(0);
}

class MipcRouterTest : public ::testing::Test {
protected:
    // The child is started and ready before the parent opens its own side. googletest runs
    // TearDown() even when an assertion here fails, so the members start out as null or -1 and are
    // checked there.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mipcrouter-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_dir = pattern;
        m_childLog = m_dir + "/child.log";
        // Device paths of both processes live under the test's folder.
        ::setenv("PORT_ROOT", m_dir.c_str(), 1);

        int control[2], ready[2];
        ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        // The parent's wrapper, transport and router are made after the fork. A forked child has
        // only the thread that called fork(), so it could not use theirs and builds its own set in
        // runChild().
        m_child = fork();
        ASSERT_GE(m_child, 0);
        // Each process closes the pipe ends it doesn't use. If the child kept its copy of the
        // control pipe's write end, it would never see end of file and would not stop.
        if (m_child == 0) {
            ::close(control[1]);
            ::close(ready[0]);
            runChild(control[0], ready[1], m_childLog);
        }
        ::close(control[0]);
        ::close(ready[1]);
        m_control = control[1];
        // If the child exits early, its end of the pipe closes and poll() returns at once, but
        // read() then gets 0 bytes instead of 1. The parent thus notices without waiting the full
        // 10 seconds, provided it has closed its own write end.
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        const bool childReady = ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ASSERT_TRUE(childReady) << childLog();

        m_wrapper = MipcWrapper::create(kParent);
        ASSERT_TRUE(m_wrapper);
        m_transport = MipcIPCTransport::create(m_wrapper);
        ASSERT_TRUE(m_transport);
        // The router is given the transport to send through, while incoming messages reach it only
        // after setIPCMessageHandler() at the end of the setup.
        m_router = makeRouter(kParent, m_transport);
        ASSERT_TRUE(m_router);
        ASSERT_TRUE(
            m_router->registerConcreteHandler(serve(upperConfig(), [](const std::vector<IPCField>& f, IPCValue* r) {
                std::string text = f[0].value.stringValue;
                // The cast to unsigned char matters because toupper() is undefined for negative
                // values other than EOF, which a plain char can hold.
                for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                *r = IPCValue(text);
                return true;
            })));
        for (const auto& c : {addConfig(), echoConfig(), negateConfig(), twiceConfig(), notifyConfig(), refuseConfig(),
                              slowConfig(), callBackConfig(), missingConfig()}) {
            m_router->setRpcProcessName(c, kChild);
        }
        m_transport->setIPCMessageHandler(m_router);
    }

    void TearDown() override {
        // The same order as in the child: first no more messages come in, then the router stops.
        // Both steps may already have been done by a test, so they must bear being repeated.
        if (m_transport) m_transport->setIPCMessageHandler(nullptr);
        if (m_router) m_router->shutdown();
        if (m_control >= 0) ::close(m_control);  // the child ends when its control pipe closes
        if (m_child > 0) {
            int status = -1;
            // waitpid() returns 0 while the child still runs, so this polls for up to 500 times 10
            // ms, or 5 seconds. If the child hasn't ended by then, status is still -1, which
            // doesn't count as a normal exit, and the child is killed.
            for (int i = 0; i < 500 && waitpid(m_child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
            if (!WIFEXITED(status)) {
                ::kill(m_child, SIGKILL);
                waitpid(m_child, &status, 0);
                ADD_FAILURE() << "child did not end\n" << childLog();
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0) << childLog();
            }
        }
        ::unsetenv("PORT_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    bool childLogged(const std::vector<std::string>& texts) { return LogFile::has(m_childLog, texts); }

    std::string childLog() {
        std::string all;
        for (const auto& line : LogFile::read(m_childLog)) all += line + "\n";
        return all;
    }

    // With WNOHANG a result of 0 means that the child is still running. A child that has ended is
    // reaped by this call.
    bool childAlive() { return m_child > 0 && waitpid(m_child, nullptr, WNOHANG) == 0; }

    LogCapture m_log;
    std::string m_dir;
    std::string m_childLog;
    pid_t m_child = -1;
    int m_control = -1;
    std::shared_ptr<MipcWrapper> m_wrapper;
    std::shared_ptr<MipcIPCTransport> m_transport;
    std::shared_ptr<IPCRouter> m_router;
};

}  // namespace

TEST_F(MipcRouterTest, CallsMethodsOfEveryTypeInTheOtherProcess) {
    IPCValue result(IPCType::INT64);
    EXPECT_TRUE(m_router->createIPCProxy(addConfig())
                    ->invoke({IPCField("a", IPCValue(int64_t{2})), IPCField("b", IPCValue(int64_t{40}))}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{42}));

    IPCValue text(IPCType::STRING);
    // The explicit length of 12 keeps the zero byte and what follows: 1 byte for h, 2 for the
    // accented letter, 3 for "llo", 1 zero and 5 for "world". Without it the string would stop
    // after 6 bytes.
    const std::string sent("h\xc3\xa9llo\0world", 12);
    EXPECT_TRUE(m_router->createIPCProxy(echoConfig())->invoke({IPCField("s", IPCValue(sent))}, &text));
    EXPECT_EQ(text, IPCValue(sent));

    IPCValue flag(IPCType::BOOL);
    EXPECT_TRUE(m_router->createIPCProxy(negateConfig())->invoke({IPCField("b", IPCValue(false))}, &flag));
    EXPECT_EQ(flag, IPCValue(true));

    IPCValue number(IPCType::UINT64);
    // Twice 2^62 is 2^63, one more than the largest int64_t, so the value survives only if it
    // stays unsigned all the way.
    EXPECT_TRUE(m_router->createIPCProxy(twiceConfig())->invoke({IPCField("u", IPCValue(uint64_t{1} << 62))}, &number));
    EXPECT_EQ(number, IPCValue(uint64_t{1} << 63));

    IPCValue nothing(IPCType::VOID);
    EXPECT_TRUE(m_router->createIPCProxy(notifyConfig())->invoke({IPCField("s", IPCValue("ping"))}, &nothing));
    EXPECT_EQ(nothing, IPCValue(IPCType::VOID));
    EXPECT_TRUE(childLogged({"notified:ping"})) << childLog();

    // The child's method calls back into this process while this call waits.
    IPCValue back(IPCType::STRING);
    // The text goes to the child, back here to "upper", which makes it "QUIET", and returns with
    // the child's prefix. This process must be able to serve a request while its own call is
    // pending.
    EXPECT_TRUE(m_router->createIPCProxy(callBackConfig())->invoke({IPCField("s", IPCValue("quiet"))}, &back));
    EXPECT_EQ(back, IPCValue("child:QUIET"));
}

TEST_F(MipcRouterTest, ConcurrentCallsEachGetTheirOwnAnswer) {
    // All threads share this one proxy, so answers have to be matched to calls and not to proxies.
    auto proxy = m_router->createIPCProxy(addConfig());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                IPCValue result(IPCType::INT64);
                bool ok = proxy->invoke(
                    {IPCField("a", IPCValue(int64_t{t * 1000})), IPCField("b", IPCValue(int64_t{i}))}, &result);
                // Each sum belongs to one call only, for example 3007 for thread 3 and round 7, so
                // an answer handed to the wrong caller is noticed. The counter is atomic because
                // four threads may raise it.
                if (!ok || result != IPCValue(int64_t{t * 1000 + i})) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MipcRouterTest, FailedCallsGiveTheValueOnFailure) {
    struct Case {
        const char* what;
        IPCConfig config;
        std::vector<IPCField> fields;
        IPCValue holder;
        // True where the request is sent, or tried, and the caller then waits in vain. False where
        // invoke() fails before any waiting.
        bool waitsForTimeout;
        std::vector<std::string> parentLog;
        std::vector<std::string> childLog;
    };
    // Version 4.0 gives this method a destination of its own, so the calls to "add" 1.0 still go
    // to the child.
    auto elsewhere = config("add", addConfig().getParameters(), IPCValue(int64_t{-9}), 200ms, IPCVersion(4, 0));
    m_router->setRpcProcessName(elsewhere, "com.test.router.nobody");
    const std::vector<Case> cases = {
        {"handler answers false",
         refuseConfig(),
         {},
         IPCValue(IPCType::INT64),
         true,
         {"did not get response to proxy call", "rpcName=refuse"},
         {"executeHandleIPCMessageFailed", "handler->invoke returned false for", "rpcNamespace=test",
          "rpcName=refuse"}},
        {"nothing serves it",
         missingConfig(),
         {},
         IPCValue(IPCType::UINT64),
         true,
         {"did not get response to proxy call", "rpcName=missing"},
         {"executeHandleIPCMessageFailed", "could not find handler for message", "rpcNamespace=test",
          "rpcName=missing"}},
        {"answer after the time-out",
         slowConfig(),
         {},
         IPCValue(IPCType::INT64),
         true,
         {"did not get response to proxy call", "rpcName=slow"},
         {}},
        {"destination not on the bus",
         elsewhere,
         {IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))},
         IPCValue(IPCType::INT64),
         true,
         {"Message send failed", "destination=com.test.router.nobody"},
         {}},
        {"no destination known",
         addConfig(IPCVersion(3, 0)),
         {IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))},
         IPCValue(IPCType::INT64),
         false,
         {"fillOriginAndDestinationAndExecuteSendFailed", "Destination process name not known."},
         {}},
        {"invalid parameters",
         addConfig(),
         {IPCField("a", IPCValue("1")), IPCField("b", IPCValue(int64_t{2}))},
         IPCValue(IPCType::INT64),
         false,
         {"invokeFailed", "invalid parameters."},
         {}},
        {"result holder of another type",
         addConfig(),
         {IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))},
         IPCValue("text"),
         false,
         {"invokeFailed", "invalid return parameter, expected:INT64", "received:STRING"},
         {}},
    };
    // The log is cleared for each case. The late answer to "slow" is due about 250 ms after its
    // caller gave up, so the cases after it must take less than that in total, or a clear would
    // wipe the line checked after the loop. They take about 200 ms, the one time-out among them.
    for (const auto& c : cases) {
        m_log.clear();
        IPCValue result = c.holder;
        const auto start = Clock::now();
        EXPECT_FALSE(m_router->createIPCProxy(c.config)->invoke(c.fields, &result)) << c.what;
        const auto waited = Clock::now() - start;
        if (c.waitsForTimeout) {
            // For "refuse" this means at least 300 ms and less than 1800 ms. The lower bound shows
            // that the caller really waited, the upper one leaves room for a busy machine.
            EXPECT_GE(waited, c.config.getTimeout()) << c.what;
            EXPECT_LT(waited, c.config.getTimeout() + 1500ms) << c.what;
        } else {
            EXPECT_LT(waited, 500ms) << c.what;
        }
        // The value on failure replaces the holder even when its type differs: the holder "text"
        // ends up as the INT64 value -1.
        EXPECT_EQ(result, c.config.getValueOnFail()) << c.what;
        EXPECT_TRUE(m_log.waitForAll(c.parentLog)) << c.what << "\n" << m_log.dump();
        if (!c.childLog.empty()) {
            EXPECT_TRUE(childLogged(c.childLog)) << c.what << "\n" << childLog();
        }
    }

    // The late answer is dropped; the next call gets its own.
    EXPECT_TRUE(m_log.waitForAll({"no caller waiting for response", "rpcName=slow"})) << m_log.dump();
    IPCValue result(IPCType::INT64);
    EXPECT_TRUE(m_router->createIPCProxy(addConfig())
                    ->invoke({IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{1}))}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{2}));
}

TEST_F(MipcRouterTest, MalformedMessagesWrittenIntoThePropertyNeitherCrashNorHangTheRouter) {
    // Any client of the IPC can write the property: here one without a name
    // of its own, as a stray or hostile process would.
    MipcHandleStruct* raw = MipcOpenNoName();
    ASSERT_NE(raw, nullptr);
    // Writes straight into the child's property, past this process's own router and transport, so
    // the bytes needn't form a valid message.
    auto write = [&](const std::vector<uint8_t>& bytes) {
        return MipcSetCharArrayProperty(raw, kChild, "MipcIPCTransport", reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<unsigned>(bytes.size()));
    };
    // Builds a well-formed "notify" request in which only the two addresses vary. The cases
    // derived from it are thus turned down for their destination, origin or length and for nothing
    // else.
    auto request = [](const std::string& destination, const std::string& origin) {
        IPCMessage message;
        message.type = IPCMessageType::REQUEST;
        message.messageId = "raw-request";
        message.origin = origin;
        message.destination = destination;
        message.version = IPCVersion(1, 0);
        message.rpcNamespace = "test";
        message.rpcName = "notify";
        message.fields = {IPCField("s", IPCValue("raw"))};
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(NPBSerializer().serialize(message, &bytes));
        return bytes;
    };
    const std::vector<uint8_t> good = request(kChild, kParent);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> childLog;
    };
    std::vector<Case> cases = {
        {"a single byte", {0x08}, {"could not deserialize message", "size=1"}},
        {"garbage", {0xff, 0xfe, 0x00, 0x13}, {"could not deserialize message", "size=4"}},
        {"truncated",
         std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
         {"could not deserialize message", "size=" + std::to_string(good.size() / 2)}},
        // Field 10 (the fields) claiming four gigabytes.
        {"huge length", {0x52, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x01}, {"could not deserialize message", "size=7"}},
        {"for another process",
         request("com.test.router.other", kParent),
         {"message for another process", "destination=com.test.router.other"}},
        {"without origin", request(kChild, ""), {"request without origin", "rpcName=notify"}},
    };
    // Fields that do not match the served method.
    {
        IPCMessage message;
        message.type = IPCMessageType::REQUEST;
        message.messageId = "raw-add";
        message.origin = kParent;
        message.destination = kChild;
        message.version = IPCVersion(1, 0);
        message.rpcNamespace = "test";
        message.rpcName = "add";
        // "add" takes two INT64 parameters, but this request carries a single string. It parses
        // well and finds its handler, which then refuses it.
        message.fields = {IPCField("a", IPCValue("1"))};
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(NPBSerializer().serialize(message, &bytes));
        cases.push_back({"mismatched fields", bytes, {"handler->invoke returned false for", "rpcName=add"}});
    }
    for (const auto& c : cases) {
        // The write itself succeeds even for garbage, because the child's transport has a handler
        // and accepts the bytes. The refusal shows only in the child's log.
        EXPECT_EQ(write(c.bytes), mipcErrNone) << c.what;
        EXPECT_TRUE(childLogged(c.childLog)) << c.what << "\n" << childLog();
    }

    // Random bytes of random lengths.
    std::mt19937 random(42);
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> bytes(1 + random() % 300);
        for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
        EXPECT_EQ(write(bytes), mipcErrNone);
    }
    MipcClose(raw);

    // The child still serves at once, and ran none of the refused requests.
    ASSERT_TRUE(childAlive()) << childLog();
    IPCValue result(IPCType::INT64);
    const auto start = Clock::now();
    EXPECT_TRUE(m_router->createIPCProxy(addConfig())
                    ->invoke({IPCField("a", IPCValue(int64_t{20})), IPCField("b", IPCValue(int64_t{22}))}, &result));
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_EQ(result, IPCValue(int64_t{42}));
    // The requests for another process and without an origin both name "notify", which logs its
    // text when it runs. The absence of "notified:raw" shows that neither got as far as the
    // handler.
    for (const auto& line : LogFile::read(m_childLog)) EXPECT_EQ(line.find("notified:raw"), std::string::npos);
}

TEST_F(MipcRouterTest, ShutdownEndsWaitingCallsAndDetachedProcessesRefuseMessages) {
    // Same method and destination as refuseConfig(), but with 5000 ms to wait. A return in under
    // 4000 ms can then only come from the shutdown, not from the time-out.
    auto proxy = m_router->createIPCProxy(config("refuse", {}, IPCValue(int64_t{-5}), 5000ms));
    IPCValue result(IPCType::INT64);
    // It starts as true, so the false expected below must come from invoke().
    bool answered = true;
    const auto start = Clock::now();
    std::thread caller([&] { answered = proxy->invoke({}, &result); });
    // The child's line proves that the request went out and was refused, so the caller has a call
    // pending when the router shuts down.
    EXPECT_TRUE(childLogged({"handler->invoke returned false for", "rpcName=refuse"})) << childLog();
    m_router->shutdown();
    caller.join();
    EXPECT_LT(Clock::now() - start, 4000ms);
    EXPECT_FALSE(answered);
    EXPECT_EQ(result, IPCValue(int64_t{-5}));

    // Detached from its transport, this process refuses what the child sends.
    m_transport->setIPCMessageHandler(nullptr);
    MipcHandleStruct* raw = MipcOpenNoName();
    ASSERT_NE(raw, nullptr);
    // With no handler attached, the transport turns the write down and the writer gets the error
    // itself, unlike the malformed messages above, which were accepted first.
    EXPECT_EQ(MipcSetCharArrayProperty(raw, kParent, "MipcIPCTransport", "x", 1), mipcErrOperationNotAllowed);
    MipcClose(raw);
}
