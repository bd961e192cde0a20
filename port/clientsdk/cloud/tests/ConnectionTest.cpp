// The connection library against the test cloud over real HTTP/2 on
// loopback: connecting with post-connect work, directives and their
// attachments, the status of each answer, losing and remaking the link.
#include <future>

#include "CloudStack.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

namespace cloudtest {
namespace {

using qvxCommon::qvx::attachment::AttachmentWriter;

// The lambda copies its arguments, so the provider can be called after this function has returned.
// Each call makes a new EventOperation that writes to the same log, which is why a second link
// logs a second "op 50 start".
std::shared_ptr<OperationProvider> eventOperation(unsigned int priority, const std::string& nameSpace,
                                                  const std::string& name, std::shared_ptr<EventLog> log) {
    return std::make_shared<OperationProvider>(
        [=] { return std::make_shared<EventOperation>(priority, nameSpace, name, log); });
}

TEST_F(CloudTest, PostConnectRunsByPriorityWithContextBeforeConnected) {
    StackOptions options;
    // The log is made before the stack because the operations below already hold it when start is
    // called.
    options.log = std::make_shared<EventLog>();
    options.contextManager = std::make_shared<FixedContextManager>();
    // Priority 100 stands before 50 in this list, so the expected order of 50 then 100 comes from
    // the priorities and not from the order of insertion.
    options.providers = {eventOperation(100, "Orlin.Discovery", "AddOrUpdateReport", options.log),
                         eventOperation(50, "Orlin.ApiGateway", "VerifyGateway", options.log),
                         acl::SynchronizeStateSenderFactory::create(options.contextManager)};
    // The report carries no correlation token; the cloud's EventProcessed for
    // it would be refused with an ExceptionEncountered, sent or dropped
    // depending on whether the link is connected by then.
    ASSERT_EQ(cloud_->command(R"({"cmd":"eventProcessed","mode":"none"})"), R"({"ok": true})");
    // The cloud's eventProcessed mode has to be set before this call, since the report goes out as
    // part of connecting.
    auto& stack = start(options);
    auto& log = stack.log;

    ASSERT_TRUE(stack.connected());
    EXPECT_EQ(log->starting("op "), (std::vector<std::string>{"op 50 start", "op 50 SUCCESS_NO_CONTENT", "op 100 start",
                                                              "op 100 SUCCESS_ACCEPTED"}));
    const auto entries = log->entries();
    // An entry that is not in the log gives the size of the list, so a missing left-hand entry can
    // never compare as less and fails the check.
    auto at = [&](const std::string& entry) { return std::find(entries.begin(), entries.end(), entry) - entries.begin(); };
    EXPECT_LT(at(statusText(ConnectionStatus::PENDING, ChangedReason::OZL_CLIENT_REQUEST)), at("op 50 start"));
    EXPECT_LT(at("op 100 SUCCESS_ACCEPTED"), at(statusText(ConnectionStatus::CONNECTED, ChangedReason::SUCCESS)));

    // On the wire: the downchannel first, then the operations in order, the
    // synchronized state last, with the device's context.
    ASSERT_TRUE(cloud_->waitForRecords("System.SynchronizeState", 1));
    const auto records = cloud_->records();
    // The assertion guards the fixed indexes below. Exactly four also means that neither a
    // repeated operation nor an exception event has been recorded by now.
    ASSERT_EQ(records.size(), 4u) << cloud_->recordText();
    EXPECT_STREQ((*records[0])["path"].GetString(), "/v1/directives");
    EXPECT_STREQ((*records[1])["event"].GetString(), "Orlin.ApiGateway.VerifyGateway");
    EXPECT_STREQ((*records[2])["event"].GetString(), "Orlin.Discovery.AddOrUpdateReport");
    EXPECT_STREQ((*records[3])["event"].GetString(), "System.SynchronizeState");
    const auto& context = (*records[3])["json"]["context"]["properties"][0];
    EXPECT_STREQ(context["namespace"].GetString(), "Speaker");
    EXPECT_EQ(context["value"].GetInt(), 40);
    EXPECT_STREQ((*records[1])["token"].GetString(), kToken);
}

TEST_F(CloudTest, PushedDirectivesTheirAttachmentsAndEventProcessedReachTheirHandlers) {
    auto& stack = start();
    ASSERT_TRUE(stack.connected());
    // The 24 base64 characters with two padding signs decode to 16 bytes. The directive's url
    // cid:audio-1 refers to the attachment by its contentId audio-1, so the two names must stay
    // equal for the handler to find the audio.
    const std::string audio = "QUJDREVGR0hJSktMTU5PUA==";  // "ABCDEFGHIJKLMNOP"
    EXPECT_EQ(cloud_->command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"Speaker","name":"Speak","messageId":"s1"},"payload":{"url":"cid:audio-1"}}},"attachments":[{"contentId":"audio-1","base64":")" +
                              audio + R"("}]})"),
              R"({"ok": true, "pushed": 1})");
    EXPECT_TRUE(stack.log->waitFor("directive Speak attachment ABCDEFGHIJKLMNOP"));

    // After a report the cloud tells its token back as EventProcessed.
    const std::string report = qvxCommon::qvx::buildJsonEventString(
        qvxCommon::qvx::QVXMessageHeader("Orlin.Discovery", "AddOrUpdateReport", "r-1", "", "", "token-42"));
    EXPECT_EQ(stack.send(report), RequestStatus::SUCCESS_ACCEPTED);
    EXPECT_TRUE(stack.log->waitFor("eventProcessed token-42"));
    // The message observer hears of the second message beside its handler.
    ASSERT_TRUE(port::testing::eventually([&] { return stack.messageObserver->contextIds().size() >= 2u; }));
    // The wait above accepts two or more contexts, while this line demands exactly two, so a
    // surplus message that has arrived by now fails the test.
    ASSERT_EQ(stack.messageObserver->contextIds().size(), 2u);
    // Calling rfind with position 0 can match only at the very start, so this is a test for the
    // prefix; what follows the prefix is left open.
    EXPECT_EQ(stack.messageObserver->contextIds()[0].rfind("Downchannel-", 0), 0u);
}

