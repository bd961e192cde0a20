/* The router between two real processes: the test forks a child that serves
 * methods (and calls back into the parent), connected by a socket pair. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <thread>

#include <ujo_log.h>
#include <vantorcommon/nanopb/NPBSerializer.h>

#include "RouterTestSupport.h"
#include "SocketTransport.h"
#include "port/testing/log_capture.h"
#include "qvxipc/IPCRouter.h"

using namespace orlinClientSDK::qvxShared::ipc;
using namespace std::chrono_literals;
using corvane::vantor::common::nanopb::NPBSerializer;
using port::testing::LogCapture;
using port::testing::LogFile;
using qvxipctest::config;
using qvxipctest::makeRouter;
using qvxipctest::serve;
using qvxipctest::SocketTransport;

namespace {

const char* const kParent = "com.test.parent";
const char* const kChild = "com.test.child";

IPCConfig addConfig(IPCVersion version = IPCVersion(1, 0)) {
    return config("add", {IPCParameter("a", IPCType::INT64), IPCParameter("b", IPCType::INT64)}, IPCValue(int64_t{-1}),
                  2000ms, version);
}
IPCConfig echoConfig() { return config("echo", {IPCParameter("s", IPCType::STRING)}, IPCValue("failed")); }
IPCConfig negateConfig() { return config("negate", {IPCParameter("b", IPCType::BOOL)}, IPCValue(false)); }
IPCConfig twiceConfig() { return config("twice", {IPCParameter("u", IPCType::UINT64)}, IPCValue(uint64_t{0})); }
IPCConfig notifyConfig() { return config("notify", {IPCParameter("s", IPCType::STRING)}, IPCValue(IPCType::VOID)); }
IPCConfig refuseConfig(std::chrono::milliseconds timeout = 300ms) {
    return config("refuse", {}, IPCValue(int64_t{-5}), timeout);
}
IPCConfig slowConfig() { return config("slow", {}, IPCValue(int64_t{-6}), 150ms); }
IPCConfig wrongTypeConfig() { return config("wrongType", {}, IPCValue(int64_t{-7})); }
IPCConfig callBackConfig() {
    return config("callBack", {IPCParameter("s", IPCType::STRING)}, IPCValue("no answer"), 1000ms);
}
// Answers how many calls of it were running at once, itself included.
IPCConfig exclusiveConfig() { return config("exclusive", {}, IPCValue(int64_t{-8})); }
IPCConfig missingConfig() { return config("missing", {}, IPCValue(uint64_t{77}), 200ms); }
// Served by the parent.
IPCConfig upperConfig() { return config("upper", {IPCParameter("s", IPCType::STRING)}, IPCValue(""), 300ms); }

// The child process: serves the test methods until the parent closes its
// end of the socket.
[[noreturn]] void runChild(int fd, const std::string& logFile) {
    LogFile log(logFile);
    auto transport = std::make_shared<SocketTransport>(fd, kParent);
    auto router = makeRouter(kChild, transport);
    if (!router) _exit(2);
    router->setRpcProcessName(upperConfig(), kParent);
    auto upper = router->createIPCProxy(upperConfig());

    bool ok = true;
    ok &= router->registerConcreteHandler(serve(addConfig(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(f[0].value.int64Value + f[1].value.int64Value);
        return true;
    }));
    ok &= router->registerConcreteHandler(
        serve(addConfig(IPCVersion(2, 0)), [](const std::vector<IPCField>& f, IPCValue* r) {
            *r = IPCValue(f[0].value.int64Value * f[1].value.int64Value);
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
    ok &= router->registerConcreteHandler(serve(wrongTypeConfig(), [](const std::vector<IPCField>&, IPCValue* r) {
        *r = IPCValue("not a number");
        return true;
    }));
    ok &= router->registerConcreteHandler(serve(callBackConfig(), [upper](const std::vector<IPCField>& f, IPCValue* r) {
        IPCValue answer(IPCType::STRING);
        if (!upper->invoke({IPCField("s", f[0].value)}, &answer)) return false;
        *r = IPCValue("child:" + answer.stringValue);
        return true;
    }));
    auto running = std::make_shared<std::atomic<int>>(0);
    ok &=
        router->registerConcreteHandler(serve(exclusiveConfig(), [running](const std::vector<IPCField>&, IPCValue* r) {
            const int atOnce = ++*running;
            std::this_thread::sleep_for(100ms);
            --*running;
            *r = IPCValue(int64_t{atOnce});
            return true;
        }));
    if (!ok) _exit(3);

    transport->setIPCMessageHandler(router);
    transport->start();
    transport->waitUntilClosed();
    transport->setIPCMessageHandler(nullptr);
    upper.reset();
    router->shutdown();
    transport->stop();
    _exit(0);
}

class IPCRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvxipc-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_dir = pattern;
        m_childLog = m_dir + "/child.log";

        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        // Fork before this process starts any thread.
        m_child = fork();
        ASSERT_GE(m_child, 0);
        if (m_child == 0) {
            ::close(fds[0]);
            runChild(fds[1], m_childLog);
        }
        ::close(fds[1]);

        m_transport = std::make_shared<SocketTransport>(fds[0], kChild);
        m_router = makeRouter(kParent, m_transport);
        ASSERT_TRUE(m_router);
        ASSERT_TRUE(
            m_router->registerConcreteHandler(serve(upperConfig(), [](const std::vector<IPCField>& f, IPCValue* r) {
                std::string text = f[0].value.stringValue;
                for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                *r = IPCValue(text);
                return true;
            })));
        for (const auto& c :
             {addConfig(), addConfig(IPCVersion(2, 0)), echoConfig(), negateConfig(), twiceConfig(), notifyConfig(),
              refuseConfig(), slowConfig(), wrongTypeConfig(), callBackConfig(), exclusiveConfig(), missingConfig()}) {
            m_router->setRpcProcessName(c, kChild);
        }
        m_transport->setIPCMessageHandler(m_router);
        m_transport->start();
    }

    void TearDown() override {
        if (m_child <= 0) return;
        if (m_transport) m_transport->setIPCMessageHandler(nullptr);
        if (m_router) m_router->shutdown();
        if (m_transport) m_transport->stop();  // the child ends when its socket closes
        int status = -1;
        for (int i = 0; i < 500 && waitpid(m_child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        if (!WIFEXITED(status)) {
            ::kill(m_child, SIGKILL);
            waitpid(m_child, &status, 0);
            ADD_FAILURE() << "child did not end";
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        std::remove(m_childLog.c_str());
        ::rmdir(m_dir.c_str());
    }

    bool childLogged(const std::vector<std::string>& texts) { return LogFile::has(m_childLog, texts); }

    std::string childLog() {
        std::string all;
        for (const auto& line : LogFile::read(m_childLog)) all += line + "\n";
        return all;
    }

    // A request as a proxy would send it, for writing straight into the
    // transport.
    std::vector<uint8_t> rawRequest(const IPCConfig& c, std::vector<IPCField> fields,
                                    const std::string& destination = kChild) {
        IPCMessage message;
        message.type = IPCMessageType::REQUEST;
        message.messageId = "raw-" + std::to_string(++m_rawCount);
        message.origin = kParent;
        message.destination = destination;
        message.version = c.getVersion();
        message.rpcNamespace = c.getRpcNamespace();
        message.rpcName = c.getRpcName();
        message.fields = std::move(fields);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(NPBSerializer().serialize(message, &bytes));
        return bytes;
    }

    LogCapture m_log;
    std::string m_dir;
    std::string m_childLog;
    pid_t m_child = -1;
    std::shared_ptr<SocketTransport> m_transport;
    std::shared_ptr<IPCRouter> m_router;
    int m_rawCount = 0;
};

using Clock = std::chrono::steady_clock;

}  // namespace

TEST_F(IPCRouterTest, CallsMethodsOfEveryTypeInTheOtherProcess) {
    IPCValue result(IPCType::INT64);
    EXPECT_TRUE(m_router->createIPCProxy(addConfig())
                    ->invoke({IPCField("a", IPCValue(int64_t{2})), IPCField("b", IPCValue(int64_t{40}))}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{42}));

    // The version is part of the key: version 2 of "add" multiplies.
    EXPECT_TRUE(m_router->createIPCProxy(addConfig(IPCVersion(2, 0)))
                    ->invoke({IPCField("a", IPCValue(int64_t{-3})), IPCField("b", IPCValue(int64_t{5}))}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{-15}));

    IPCValue text(IPCType::STRING);
    const std::string sent("h\xc3\xa9llo\0world", 12);
    EXPECT_TRUE(m_router->createIPCProxy(echoConfig())->invoke({IPCField("s", IPCValue(sent))}, &text));
    EXPECT_EQ(text, IPCValue(sent));

    IPCValue flag(IPCType::BOOL);
    EXPECT_TRUE(m_router->createIPCProxy(negateConfig())->invoke({IPCField("b", IPCValue(false))}, &flag));
    EXPECT_EQ(flag, IPCValue(true));

    IPCValue number(IPCType::UINT64);
    EXPECT_TRUE(m_router->createIPCProxy(twiceConfig())->invoke({IPCField("u", IPCValue(uint64_t{1} << 62))}, &number));
    EXPECT_EQ(number, IPCValue(uint64_t{1} << 63));

    IPCValue nothing(IPCType::VOID);
    EXPECT_TRUE(m_router->createIPCProxy(notifyConfig())->invoke({IPCField("s", IPCValue("ping"))}, &nothing));
    EXPECT_EQ(nothing, IPCValue(IPCType::VOID));
    EXPECT_TRUE(childLogged({"notified:ping"})) << childLog();
}

TEST_F(IPCRouterTest, ConcurrentCallsEachGetTheirOwnAnswer) {
    auto proxy = m_router->createIPCProxy(addConfig());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                IPCValue result(IPCType::INT64);
                bool ok = proxy->invoke(
                    {IPCField("a", IPCValue(int64_t{t * 1000})), IPCField("b", IPCValue(int64_t{i}))}, &result);
                if (!ok || result != IPCValue(int64_t{t * 1000 + i})) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(IPCRouterTest, ServedMethodsRunOneAtATime) {
    auto proxy = m_router->createIPCProxy(exclusiveConfig());
    std::vector<IPCValue> results(4, IPCValue(IPCType::INT64));
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&proxy, &result] { EXPECT_TRUE(proxy->invoke({}, &result)); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, IPCValue(int64_t{1}));
}

TEST_F(IPCRouterTest, ProxyRefusesMismatchedCallsAtOnceWithTheValueOnFailure) {
    auto proxy = m_router->createIPCProxy(addConfig());
    const auto start = Clock::now();

    EXPECT_FALSE(proxy->invoke({IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))}, nullptr));
    EXPECT_TRUE(m_log.containsAll({"invokeFailed", "return value was nullptr"})) << m_log.dump();

    struct Case {
        const char* what;
        std::vector<IPCField> fields;
    };
    const std::vector<Case> cases = {
        {"too few", {IPCField("a", IPCValue(int64_t{1}))}},
        {"too many",
         {IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2})), IPCField("c", IPCValue(true))}},
        {"none", {}},
        {"wrong type first", {IPCField("a", IPCValue(uint64_t{1})), IPCField("b", IPCValue(int64_t{2}))}},
        {"wrong type second", {IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue("2"))}},
    };
    for (const auto& c : cases) {
        m_log.clear();
        IPCValue result(int64_t{99});
        EXPECT_FALSE(proxy->invoke(c.fields, &result)) << c.what;
        EXPECT_EQ(result, IPCValue(int64_t{-1})) << c.what;
        EXPECT_TRUE(m_log.containsAll({"invokeFailed", "invalid parameters."})) << c.what << "\n" << m_log.dump();
        EXPECT_TRUE(m_log.containsAll({"validateFieldsFailed"})) << c.what;
    }

    m_log.clear();
    IPCValue wrongHolder("text");
    EXPECT_FALSE(
        proxy->invoke({IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))}, &wrongHolder));
    EXPECT_EQ(wrongHolder, IPCValue(int64_t{-1}));
    EXPECT_TRUE(m_log.containsAll({"invokeFailed", "invalid return parameter, expected:INT64", "received:STRING"}))
        << m_log.dump();

    // None of these waited for the time-out.
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST_F(IPCRouterTest, DestinationUnknownIsNotSent) {
    // Version 3 of "add" has no recorded process.
    auto proxy = m_router->createIPCProxy(addConfig(IPCVersion(3, 0)));
    IPCValue result(IPCType::INT64);
    const auto start = Clock::now();
    EXPECT_FALSE(proxy->invoke({IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))}, &result));
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(result, IPCValue(int64_t{-1}));
    EXPECT_TRUE(
        m_log.containsAll({"fillOriginAndDestinationAndExecuteSendFailed", "Destination process name not known."}))
        << m_log.dump();

    // An empty process name records nothing.
    m_router->setRpcProcessName(addConfig(IPCVersion(3, 0)), "");
    EXPECT_FALSE(proxy->invoke({IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))}, &result));

    // A destination the transport cannot reach: sent into nothing, the call
    // times out.
    auto elsewhere = config("add", addConfig().getParameters(), IPCValue(int64_t{-9}), 100ms, IPCVersion(4, 0));
    m_router->setRpcProcessName(elsewhere, "com.test.nobody");
    EXPECT_FALSE(m_router->createIPCProxy(elsewhere)->invoke(
        {IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{-9}));
    EXPECT_TRUE(m_log.waitForAll({"executeSendFailed", "com.test.nobody"})) << m_log.dump();
}

TEST_F(IPCRouterTest, PeerThatNeverAnswersGivesTheValueOnFailureAfterTheTimeout) {
    struct Case {
        IPCConfig config;
        IPCValue holder;
        std::vector<std::string> childLogs;
    };
    const std::vector<Case> cases = {
        // The handler answers false: no response.
        {refuseConfig(),
         IPCValue(IPCType::INT64),
         {"executeHandleIPCMessageFailed", "handler->invoke returned false for", "rpcNamespace=test",
          "rpcName=refuse"}},
        // Nothing serves the method there.
        {missingConfig(),
         IPCValue(IPCType::UINT64),
         {"executeHandleIPCMessageFailed", "could not find handler for message", "rpcNamespace=test",
          "rpcName=missing"}},
    };
    for (const auto& c : cases) {
        m_log.clear();
        IPCValue result = c.holder;
        const auto start = Clock::now();
        EXPECT_FALSE(m_router->createIPCProxy(c.config)->invoke({}, &result));
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, c.config.getTimeout());
        EXPECT_LT(waited, c.config.getTimeout() + 1000ms);
        EXPECT_EQ(result, c.config.getValueOnFail());
        EXPECT_TRUE(m_log.containsAll({"did not get response to proxy call", "rpcName=" + c.config.getRpcName()}))
            << m_log.dump();
        EXPECT_TRUE(childLogged(c.childLogs)) << childLog();
    }
}

TEST_F(IPCRouterTest, LateAnswerIsDroppedAndTheNextCallGetsItsOwn) {
    IPCValue result(IPCType::INT64);
    EXPECT_FALSE(m_router->createIPCProxy(slowConfig())->invoke({}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{-6}));
    // The answer comes after the caller gave up.
    EXPECT_TRUE(m_log.waitForAll({"executeHandleResponseFailed", "no caller waiting for response", "rpcName=slow"}))
        << m_log.dump();

    EXPECT_TRUE(m_router->createIPCProxy(addConfig())
                    ->invoke({IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{1}))}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{2}));
}

TEST_F(IPCRouterTest, AnswerOfTheWrongTypeIsAFailure) {
    IPCValue result(IPCType::INT64);
    const auto start = Clock::now();
    EXPECT_FALSE(m_router->createIPCProxy(wrongTypeConfig())->invoke({}, &result));
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(result, IPCValue(int64_t{-7}));
    EXPECT_TRUE(m_log.containsAll({"invokeFailed", "invalid response", "rpcName=wrongType"})) << m_log.dump();
}

TEST_F(IPCRouterTest, ServedMethodMayCallBackIntoTheCaller) {
    auto proxy = m_router->createIPCProxy(callBackConfig());
    IPCValue result(IPCType::STRING);
    EXPECT_TRUE(proxy->invoke({IPCField("s", IPCValue("quiet"))}, &result));
    EXPECT_EQ(result, IPCValue("child:QUIET"));

    // Without "upper" here the child's inner call times out, its handler
    // answers false and this call gets its value on failure.
    m_router->deregisterConcreteHandler(upperConfig());
    EXPECT_FALSE(proxy->invoke({IPCField("s", IPCValue("quiet"))}, &result));
    EXPECT_EQ(result, IPCValue("no answer"));
    EXPECT_TRUE(m_log.containsAll({"could not find handler for message", "rpcName=upper"})) << m_log.dump();
    EXPECT_TRUE(childLogged({"did not get response to proxy call", "rpcName=upper"})) << childLog();

    // Removing it twice only warns; registering again serves again.
    m_log.clear();
    m_router->deregisterConcreteHandler(upperConfig());
    EXPECT_TRUE(m_log.containsAll({"deregisterConcreteHandler", "rpcName=upper"})) << m_log.dump();
    ASSERT_TRUE(m_router->registerConcreteHandler(serve(upperConfig(), [](const std::vector<IPCField>&, IPCValue* r) {
        *r = IPCValue("again");
        return true;
    })));
    EXPECT_TRUE(proxy->invoke({IPCField("s", IPCValue("x"))}, &result));
    EXPECT_EQ(result, IPCValue("child:again"));
}

TEST_F(IPCRouterTest, RegistrationRefusals) {
    auto echo = [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = f[0].value;
        return true;
    };
    EXPECT_FALSE(m_router->registerConcreteHandler(nullptr));
    EXPECT_TRUE(m_log.containsAll({"registerConcreteHandlerFailed", "Handler is nullptr."})) << m_log.dump();

    EXPECT_FALSE(
        m_router->registerConcreteHandler(serve(config("", {IPCParameter("s", IPCType::STRING)}, IPCValue("")), echo)));
    EXPECT_TRUE(m_log.containsAll({"registerConcreteHandlerFailed", "rpcName was empty."})) << m_log.dump();

    EXPECT_FALSE(m_router->registerConcreteHandler(serve(upperConfig(), echo)));
    EXPECT_TRUE(m_log.containsAll({"registerConcreteHandlerFailed", "Handler already registered.", "rpcNamespace=test",
                                   "rpcName=upper", "version=1.0"}))
        << m_log.dump();

    // Another version or namespace is another key.
    auto v2 = config("upper", {IPCParameter("s", IPCType::STRING)}, IPCValue(""), 300ms, IPCVersion(1, 1));
    EXPECT_TRUE(m_router->registerConcreteHandler(serve(v2, echo)));
    EXPECT_TRUE(m_router->registerConcreteHandler(
        serve(IPCConfig(IPCVersion(1, 0), "other", "upper", {IPCParameter("s", IPCType::STRING)}, IPCValue(""), 300ms),
              echo)));

    // A proxy made without a router cannot send.
    m_log.clear();
    IPCValue orphanResult(IPCType::STRING);
    EXPECT_FALSE(IPCProxy(upperConfig(), nullptr).invoke({IPCField("s", IPCValue("x"))}, &orphanResult));
    EXPECT_EQ(orphanResult, IPCValue(""));
    EXPECT_TRUE(m_log.containsAll({"invokeFailed", "Could not register response handler with router."}))
        << m_log.dump();

    auto transport = std::make_shared<SocketTransport>(-1, "x");
    auto serializer = std::make_shared<NPBSerializer>();
    EXPECT_FALSE(IPCRouterInterface::create("", serializer, transport));
    EXPECT_FALSE(IPCRouterInterface::create("p", nullptr, transport));
    EXPECT_FALSE(IPCRouterInterface::create("p", serializer, nullptr));
    EXPECT_TRUE(m_log.containsAll({"createFailed"}));
}

TEST_F(IPCRouterTest, MalformedMessagesWrittenIntoTheTransportAreDropped) {
    std::vector<uint8_t> good =
        rawRequest(addConfig(), {IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))});

    ASSERT_TRUE(m_transport->sendMessage({0xff, 0xfe, 0x00, 0x13}, kChild));
    ASSERT_TRUE(m_transport->sendMessage(std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), kChild));
    EXPECT_TRUE(childLogged({"handleIPCMessageFailed", "could not deserialize message", "size=4"})) << childLog();
    EXPECT_TRUE(childLogged({"could not deserialize message", "size=" + std::to_string(good.size() / 2)}))
        << childLog();

    // Fields that do not match the served method.
    ASSERT_TRUE(m_transport->sendMessage(
        rawRequest(addConfig(), {IPCField("a", IPCValue("1")), IPCField("b", IPCValue(int64_t{2}))}), kChild));
    EXPECT_TRUE(childLogged({"invokeFailed", "invalid parameters.", "rpcName=add"})) << childLog();
    EXPECT_TRUE(childLogged({"handler->invoke returned false for", "rpcName=add"})) << childLog();

    // Addressed to another process.
    ASSERT_TRUE(m_transport->sendMessage(rawRequest(addConfig(), {}, "com.test.nobody"), kChild));
    EXPECT_TRUE(childLogged({"handleIPCMessageFailed", "message for another process", "com.test.nobody"}))
        << childLog();

    // A request that names no origin could not be answered: it is not run.
    {
        IPCMessage anonymous;
        anonymous.type = IPCMessageType::REQUEST;
        anonymous.messageId = "anonymous";
        anonymous.destination = kChild;
        anonymous.rpcNamespace = "test";
        anonymous.rpcName = "notify";
        anonymous.version = IPCVersion(1, 0);
        anonymous.fields = {IPCField("s", IPCValue("anonymous"))};
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(NPBSerializer().serialize(anonymous, &bytes));
        ASSERT_TRUE(m_transport->sendMessage(bytes, kChild));
        EXPECT_TRUE(childLogged({"handleIPCMessageFailed", "request without origin", "rpcName=notify"})) << childLog();
    }

    // A response nobody waits for.
    IPCMessage response;
    response.type = IPCMessageType::RESPONSE;
    response.messageId = "r1";
    response.responseToId = "never-sent";
    response.origin = kParent;
    response.destination = kChild;
    response.rpcNamespace = "test";
    response.rpcName = "ghost";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(NPBSerializer().serialize(response, &bytes));
    ASSERT_TRUE(m_transport->sendMessage(bytes, kChild));
    EXPECT_TRUE(childLogged({"no caller waiting for response", "rpcName=ghost"})) << childLog();

    // The child still serves, and ran none of the refused requests.
    for (const auto& line : LogFile::read(m_childLog)) EXPECT_EQ(line.find("notified:"), std::string::npos);
    IPCValue result(IPCType::INT64);
    EXPECT_TRUE(m_router->createIPCProxy(addConfig())
                    ->invoke({IPCField("a", IPCValue(int64_t{20})), IPCField("b", IPCValue(int64_t{22}))}, &result));
    EXPECT_EQ(result, IPCValue(int64_t{42}));

    // The same on this side, straight into the router.
    m_router->handleIPCMessage({0x08});
    EXPECT_TRUE(m_log.containsAll({"could not deserialize message"})) << m_log.dump();
}

TEST_F(IPCRouterTest, ShutdownEndsWaitingCallsAndRefusesNewOnes) {
    auto proxy = m_router->createIPCProxy(refuseConfig(5000ms));
    IPCValue result(IPCType::INT64);
    bool answered = true;
    const auto start = Clock::now();
    std::thread caller([&] { answered = proxy->invoke({}, &result); });
    EXPECT_TRUE(childLogged({"handler->invoke returned false for", "rpcName=refuse"})) << childLog();
    m_router->shutdown();
    caller.join();
    EXPECT_LT(Clock::now() - start, 4000ms);
    EXPECT_FALSE(answered);
    EXPECT_EQ(result, IPCValue(int64_t{-5}));

    m_log.clear();
    IPCValue again(IPCType::INT64);
    EXPECT_FALSE(m_router->createIPCProxy(addConfig())
                     ->invoke({IPCField("a", IPCValue(int64_t{1})), IPCField("b", IPCValue(int64_t{2}))}, &again));
    EXPECT_EQ(again, IPCValue(int64_t{-1}));
    EXPECT_TRUE(m_log.containsAll({"invokeFailed", "Could not register response handler with router."}))
        << m_log.dump();
}
