// The connection library put together as the client does, against a test
// cloud: connection factory, transport factory with the manual clock,
// router, connection manager with recording observers; and the directive
// side (interpreter, sequencer, the "Orlin" agent) on its messages.
#ifndef CLIENTSDK_CLOUD_TESTS_CLOUD_STACK_H
#define CLIENTSDK_CLOUD_TESTS_CLOUD_STACK_H

#include "CloudFixture.h"

namespace cloudtest {

using namespace orlinClientSDK;

// One "Speaker" property, enough to serve as a context; being fixed, it lets a test know
// beforehand what an event's context will be.
constexpr const char* kContext =
    R"({"properties":[{"namespace":"Speaker","name":"volume","value":40,"timeOfSample":"2026-01-01T00:00:00.000Z","uncertaintyInMilliseconds":0}]})";
// The four waits differ from each other because ManualScheduler::pending() finds a task by its
// exact delay: with equal values a test could not tell which one is waiting. On the manual clock
// they pass only through advance(), so their length costs no real time.
constexpr milliseconds kPingInterval{111000};
constexpr milliseconds kPingTimeout{22000};
constexpr milliseconds kAnswerTimeout{33000};
constexpr milliseconds kGrace{44000};
const std::vector<int> kRetryTable{250, 1000, 3000, 7000};

/* Answers every context request at once, with kContext. */
class FixedContextManager : public sdk::ContextManagerInterface {
public:
    // Providers and states are accepted and forgotten; no state set here ever shows up in the
    // context.
    void setStateProvider(const qvxCommon::qvx::CapabilityTag&, std::shared_ptr<sdk::StateProviderInterface>) override {}
    void addStateProvider(const qvxCommon::qvx::CapabilityTag&, std::shared_ptr<sdk::StateProviderInterface>) override {}
    void removeStateProvider(const qvxCommon::qvx::CapabilityTag&) override {}
    sdk::SetStateResult setState(const qvxCommon::qvx::CapabilityTag&, const std::string&, sdk::StateRefreshPolicy,
                                 sdk::ContextRequestToken) override {
        return sdk::SetStateResult::SUCCESS;
    }
    void reportStateChange(const qvxCommon::qvx::CapabilityTag&, const qvxCommon::qvx::CapabilityState&,
                           sdk::OrlinStateChangeCauseType) override {}
    std::future<void> updateCapabilityStateAsync(const qvxCommon::qvx::CapabilityTag&,
                                                 const qvxCommon::qvx::CapabilityState&) override {
        // The promise is fulfilled before its future is handed out, so a caller that waits on it
        // does not block.
        std::promise<void> stored;
        stored.set_value();
        return stored.get_future();
    }
    void provideStateResponse(const qvxCommon::qvx::CapabilityTag&, const qvxCommon::qvx::CapabilityState&,
                              sdk::ContextRequestToken) override {}
    void provideStateUnavailableResponse(const qvxCommon::qvx::CapabilityTag&, sdk::ContextRequestToken, bool) override {}
    // The requester is called on the caller's thread before the token is returned. It therefore
    // cannot know its token inside the callback, and a caller must not hold a lock that its own
    // callback takes.
    sdk::ContextRequestToken getContext(std::shared_ptr<sdk::ContextRequesterInterface> requester, const std::string&,
                                        milliseconds) override {
        if (requester) requester->onContextAvailable(kContext);
        // The first token is 1. The counter is atomic, so requests from several threads still get
        // different tokens.
        return ++m_token;
    }
    sdk::ContextRequestToken getContextWithoutReportableStateProperties(
        std::shared_ptr<sdk::ContextRequesterInterface> requester, const std::string& endpointId,
        milliseconds timeout) override {
        // Goes through the virtual getContext(), so a subclass that overrides that one changes
        // both kinds of request.
        return getContext(std::move(requester), endpointId, timeout);
    }
    void addContextManagerObserver(std::shared_ptr<sdk::ContextManagerObserverInterface>) override {}
    void removeContextManagerObserver(const std::shared_ptr<sdk::ContextManagerObserverInterface>&) override {}

private:
    std::atomic<sdk::ContextRequestToken> m_token{0};
};

/* A post-connect operation that sends one event and waits for it. */
class EventOperation : public sdk::PostConnectOperationInterface {
public:
    EventOperation(unsigned int priority, std::string nameSpace, std::string name, std::shared_ptr<EventLog> log,
                   std::string payload = "{}")
            : m_priority(priority), m_namespace(std::move(nameSpace)), m_name(std::move(name)),
              m_payload(std::move(payload)), m_log(std::move(log)) {}
    unsigned int getOperationPriority() override { return m_priority; }
    // Holds the calling thread until the request has an outcome, and logs both ends: for priority
    // 5, "op 5 start" and then "op 5 " with the status text. Tests read the order of operations
    // from these entries.
    bool performOperation(const std::shared_ptr<sdk::MessageSenderInterface>& sender) override {
        m_log->add("op " + std::to_string(m_priority) + " start");
        auto request = std::make_shared<qvxCommon::qvx::WaitableMessageRequest>(eventJson(m_namespace, m_name, m_payload));
        {
            // The request is stored before it is sent, so that an abort from another thread finds
            // it while this one waits. The lock covers only the assignment: held during the wait,
            // it would keep abortOperation() out.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_request = request;
        }
        sender->sendMessage(request);
        const auto status = request->waitForCompletion();
        m_log->add("op " + std::to_string(m_priority) + " " + sdk::statusToString(status));
        return status == RequestStatus::SUCCESS || status == RequestStatus::SUCCESS_ACCEPTED ||
               status == RequestStatus::SUCCESS_NO_CONTENT;
    }
    // Before performOperation() has stored a request there is nothing to shut down, and the abort
    // leaves only its log entry.
    void abortOperation() override {
        m_log->add("op " + std::to_string(m_priority) + " aborted");
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_request) m_request->shutdown();
    }

private:
    const unsigned int m_priority;
    const std::string m_namespace, m_name, m_payload;
    std::shared_ptr<EventLog> m_log;
    std::mutex m_mutex;
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> m_request;
};