TEST_F(CloudTest, EveryAnswerOfTheCloudBecomesItsStatus) {
    auto& stack = start();
    ASSERT_TRUE(stack.connected());
    // Each answer is a fragment of JSON that is spliced into the command. The first row, for
    // example, sends {"cmd":"answer","event":"Answer1","status":200}.
    struct Row {
        const char* answer;
        RequestStatus status;
    } rows[] = {
        {R"("status":200)", RequestStatus::SUCCESS},
        {R"("status":202)", RequestStatus::SUCCESS_ACCEPTED},
        {R"("status":204)", RequestStatus::SUCCESS_NO_CONTENT},
        {R"("status":400,"body":"{\"code\":\"BAD\"}")", RequestStatus::CLIENT_ERROR_BAD_REQUEST},
        {R"("status":403)", RequestStatus::INVALID_AUTH},
        {R"("status":429)", RequestStatus::THROTTLED},
        {R"("status":500)", RequestStatus::SERVER_INTERNAL_ERROR_V2},
        {R"("status":503)", RequestStatus::SERVER_OTHER_ERROR},
        {R"("reset":true)", RequestStatus::PROTOCOL_ERROR},
    };
    int n = 0;
    for (const auto& row : rows) {
        // Every row gets an event name of its own, Answer1 to Answer9, so an answer set up for one
        // row cannot be used up by another.
        const std::string name = "Answer" + std::to_string(++n);
        ASSERT_EQ(cloud_->command(R"({"cmd":"answer","event":")" + name + "\"," + row.answer + "}"), R"({"ok": true})");
        std::shared_ptr<RecordedRequest> request;
        EXPECT_EQ(stack.send(eventJson("Test", name), &request), row.status) << row.answer;
        // A request must be completed once and not again, whatever the answer was; a reset stream
        // counts as an outcome like any status.
        EXPECT_EQ(request->outcomes(), 1u);
        // Only the 400 row carries a body, and that body has to come through to the request's
        // exception unchanged.
        if (row.status == RequestStatus::CLIENT_ERROR_BAD_REQUEST) {
            EXPECT_EQ(request->exception(), R"({"code":"BAD"})");
        }
    }
    // Of the nine answers only the 403 may be reported to the auth delegate, so its list holds the
    // token a single time after the whole loop.
    EXPECT_EQ(stack.auth->failures(), std::vector<std::string>{kToken});

    // No answer in time: the answer time-out on the library's clock.
    ASSERT_EQ(cloud_->command(R"({"cmd":"answer","event":"Late","never":true})"), R"({"ok": true})");
    auto late = std::make_shared<RecordedRequest>(eventJson("Test", "Late"));
    stack.manager->sendMessage(late);
    ASSERT_TRUE(cloud_->waitForRecords("Test.Late", 1));
    // The order matters: the record shows that the request has reached the cloud, and the pending
    // timer shows that the time-out is armed. Advancing the clock before that could miss a timer
    // that is set only afterwards.
    ASSERT_TRUE(stack.scheduler->waitForPending(kAnswerTimeout));
    stack.scheduler->advance(kAnswerTimeout);
    EXPECT_EQ(late->waitForOutcome(), RequestStatus::TIMEDOUT);

    // The link outlived every one of them: all went on one connection.
    EXPECT_EQ(stack.send(eventJson("Test", "After")), RequestStatus::SUCCESS_NO_CONTENT);
    // The comma belongs to the search text: with it, a count of 10 or 12 does not pass for 1.
    EXPECT_NE(cloud_->command(R"({"cmd":"status"})").find(R"("connections": 1,)"), std::string::npos);
    EXPECT_FALSE(stack.log->has(statusText(ConnectionStatus::DISCONNECTED, ChangedReason::FAILURE_PROTOCOL_ERROR)));

    // Shut down with one pending: canceled; afterwards: not connected.
    ASSERT_EQ(cloud_->command(R"({"cmd":"answer","event":"Pending","never":true})"), R"({"ok": true})");
    auto pending = std::make_shared<RecordedRequest>(eventJson("Test", "Pending"));
    stack.manager->sendMessage(pending);
    // Waiting for the record makes sure that shutdown meets a request that is already on the wire,
    // not one still being prepared.
    ASSERT_TRUE(cloud_->waitForRecords("Test.Pending", 1));
    stack.manager->shutdown();
    EXPECT_EQ(pending->waitForOutcome(), RequestStatus::CANCELED);
    EXPECT_EQ(stack.send(eventJson("Test", "Closed")), RequestStatus::NOT_CONNECTED);
}

