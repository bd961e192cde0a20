/* The IPC router between two real processes, once over each transport: a
 * Unix socket pair (the transport the router needs at least) and the D-Bus
 * property transport on the private bus of the test process. The test forks
 * a child that serves methods (and calls back into the parent). The suite
 * runs for both; what only one transport can show follows it. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <random>
#include <thread>

#include <mipc.h>
#include <qvxipc/IPCRouter.h>
#include <ujo_log.h>
#include <vantorcommon/MipcIPCTransport.h>
#include <vantorcommon/nanopb/NPBSerializer.h>
#include <vantorutil/MipcWrapper.h>

#include "RouterTestSupport.h"
#include "SocketTransport.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

using namespace orlinClientSDK::qvxShared::ipc;
using namespace std::chrono_literals;
using corvane::util::MipcWrapper;
using corvane::vantor::common::MipcIPCTransport;
using corvane::vantor::common::nanopb::NPBSerializer;
using port::testing::LogCapture;
using port::testing::LogFile;
using qvxipctest::makeRouter;
using qvxipctest::serve;
using qvxipctest::SocketTransport;

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A time-out no test waits out: a call with it that has ended was ended by
// something else, however slow the machine.
constexpr Milliseconds kNever = std::chrono::hours(1);

// The transports. Each names the two processes, gives the time-outs its
// calls get, makes the child's transport and serves until the parent lets
// go, and makes the parent's.

// One end of a sequenced-packet socket pair in each process; the child ends
// when the parent closes its end.
struct OverSocketPair {
    static constexpr const char* kParent = "com.test.parent";
    static constexpr const char* kChild = "com.test.child";
    static constexpr const char* kNobody = "com.test.nobody";
    static constexpr Milliseconds kTimeout{2000};
    static constexpr Milliseconds kCallBackTimeout{3000};
    static constexpr Milliseconds kUpperTimeout{300};
    static constexpr Milliseconds kMissingTimeout{200};
    static constexpr int kThreads = 6;
    static constexpr int kCallsPerThread = 20;
    // What the parent logs for a destination the transport cannot reach.
    static std::vector<std::string> unreachable() { return {"executeSendFailed", kNobody}; }

    bool beforeFork() { return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0; }

    std::shared_ptr<SocketTransport> childTransport() {
        ::close(fds[0]);
        return std::make_shared<SocketTransport>(fds[1], kParent);
    }
    void serveUntilReleased(const std::shared_ptr<SocketTransport>& transport,
                            const std::shared_ptr<IPCRouter>& router) {
        transport->setIPCMessageHandler(router);
        transport->start();
        transport->waitUntilClosed();
        transport->setIPCMessageHandler(nullptr);
    }
    void childDone(const std::shared_ptr<SocketTransport>& transport) { transport->stop(); }

    bool afterFork() {
        ::close(fds[1]);
        return true;
    }
    std::shared_ptr<SocketTransport> parentTransport() {
        parent = std::make_shared<SocketTransport>(fds[0], kChild);
        return parent;
    }
    void start() { parent->start(); }
    // The child ends when its socket closes.
    void release() {
        if (parent) parent->stop();
    }

    int fds[2] = {-1, -1};
    std::shared_ptr<SocketTransport> parent;
};

// The D-Bus property transport: both processes publish their transport
// property on the test process's private bus. The child reports readiness
// with one byte and ends when the parent closes the control pipe.
struct OverMipc {
    static constexpr const char* kParent = "com.test.router.parent";
    static constexpr const char* kChild = "com.test.router.child";
    static constexpr const char* kNobody = "com.test.router.nobody";
    // Calls over the bus get longer time-outs than over the socket pair.
    static constexpr Milliseconds kTimeout{3000};
    static constexpr Milliseconds kCallBackTimeout{3000};
    static constexpr Milliseconds kUpperTimeout{2000};
    static constexpr Milliseconds kMissingTimeout{250};
    static constexpr int kThreads = 4;
    static constexpr int kCallsPerThread = 10;
    static std::vector<std::string> unreachable() {
        return {"Message send failed", std::string("destination=") + kNobody};
    }

    bool beforeFork() { return pipe2(control, O_CLOEXEC) == 0 && pipe2(ready, O_CLOEXEC) == 0; }

    std::shared_ptr<MipcIPCTransport> childTransport() {
        ::close(control[1]);
        ::close(ready[0]);
        return MipcIPCTransport::create(MipcWrapper::create(kChild));
    }
    void serveUntilReleased(const std::shared_ptr<MipcIPCTransport>& transport,
                            const std::shared_ptr<IPCRouter>& router) {
        transport->setIPCMessageHandler(router);
        char byte = 'R';
        if (::write(ready[1], &byte, 1) != 1) _exit(5);
        while (::read(control[0], &byte, 1) > 0) {}
        // As a daemon stops: detach the router from the transport first.
        transport->setIPCMessageHandler(nullptr);
    }
    void childDone(const std::shared_ptr<MipcIPCTransport>&) {}

    bool afterFork() {
        ::close(control[0]);
        ::close(ready[1]);
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        const bool up = ::poll(&wait, 1, static_cast<int>(port::testing::scaled(10000ms).count())) == 1 &&
                        ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return up;
    }
    std::shared_ptr<MipcIPCTransport> parentTransport() {
        wrapper = MipcWrapper::create(kParent);
        parent = wrapper ? MipcIPCTransport::create(wrapper) : nullptr;
        return parent;
    }
    void start() {}
    void release() {
        if (control[1] >= 0) ::close(control[1]);
        control[1] = -1;
    }

    int control[2] = {-1, -1};
    int ready[2] = {-1, -1};
    std::shared_ptr<MipcWrapper> wrapper;
    std::shared_ptr<MipcIPCTransport> parent;
};

// Method configurations, with the time-outs of transport T.
template <typename T>
struct Methods {
    static IPCConfig config(const std::string& name, std::vector<IPCParameter> parameters, IPCValue valueOnFail,
                            Milliseconds timeout = T::kTimeout, IPCVersion version = IPCVersion(1, 0)) {
        return IPCConfig(version, "test", name, std::move(parameters), std::move(valueOnFail), timeout);
    }
    static IPCConfig add(IPCVersion version = IPCVersion(1, 0)) {
        return config("add", {IPCParameter("a", IPCType::INT64), IPCParameter("b", IPCType::INT64)},
                      IPCValue(int64_t{-1}), T::kTimeout, version);
    }
    static IPCConfig echo() { return config("echo", {IPCParameter("s", IPCType::STRING)}, IPCValue("failed")); }
    static IPCConfig negate() { return config("negate", {IPCParameter("b", IPCType::BOOL)}, IPCValue(false)); }
    static IPCConfig twice() { return config("twice", {IPCParameter("u", IPCType::UINT64)}, IPCValue(uint64_t{0})); }
    static IPCConfig notify() {
        return config("notify", {IPCParameter("s", IPCType::STRING)}, IPCValue(IPCType::VOID));
    }
    static IPCConfig refuse(Milliseconds timeout = 300ms) {
        return config("refuse", {}, IPCValue(int64_t{-5}), timeout);
    }
    static IPCConfig slow() { return config("slow", {}, IPCValue(int64_t{-6}), 150ms); }
    static IPCConfig wrongType() { return config("wrongType", {}, IPCValue(int64_t{-7})); }
    // Calls "upper" back in the caller with the time-out "ms" the caller gives.
    static IPCConfig callBack(Milliseconds timeout = T::kCallBackTimeout) {
        return config("callBack", {IPCParameter("s", IPCType::STRING), IPCParameter("ms", IPCType::UINT64)},
                      IPCValue("no answer"), timeout);
    }
    // Answers how many calls of it were running at once, itself included.
    static IPCConfig exclusive() { return config("exclusive", {}, IPCValue(int64_t{-8})); }
    static IPCConfig missing() { return config("missing", {}, IPCValue(uint64_t{77}), T::kMissingTimeout); }
    // Served by the parent.
    static IPCConfig upper(Milliseconds timeout = T::kUpperTimeout) {
        return config("upper", {IPCParameter("s", IPCType::STRING)}, IPCValue(""), timeout);
    }
    // Everything the child serves (and "missing", which it does not).
    static std::vector<IPCConfig> inChild() {
        return {add(),  add(IPCVersion(2, 0)), echo(),     negate(),    twice(),  notify(), refuse(),
                slow(), wrongType(),           callBack(), exclusive(), missing()};
    }
};

// The child's methods; false when one could not be registered. "slow"
// answers once the file `slowAnswerGoes` is there: the test lets it go once
// the caller has given up.
template <typename T>
bool serveChildMethods(IPCRouter& router, const std::string& slowAnswerGoes) {
    using M = Methods<T>;
    bool ok = true;
    ok &= router.registerConcreteHandler(serve(M::add(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(f[0].value.int64Value + f[1].value.int64Value);
        return true;
    }));
    ok &=
        router.registerConcreteHandler(serve(M::add(IPCVersion(2, 0)), [](const std::vector<IPCField>& f, IPCValue* r) {
            *r = IPCValue(f[0].value.int64Value * f[1].value.int64Value);
            return true;
        }));
    ok &= router.registerConcreteHandler(serve(M::echo(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(f[0].value.stringValue);
        return true;
    }));
    ok &= router.registerConcreteHandler(serve(M::negate(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(!f[0].value.boolValue);
        return true;
    }));
    ok &= router.registerConcreteHandler(serve(M::twice(), [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = IPCValue(f[0].value.uint64Value * 2);
        return true;
    }));
    ok &= router.registerConcreteHandler(serve(M::notify(), [](const std::vector<IPCField>& f, IPCValue*) {
        ujo_log(0, UJO_LOG_INFO, "child", "notified:%s", f[0].value.stringValue.c_str());
        return true;
    }));
    ok &= router.registerConcreteHandler(
        serve(M::refuse(), [](const std::vector<IPCField>&, IPCValue*) { return false; }));
    ok &= router.registerConcreteHandler(serve(M::slow(), [slowAnswerGoes](const std::vector<IPCField>&, IPCValue* r) {
        port::testing::eventually([&] { return ::access(slowAnswerGoes.c_str(), F_OK) == 0; }, 30000ms);
        *r = IPCValue(int64_t{1});
        return true;
    }));
    ok &= router.registerConcreteHandler(serve(M::wrongType(), [](const std::vector<IPCField>&, IPCValue* r) {
        *r = IPCValue("not a number");
        return true;
    }));
    ok &= router.registerConcreteHandler(serve(M::callBack(), [&router](const std::vector<IPCField>& f, IPCValue* r) {
        auto upper = router.createIPCProxy(M::upper(Milliseconds(f[1].value.uint64Value)));
        IPCValue answer(IPCType::STRING);
        if (!upper->invoke({IPCField("s", f[0].value)}, &answer)) return false;
        *r = IPCValue("child:" + answer.stringValue);
        return true;
    }));
    auto running = std::make_shared<std::atomic<int>>(0);
    ok &= router.registerConcreteHandler(serve(M::exclusive(), [running](const std::vector<IPCField>&, IPCValue* r) {
        const int atOnce = ++*running;
        std::this_thread::sleep_for(100ms);
        --*running;
        *r = IPCValue(int64_t{atOnce});
        return true;
    }));
    return ok;
}

// The child process: serves the test methods until the parent lets go.
template <typename T>
[[noreturn]] void runChild(T& transportKind, const std::string& logFile, const std::string& slowAnswerGoes) {
    LogFile log(logFile);
    auto transport = transportKind.childTransport();
    if (!transport) _exit(2);
    auto router = makeRouter(T::kChild, transport);
    if (!router) _exit(3);
    router->setRpcProcessName(Methods<T>::upper(), T::kParent);
    if (!serveChildMethods<T>(*router, slowAnswerGoes)) _exit(4);
    transportKind.serveUntilReleased(transport, router);
    router->shutdown();
    transportKind.childDone(transport);
    _exit(0);
}

// A request as a proxy would send it, for writing straight into a transport.
std::vector<uint8_t> rawRequest(const std::string& id, const IPCConfig& c, std::vector<IPCField> fields,
                                const std::string& origin, const std::string& destination) {
    IPCMessage message;
    message.type = IPCMessageType::REQUEST;
    message.messageId = id;
    message.origin = origin;
    message.destination = destination;
    message.version = c.getVersion();
    message.rpcNamespace = c.getRpcNamespace();
    message.rpcName = c.getRpcName();
    message.fields = std::move(fields);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(NPBSerializer().serialize(message, &bytes));
    return bytes;
}

template <typename T>
class RouterTest : public ::testing::Test {
protected:
    using M = Methods<T>;

    void SetUp() override {
        m_childLog = m_root.path() + "/child.log";
        m_slowAnswerGoes = m_root.at("/slow.goes");
        ASSERT_TRUE(m_transport.beforeFork());
        // Fork before this process starts any thread.
        m_child = std::make_unique<port::testing::Child>(
                [this]() -> int { runChild(m_transport, m_childLog, m_slowAnswerGoes); });
        ASSERT_TRUE(m_transport.afterFork()) << childLog();

        auto transport = m_transport.parentTransport();
        ASSERT_TRUE(transport);
        m_router = makeRouter(T::kParent, transport);
        ASSERT_TRUE(m_router);
        ASSERT_TRUE(
            m_router->registerConcreteHandler(serve(M::upper(), [](const std::vector<IPCField>& f, IPCValue* r) {
                std::string text = f[0].value.stringValue;
                for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                *r = IPCValue(text);
                return true;
            })));
        for (const auto& c : M::inChild()) m_router->setRpcProcessName(c, T::kChild);
        transport->setIPCMessageHandler(m_router);
        m_transport.start();
    }

    void TearDown() override {
        if (!m_child) return;
        if (m_transport.parent) m_transport.parent->setIPCMessageHandler(nullptr);
        if (m_router) m_router->shutdown();
        m_transport.release();
        const int code = m_child->wait(5000ms);
        if (code == port::testing::Child::kNotExited) {
            m_child->kill();
            ADD_FAILURE() << "child did not end\n" << childLog();
        } else {
            EXPECT_EQ(code, 0) << childLog();
        }
    }

    bool childLogged(const std::vector<std::string>& texts) { return LogFile::has(m_childLog, texts); }
    // Lets the child's "slow" answer its calls.
    void letTheSlowAnswerGo() { m_root.writeFile("/slow.goes", ""); }
    std::string childLog() { return LogFile::dump(m_childLog); }
    bool childAlive() { return m_child && !m_child->ended(); }
    std::vector<IPCField> addFields(int64_t a, int64_t b) {
        return {IPCField("a", IPCValue(a)), IPCField("b", IPCValue(b))};
    }
    // "callBack" with its text and the time-out of the child's call back.
    std::vector<IPCField> callBackFields(const std::string& text, Milliseconds upperTimeout) {
        return {IPCField("s", IPCValue(text)), IPCField("ms", IPCValue(uint64_t(upperTimeout.count())))};
    }

    // The device paths of both processes live under the test's own folder.
    port::testing::TempRoot m_root{"router"};
    LogCapture m_log;
    std::string m_childLog;
    std::string m_slowAnswerGoes;
    T m_transport;
    std::unique_ptr<port::testing::Child> m_child;
    std::shared_ptr<IPCRouter> m_router;
};

using Transports = ::testing::Types<OverSocketPair, OverMipc>;
class TransportNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same<T, OverSocketPair>::value ? "SocketPair" : "Mipc";
    }
};
TYPED_TEST_SUITE(RouterTest, Transports, TransportNames);

}  // namespace

TYPED_TEST(RouterTest, CallsMethodsOfEveryTypeInTheOtherProcess) {
    using M = Methods<TypeParam>;
    auto& router = this->m_router;
    IPCValue result(IPCType::INT64);
    EXPECT_TRUE(router->createIPCProxy(M::add())->invoke(this->addFields(2, 40), &result));
    EXPECT_EQ(result, IPCValue(int64_t{42}));

    // The version is part of the key: version 2 of "add" multiplies.
    EXPECT_TRUE(router->createIPCProxy(M::add(IPCVersion(2, 0)))->invoke(this->addFields(-3, 5), &result));
    EXPECT_EQ(result, IPCValue(int64_t{-15}));

    IPCValue text(IPCType::STRING);
    const std::string sent("h\xc3\xa9llo\0world", 12);
    EXPECT_TRUE(router->createIPCProxy(M::echo())->invoke({IPCField("s", IPCValue(sent))}, &text));
    EXPECT_EQ(text, IPCValue(sent));

    IPCValue flag(IPCType::BOOL);
    EXPECT_TRUE(router->createIPCProxy(M::negate())->invoke({IPCField("b", IPCValue(false))}, &flag));
    EXPECT_EQ(flag, IPCValue(true));

    IPCValue number(IPCType::UINT64);
    EXPECT_TRUE(router->createIPCProxy(M::twice())->invoke({IPCField("u", IPCValue(uint64_t{1} << 62))}, &number));
    EXPECT_EQ(number, IPCValue(uint64_t{1} << 63));

    IPCValue nothing(IPCType::VOID);
    EXPECT_TRUE(router->createIPCProxy(M::notify())->invoke({IPCField("s", IPCValue("ping"))}, &nothing));
    EXPECT_EQ(nothing, IPCValue(IPCType::VOID));
    EXPECT_TRUE(this->childLogged({"notified:ping"})) << this->childLog();

    // The child's method calls back into this process while this call waits
    // (neither call with a time-out it could reach).
    IPCValue back(IPCType::STRING);
    EXPECT_TRUE(router->createIPCProxy(M::callBack(kNever))->invoke(this->callBackFields("quiet", kNever), &back));
    EXPECT_EQ(back, IPCValue("child:QUIET"));
}

TYPED_TEST(RouterTest, ConcurrentCallsEachGetTheirOwnAnswer) {
    auto proxy = this->m_router->createIPCProxy(Methods<TypeParam>::add());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < TypeParam::kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < TypeParam::kCallsPerThread; ++i) {
                IPCValue result(IPCType::INT64);
                bool ok = proxy->invoke(this->addFields(t * 1000, i), &result);
                if (!ok || result != IPCValue(int64_t{t * 1000 + i})) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TYPED_TEST(RouterTest, ServedMethodsRunOneAtATime) {
    auto proxy = this->m_router->createIPCProxy(Methods<TypeParam>::exclusive());
    std::vector<IPCValue> results(4, IPCValue(IPCType::INT64));
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&proxy, &result] { EXPECT_TRUE(proxy->invoke({}, &result)); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, IPCValue(int64_t{1}));
}

TYPED_TEST(RouterTest, ProxyRefusesMismatchedCallsAtOnceWithTheValueOnFailure) {
    auto& log = this->m_log;
    using M = Methods<TypeParam>;
    // With an hour's time-out: each refusal below ends its call without it.
    const IPCConfig add = M::add();
    auto proxy = this->m_router->createIPCProxy(M::config("add", add.getParameters(), add.getValueOnFail(), kNever));

    EXPECT_FALSE(proxy->invoke(this->addFields(1, 2), nullptr));
    EXPECT_TRUE(log.containsAll({"invokeFailed", "return value was nullptr"})) << log.dump();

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
        log.clear();
        IPCValue result(int64_t{99});
        EXPECT_FALSE(proxy->invoke(c.fields, &result)) << c.what;
        EXPECT_EQ(result, IPCValue(int64_t{-1})) << c.what;
        EXPECT_TRUE(log.containsAll({"invokeFailed", "invalid parameters."})) << c.what << "\n" << log.dump();
        EXPECT_TRUE(log.containsAll({"validateFieldsFailed"})) << c.what;
    }

    log.clear();
    IPCValue wrongHolder("text");
    EXPECT_FALSE(proxy->invoke(this->addFields(1, 2), &wrongHolder));
    EXPECT_EQ(wrongHolder, IPCValue(int64_t{-1}));
    EXPECT_TRUE(log.containsAll({"invokeFailed", "invalid return parameter, expected:INT64", "received:STRING"}))
        << log.dump();
}

TYPED_TEST(RouterTest, FailedCallsGiveTheValueOnFailure) {
    using M = Methods<TypeParam>;
    auto& log = this->m_log;
    struct Case {
        const char* what;
        IPCConfig config;
        std::vector<IPCField> fields;
        IPCValue holder;
        // The call ends at its time-out; the others have an hour's and end
        // without it.
        bool waitsForTimeout;
        std::vector<std::string> parentLog;
        std::vector<std::string> childLog;
        // What the parent logs after the call has ended, waited for before
        // the next case clears the log.
        std::vector<std::string> laterLog;
    };
    auto elsewhere = M::config("add", M::add().getParameters(), IPCValue(int64_t{-9}), 200ms, IPCVersion(4, 0));
    this->m_router->setRpcProcessName(elsewhere, TypeParam::kNobody);
    // An empty process name records nothing.
    this->m_router->setRpcProcessName(M::add(IPCVersion(3, 0)), "");
    const std::vector<Case> cases = {
        {"handler answers false",
         M::refuse(),
         {},
         IPCValue(IPCType::INT64),
         true,
         {"did not get response to proxy call", "rpcName=refuse"},
         {"executeHandleIPCMessageFailed", "handler->invoke returned false for", "rpcNamespace=test",
          "rpcName=refuse"},
         {}},
        {"nothing serves it",
         M::missing(),
         {},
         IPCValue(IPCType::UINT64),
         true,
         {"did not get response to proxy call", "rpcName=missing"},
         {"executeHandleIPCMessageFailed", "could not find handler for message", "rpcNamespace=test",
          "rpcName=missing"},
         {}},
        {"answer after the time-out",
         M::slow(),
         {},
         IPCValue(IPCType::INT64),
         true,
         {"did not get response to proxy call", "rpcName=slow"},
         {},
         // The late answer is dropped.
         {"executeHandleResponseFailed", "no caller waiting for response", "rpcName=slow"}},
        {"destination not reachable",
         elsewhere,
         this->addFields(1, 2),
         IPCValue(IPCType::INT64),
         true,
         TypeParam::unreachable(),
         {},
         {}},
        {"no destination known",
         M::config("add", M::add().getParameters(), IPCValue(int64_t{-1}), kNever, IPCVersion(3, 0)),
         this->addFields(1, 2),
         IPCValue(IPCType::INT64),
         false,
         {"fillOriginAndDestinationAndExecuteSendFailed", "Destination process name not known."},
         {},
         {}},
        {"answer of the wrong type",
         M::config("wrongType", {}, IPCValue(int64_t{-7}), kNever),
         {},
         IPCValue(IPCType::INT64),
         false,
         {"invokeFailed", "invalid response", "rpcName=wrongType"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        log.clear();
        IPCValue result = c.holder;
        const auto start = Clock::now();
        EXPECT_FALSE(this->m_router->createIPCProxy(c.config)->invoke(c.fields, &result)) << c.what;
        const auto waited = Clock::now() - start;
        // The caller gives up at its time-out: the slow answer goes only
        // once the call has returned, and then finds no caller waiting.
        if (c.config.getRpcName() == M::slow().getRpcName()) this->letTheSlowAnswerGo();
        if (c.waitsForTimeout) EXPECT_GE(waited, c.config.getTimeout()) << c.what;
        EXPECT_EQ(result, c.config.getValueOnFail()) << c.what;
        EXPECT_TRUE(log.waitForAll(c.parentLog)) << c.what << "\n" << log.dump();
        if (!c.childLog.empty()) {
            EXPECT_TRUE(this->childLogged(c.childLog)) << c.what << "\n" << this->childLog();
        }
        if (!c.laterLog.empty()) {
            EXPECT_TRUE(log.waitForAll(c.laterLog)) << c.what << "\n" << log.dump();
        }
    }

    // The next call gets its own answer.
    IPCValue result(IPCType::INT64);
    EXPECT_TRUE(this->m_router->createIPCProxy(M::add())->invoke(this->addFields(1, 1), &result));
    EXPECT_EQ(result, IPCValue(int64_t{2}));
}

TYPED_TEST(RouterTest, ServedMethodMayCallBackIntoTheCaller) {
    using M = Methods<TypeParam>;
    auto& log = this->m_log;
    auto& router = this->m_router;
    // Calls that are answered have time-outs they cannot reach, however slow
    // the machine; the one that is not has its ordinary ones.
    auto patient = router->createIPCProxy(M::callBack(kNever));
    IPCValue result(IPCType::STRING);
    EXPECT_TRUE(patient->invoke(this->callBackFields("quiet", kNever), &result));
    EXPECT_EQ(result, IPCValue("child:QUIET"));

    // Without "upper" here the child's inner call times out, its handler
    // answers false and this call gets its value on failure.
    router->deregisterConcreteHandler(M::upper());
    auto proxy = router->createIPCProxy(M::callBack());
    EXPECT_FALSE(proxy->invoke(this->callBackFields("quiet", TypeParam::kUpperTimeout), &result));
    EXPECT_EQ(result, IPCValue("no answer"));
    // This call gave up at its own time-out, which does not wait for the
    // child's call back to have come in.
    EXPECT_TRUE(log.waitForAll({"could not find handler for message", "rpcName=upper"})) << log.dump();
    EXPECT_TRUE(this->childLogged({"did not get response to proxy call", "rpcName=upper"})) << this->childLog();

    // Removing it twice only warns; registering again serves again.
    log.clear();
    router->deregisterConcreteHandler(M::upper());
    EXPECT_TRUE(log.containsAll({"deregisterConcreteHandler", "rpcName=upper"})) << log.dump();
    ASSERT_TRUE(router->registerConcreteHandler(serve(M::upper(), [](const std::vector<IPCField>&, IPCValue* r) {
        *r = IPCValue("again");
        return true;
    })));
    EXPECT_TRUE(patient->invoke(this->callBackFields("x", kNever), &result));
    EXPECT_EQ(result, IPCValue("child:again"));
}

TYPED_TEST(RouterTest, RegistrationRefusals) {
    using M = Methods<TypeParam>;
    auto& log = this->m_log;
    auto& router = this->m_router;
    auto echo = [](const std::vector<IPCField>& f, IPCValue* r) {
        *r = f[0].value;
        return true;
    };
    EXPECT_FALSE(router->registerConcreteHandler(nullptr));
    EXPECT_TRUE(log.containsAll({"registerConcreteHandlerFailed", "Handler is nullptr."})) << log.dump();

    EXPECT_FALSE(router->registerConcreteHandler(
        serve(M::config("", {IPCParameter("s", IPCType::STRING)}, IPCValue("")), echo)));
    EXPECT_TRUE(log.containsAll({"registerConcreteHandlerFailed", "rpcName was empty."})) << log.dump();

    EXPECT_FALSE(router->registerConcreteHandler(serve(M::upper(), echo)));
    EXPECT_TRUE(log.containsAll({"registerConcreteHandlerFailed", "Handler already registered.", "rpcNamespace=test",
                                 "rpcName=upper", "version=1.0"}))
        << log.dump();

    // Another version or namespace is another key.
    auto v2 = M::config("upper", {IPCParameter("s", IPCType::STRING)}, IPCValue(""), 300ms, IPCVersion(1, 1));
    EXPECT_TRUE(router->registerConcreteHandler(serve(v2, echo)));
    EXPECT_TRUE(router->registerConcreteHandler(
        serve(IPCConfig(IPCVersion(1, 0), "other", "upper", {IPCParameter("s", IPCType::STRING)}, IPCValue(""), 300ms),
              echo)));

    // A proxy made without a router cannot send.
    log.clear();
    IPCValue orphanResult(IPCType::STRING);
    EXPECT_FALSE(IPCProxy(M::upper(), nullptr).invoke({IPCField("s", IPCValue("x"))}, &orphanResult));
    EXPECT_EQ(orphanResult, IPCValue(""));
    EXPECT_TRUE(log.containsAll({"invokeFailed", "Could not register response handler with router."})) << log.dump();

    auto transport = this->m_transport.parent;
    auto serializer = std::make_shared<NPBSerializer>();
    EXPECT_FALSE(IPCRouterInterface::create("", serializer, transport));
    EXPECT_FALSE(IPCRouterInterface::create("p", nullptr, transport));
    EXPECT_FALSE(IPCRouterInterface::create("p", serializer, nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed"}));
}

TYPED_TEST(RouterTest, ShutdownEndsWaitingCallsAndRefusesNewOnes) {
    using M = Methods<TypeParam>;
    auto& log = this->m_log;
    auto proxy = this->m_router->createIPCProxy(M::refuse(kNever));  // only the shutdown can end the wait
    IPCValue result(IPCType::INT64);
    bool answered = true;
    std::thread caller([&] { answered = proxy->invoke({}, &result); });
    EXPECT_TRUE(this->childLogged({"handler->invoke returned false for", "rpcName=refuse"})) << this->childLog();
    this->m_router->shutdown();
    caller.join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(result, IPCValue(int64_t{-5}));

    log.clear();
    IPCValue again(IPCType::INT64);
    EXPECT_FALSE(this->m_router->createIPCProxy(M::add())->invoke(this->addFields(1, 2), &again));
    EXPECT_EQ(again, IPCValue(int64_t{-1}));
    EXPECT_TRUE(log.containsAll({"invokeFailed", "Could not register response handler with router."})) << log.dump();
}

// What only one transport shows.

using SocketRouterTest = RouterTest<OverSocketPair>;
using MipcRouterTest = RouterTest<OverMipc>;

TEST_F(SocketRouterTest, MalformedMessagesWrittenIntoTheTransportAreDropped) {
    using M = Methods<OverSocketPair>;
    auto& transport = *m_transport.parent;
    const char* child = OverSocketPair::kChild;
    const char* parent = OverSocketPair::kParent;
    std::vector<uint8_t> good = rawRequest("raw-1", M::add(), addFields(1, 2), parent, child);

    ASSERT_TRUE(transport.sendMessage({0xff, 0xfe, 0x00, 0x13}, child));
    ASSERT_TRUE(transport.sendMessage(std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), child));
    EXPECT_TRUE(childLogged({"handleIPCMessageFailed", "could not deserialize message", "size=4"})) << childLog();
    EXPECT_TRUE(childLogged({"could not deserialize message", "size=" + std::to_string(good.size() / 2)}))
        << childLog();

    // Fields that do not match the served method.
    ASSERT_TRUE(transport.sendMessage(
        rawRequest("raw-2", M::add(), {IPCField("a", IPCValue("1")), IPCField("b", IPCValue(int64_t{2}))}, parent,
                   child),
        child));
    EXPECT_TRUE(childLogged({"invokeFailed", "invalid parameters.", "rpcName=add"})) << childLog();
    EXPECT_TRUE(childLogged({"handler->invoke returned false for", "rpcName=add"})) << childLog();

    // Addressed to another process.
    ASSERT_TRUE(transport.sendMessage(rawRequest("raw-3", M::add(), {}, parent, "com.test.nobody"), child));
    EXPECT_TRUE(childLogged({"handleIPCMessageFailed", "message for another process", "com.test.nobody"}))
        << childLog();

    // A request that names no origin could not be answered: it is not run.
    ASSERT_TRUE(transport.sendMessage(
        rawRequest("anonymous", M::notify(), {IPCField("s", IPCValue("anonymous"))}, "", child), child));
    EXPECT_TRUE(childLogged({"handleIPCMessageFailed", "request without origin", "rpcName=notify"})) << childLog();

    // A response nobody waits for.
    IPCMessage response;
    response.type = IPCMessageType::RESPONSE;
    response.messageId = "r1";
    response.responseToId = "never-sent";
    response.origin = parent;
    response.destination = child;
    response.rpcNamespace = "test";
    response.rpcName = "ghost";
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(NPBSerializer().serialize(response, &bytes));
    ASSERT_TRUE(transport.sendMessage(bytes, child));
    EXPECT_TRUE(childLogged({"no caller waiting for response", "rpcName=ghost"})) << childLog();

    // The child still serves, and ran none of the refused requests.
    for (const auto& line : LogFile::read(m_childLog)) EXPECT_EQ(line.find("notified:"), std::string::npos);
    IPCValue result(IPCType::INT64);
    EXPECT_TRUE(m_router->createIPCProxy(M::add())->invoke(addFields(20, 22), &result));
    EXPECT_EQ(result, IPCValue(int64_t{42}));

    // The same on this side, straight into the router.
    m_router->handleIPCMessage({0x08});
    EXPECT_TRUE(m_log.containsAll({"could not deserialize message"})) << m_log.dump();
}

TEST_F(MipcRouterTest, MalformedMessagesWrittenIntoThePropertyNeitherCrashNorHangTheRouter) {
    using M = Methods<OverMipc>;
    const char* child = OverMipc::kChild;
    const char* parent = OverMipc::kParent;
    // Any client of the IPC can write the property: here one without a name
    // of its own, as a stray or hostile process would.
    MipcHandleStruct* raw = MipcOpenNoName();
    ASSERT_NE(raw, nullptr);
    auto write = [&](const std::vector<uint8_t>& bytes) {
        return MipcSetCharArrayProperty(raw, child, "MipcIPCTransport", reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<unsigned>(bytes.size()));
    };
    const std::vector<IPCField> rawFields = {IPCField("s", IPCValue("raw"))};
    const std::vector<uint8_t> good = rawRequest("raw-request", M::notify(), rawFields, parent, child);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<std::string> childLog;
    };
    const std::vector<Case> cases = {
        {"a single byte", {0x08}, {"could not deserialize message", "size=1"}},
        {"garbage", {0xff, 0xfe, 0x00, 0x13}, {"could not deserialize message", "size=4"}},
        {"truncated",
         std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
         {"could not deserialize message", "size=" + std::to_string(good.size() / 2)}},
        // Field 10 (the fields) claiming four gigabytes.
        {"huge length", {0x52, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x01}, {"could not deserialize message", "size=7"}},
        {"for another process",
         rawRequest("raw-request", M::notify(), rawFields, parent, "com.test.router.other"),
         {"message for another process", "destination=com.test.router.other"}},
        {"without origin",
         rawRequest("raw-request", M::notify(), rawFields, "", child),
         {"request without origin", "rpcName=notify"}},
        // Fields that do not match the served method.
        {"mismatched fields",
         rawRequest("raw-add", M::add(), {IPCField("a", IPCValue("1"))}, parent, child),
         {"handler->invoke returned false for", "rpcName=add"}},
    };
    for (const auto& c : cases) {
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

    // The child still serves (a call it did not answer would fail at its
    // time-out), and ran none of the refused requests.
    ASSERT_TRUE(childAlive()) << childLog();
    IPCValue result(IPCType::INT64);
    EXPECT_TRUE(m_router->createIPCProxy(M::add())->invoke(addFields(20, 22), &result));
    EXPECT_EQ(result, IPCValue(int64_t{42}));
    for (const auto& line : LogFile::read(m_childLog)) EXPECT_EQ(line.find("notified:raw"), std::string::npos);
}

TEST_F(MipcRouterTest, DetachedProcessesRefuseMessages) {
    // Detached from its transport, this process refuses what others send.
    m_transport.parent->setIPCMessageHandler(nullptr);
    MipcHandleStruct* raw = MipcOpenNoName();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(MipcSetCharArrayProperty(raw, OverMipc::kParent, "MipcIPCTransport", "x", 1), mipcErrOperationNotAllowed);
    MipcClose(raw);
}