/* A post-connect operation that only ends when it is aborted. */
class BlockingOperation : public sdk::PostConnectOperationInterface {
public:
    BlockingOperation(unsigned int priority, std::shared_ptr<EventLog> log) : m_priority(priority), m_log(std::move(log)) {}
    unsigned int getOperationPriority() override { return m_priority; }
    // Waits without a time limit, so whoever runs it has to abort it. An abort that comes before
    // the wait is not lost: the flag is already set and the wait ends at once.
    bool performOperation(const std::shared_ptr<sdk::MessageSenderInterface>&) override {
        m_log->add("blocking " + std::to_string(m_priority) + " start");
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_aborted; });
        m_log->add("blocking " + std::to_string(m_priority) + " returns");
        return false;
    }
    void abortOperation() override {
        // Logged before the flag is set, so "aborted" stands ahead of "returns" in the log.
        m_log->add("blocking " + std::to_string(m_priority) + " aborted");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
        m_changed.notify_all();
    }

private:
    const unsigned int m_priority;
    std::shared_ptr<EventLog> m_log;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_aborted = false;
};

class OperationProvider : public sdk::PostConnectOperationProviderInterface {
public:
    // `make` is called anew for every operation asked for and decides whether that is a fresh one.
    // Handing out the same BlockingOperation again after an abort gives one that returns at once,
    // since its flag stays set.
    explicit OperationProvider(std::function<std::shared_ptr<sdk::PostConnectOperationInterface>()> make)
            : m_make(std::move(make)) {}
    std::shared_ptr<sdk::PostConnectOperationInterface> createPostConnectOperation() override { return m_make(); }

private:
    std::function<std::shared_ptr<sdk::PostConnectOperationInterface>()> m_make;
};