// The test drives time by hand: each waitForPending confirms that an attempt has failed and that
// its retry wait is armed, and only then is the clock moved on by that wait.
TEST_F(CloudTest, ADroppedLinkIsRemadeOnTheRetryTableAndAbortsThePostConnectWork) {
    StackOptions options;
    options.log = std::make_shared<EventLog>();
    auto log = options.log;
    // The first link's post-connect work waits until it is aborted; later
    // links' work succeeds.
    auto first = std::make_shared<std::atomic<bool>>(true);
    options.providers = {
        eventOperation(50, "Orlin.ApiGateway", "VerifyGateway", log),
        std::make_shared<OperationProvider>([log, first]() -> std::shared_ptr<sdk::PostConnectOperationInterface> {
            // The exchange returns the old value and stores false in one step, so the first call
            // gets true and builds the blocking operation, while later calls get false and add no
            // operation for their link.
            if (!first->exchange(false)) return nullptr;
            return std::make_shared<BlockingOperation>(60, log);
        })};
    // This stack does not reach CONNECTED yet, because the blocking operation holds up the
    // post-connect work; the test waits for that operation's start instead.
    auto& stack = start(options);
    ASSERT_TRUE(log->waitFor("blocking 60 start"));

    // Dropped, then two refused attempts: DISCONNECTED, a wait per table row.
    ASSERT_EQ(cloud_->command(R"({"cmd":"refuse","count":2})"), R"({"ok": true})");
    // The refusals must be in place before the drop, since the first new attempt is made without
    // any advance of the clock. The sequence is: attempt refused, wait of row 0, attempt refused,
    // wait of row 1, attempt accepted.
    cloud_->command(R"({"cmd":"drop"})");
    EXPECT_TRUE(log->waitFor("blocking 60 returns"));
    EXPECT_TRUE(log->has("blocking 60 aborted"));
    EXPECT_TRUE(stack.waitStatus(ConnectionStatus::DISCONNECTED, ChangedReason::FAILURE_PROTOCOL_ERROR));
    // The PENDING status of the new attempt repeats the reason for which the link was lost, and
    // not the client request that opened the first one.
    EXPECT_TRUE(stack.waitStatus(ConnectionStatus::PENDING, ChangedReason::FAILURE_PROTOCOL_ERROR));
    ASSERT_TRUE(stack.scheduler->waitForPending(milliseconds(kRetryTable[0])));
    stack.scheduler->advance(milliseconds(kRetryTable[0]));
    ASSERT_TRUE(stack.scheduler->waitForPending(milliseconds(kRetryTable[1])));
    // The first link was dropped before its post-connect work was done, so it never reported
    // CONNECTED either. The connected check below can therefore be met only by the remade link.
    EXPECT_FALSE(log->has(statusText(ConnectionStatus::CONNECTED, ChangedReason::SUCCESS)));
    stack.scheduler->advance(milliseconds(kRetryTable[1]));
    EXPECT_TRUE(stack.connected());
    // The operation of priority 50 runs again in full on the new link; its success on the lost
    // link does not count for the next.
    EXPECT_EQ(log->starting("op 50"), (std::vector<std::string>{"op 50 start", "op 50 SUCCESS_NO_CONTENT", "op 50 start",
                                                                "op 50 SUCCESS_NO_CONTENT"}));
    // One downchannel request belongs to the first link and one to the remade link; the two
    // refused attempts leave no record.
    EXPECT_EQ(cloud_->recordsOf("/v1/directives").size(), 2u);
}

