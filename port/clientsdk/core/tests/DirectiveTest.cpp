/*
 * Follows directives from JSON text through parsing and the sequencer to the agents that handle
 * them, and checks the exception events sent when something goes wrong. The fixture chains a
 * recording sender, an exception sender and a sequencer, then registers two test agents with
 * different blocking policies. The agents write each call to a text log, and the tests poll until
 * that log equals the expected history, so order, omissions and extra calls are all checked at
 * once. A handled directive stays open until the test completes or fails it, which lets a test
 * hold a medium for as long as it needs.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "Fakes.h"
#include "clientsdk/core/CapabilityAgent.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "port/testing/child.h"
#include "port/testing/deep_input.h"
#include "port/testing/eventually.h"

using namespace clientsdk_core_tests;
using namespace orlinClientSDK::qvxCommon;
using qvx::BlockingPolicy;
using qvx::CapabilityAgent;
using qvx::QVXDirective;
using port::testing::eventually;
using port::testing::runProgram;
using ErrorType = sdkInterfaces::ExceptionEncounteredSenderInterface::ExceptionErrorType;

namespace {

// The message id is used again as the payload's "n" value, and an empty dialog leaves the
// dialogRequestId key out altogether. Arguments are pasted in without escaping, so they must not
// contain quotes or backslashes. For ("Speech", "Hint", "h") the header is
// {"namespace":"Speech","name":"Hint","messageId":"h"} and the payload {"n":"h"}.
std::string directiveText(const std::string& nameSpace, const std::string& name, const std::string& messageId,
                          const std::string& dialog = "") {
    return R"({"directive":{"header":{"namespace":")" + nameSpace + R"(","name":")" + name +
           R"(","messageId":")" + messageId + R"(")" + (dialog.empty() ? "" : R"(,"dialogRequestId":")" + dialog + "\"") +
           R"(},"payload":{"n":")" + messageId + R"("}}})";
}

// Drops the parse status, so text that cannot be parsed shows up only as a null pointer.
std::shared_ptr<QVXDirective> directive(const std::string& nameSpace, const std::string& name,
                                        const std::string& messageId, const std::string& dialog = "") {
    auto parsed = QVXDirective::create(directiveText(nameSpace, name, messageId, dialog), nullptr, "");
    return std::shared_ptr<QVXDirective>(std::move(parsed.first));
}

/* An agent that logs every call ("pre:id", "handle:id", "cancel:id",
 * "immediate:id") and finishes directives only when told. */
class TestAgent : public CapabilityAgent {
public:
    TestAgent(const std::string& nameSpace, std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> sender,
              qvx::DirectiveHandlerConfiguration configuration)
            : CapabilityAgent(nameSpace, std::move(sender)), configuration_(std::move(configuration)) {}

    qvx::DirectiveHandlerConfiguration getConfiguration() const override { return configuration_; }
    void onDeregistered() override { record("deregistered"); }

    // Takes the lock because the tests poll this while the agent may be adding entries from
    // another thread.
    std::string log() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_.str();
    }
    // Finishes a directive in two steps: the result reports completion, which frees the medium for
    // the next directive, and then the base class forgets its record. Returns false when the id
    // was not handled with a result or was already taken.
    bool complete(const std::string& messageId) {
        auto info = take(messageId);
        if (!info) return false;
        info->result->setCompleted();
        removeCompletedDirective(info);
        return true;
    }
    // The base-class helper does both jobs in one call: it sends the exception event and reports
    // the failure through the result.
    bool fail(const std::string& messageId) {
        auto info = take(messageId);
        if (!info) return false;
        sendExceptionEncounteredAndReportFailed(info, "it broke", ErrorType::INTERNAL_ERROR);
        return true;
    }
    using CapabilityAgent::buildJsonEventString;

protected:
    void preHandleDirective(std::shared_ptr<DirectiveInfo> info) override {
        record("pre:" + info->directive->getMessageId());
    }
    void handleDirective(std::shared_ptr<DirectiveInfo> info) override {
        // A directive that arrives without a result came by the immediate path, and the log prefix
        // shows which path was used. record() locks the same non-recursive mutex, so it has to be
        // called before the lock below is taken; the other way round would deadlock.
        record((info->result ? "handle:" : "immediate:") + info->directive->getMessageId());
        std::lock_guard<std::mutex> lock(mutex_);
        // Without a result there is nothing to report later, so immediate directives are not kept.
        if (info->result) handled_[info->directive->getMessageId()] = info;
    }
    void cancelDirective(std::shared_ptr<DirectiveInfo> info) override {
        // A "?" is added if the directive is not yet marked as cancelled. An expected "cancel:a;"
        // therefore also checks that the flag was set before this call.
        record("cancel:" + info->directive->getMessageId() + (info->isCancelled ? "" : "?"));
    }