/* Sets options of every request: a Unix socket, a resolve entry. */
class OptionsFactory : public qvxCommon::utils::libcurlUtils::LibcurlSetCurlOptionsCallbackFactoryInterface,
                       public qvxCommon::utils::libcurlUtils::LibcurlSetCurlOptionsCallbackInterface {
public:
    // Empty leaves the option unset, here as for `resolve`.
    std::string unixSocket;
    std::string resolve;  // "host:port:address"
    // The deleter does nothing: the returned pointer refers to this object without owning it, so
    // the factory has to outlive every request that uses the callback.
    std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface> createSetCurlOptionsCallback() override {
        return std::shared_ptr<LibcurlSetCurlOptionsCallbackInterface>(this, [](void*) {});
    }
    bool processCallback(qvxCommon::utils::libcurlUtils::CurlEasyHandleWrapper* handle) override {
        if (!unixSocket.empty() && !handle->setopt(CURLOPT_UNIX_SOCKET_PATH, unixSocket.c_str())) return false;
        if (!resolve.empty()) {
            // One list is built at the first request and shared by the later ones; changing
            // `resolve` after that has no effect. libcurl does not copy such a list, so it must
            // stay until the transfers are over, and only the destructor frees it. The lock keeps
            // two requests from each building one.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_list) m_list = curl_slist_append(nullptr, resolve.c_str());
            if (!handle->setopt(CURLOPT_RESOLVE, m_list)) return false;
        }
        return true;
    }
    ~OptionsFactory() override {
        if (m_list) curl_slist_free_all(m_list);
    }

private:
    std::mutex m_mutex;
    curl_slist* m_list = nullptr;
};

/* A connection whose pings are answered before the send returns: the
 * send waits until the ping's answer has been taken, as happens when the
 * sending thread loses the processor to the connection's thread. */
class AnswerFirstPingConnection : public qvxCommon::utils::http2::HTTP2ConnectionInterface {
public:
    explicit AnswerFirstPingConnection(std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> inner)
            : m_inner(std::move(inner)) {}
    // Requests whose URL does not end in "/ping" pass through untouched. A ping gets its sink
    // replaced by a FinishSignal, and the call returns only after that has seen the finish.
    std::shared_ptr<qvxCommon::utils::http2::HTTP2RequestInterface> createAndSendRequest(
        const qvxCommon::utils::http2::HTTP2RequestConfig& config) override {
        const std::string path = "/ping";
        const auto& url = config.getUrl();
        // The length is checked first because the subtraction is unsigned: for a URL of 3
        // characters, 3 - 5 would wrap round to a huge position.
        if (url.size() < path.size() || url.compare(url.size() - path.size(), path.size(), path) != 0) {
            return m_inner->createAndSendRequest(config);
        }
        auto sink = std::make_shared<FinishSignal>(config.getSink());
        // The configuration comes in as const, so a copy carries the replaced sink; everything
        // else in it stays as the caller set it.
        auto relayed = config;
        relayed.setResponseSink(sink);
        auto request = m_inner->createAndSendRequest(relayed);
        // A request that was not taken will never finish, so only an accepted one is waited for.
        // When the wait runs out the test is marked as failed, but the request is still returned.
        if (request) EXPECT_TRUE(sink->waitFinished());
        return request;
    }
    void disconnect() override { m_inner->disconnect(); }

private:
    // Relays every callback to the real sink and passes on its return values, so that sink still
    // decides whether the transfer continues.
    class FinishSignal : public qvxCommon::utils::http2::HTTP2ResponseSinkInterface {
    public:
        explicit FinishSignal(std::shared_ptr<qvxCommon::utils::http2::HTTP2ResponseSinkInterface> sink)
                : m_sink(std::move(sink)) {}
        bool onReceiveResponseCode(long code) override { return m_sink->onReceiveResponseCode(code); }
        bool onReceiveHeaderLine(const std::string& line) override { return m_sink->onReceiveHeaderLine(line); }
        qvxCommon::utils::http2::HTTP2ReceiveDataStatus onReceiveData(const char* bytes, size_t size) override {
            return m_sink->onReceiveData(bytes, size);
        }
        void onResponseFinished(qvxCommon::utils::http2::HTTP2ResponseFinishedStatus status) override {
            // The real sink comes first, then the flag. In the other order the sender could return
            // before the answer was dealt with, and the case this connection is there to force
            // would no longer be certain. The call is also made outside the lock.
            m_sink->onResponseFinished(status);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
            m_changed.notify_all();
        }
        bool waitFinished() {
            std::unique_lock<std::mutex> lock(m_mutex);
            return m_changed.wait_for(lock, kLongWait, [this] { return m_finished; });
        }

    private:
        std::shared_ptr<qvxCommon::utils::http2::HTTP2ResponseSinkInterface> m_sink;
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_finished = false;
    };
    std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> m_inner;
};