TEST_F(CloudTest, AForeignTokenIsInvalidAuthUntilTheDelegateRefreshes) {
    StackOptions options;
    options.token = "not-the-token";
    auto& stack = start(options);
    EXPECT_TRUE(stack.waitStatus(ConnectionStatus::DISCONNECTED, ChangedReason::INVALID_AUTH));
    EXPECT_EQ(stack.auth->failures(), std::vector<std::string>{"not-the-token"});
    // A single request shows that the refused token is not tried again by itself.
    EXPECT_EQ(cloud_->recordsOf("/v1/directives").size(), 1u);
    // The clock is not advanced in this test, so the new attempt comes from the refresh and not
    // from a retry wait.
    stack.auth->refresh(kToken);
    EXPECT_TRUE(stack.waitStatus(ConnectionStatus::PENDING, ChangedReason::INVALID_AUTH));
    EXPECT_TRUE(stack.connected());
}

TEST_F(CloudTest, ANewGatewayIsConnectedAsAnEndpointChange) {
    auto& stack = start();
    ASSERT_TRUE(stack.connected());
    // The second cloud gets a directory of its own under the root, which keeps its files apart
    // from those of the fixture's cloud.
    TestCloud other(root_ + "/other");
    ASSERT_TRUE(other.ready());
    // The other cloud's CA has to be configured before the gateway is changed, because the change
    // starts a connection whose certificate is checked against it.
    configure(other.caFile());
    stack.manager->setQVXGateway(other.url());
    EXPECT_TRUE(stack.waitStatus(ConnectionStatus::PENDING, ChangedReason::SERVER_ENDPOINT_CHANGED));
    EXPECT_TRUE(other.waitForRecords("/v1/directives", 1));
    // The first CONNECTED entry, from the old gateway, is still in the log. A wait for one entry
    // would return at once, so the count must reach two.
    EXPECT_TRUE(stack.log->waitForCount(statusText(ConnectionStatus::CONNECTED, ChangedReason::SUCCESS), 2));
    EXPECT_EQ(stack.manager->getGatewayAddress(), other.url());
    EXPECT_EQ(stack.send(eventJson("Test", "OnTheOther")), RequestStatus::SUCCESS_NO_CONTENT);
    // The record is looked up in the second cloud, which proves that the event went there and not
    // over the old link.
    EXPECT_EQ(other.recordsOf("Test.OnTheOther").size(), 1u);
}

