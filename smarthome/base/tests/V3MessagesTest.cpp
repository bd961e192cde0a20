/*
 * Tests the path from an incoming directive's JSON to the events sent in reply, plus events that
 * start from an AsyncEventSource. Directive::create parses text and hands out a Context;
 * ResponseEvent and ErrorEvent take a payload and a Context, and derive namespace and name from
 * them. Rendered events are checked by piping their JSON through the external jq program, so the
 * expectations do not rely on the library's own parser. LogCapture records log lines while it is
 * in scope, and many cases assert the exact lines as well as the result.
 */
#include <gtest/gtest.h>

#include <set>

#include "hearthbase/V3Directive.h"
#include "hearthbase/V3Event.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"

namespace smarthome {
namespace V3API {
namespace {

using port::testing::LogCapture;
using port::testing::runProgram;

// Runs a jq filter over `json` and returns its raw output, one line.
std::string jq(const std::string& filter, const std::string& json) {
    // -r prints strings without quotes and -c keeps objects on one line, so results compare
    // directly with plain literals. The program must exist at this path for the tests to pass.
    auto result = runProgram("/usr/bin/jq", {"-r", "-c", filter}, json);
    EXPECT_EQ(result.code, 0) << json;
    // jq ends its output with a newline, which is stripped so that an empty string result really
    // compares equal to "".
    std::string out = result.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Complete directive shared by two tests. The blanks and the escaped quote inside the payload are
// deliberate input: getPayload is expected to return re-rendered compact JSON with the quote still
// escaped.
constexpr char VALID[] = R"({"directive":{"header":{"namespace":"Orlin.PowerController","name":"TurnOn",
  "messageId":"m1","payloadVersion":"3","correlationToken":"tok","instance":"inst","eventRequestId":"er"},
  "endpoint":{"scope":{"type":"BearerToken","token":"t"},"endpointId":"ep-1","cookie":{"k":"v"}},
  "payload":{"level": 5, "name":"x\"y"}}})";

TEST(V3Directive, ValidDirectiveKeepsEveryField) {
    LogCapture capture;
    auto directive = Directive::create(VALID);
    ASSERT_TRUE(directive) << capture.dump();
    // A complete directive must log nothing; the bad fixtures below expect one line for each
    // problem.
    EXPECT_TRUE(capture.lines().empty()) << capture.dump();
    EXPECT_EQ(directive->getNamespace(), "Orlin.PowerController");
    EXPECT_EQ(directive->getName(), "TurnOn");
    EXPECT_EQ(directive->getPayloadVersion(), "3");
    EXPECT_EQ(directive->getInstance(), "inst");
    EXPECT_EQ(directive->getPayload(), R"({"level":5,"name":"x\"y"})");
    EXPECT_EQ(directive->getEndpointId(), "ep-1");
    EXPECT_EQ(directive->getEndpoint()->getScope(), R"({"type":"BearerToken","token":"t"})");
    EXPECT_EQ(directive->getEndpoint()->getCookie(), R"({"k":"v"})");
    auto context = directive->getContext();
    EXPECT_EQ(context->getCorrelationToken(), "tok");
    EXPECT_EQ(context->getEventRequestId(), "er");
    EXPECT_EQ(context->getEndpointId(), "ep-1");
    EXPECT_EQ(context->getPayloadVersion(), "");  // never the directive's
}

// One fixture for Directive::create. Not every fault rejects the directive: accepted can be true
// while keys is non-empty, meaning the directive is built but the problem is logged.
struct BadCase {
    const char* name;
    const char* json;
    bool accepted;
    std::vector<std::string> keys;  // the keys named by the error lines, in order
};