private:
    // Each entry ends in ";" so that the log can be compared as one string, such as
    // "pre:a;handle:a;".
    void record(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        log_ << entry << ";";
    }
    // Finds and erases under one lock, so a directive can be completed or failed only once; a
    // second try gets null.
    std::shared_ptr<DirectiveInfo> take(const std::string& messageId) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = handled_.find(messageId);
        if (found == handled_.end()) return nullptr;
        auto info = found->second;
        handled_.erase(found);
        return info;
    }

    qvx::DirectiveHandlerConfiguration configuration_;
    mutable std::mutex mutex_;
    std::ostringstream log_;
    // Directives handled with a result, by message id, until complete() or fail() takes them. A
    // cancelled one is not removed.
    std::map<std::string, std::shared_ptr<DirectiveInfo>> handled_;
};

class SdkDirectiveTest : public ::testing::Test {
protected:
    // Exceptions raised by the sequencer or the agents end up as events in sender_, where the
    // tests count and read them.
    void SetUp() override {
        sender_ = std::make_shared<RecordingSender>();
        exceptions_ = qvx::ExceptionEncounteredSender::createExceptionEncounteredSenderInterface(sender_);
        sequencer_ = qvx::DirectiveSequencer::create(exceptions_);
        ASSERT_TRUE(sequencer_);
        const BlockingPolicy blockingAudio(BlockingPolicy::MEDIUM_AUDIO, true);
        // Speak blocks the audio medium. Hint uses no medium and does not block, so it takes the
        // immediate path, with no "pre" entry.
        speech_ = std::make_shared<TestAgent>(
            "Speech", exceptions_,
            qvx::DirectiveHandlerConfiguration{{qvx::NamespaceAndName("Speech", "Speak"), blockingAudio},
                                               {qvx::NamespaceAndName("Speech", "Hint"),
                                                BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false)}});
        // This rule names only the namespace, so the tests can send "Card" without listing it. It
        // uses the visual medium and does not block.
        visual_ = std::make_shared<TestAgent>(
            "Screen", exceptions_,
            qvx::DirectiveHandlerConfiguration{{qvx::routingRulePerNamespaceAnyInstance("", "Screen"),
                                                BlockingPolicy(BlockingPolicy::MEDIUM_VISUAL, false)}});
        ASSERT_TRUE(sequencer_->addDirectiveHandler(speech_));
        ASSERT_TRUE(sequencer_->addDirectiveHandler(visual_));
    }
    // GoogleTest also runs this after a failed ASSERT in a test body, so the sequencer is stopped
    // before the fixture's agents are released.
    void TearDown() override { sequencer_->shutdown(); }

    // The jq answer on the n-th sent event.
    std::string sentField(size_t index, const std::string& filter) {
        const auto requests = sender_->requests();
        EXPECT_LT(index, requests.size());
        // EXPECT_LT only reports a bad index and carries on, so this return is what keeps the
        // access below in range.
        if (index >= requests.size()) return "";
        // jq prints JSON followed by a newline, so expected strings keep their quotes and end in
        // "\n": the message id a reads as "\"a\"\n".
        const auto result = runProgram("/usr/bin/jq", {"-c", filter}, requests[index]->getJsonContent(), true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }

    std::shared_ptr<RecordingSender> sender_;
    std::shared_ptr<sdkInterfaces::ExceptionEncounteredSenderInterface> exceptions_;
    std::shared_ptr<sdkInterfaces::DirectiveSequencerInterface> sequencer_;
    std::shared_ptr<TestAgent> speech_;
    std::shared_ptr<TestAgent> visual_;
};

TEST_F(SdkDirectiveTest, PreHandlesOnArrivalAndHandlesInOrder) {
    ASSERT_TRUE(sequencer_->onDirective(directive("Speech", "Speak", "a")));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;"; })) << speech_->log();
    EXPECT_TRUE(speech_->complete("a"));
    ASSERT_TRUE(sequencer_->onDirective(directive("Speech", "Hint", "h")));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;immediate:h;"; })) << speech_->log();
    EXPECT_EQ(sender_->count(), 0u);
}