TEST_F(CloudTest, WithheldPingsEndTheLinkAsPingTimedOut) {
    auto& stack = start();
    ASSERT_TRUE(stack.connected());
    // An answered ping keeps the link.
    ASSERT_TRUE(stack.scheduler->waitForPending(kPingInterval));
    stack.scheduler->advance(kPingInterval);
    ASSERT_TRUE(cloud_->waitForRecords("/ping", 1));
    // The next interval being armed shows that the first ping was dealt with. Pings are withheld
    // only after this, so the first ping is answered and the second is not.
    ASSERT_TRUE(stack.scheduler->waitForPending(kPingInterval));
    cloud_->command(R"({"cmd":"withholdPings","on":true})");
    stack.scheduler->advance(kPingInterval);
    ASSERT_TRUE(cloud_->waitForRecords("/ping", 2));
    // The time-out has to be pending before the clock moves, or the advance would pass before
    // there is a timer to fire.
    ASSERT_TRUE(stack.scheduler->waitForPending(kPingTimeout));
    stack.scheduler->advance(kPingTimeout);
    EXPECT_TRUE(stack.waitStatus(ConnectionStatus::DISCONNECTED, ChangedReason::PING_TIMEDOUT));
    // Index 0 is the ping sent before the withholding, which the cloud did answer.
    EXPECT_EQ((*cloud_->recordsOf("/ping")[0])["answer"].GetInt(), 204);
}

TEST_F(CloudTest, APingAnsweredBeforeItsSendReturnsKeepsTheLinkAndTheNextPing) {
    StackOptions options;
    // With this option the answer is handled while the call that sends the ping is still running.
    // A time-out armed after that would belong to a ping that is already answered and would later
    // end a healthy link.
    options.pingsAnsweredFirst = true;
    auto& stack = start(options);
    ASSERT_TRUE(stack.connected());
    // Two rounds are needed: the wait at the top of the second round succeeds only if the first
    // answered ping has armed the next interval.
    for (size_t ping = 1; ping <= 2; ++ping) {
        ASSERT_TRUE(stack.scheduler->waitForPending(kPingInterval));
        stack.scheduler->advance(kPingInterval);
        ASSERT_TRUE(cloud_->waitForRecords("/ping", ping));
    }
    // No time-out is left over from an answered ping.
    EXPECT_FALSE(stack.scheduler->pending(kPingTimeout));
    EXPECT_FALSE(stack.log->has(statusText(ConnectionStatus::DISCONNECTED, ChangedReason::PING_TIMEDOUT)));
}

TEST_F(CloudTest, UntrustedCertificateOrWrongHostNeverConnects) {
    TestCloud stranger(root_ + "/stranger");
    ASSERT_TRUE(stranger.ready());
    configure(stranger.caFile());  // a CA that did not sign the cloud's certificate
    auto& stack = start();
    ASSERT_TRUE(stack.scheduler->waitForPending(milliseconds(kRetryTable[0])));
    stack.scheduler->advance(milliseconds(kRetryTable[0]));
    // The wait of row 1 is armed only after a second attempt has failed, so the checks below
    // follow two failed attempts.
    ASSERT_TRUE(stack.scheduler->waitForPending(milliseconds(kRetryTable[1])));
    EXPECT_FALSE(stack.log->has(statusText(ConnectionStatus::CONNECTED, ChangedReason::SUCCESS)));
    EXPECT_TRUE(cloud_->recordsOf("/v1/directives").empty());
    // The first stack is ended before the CA is changed, so it cannot connect with the right CA
    // and leave a record in the cloud.
    stack_.reset();

    // The right CA, a host name the certificate does not carry.
    configure(cloud_->caFile());
    auto options = std::make_shared<OptionsFactory>();
    // The port is the text after the last colon, so a url ending in :8443 gives 8443; the colon
    // after the scheme does not disturb this.
    const std::string port = cloud_->url().substr(cloud_->url().rfind(':') + 1);
    // This is curl's form of host, port and address. It leads the made-up name to loopback without
    // DNS, so the attempt reaches the real cloud and fails on the host name alone.
    options->resolve = "cloud.invalid:" + port + ":127.0.0.1";
    StackOptions wrongHost;
    wrongHost.gateway = "https://cloud.invalid:" + port;
    wrongHost.options = options;
    auto& again = start(wrongHost);
    ASSERT_TRUE(again.scheduler->waitForPending(milliseconds(kRetryTable[0])));
    again.scheduler->advance(milliseconds(kRetryTable[0]));
    ASSERT_TRUE(again.scheduler->waitForPending(milliseconds(kRetryTable[1])));
    EXPECT_FALSE(again.log->has(statusText(ConnectionStatus::CONNECTED, ChangedReason::SUCCESS)));
    EXPECT_TRUE(cloud_->recordsOf("/v1/directives").empty());
}