class AnswerFirstPingConnectionFactory : public qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface {
public:
    explicit AnswerFirstPingConnectionFactory(
        std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> inner)
            : m_inner(std::move(inner)) {}
    std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionInterface> createHTTP2Connection() override {
        auto connection = m_inner->createHTTP2Connection();
        // A failed creation stays null instead of becoming a wrapper around nothing.
        return connection ? std::make_shared<AnswerFirstPingConnection>(connection) : nullptr;
    }

private:
    std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> m_inner;
};

// The defaults give the plain stack: the test cloud's own URL, kToken, a post-connect sequencer
// without providers, and pings that take their natural course.
struct StackOptions {
    std::string gateway;  // the cloud's URL when empty
    std::shared_ptr<qvxCommon::utils::libcurlUtils::LibcurlSetCurlOptionsCallbackFactoryInterface> options;
    std::vector<std::shared_ptr<sdk::PostConnectOperationProviderInterface>> providers;
    // When false, no post-connect factory is set and `providers` goes unused.
    bool withPostConnect = true;
    // What the client side presents. CloudTest::SetUp() writes kToken to its file whatever is set
    // here, so another value makes the two differ.
    std::string token = kToken;
    std::shared_ptr<FixedContextManager> contextManager;
    // The log the stack writes to; a new one when empty.
    std::shared_ptr<EventLog> log;
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder;
    std::shared_ptr<sdk::SpanTraceInterface> spanTracer;
    // Pings answered before their send returns (AnswerFirstPingConnection).
    bool pingsAnsweredFirst = false;
};

/* Receives the directives the sequencer routes to it. */
class RecordingHandler : public sdk::DirectiveHandlerInterface {
public:
    RecordingHandler(std::string nameSpace, std::shared_ptr<EventLog> log)
            : m_namespace(std::move(nameSpace)), m_log(std::move(log)) {}
    // Logs once per directive, after its attachment has been read to the end, so a test that waits
    // for the entry sees the complete text. A directive without an attachment gives the same entry
    // with nothing after "attachment ".
    void handleDirectiveImmediately(std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) override {
        std::string attachment;
        // Only a payload that refers to "cid:audio-1" has an attachment to ask for. For others the
        // reader is null and the loop is skipped.
        const bool hasAudio = directive->getPayload().find("cid:audio-1") != std::string::npos;
        if (auto reader = !hasAudio ? nullptr : directive->getAttachmentReader("audio-1", qvxCommon::qvx::attachment::AttachmentReader::Policy::BLOCKING)) {
            char buffer[256];
            qvxCommon::qvx::attachment::AttachmentReader::ReadStatus status;
            for (;;) {
                const size_t n = reader->read(buffer, sizeof buffer, &status, milliseconds(10000));
                // An empty read that still reports OK is tried again. Any other status with 0
                // bytes ends the loop, be it the end of the attachment or 10 seconds without data;
                // what came until then is logged.
                if (n == 0 && status != qvxCommon::qvx::attachment::AttachmentReader::ReadStatus::OK) break;
                attachment.append(buffer, n);
            }
        }
        m_log->add("directive " + directive->getName() + " attachment " + attachment);
    }
    void preHandleDirective(std::shared_ptr<qvxCommon::qvx::QVXDirective> directive,
                            std::unique_ptr<sdk::DirectiveHandlerResultInterface>) override {}
    // Nothing is done on the handler's other paths; the log entries come from
    // handleDirectiveImmediately() alone.
    bool handleDirective(const std::string&) override { return false; }
    void cancelDirective(const std::string&) override {}
    void onDeregistered() override {}
    // The "*" takes every directive name in the namespace. The policy uses no medium and does not
    // block, so this handler holds up no other directive.
    qvxCommon::qvx::DirectiveHandlerConfiguration getConfiguration() const override {
        return {{qvxCommon::qvx::DirectiveRoutingRule("", m_namespace, "*"),
                 qvxCommon::qvx::BlockingPolicy(qvxCommon::qvx::BlockingPolicy::MEDIUMS_NONE, false)}};
    }

private:
    const std::string m_namespace;
    std::shared_ptr<EventLog> m_log;
};

class EventProcessedObserver : public sdk::OrlinEventProcessedObserverInterface {
public:
    explicit EventProcessedObserver(std::shared_ptr<EventLog> log) : m_log(std::move(log)) {}
    void onOrlinEventProcessedReceived(const std::string& token) override { m_log->add("eventProcessed " + token); }

private:
    std::shared_ptr<EventLog> m_log;
};