TEST(V3Directive, FixturesWithMissingMembersAndWrongTypes) {
    // The brackets balance, so this is well-formed JSON that fails only because of its depth. If
    // it parsed, the error would name the key directive, as it does for the root array case. The
    // string must outlive the table, which stores only its c_str pointer.
    const std::string tooDeep = std::string(300, '[') + std::string(300, ']');
    // Faults in the outer structure, or in the header's namespace or name, give no directive.
    // Faults in payloadVersion, endpoint or payload are logged and tolerated. When two members are
    // missing, both are reported in the order listed, so checking does not stop at the first.
    const BadCase cases[] = {
            {"not json", "not json", false, {"failedToParse"}},
            {"empty", "", false, {"failedToParse"}},
            {"two values", R"({"directive":{}} {})", false, {"failedToParse"}},
            {"too deep", tooDeep.c_str(), false, {"failedToParse"}},
            {"no directive", R"({"other":1})", false, {"key=directive"}},
            {"directive string", R"({"directive":"x"})", false, {"key=directive"}},
            {"root array", R"([1])", false, {"key=directive"}},
            {"no header", R"({"directive":{}})", false, {"key=header"}},
            {"no namespace nor name", R"({"directive":{"header":{"payloadVersion":"3"}}})", false,
             {"key=namespace", "key=name"}},
            {"name a number", R"({"directive":{"header":{"namespace":"n","name":3,"payloadVersion":"3"}}})", false,
             {"key=name"}},
            {"no payloadVersion",
             R"({"directive":{"header":{"namespace":"n","name":"m"},"endpoint":{"endpointId":"e","scope":{},"cookie":{}},"payload":{}}})",
             true, {"key=payloadVersion"}},
            {"no endpoint", R"({"directive":{"header":{"namespace":"n","name":"m","payloadVersion":"3"},"payload":{}}})",
             true, {"key=endpoint"}},
            {"endpoint without scope and cookie",
             R"({"directive":{"header":{"namespace":"n","name":"m","payloadVersion":"3"},"endpoint":{"endpointId":"e"},"payload":{}}})",
             true, {"key=scope", "key=cookie"}},
            {"endpoint id a number",
             R"({"directive":{"header":{"namespace":"n","name":"m","payloadVersion":"3"},"endpoint":{"endpointId":7,"scope":{},"cookie":{}},"payload":{}}})",
             true, {"key=endpointId"}},
            {"payload an array",
             R"({"directive":{"header":{"namespace":"n","name":"m","payloadVersion":"3"},"endpoint":{"endpointId":"e","scope":{},"cookie":{}},"payload":[]}})",
             true, {"key=payload"}},
    };
    for (const auto& c : cases) {
        // A fresh capture per case keeps the lines of earlier cases out of the count.
        LogCapture capture;
        auto directive = Directive::create(c.json);
        EXPECT_EQ(static_cast<bool>(directive), c.accepted) << c.name;
        const auto lines = capture.lines();
        // This has to be an ASSERT: the loop below indexes c.keys by line number and would run
        // past its end if there were extra lines.
        ASSERT_EQ(lines.size(), c.keys.size()) << c.name << "\n" << capture.dump();
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, 4) << c.name;
            EXPECT_EQ(lines[i].tag, "SmartHome:Directive") << c.name;
            // rfind with start position 0 can match only at the beginning, which makes this a
            // prefix test.
            EXPECT_EQ(lines[i].text.rfind("create:event=", 0), 0u) << c.name;
            EXPECT_NE(lines[i].text.find(c.keys[i]), std::string::npos) << c.name << ": " << lines[i].text;
        }
    }
}