TEST_F(CloudTest, MutualTlsByTheDefaultOptionsCallback) {
    cloud_->command(R"({"cmd":"requireClientCert","on":true})");
    auto& without = start();
    ASSERT_TRUE(without.scheduler->waitForPending(milliseconds(kRetryTable[0])));
    // An armed retry with no record shows that the handshake failed before any request was sent.
    EXPECT_TRUE(cloud_->recordsOf("/v1/directives").empty());
    stack_.reset();

    // The second argument is a piece of JSON added to the configuration, hence its leading comma.
    // It names the client certificate and the key that belongs to it.
    configure(cloud_->caFile(), R"(,"clientCertificate":")" + devicePath(cloud_->certs()) +
                                    R"(/client.pem","clientKey":")" + devicePath(cloud_->certs()) + R"(/client.key")");
    StackOptions options;
    options.options = qvxCommon::utils::libcurlUtils::DefaultSetCurlOptionsCallbackFactory::
        createSetCurlOptionsCallbackFactoryInterface();
    auto& with = start(options);
    EXPECT_TRUE(with.connected());
    EXPECT_EQ(with.send(eventJson("Test", "Mutual")), RequestStatus::SUCCESS_NO_CONTENT);
}

// The fixture starts the cloud before the body of a test runs, so the socket has to be asked for
// through this override and not inside the test.
class UnixSocketCloudTest : public CloudTest {
protected:
    std::vector<std::string> cloudArguments() override { return {"--unix", root_ + "/cloud.sock"}; }
};

TEST_F(UnixSocketCloudTest, ConnectsOverAUnixSocketSetByTheOptionsCallback) {
    auto options = std::make_shared<OptionsFactory>();
    // The path must be the same one that cloudArguments hands to the cloud.
    options->unixSocket = root_ + "/cloud.sock";
    StackOptions stackOptions;
    // The url only supplies the scheme and the host name of the requests; curl opens the socket
    // path instead of a TCP connection to localhost. With http there is no TLS on this link.
    stackOptions.gateway = "http://localhost";
    stackOptions.options = options;
    auto& stack = start(stackOptions);
    EXPECT_TRUE(stack.connected());
    EXPECT_EQ(stack.send(eventJson("Test", "OverTheSocket")), RequestStatus::SUCCESS_NO_CONTENT);
    EXPECT_EQ(cloud_->recordsOf("Test.OverTheSocket").size(), 1u);
}