/* The whole chain; built by start(), taken down by the destructor. */
class CloudStack {
public:
    // Builds everything but connects nothing: CloudTest::start() enables the manager afterwards.
    // The link to the cloud comes first, because the directive side needs its manager to send and
    // its attachments to read.
    CloudStack(TestCloud& cloud, StackOptions options) {
        log = options.log ? options.log : std::make_shared<EventLog>();
        scheduler = std::make_shared<ManualScheduler>();
        std::shared_ptr<qvxCommon::utils::http2::HTTP2ConnectionFactoryInterface> connectionFactory =
            qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory::createHTTP2ConnectionFactoryInterface(
                options.options);
        // Wrapped around the libcurl factory, so requests other than pings still take the usual
        // way.
        if (options.pingsAnsweredFirst) {
            connectionFactory = std::make_shared<AnswerFirstPingConnectionFactory>(connectionFactory);
        }
        statusObserver = std::make_shared<StatusObserver>(log);
        messageObserver = std::make_shared<MessageObserver>(log);
        cloudteststack::CloudLinkOptions linkOptions;
        linkOptions.gateway = options.gateway.empty() ? cloud.url() : options.gateway;
        linkOptions.token = options.token;
        linkOptions.connectionFactory = connectionFactory;
        if (options.withPostConnect) linkOptions.postConnect = acl::PostConnectSequencerFactory::create(options.providers);
        linkOptions.metricRecorder = options.metricRecorder;
        linkOptions.spanTracer = options.spanTracer;
        linkOptions.transport.scheduler = scheduler;
        linkOptions.transport.pingInterval = kPingInterval;
        linkOptions.transport.pingTimeout = kPingTimeout;
        linkOptions.transport.answerTimeout = kAnswerTimeout;
        linkOptions.transport.retryTable = kRetryTable;
        linkOptions.grace = kGrace;
        // Given with the options rather than added later, so both observers are in place before
        // the manager is enabled and the first status change is recorded.
        linkOptions.statusObservers = {statusObserver};
        linkOptions.messageObservers = {messageObserver};
        // The link is local to the constructor; the shared pointers copied from it keep its parts
        // alive.
        cloudteststack::CloudLink link(std::move(linkOptions));
        auth = link.auth;
        attachments = link.attachments;
        router = link.router;
        manager = link.manager;

        // The directive side.
        shutdownNotifier = ocsdkShutdownManager::ShutdownNotifier::createShutdownNotifierInterface();
        // Exceptions about directives go out through the same manager that brings the messages in.
        exceptionSender = qvxCommon::qvx::ExceptionEncounteredSender::createExceptionEncounteredSenderInterface(manager);
        sequencer = qvxCommon::qvx::DirectiveSequencer::create(exceptionSender);
        contextManager = options.contextManager ? options.contextManager : std::make_shared<FixedContextManager>();
        eventProcessedNotifier =
            std::make_shared<notifier::Notifier<sdk::OrlinEventProcessedObserverInterface>>();
        eventProcessedNotifier->addObserver(std::make_shared<EventProcessedObserver>(log));
        auto interfaceSender = capabilityAgents::orlin::OrlinInterfaceMessageSender::createOrlinInterfaceMessageSender(
            contextManager, manager, shutdownNotifier);
        orlinAgent = capabilityAgents::orlin::OrlinInterfaceCapabilityAgent::create(
            "default", exceptionSender,
            capabilityAgents::orlin::OrlinInterfaceMessageSender::createOrlinInterfaceMessageSenderInternalInterface(
                interfaceSender),
            eventProcessedNotifier, true);
        sequencer->addDirectiveHandler(orlinAgent);
        sequencer->addDirectiveHandler(std::make_shared<RecordingHandler>("Speaker", log));
        // Shares the link's attachment manager: the readers that directives ask for must come from
        // the place where the received parts are stored.
        interpreter = std::make_shared<qvxCommon::qvx::MessageInterpreter>(exceptionSender, sequencer, attachments);
        // Comes last, when both handlers are registered, so no directive can reach the sequencer
        // before there is someone to take it.
        manager->addMessageObserver(interpreter);
    }
    // The manager stops first, as the source of new messages; the sequencer behind it follows, and
    // then whatever registered with the shutdown notifier.
    ~CloudStack() {
        if (manager) manager->shutdown();
        if (sequencer) sequencer->shutdown();
        ocsdkShutdownManager::ShutdownManager::createShutdownManagerInterface(shutdownNotifier)->shutdown();
    }
    // Looks through the whole log, which is never cleared. After a reconnect it is therefore true
    // at once because of the first connection; counting the entries with waitForCount() tells the
    // two apart.
    bool connected() { return log->waitFor(statusText(ConnectionStatus::CONNECTED, ChangedReason::SUCCESS)); }
    bool waitStatus(ConnectionStatus status, ChangedReason reason) { return log->waitFor(statusText(status, reason)); }
    // Sends a message and waits for its outcome.
    RequestStatus send(const std::string& json, std::shared_ptr<RecordedRequest>* out = nullptr) {
        auto request = std::make_shared<RecordedRequest>(json);
        manager->sendMessage(request);
        if (out) *out = request;
        return request->waitForOutcome();
    }