TEST(V3Directive, FallbacksOfOptionalMembers) {
    // A missing endpoint and a present but incomplete one fall back differently. Without an
    // endpoint, scope and cookie read as "{}"; with an endpoint that lacks them, as in bare below,
    // they read as empty strings.
    auto noEndpoint = Directive::create(R"({"directive":{"header":{"namespace":"n","name":"m"}}})");
    ASSERT_TRUE(noEndpoint);
    EXPECT_EQ(noEndpoint->getEndpoint()->getScope(), "{}");
    EXPECT_EQ(noEndpoint->getEndpoint()->getCookie(), "{}");
    EXPECT_EQ(noEndpoint->getEndpointId(), "");
    EXPECT_EQ(noEndpoint->getPayload(), "{}");
    EXPECT_EQ(noEndpoint->getPayloadVersion(), "");
    EXPECT_EQ(noEndpoint->getInstance(), "");
    EXPECT_EQ(noEndpoint->getContext()->getCorrelationToken(), "");

    auto bare = Directive::create(R"({"directive":{"header":{"namespace":"n","name":"m"},"endpoint":{"endpointId":"e"}}})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->getEndpoint()->getScope(), "");
    EXPECT_EQ(bare->getEndpoint()->getCookie(), "");
}

TEST(V3Directive, ContextRendersSixMembersInOrder) {
    // The arguments follow the rendered order, so "e" in fifth place becomes endpointId. Empty
    // members are still written as empty strings, not left out.
    Context context("a", "b", "", "", "e", "");
    const std::string json = context.toJson();
    EXPECT_EQ(json, R"({"namespace":"a","name":"b","payloadVersion":"","correlationToken":"","endpointId":"e","eventRequestId":""})");
    // keys_unsorted keeps the document's order, whereas jq's keys would sort the names and hide a
    // change of order.
    EXPECT_EQ(jq("keys_unsorted | join(\",\")", json), "namespace,name,payloadVersion,correlationToken,endpointId,eventRequestId");
}

// Builds a context with fixed values for all but namespace and name: version "3", token "tok",
// endpoint "ep-9" and request id "er". The event tests look for these values in the output.
std::shared_ptr<Context> context(const std::string& nameSpace, const std::string& name) {
    return std::make_shared<Context>(nameSpace, name, "3", "tok", "ep-9", "er");
}

TEST(V3Event, ResponseNamingAndRendering) {
    struct Case {
        const char* nameSpace;
        const char* name;
        const char* payload;
        const char* expectedNamespace;
        const char* expectedName;
        const char* expectedPayload;  // as jq prints .payload
    };
    // ReportState in the namespace Orlin becomes StateReport, Discover becomes Discover.Response,
    // and TurnOn becomes the plain name Response. The last three rows show that a payload which is
    // empty, unparsable or not an object also moves the event from its own namespace to Orlin.
    const Case cases[] = {
            {"Orlin", "ReportState", "{}", "Orlin", "StateReport", "{}"},
            {"Orlin.Discovery", "Discover", R"({"endpoints":[]})", "Orlin.Discovery", "Discover.Response",
             R"({"endpoints":[]})"},
            {"Orlin.PowerController", "TurnOn", "{}", "Orlin.PowerController", "Response", "{}"},
            {"Orlin.PowerController", "TurnOn", "", "Orlin", "Response", "{}"},
            {"Orlin.PowerController", "TurnOn", "not json", "Orlin", "Response", "{}"},
            {"Orlin.PowerController", "TurnOn", "[1]", "Orlin", "Response", "{}"},
    };
    for (const auto& c : cases) {
        auto event = ResponseEvent::create(c.payload, context(c.nameSpace, c.name));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->getNamespace(), c.expectedNamespace) << c.payload;
        EXPECT_EQ(event->getName(), c.expectedName) << c.payload;
        const std::string json = event->toJson();
        EXPECT_EQ(jq(".header.namespace + \"/\" + .header.name", json),
                  std::string(c.expectedNamespace) + "/" + c.expectedName);
        EXPECT_EQ(jq(".payload", json), c.expectedPayload) << json;
        // An object payload stays an object; anything else is the string "{}".
        EXPECT_EQ(jq(".payload | type", json), std::string(c.payload).rfind("{", 0) == 0 ? "object" : "string");
        // Discovery responses carry no endpoint member, which is why the endpointId check below is
        // skipped for them.
        EXPECT_EQ(jq("keys_unsorted | join(\",\")", json),
                  std::string(c.nameSpace) == "Orlin.Discovery" ? "header,payload" : "header,endpoint,payload");
        // The context's eventRequestId does not appear in the header, although the context holds
        // "er".
        EXPECT_EQ(jq(".header | keys_unsorted | join(\",\")", json),
                  "namespace,name,messageId,payloadVersion,correlationToken");
        EXPECT_EQ(jq(".header.correlationToken + \"/\" + .header.payloadVersion", json), "tok/3");
        if (std::string(c.nameSpace) != "Orlin.Discovery") {
            EXPECT_EQ(jq(".endpoint.endpointId", json), "ep-9");
        }
    }
}

TEST(V3Event, ErrorNaming) {
    // For Orlin.PowerController the error keeps the namespace and appends .Response to the
    // directive's name. The foreign and the empty namespace below both fall back to Orlin and
    // ErrorResponse.
    auto orlin = ErrorEvent::create(R"({"type":"ENDPOINT_UNREACHABLE"})", context("Orlin.PowerController", "TurnOn"));
    ASSERT_TRUE(orlin);
    EXPECT_EQ(orlin->getNamespace(), "Orlin.PowerController");
    EXPECT_EQ(orlin->getName(), "TurnOn.Response");
    EXPECT_EQ(jq(".payload.type", orlin->toJson()), "ENDPOINT_UNREACHABLE");
    auto other = ErrorEvent::create("{}", context("Vendor.Thing", "Do"));
    EXPECT_EQ(other->getNamespace(), "Orlin");
    EXPECT_EQ(other->getName(), "ErrorResponse");
    auto empty = ErrorEvent::create("{}", context("", "Do"));
    EXPECT_EQ(empty->getNamespace(), "Orlin");
    EXPECT_EQ(empty->getName(), "ErrorResponse");
}

TEST(V3Event, ContextWithoutNameMakesNoEvent) {
    LogCapture capture;
    // Without a name no event can be made: create returns null for both kinds, and each attempt
    // logs its own lines, hence the count of 2.
    EXPECT_FALSE(ResponseEvent::create("{}", context("Orlin", "")));
    EXPECT_FALSE(ErrorEvent::create("{}", context("Orlin", "")));
    EXPECT_EQ(capture.count("NamespaceNotDetected"), 2u) << capture.dump();
    EXPECT_TRUE(capture.contains("create:event=ResponseEventparserError", 4));
    EXPECT_TRUE(capture.contains("create:event=ErrorEventparserError", 4));
}