TEST_F(CloudTest, MalformedDirectivesAreReportedAndTheLinkStays) {
    auto& stack = start();
    ASSERT_TRUE(stack.connected());
    // Not JSON, then a part whose headers never end before the next part.
    cloud_->command(R"({"cmd":"push","directive":"{\"directive\": {\"header\": "})");
    cloud_->command(R"({"cmd":"raw","text":"\r\nContent-Type: application/json\r\n{broken\r\n--"})");
    ASSERT_TRUE(cloud_->waitForRecords("System.ExceptionEncountered", 1));
    // A well-formed directive after the two broken ones shows that the parser finds the next part
    // again on the same downchannel.
    cloud_->command(R"({"cmd":"push","directive":{"directive":{"header":{"namespace":"Speaker","name":"SetMute","messageId":"ok-1"},"payload":{}}}})");
    // Nothing follows the word attachment and its blank, because this directive was pushed without
    // one.
    EXPECT_TRUE(stack.log->waitFor("directive SetMute attachment "));
    const auto exceptions = cloud_->recordsOf("System.ExceptionEncountered");
    ASSERT_FALSE(exceptions.empty());
    const auto& payload = (*exceptions[0])["json"]["event"]["payload"];
    EXPECT_STREQ(payload["error"]["type"].GetString(), "UNEXPECTED_INFORMATION_RECEIVED");
    // The text searched for occurs only in the first broken directive, so this also ties the first
    // exception to it. The cloud gets back the text that could not be parsed.
    EXPECT_NE(std::string(payload["unparsedDirective"].GetString()).find("\"header\": "), std::string::npos);
    EXPECT_FALSE(stack.log->has(statusText(ConnectionStatus::DISCONNECTED, ChangedReason::FAILURE_PROTOCOL_ERROR)));
}

// Each call is kept as one line of words, such as "start Event 3" or "end Event 3 CANCELLED".
// Names and stream ids must not contain blanks, because the lines are split at blanks again later.
// The mutex lets spans be recorded on other threads while a test reads.
class RecordingTracer : public sdk::SpanTraceInterface {
public:
    void startSpan(const std::string& name, const std::string& streamId) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spans.push_back("start " + name + " " + streamId);
    }
    void endSpan(const std::string& name, const std::string& streamId, const std::string& outcome) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spans.push_back("end " + name + " " + streamId + " " + outcome);
    }
    std::vector<std::string> spans() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_spans;
    }
    // The spans of one kind, without their stream ids.
    std::vector<std::string> of(const std::string& name) {
        std::vector<std::string> found;
        // The lock is taken inside spans() and not here: std::mutex is not recursive, so holding
        // it around this call would deadlock. The loop works on a copy.
        for (const auto& span : spans()) {
            std::istringstream words(span);
            std::string what, kind, id, outcome;
            // A start line has only three words, so outcome stays empty and the result is "start";
            // "end Event 3 CANCELLED" becomes "end CANCELLED".
            words >> what >> kind >> id >> outcome;
            if (kind == name) found.push_back(what + (outcome.empty() ? "" : " " + outcome));
        }
        return found;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_spans;
};