    std::shared_ptr<EventLog> log;
    std::shared_ptr<ManualScheduler> scheduler;
    std::shared_ptr<FakeAuthDelegate> auth;
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachments;
    std::shared_ptr<acl::MessageRouter> router;
    std::shared_ptr<StatusObserver> statusObserver;
    std::shared_ptr<MessageObserver> messageObserver;
    std::shared_ptr<acl::QVXConnectionManager> manager;
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier;
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender;
    std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer;
    std::shared_ptr<FixedContextManager> contextManager;
    std::shared_ptr<notifier::Notifier<sdk::OrlinEventProcessedObserverInterface>> eventProcessedNotifier;
    std::shared_ptr<capabilityAgents::orlin::OrlinInterfaceCapabilityAgent> orlinAgent;
    std::shared_ptr<qvxCommon::qvx::MessageInterpreter> interpreter;
};

/* Each test under its own root, with the cloud's token and CA configured. */
class CloudTest : public port::testing::PortRootTest {
protected:
    // The order matters: the base class provides root_, the token file and the cloud's folder lie
    // under it, and the CA file is configured only once the cloud has reported ready.
    void SetUp() override {
        PortRootTest::SetUp();
        std::ofstream(root_ + "/qzplite.json") << R"({"state":2,"accessToken":")" << kToken << R"("})";
        // Arguments come from a virtual method because the cloud is started here, before a test
        // body runs; a derived fixture overrides cloudArguments() to change them.
        cloud_ = std::make_unique<TestCloud>(root_ + "/cloud", cloudArguments());
        ASSERT_TRUE(cloud_->ready());
        configure(cloud_->caFile());
    }
    void TearDown() override {
        // The stack goes before the cloud, so that it shuts down while its peer still runs. The
        // configuration follows when nothing uses it any more, and the base class is last because
        // the cloud's files lie under its root.
        stack_.reset();
        cloud_.reset();
        qvxCommon::utils::configuration::ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    virtual std::vector<std::string> cloudArguments() { return {}; }
    // The device's name of a file under the test's root: the configuration
    // names files as the device sees them.
    std::string devicePath(const std::string& hostPath) const { return hostPath.substr(root_.size()); }
    // `caFile` is the host path of a file under the root.
    void configure(const std::string& caFile, const std::string& extra = "") {
        qvxCommon::utils::configuration::ConfigurationNode::uninitialize();
        auto config =
            std::make_shared<std::istringstream>(R"({"ozl":{"caFile":")" + devicePath(caFile) + "\"" + extra + "}}");
        ASSERT_TRUE(qvxCommon::utils::configuration::ConfigurationNode::initialize({config}));
    }
    // Returns without waiting for the connection; use connected() for that. A second call destroys
    // the previous stack, which leaves references from the earlier call dangling.
    CloudStack& start(StackOptions options = {}) {
        stack_ = std::make_unique<CloudStack>(*cloud_, std::move(options));
        stack_->manager->enable();
        return *stack_;
    }

    // Declared before stack_, so that the members are also destroyed in the right order, the stack
    // first, should TearDown() not have reset them.
    std::unique_ptr<TestCloud> cloud_;
    std::unique_ptr<CloudStack> stack_;
};

}  // namespace cloudtest

#endif