TEST(V3Event, ResponseToAParsedDirective) {
    auto directive = Directive::create(VALID);
    ASSERT_TRUE(directive);
    auto event = ResponseEvent::create("{}", directive->getContext());
    const std::string json = event->toJson();
    // VALID carries payloadVersion "3", but the context taken from a directive leaves it empty,
    // and the response copies the context. A caller that needs a version in the reply has to
    // supply it through the context.
    EXPECT_EQ(jq(".header.payloadVersion", json), "");
    EXPECT_EQ(jq(".header.correlationToken", json), "tok");
    EXPECT_EQ(jq(".endpoint.endpointId", json), "ep-1");
}

TEST(V3Event, MessageIdsAreFreshPerPayloadAndStablePerEvent) {
    auto ctx = context("Orlin", "TurnOn");
    auto first = ResponseEvent::create("{}", ctx);
    auto second = ResponseEvent::create("{}", ctx);
    // The first event is rendered again after the second one, so an id generated during rendering
    // would fail the last check. The two events share a context, which shows that the id does not
    // come from there.
    const std::string id = jq(".header.messageId", first->toJson());
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id, jq(".header.messageId", second->toJson()));
    EXPECT_EQ(id, jq(".header.messageId", first->toJson()));
}

TEST(V3Event, AsyncEvents) {
    LogCapture capture;
    // The source takes namespace, endpoint id, instance and payload version. With both last values
    // empty, the header leaves instance out and uses version "3".
    auto source = std::make_shared<AsyncEventSource>("Orlin.PowerController", "ep-3", "", "");
    // An empty name is not an error: it logs a line, and the event becomes ChangeReport in the
    // namespace Orlin instead of the source's own.
    auto unnamed = AsyncEvent::create(R"({"change":{"cause":{"type":"PHYSICAL_INTERACTION"}}})", "", source);
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(capture.contains("create:event=AsyncEvent,reason=NameIsEmpty", 2));
    EXPECT_EQ(unnamed->getName(), "ChangeReport");
    EXPECT_EQ(unnamed->getNamespace(), "Orlin");
    const std::string json = unnamed->toJson();
    EXPECT_EQ(jq(".header | keys_unsorted | join(\",\")", json), "namespace,name,messageId,payloadVersion");
    EXPECT_EQ(jq(".header.payloadVersion", json), "3");
    EXPECT_EQ(jq(".endpoint.endpointId", json), "ep-3");
    EXPECT_EQ(jq(".payload.change.cause.type", json), "PHYSICAL_INTERACTION");
    EXPECT_EQ(jq("keys_unsorted | join(\",\")", json), "header,endpoint,payload");

    auto withInstance = std::make_shared<AsyncEventSource>("Orlin.ToggleController", "ep-4", "Light.Power", "3.1");
    // A given name keeps the source's namespace, instance and version. Unlike in a response, the
    // unusable payload "[]" does not change the namespace; it is only replaced by the string "{}".
    auto named = AsyncEvent::create("[]", "StateChanged", withInstance);
    const std::string namedJson = named->toJson();
    EXPECT_EQ(jq(".header.namespace + \"/\" + .header.name + \"/\" + .header.instance + \"/\" + .header.payloadVersion",
                 namedJson),
              "Orlin.ToggleController/StateChanged/Light.Power/3.1");
    EXPECT_EQ(jq(".payload", namedJson), "{}");
    EXPECT_EQ(jq(".payload | type", namedJson), "string");

    // Clearing drops the lines logged above, so the next check can match only this failure, an
    // event whose source has an empty namespace.
    capture.clear();
    EXPECT_FALSE(AsyncEvent::create("{}", "X", std::make_shared<AsyncEventSource>("", "e", "", "")));
    EXPECT_TRUE(capture.contains("FailedToCreateAsyncEvent", 4));
}

TEST(V3Event, BuildHeaderAndEndpointForCallers) {
    EventResponsePayload payload("{}", context("Orlin.Alexa", "Ping"));
    JsonDocument header;
    // Callers can build the parts without an event. The header keeps the context's name "Ping",
    // and its five members match the header keys of a rendered response.
    payload.buildHeader(header);
    EXPECT_STREQ(header["name"].GetString(), "Ping");
    EXPECT_EQ(header.MemberCount(), 5u);
    JsonDocument endpoint;
    payload.buildEndpoint(endpoint);
    EXPECT_STREQ(endpoint["endpointId"].GetString(), "ep-9");
    AsyncEventPayload async("{}", std::make_shared<AsyncEventSource>("n", "ep-5", "", ""));
    // The document still holds ep-9 from the previous call. Finding ep-5 afterwards shows that
    // building into a used document replaces its earlier content.
    async.buildEndpoint(endpoint);
    EXPECT_STREQ(endpoint["endpointId"].GetString(), "ep-5");
}

}  // namespace
}  // namespace V3API
}  // namespace smarthome
