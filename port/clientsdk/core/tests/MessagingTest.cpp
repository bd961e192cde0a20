/*
 * Checks the message layer from a single request to the JSON text of whole events. Requests are
 * driven by calling their completion methods directly, with an observer that writes its callbacks
 * into one string, so that order and repeats show in a single comparison. The waiting variant is
 * completed or shut down from a second thread while the test thread blocks on it. Built events are
 * parsed by the jq program, so the assertions compare selected JSON values and not the builder's
 * raw text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "clientsdk/core/Messaging.h"
#include "port/testing/child.h"

using namespace orlinClientSDK::qvxCommon;
using qvx::MessageRequest;
using qvx::QVXMessageHeader;
using qvx::WaitableMessageRequest;
using sdkInterfaces::MessageRequestObserverInterface;
using Status = MessageRequestObserverInterface::Status;
using port::testing::runProgram;

namespace {

// The jq answer for `filter` on `json` (compact, one line per value).
std::string jq(const std::string& json, const std::string& filter) {
    // jq gets no file name among its arguments, so it reads the document from standard input.
    const auto result = runProgram("/usr/bin/jq", {"-c", filter}, json, true);
    // An ASSERT cannot be used in a function that returns a value, so a jq failure is recorded
    // here and the test goes on with whatever was printed.
    EXPECT_EQ(result.code, 0) << result.output << "\nfor " << json;
    // jq ends its output with a newline; stripping it lets the expected values be written without
    // one.
    auto output = result.output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Ends each entry with a semicolon in one shared log. The log has no lock, so the callbacks must
// come from the thread that reads it.
class RecordingObserver : public MessageRequestObserverInterface {
public:
    void onResponseStatusReceived(Status status) override { log << "response " << status << ";"; }
    void onSendCompleted(Status status) override { log << "completed " << status << ";"; }
    void onExceptionReceived(const std::string& text) override { log << "exception " << text << ";"; }
    void onAttachmentSent(const AttachmentResult& result) override { log << "attachment " << result.readerName << ";"; }
    std::ostringstream log;
};

TEST(SdkMessageStatusTest, NamesEveryStatusAndMarksOthersUnknown) {
    // The cases hold plain integers so that values outside the named range, 16 and -1, can be cast
    // to the enumeration and tried as well.
    const std::pair<int, const char*> cases[] = {
        {0, "PENDING"},        {4, "NOT_CONNECTED"},  {9, "SERVER_INTERNAL_ERROR_V2"},
        {14, "CLIENT_ERROR_BAD_REQUEST"}, {15, "SERVER_OTHER_ERROR"},
        {16, "Unknown MessageRequestObserverInterface::Status"},
        {-1, "Unknown MessageRequestObserverInterface::Status"},
    };
    for (const auto& c : cases) {
        std::ostringstream text;
        text << static_cast<Status>(c.first);
        EXPECT_EQ(text.str(), c.second) << c.first;
    }
    // Two enumerators share the value 14, so a status set as BAD_REQUEST prints as
    // CLIENT_ERROR_BAD_REQUEST.
    EXPECT_EQ(Status::BAD_REQUEST, Status::CLIENT_ERROR_BAD_REQUEST);
}

TEST(SdkMessageRequestTest, TellsEachObserverOnceInOrderOfTheCalls) {
    MessageRequest request("{}", "/v1/events", 10, "metric");
    auto observer = std::make_shared<RecordingObserver>();
    request.addObserver(observer);
    request.addObserver(observer);  // not twice
    request.responseStatusReceived(Status::SUCCESS);
    request.exceptionReceived("boom");
    request.sendAttachmentCompleted({"audio", {}, {}});
    request.sendCompleted(Status::SUCCESS_NO_CONTENT);
    // One comparison proves both rules: a second entry per call would mean the observer was stored
    // twice, and another sequence would mean reordered callbacks.
    EXPECT_EQ(observer->log.str(), "response SUCCESS;exception boom;attachment audio;completed SUCCESS_NO_CONTENT;");
    EXPECT_EQ(request.getUriPathExtension(), "/v1/events");
    EXPECT_EQ(request.getStreamBytesThreshold(), 10u);
    EXPECT_FALSE(request.isSerialized());
}

TEST(SdkMessageRequestTest, ResolvesOnlyThroughItsResolver) {
    // A request without a resolver counts as resolved, yet resolving it gives null and not the
    // request itself, so callers must ask isResolved first.
    MessageRequest plain("{}");
    EXPECT_TRUE(plain.isResolved());
    EXPECT_EQ(plain.resolveRequest("cloud"), nullptr);

    // The resolver receives the stored request and the key and builds a new request from them: the
    // key "local" gives the path "/local" with the same JSON.
    MessageRequest unresolved("{\"a\":1}", true, "", {{"h", "v"}},
                              [](const MessageRequest& request, const std::string& key) {
                                  return std::make_shared<MessageRequest>(request.getJsonContent(), "/" + key);
                              },
                              0, "");
    EXPECT_FALSE(unresolved.isResolved());
    auto resolved = unresolved.resolveRequest("local");
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->isResolved());
    EXPECT_EQ(resolved->getUriPathExtension(), "/local");
    EXPECT_FALSE(unresolved.isResolved());  // the stored request keeps its resolver
}

TEST(SdkMessageRequestTest, KeepsAttachmentReadersByIndex) {
    MessageRequest request("{}");
    EXPECT_EQ(request.attachmentReadersCount(), 0);
    request.addAttachmentReader("audio", nullptr);  // refused
    EXPECT_EQ(request.attachmentReadersCount(), 0);
    // An index without a reader gives null, so the refused null reader above left nothing behind
    // at index 0.
    EXPECT_EQ(request.getAttachmentReader(0), nullptr);
}

TEST(SdkWaitableMessageRequestTest, WaitEndsWithTheStatusOrCanceledAtShutdown) {
    WaitableMessageRequest request("{}");
    // The status may arrive before or after the wait begins. Both orders must give THROTTLED, so
    // the request has to remember its status and not merely signal it.
    std::thread sender([&] { request.sendCompleted(Status::THROTTLED); });
    EXPECT_EQ(request.waitForCompletion(), Status::THROTTLED);
    // The thread uses the request by reference, and destroying a thread that was not joined ends
    // the program.
    sender.join();

    WaitableMessageRequest abandoned("{}");
    // Nobody ever completes this request; without the shutdown the wait below would have no status
    // to return.
    std::thread stopper([&] { abandoned.shutdown(); });
    EXPECT_EQ(abandoned.waitForCompletion(), Status::CANCELED);
    stopper.join();
}

TEST(SdkEventBuilderTest, EnvelopeHoldsHeaderPayloadAndContext) {
    const auto built = qvx::buildJsonEventString("Alerts", "AlertStarted", "dialog-1", R"({"token":"t"})",
                                                 R"({"properties":[]})");
    // The first element is the message id and the second the event text. An empty id means nothing
    // was built, so the checks below would have no meaning.
    ASSERT_FALSE(built.first.empty());
    EXPECT_EQ(jq(built.second, "[.event.header.namespace,.event.header.name,.event.header.dialogRequestId]"),
              R"(["Alerts","AlertStarted","dialog-1"])");
    // jq prints a string with its JSON quotes, so they are added around the bare id.
    EXPECT_EQ(jq(built.second, ".event.header.messageId"), "\"" + built.first + "\"");
    EXPECT_EQ(jq(built.second, ".event.payload"), R"({"token":"t"})");
    EXPECT_EQ(jq(built.second, ".context"), R"({"properties":[]})");

    // Arguments left out must leave their keys out too. The has() test tells an absent key from
    // one that is present with a null value.
    const auto bare = qvx::buildJsonEventString("System", "SynchronizeState");
    EXPECT_EQ(jq(bare.second, "[has(\"context\"), (.event.header|has(\"dialogRequestId\"))]"), "[false,false]");
}

TEST(SdkEventBuilderTest, RefusesPayloadsThatAreNoObjectAndBadContext) {
    // "[1]" is valid JSON but an array, so it is refused just like text that does not parse. A
    // broken context also spoils an event whose payload is good.
    EXPECT_EQ(qvx::buildJsonEventString("A", "B", "", "[1]").second, "");
    EXPECT_EQ(qvx::buildJsonEventString("A", "B", "", "{broken").second, "");
    EXPECT_EQ(qvx::buildJsonEventString("A", "B", "", "{}", "{broken").second, "");
}

TEST(SdkEventBuilderTest, HeaderFormCarriesEveryTokenAndTheEndpoint) {
    const QVXMessageHeader header("Ns", "Name", "m-1", "", "corr", "evcorr", "2", "inst", "");
    qvx::QVXMessageEndpoint endpoint{"ep-1", {{"k", "v"}}};
    const auto json = qvx::buildJsonEventString(header, endpoint, R"({"x":1})", std::string(R"({"c":1})"));
    // jq keeps the keys in the order it read them, so this also fixes the order of the header
    // fields. The two arguments passed as empty strings leave no key at all.
    EXPECT_EQ(jq(json, ".event.header"),
              R"({"namespace":"Ns","name":"Name","messageId":"m-1","correlationToken":"corr",)"
              R"("eventCorrelationToken":"evcorr","payloadVersion":"2","instance":"inst"})");
    EXPECT_EQ(jq(json, ".event.endpoint"), R"({"endpointId":"ep-1","cookie":{"k":"v"}})");
    EXPECT_EQ(jq(json, ".context.c"), "1");
    EXPECT_EQ(jq(header.toJson(), ".messageId"), "\"m-1\"");
}

TEST(SdkEventBuilderTest, EventHeadersGetFreshIds) {
    // Both calls get the same arguments, so a difference between the ids can come only from the
    // factory.
    const auto first = QVXMessageHeader::createQVXEventHeader("Ns", "Name", "d");
    const auto second = QVXMessageHeader::createQVXEventHeader("Ns", "Name", "d");
    EXPECT_FALSE(first.getMessageId().empty());
    EXPECT_NE(first.getMessageId(), second.getMessageId());
    EXPECT_FALSE(first.getEventCorrelationToken().empty());
    EXPECT_EQ(first.getDialogRequestId(), "d");
}

}  // namespace