// The recorder shares ownership of the events, so they can be examined after the request that
// caused them is done. The list is copied under the lock, the events themselves are not.
class RecordingRecorder : public qvxCommon::utils::metrics::MetricRecorderInterface {
public:
    void recordMetric(std::shared_ptr<qvxCommon::utils::metrics::MetricEvent> event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::shared_ptr<qvxCommon::utils::metrics::MetricEvent>> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<qvxCommon::utils::metrics::MetricEvent>> m_events;
};

TEST_F(CloudTest, EveryStreamIsTracedAndAStreamMetricIsRecordedAtItsThreshold) {
    StackOptions options;
    options.log = std::make_shared<EventLog>();
    options.providers = {eventOperation(50, "Orlin.ApiGateway", "VerifyGateway", options.log)};
    auto tracer = std::make_shared<RecordingTracer>();
    auto recorder = std::make_shared<RecordingRecorder>();
    options.spanTracer = tracer;
    options.metricRecorder = recorder;
    auto& stack = start(options);
    ASSERT_TRUE(stack.connected());

    // 64 KiB of audio; the metric falls due at its first 4096 bytes.
    const std::string id = "upload:2";
    const std::string audio(65536, 'a');
    auto writer = stack.attachments->createWriter(id, AttachmentWriter::Policy::ALL_OR_NOTHING);
    AttachmentWriter::WriteStatus status;
    // With a wait of 0 ms and no reader yet, the whole 65536 bytes must fit into the attachment's
    // buffer at once.
    ASSERT_EQ(writer->write(audio.data(), audio.size(), &status, milliseconds(0)), audio.size());
    // Closing marks the end of the audio; without it the upload would stay open and the request
    // would get no answer.
    writer->close();
    auto request = std::make_shared<RecordedRequest>(eventJson("SpeechRecognizer", "Recognize"), "", 4096,
                                                     "RecognizeUpload");
    request->addAttachmentReader(
        acl::AUDIO_PART,
        stack.attachments->createReader(id, qvxCommon::qvx::attachment::AttachmentReader::Policy::NON_BLOCKING));
    stack.manager->sendMessage(request);
    EXPECT_EQ(request->waitForOutcome(), RequestStatus::SUCCESS_NO_CONTENT);
    // Without a stream metric nothing more is recorded.
    EXPECT_EQ(stack.send(eventJson("Speaker", "VolumeChanged")), RequestStatus::SUCCESS_NO_CONTENT);

    const auto events = recorder->events();
    // The upload passes 4096 bytes and goes on to sixteen times that, yet the metric is recorded
    // once and not per 4096 bytes.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->getActivityName(), "RecognizeUpload");
    EXPECT_TRUE(events[0]->getDataPoint("RecognizeUpload", qvxCommon::utils::metrics::DataType::DURATION).hasValue());
    ASSERT_TRUE(cloud_->waitForRecords("SpeechRecognizer.Recognize", 1));

    EXPECT_EQ(tracer->of("PostConnect"), (std::vector<std::string>{"start", "end SUCCESS_NO_CONTENT"}));
    EXPECT_EQ(tracer->of("Event"), (std::vector<std::string>{"start", "end SUCCESS_NO_CONTENT", "start",
                                                            "end SUCCESS_NO_CONTENT"}));
    // The downchannel stays open as long as the link does, so its span has a start but no end at
    // this point.
    EXPECT_EQ(tracer->of("Downchannel"), (std::vector<std::string>{"start"}));
    stack_.reset();
    // The link's end ends the downchannel's span; each span ended once.
    EXPECT_EQ(tracer->of("Downchannel"), (std::vector<std::string>{"start", "end CANCELLED"}));
    const auto spans = tracer->spans();
    for (const auto& span : spans) {
        if (span.rfind("start ", 0) != 0) continue;
        // Dropping the six characters of "start " leaves the name and the stream id. The blank
        // added after the key below keeps "Event 3" from matching the end of "Event 31".
        const auto key = span.substr(6);
        EXPECT_EQ(std::count_if(spans.begin(), spans.end(),
                                [&](const std::string& other) { return other.rfind("end " + key + " ", 0) == 0; }),
                  1)
            << key;
    }
}

TEST_F(CloudTest, ShutdownInTheMiddleOfAnUploadReturns) {
    auto& stack = start();
    ASSERT_TRUE(stack.connected());
    const std::string id = "upload:1";
    auto writer = stack.attachments->createWriter(id, AttachmentWriter::Policy::ALL_OR_NOTHING);
    AttachmentWriter::WriteStatus status;
    // Ten bytes are available and the writer is not closed, so the reader runs dry without
    // reaching an end.
    writer->write("0123456789", 10, &status, milliseconds(0));
    auto request = std::make_shared<RecordedRequest>(eventJson("SpeechRecognizer", "Recognize"));
    request->addAttachmentReader(
        acl::AUDIO_PART,
        stack.attachments->createReader(id, qvxCommon::qvx::attachment::AttachmentReader::Policy::NON_BLOCKING));
    stack.manager->sendMessage(request);
    // The writer stays open: the upload never ends by itself.
    auto done = std::async(std::launch::async, [&] { stack.manager->shutdown(); });
    // Shutdown runs on another thread so that this wait can set a limit to it; called directly, a
    // shutdown stuck on the upload would block the test here.
    ASSERT_EQ(done.wait_for(port::testing::scaled(kLongWait)), std::future_status::ready);
    EXPECT_EQ(request->waitForOutcome(), RequestStatus::CANCELED);
    // The event was never sent to its end, so the cloud must hold no record of it.
    EXPECT_TRUE(cloud_->recordsOf("SpeechRecognizer.Recognize").empty());
}

}  // namespace
}  // namespace cloudtest