TEST_F(SdkDirectiveTest, BlockingDirectiveHoldsLaterOnesOnItsMediumOnly) {
    // Nothing is completed at first. a holds the audio medium, so b is pre-handled but not
    // handled; v runs on the free visual medium; h needs no medium and overtakes b. Only
    // completing a lets b go ahead.
    sequencer_->onDirective(directive("Speech", "Speak", "a"));
    sequencer_->onDirective(directive("Speech", "Speak", "b"));
    sequencer_->onDirective(directive("Screen", "Card", "v"));
    sequencer_->onDirective(directive("Speech", "Hint", "h"));
    ASSERT_TRUE(eventually([&] { return visual_->log() == "pre:v;handle:v;"; })) << visual_->log();
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;pre:b;immediate:h;"; })) << speech_->log();
    EXPECT_TRUE(speech_->complete("a"));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;pre:b;immediate:h;handle:b;"; }))
        << speech_->log();
}

TEST_F(SdkDirectiveTest, FailureReleasesTheMediumAndSendsOneExceptionWithTheDirective) {
    sequencer_->onDirective(directive("Speech", "Speak", "a"));
    sequencer_->onDirective(directive("Speech", "Speak", "b"));
    // Makes sure a is being handled and b is waiting behind it before a is failed.
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;pre:b;"; }));
    EXPECT_TRUE(speech_->fail("a"));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;pre:b;handle:b;"; })) << speech_->log();
    ASSERT_EQ(sender_->count(), 1u);
    EXPECT_EQ(sentField(0, "[.event.header.namespace,.event.header.name,.event.payload.error.type]"),
              "[\"System\",\"ExceptionEncountered\",\"INTERNAL_ERROR\"]\n");
    // The unparsed directive is a JSON string inside the event, so fromjson has to decode it
    // before its header can be read.
    EXPECT_EQ(sentField(0, ".event.payload.unparsedDirective|fromjson|.directive.header.messageId"), "\"a\"\n");
}

TEST_F(SdkDirectiveTest, UnknownDirectiveGetsOneUnsupportedOperationException) {
    sequencer_->onDirective(directive("Nobody", "Knows", "x"));
    // Serves as a marker: it was queued after the unknown directive, so once it is handled the
    // exception for x can be counted without a further wait.
    sequencer_->onDirective(directive("Speech", "Speak", "a"));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;"; }));
    ASSERT_EQ(sender_->count(), 1u);
    EXPECT_EQ(sentField(0, "[.event.payload.error.type,(.event.payload.unparsedDirective|fromjson|.directive.header.name)]"),
              "[\"UNSUPPORTED_OPERATION\",\"Knows\"]\n");
}

TEST_F(SdkDirectiveTest, NewDialogCancelsDirectivesOfTheOldOneAndDropsLateOnes) {
    sequencer_->setDialogRequestId("d1");
    sequencer_->onDirective(directive("Speech", "Speak", "a", "d1"));
    sequencer_->onDirective(directive("Speech", "Speak", "b", "d1"));
    // Both directives must have reached these states before the dialog changes: a handled and
    // unfinished, b only pre-handled.
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;pre:b;"; }));
    sequencer_->setDialogRequestId("d2");
    sequencer_->onDirective(directive("Speech", "Speak", "late", "d1"));
    sequencer_->onDirective(directive("Speech", "Speak", "c", "d2"));
    // The waiting b is cancelled before the running a. The late directive leaves no entry at all,
    // not even "pre", because its dialog is no longer the current one. The cancelled a has
    // released the audio medium, so c is handled without any call to complete().
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;pre:b;cancel:b;cancel:a;pre:c;handle:c;"; }))
        << speech_->log();
}

// A non-blocking directive handled and not yet finished belongs to its
// dialog too: a new dialog cancels it, but not one that finished.
TEST_F(SdkDirectiveTest, NewDialogCancelsAHandledNonBlockingDirectiveStillRunning) {
    sequencer_->setDialogRequestId("d1");
    sequencer_->onDirective(directive("Screen", "Card", "v", "d1"));
    // Both use the visual medium, but v does not block, so this one is handled while v is still
    // open.
    sequencer_->onDirective(directive("Screen", "Card", "done", "d1"));
    ASSERT_TRUE(eventually([&] { return visual_->log() == "pre:v;handle:v;pre:done;handle:done;"; }))
        << visual_->log();
    // Has to come before the dialog changes, or this directive would still be open and be
    // cancelled along with v.
    EXPECT_TRUE(visual_->complete("done"));
    sequencer_->setDialogRequestId("d2");
    sequencer_->onDirective(directive("Screen", "Card", "w", "d2"));
    ASSERT_TRUE(eventually([&] {
        return visual_->log() == "pre:v;handle:v;pre:done;handle:done;cancel:v;pre:w;handle:w;";
    })) << visual_->log();
}

TEST_F(SdkDirectiveTest, DisableCancelsPendingAndRefusesUntilEnabled) {
    sequencer_->onDirective(directive("Speech", "Speak", "a"));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;"; }));
    sequencer_->disable();
    // A refused directive is reported by the return value alone; b never shows up in the log.
    EXPECT_FALSE(sequencer_->onDirective(directive("Speech", "Speak", "b")));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;cancel:a;"; }));
    sequencer_->enable();
    EXPECT_TRUE(sequencer_->onDirective(directive("Speech", "Speak", "c")));
    // c is handled although a was never completed, because cancelling a freed the audio medium.
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:a;handle:a;cancel:a;pre:c;handle:c;"; }));
}

TEST_F(SdkDirectiveTest, RegistrationRefusesTakenRulesAndRemovalDeregisters) {
    // Claims the same namespace and name as speech_ but with a different policy. The clash is
    // decided by the rule, so the other policy does not help.
    auto rival = std::make_shared<TestAgent>(
        "Speech", exceptions_,
        qvx::DirectiveHandlerConfiguration{{qvx::NamespaceAndName("Speech", "Speak"),
                                            BlockingPolicy(BlockingPolicy::MEDIUM_AUDIO, false)}});
    EXPECT_FALSE(sequencer_->addDirectiveHandler(rival));
    EXPECT_FALSE(sequencer_->addDirectiveHandler(nullptr));
    EXPECT_FALSE(sequencer_->addDirectiveHandler(std::make_shared<TestAgent>("E", exceptions_,
                                                                             qvx::DirectiveHandlerConfiguration{})));
    // The rival was refused above and so was never registered, which leaves nothing to remove.
    EXPECT_FALSE(sequencer_->removeDirectiveHandler(rival));
    EXPECT_TRUE(sequencer_->removeDirectiveHandler(speech_));
    // Read without waiting: the agent has been told by the time removal returns. Its rule is free
    // again from then on, so the rival can now be added.
    EXPECT_EQ(speech_->log(), "deregistered;");
    EXPECT_TRUE(sequencer_->addDirectiveHandler(rival));
}

TEST_F(SdkDirectiveTest, MalformedTextIsRefusedWithAnExceptionAndTheNextDirectiveRuns) {
    qvx::MessageInterpreter interpreter(exceptions_, sequencer_, nullptr);
    // Each text fails in its own way: not JSON, no header, no message id, no payload, and an array
    // at the top level.
    const std::string broken[] = {
        "not json",
        R"({"directive":{"payload":{}}})",
        R"({"directive":{"header":{"namespace":"Speech","name":"Speak"},"payload":{}}})",
        R"({"directive":{"header":{"namespace":"Speech","name":"Speak","messageId":"m"}}})",
        R"([1,2])",
    };
    for (const auto& text : broken) interpreter.receive("ctx", text);
    interpreter.receive("ctx", directiveText("Speech", "Speak", "ok"));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:ok;handle:ok;"; })) << speech_->log();
    // One exception for each broken text and none for the good one. They are sent in the order
    // received, so event i belongs to broken[i].
    ASSERT_EQ(sender_->count(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sentField(i, ".event.payload.error.type"), "\"UNEXPECTED_INFORMATION_RECEIVED\"\n");
        // With -R jq reads the text as a raw line and prints it as a JSON string, so both sides
        // are quoted and escaped by the same program.
        EXPECT_EQ(sentField(i, ".event.payload.unparsedDirective"),
                  runProgram("/usr/bin/jq", {"-c", "-R", "."}, broken[i], true).output);
    }
}

// A directive nested 80,000 deep in its payload (160 KB) is refused as
// invalid JSON, unparsed, and the next directive still runs.
TEST_F(SdkDirectiveTest, DirectiveNestedPastTheLimitIsRefusedAsInvalidJson) {
    const std::string deep = R"({"directive":{"header":{"namespace":"Speech","name":"Speak","messageId":"deep"},)"
                             R"("payload":)" + port::testing::nestedJsonArrays(80000) + "}}";
    // Parsing directly shows the exact status, which the exception event sent by the interpreter
    // below does not tell.
    auto parsed = QVXDirective::create(deep, nullptr, "");
    EXPECT_FALSE(parsed.first);
    EXPECT_EQ(parsed.second, QVXDirective::ParseStatus::ERROR_INVALID_JSON);
    qvx::MessageInterpreter interpreter(exceptions_, sequencer_, nullptr);
    interpreter.receive("ctx", deep);
    interpreter.receive("ctx", directiveText("Speech", "Speak", "ok"));
    ASSERT_TRUE(eventually([&] { return speech_->log() == "pre:ok;handle:ok;"; })) << speech_->log();
    ASSERT_EQ(sender_->count(), 1u);
    EXPECT_EQ(sentField(0, ".event.payload.error.type"), "\"UNEXPECTED_INFORMATION_RECEIVED\"\n");
}

TEST(SdkQVXDirectiveTest, ParsesHeaderPayloadAndEndpoint) {
    auto parsed = QVXDirective::create(
        R"({"directive":{"header":{"namespace":"N","name":"M","messageId":"id","dialogRequestId":"d",)"
        R"("correlationToken":"c"},"endpoint":{"endpointId":"ep"},"payload":{"a":[1, 2]}}})",
        nullptr, "ctx");
    ASSERT_TRUE(parsed.first);
    EXPECT_EQ(parsed.second, QVXDirective::ParseStatus::SUCCESS);
    const auto& d = *parsed.first;
    // Joins four fields into one check: "N", "M", "id" and "d" give "NMidd".
    EXPECT_EQ(d.getNamespace() + d.getName() + d.getMessageId() + d.getDialogRequestId(), "NMidd");
    EXPECT_EQ(d.getCorrelationToken(), "c");
    EXPECT_EQ(d.getEndpointId(), "ep");
    // The payload is written out again from the parsed value, so the space in "[1, 2]" is gone and
    // the result need not match the source text byte for byte.
    EXPECT_EQ(d.getPayload(), R"({"a":[1,2]})");
    EXPECT_EQ(d.getAttachmentContextId(), "ctx");
    // The directive was created with a null attachment manager, so there is nothing to read from
    // and the reader is null.
    EXPECT_EQ(d.getAttachmentReader("x", qvx::attachment::AttachmentReader::Policy::NON_BLOCKING), nullptr);

    // Each text has one defect. A number is not accepted as dialog id, an empty namespace and a
    // payload that is a string count as missing, an endpoint needs its id, and the directive must
    // be an object.
    const std::pair<const char*, QVXDirective::ParseStatus> refused[] = {
        {R"({"directive":{"header":{"namespace":"N","name":"M","messageId":"i","dialogRequestId":5},"payload":{}}})",
         QVXDirective::ParseStatus::ERROR_INVALID_DIALOG_REQUEST_ID},
        {R"({"directive":{"header":{"namespace":"","name":"M","messageId":"i"},"payload":{}}})",
         QVXDirective::ParseStatus::ERROR_MISSING_NAMESPACE_KEY},
        {R"({"directive":{"header":{"namespace":"N","name":"M","messageId":"i"},"endpoint":{},"payload":{}}})",
         QVXDirective::ParseStatus::ERROR_INVALID_ENDPOINT},
        {R"({"directive":{"header":{"namespace":"N","name":"M","messageId":"i"},"payload":"text"}})",
         QVXDirective::ParseStatus::ERROR_MISSING_PAYLOAD_KEY},
        {R"({"directive":"x"})", QVXDirective::ParseStatus::ERROR_MISSING_DIRECTIVE_KEY},
    };
    for (const auto& c : refused) {
        auto result = QVXDirective::create(c.first, nullptr, "");
        EXPECT_FALSE(result.first) << c.first;
        EXPECT_EQ(result.second, c.second) << c.first;
    }
}

TEST(SdkCapabilityAgentTest, BuildsEventsInItsNamespaceAndIgnoresUnknownIds) {
    TestAgent agent("Alerts", nullptr, {});
    // Returns a pair: the new message id first, then the event text. The check below confirms that
    // the id in the header is the one returned.
    const auto event = agent.buildJsonEventString("AlertStarted", "d", R"({"token":"t"})");
    const auto result = runProgram("/usr/bin/jq", {"-c", "[.event.header.namespace,.event.header.messageId]"},
                                   event.second, true);
    EXPECT_EQ(result.output, "[\"Alerts\",\"" + event.first + "\"]\n");
    // The agent's own protected overloads hide the ones that take a message id, so those are
    // called through the interface.
    sdkInterfaces::DirectiveHandlerInterface& handler = agent;
    EXPECT_FALSE(handler.handleDirective("unknown"));
    handler.cancelDirective("unknown");
    EXPECT_EQ(agent.log(), "");
    // Without a result (handled immediately) a failure still sends nothing
    // when the agent has no exception sender, and nothing breaks.
    agent.handleDirectiveImmediately(directive("Alerts", "X", "i"));
    EXPECT_EQ(agent.log(), "immediate:i;");
}

}  // namespace
