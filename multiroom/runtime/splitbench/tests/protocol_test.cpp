/*
 * Checks the exchange with the experiment service from both ends: what a fetch sends, how it
 * retries, and how headers, bodies and lifetimes are read. The fetching tests go over HTTP to an
 * ExperimentServer and compare its recorded requests, the returned treatments and the library's
 * log lines. The other tests call the parsing, URL and session helpers directly on hand-made input
 * and need no server. A fetch returns 0 on success, 1 when its attempts fail, and 2 when the
 * answer is unreadable or no request can be made, whereas ServiceResponse alone reports 0 or 1.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "ExperimentServer.h"
#include "oxad/splitbench/Logger.h"
#include "oxad/splitbench/ServiceProtocol.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace OxadSplitbench {
namespace {

// The library's log lines, for the tests to look at.
class LogLines {
public:
    LogLines() {
        // Builds one callback per log level. The prefix is copied as a pointer, which stays valid
        // because the callers pass string literals.
        auto sink = [this](const char *prefix) {
            return [this, prefix](const char *text) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(std::string(prefix) + text);
            };
        };
        Logger::setCallbacks(sink("I "), sink("W "), sink("E "), sink("D "));
    }
    // The callbacks capture this, so they must be removed before the lines and the mutex are
    // destroyed.
    ~LogLines() { Logger::resetCallbacks(); }
    size_t count(const std::string &needle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
        for (const auto &line : lines_) n += line.find(needle) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class ProtocolTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        // A new server for each test, so the exact request counts below start from zero.
        server_.reset(new Oxad::test::ExperimentServer(root_));
    }
    void TearDown() override {
        server_.reset();
        PortRootTest::TearDown();
    }
    int fetch(const SplitbenchRuntimeConfiguration &config, const SplitbenchClientAttributes &attrs,
              const CustomerSessionInfo &session, TreatmentMap *out) {
        // The getter is given pointers to the configuration and attributes. Temporaries such as
        // attrs() are fine as arguments, since they live until the whole fetch() expression has
        // ended.
        AssignmentGetterByHttp getter(&config, &attrs);
        return getter.getSplitbenchsTreatments(session, out);
    }
    // Runs the system's jq on the body, so the request is judged by a JSON reader other than the
    // library's own. The final newline is cut off to allow comparison with a plain string.
    std::string jq(const std::string &filter, const std::string &json) {
        const std::string file = root_ + "/body.json";
        std::ofstream(file) << json;
        auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, file});
        std::string out = result.output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    SplitbenchClientAttributes attrs() {
        SplitbenchClientAttributes attributes("OxadSplitbenchManager", "oxad", "0.2", "1.2.3");
        // Added out of alphabetical order, with a space and an ampersand in one name, so that
        // sorting and quoting show in the request. The locked one already has its treatment and
        // must not be asked for.
        attributes.addSplitbench("B exp&1", "", false);
        attributes.addSplitbench("A_exp", "", false);
        attributes.addSplitbench("LOCKED", "T1", true);
        return attributes;
    }
    CustomerSessionInfo session(const std::string &directed = "amzn1 x/y") {
        return CustomerSessionInfo(directed, "123-4567890-1234567", ServiceEndpoints::supportedMarketplace());
    }

    LogLines log_;
    std::unique_ptr<Oxad::test::ExperimentServer> server_;
    // Two retries after the first attempt, which makes three requests at most, and a time-out of 5
    // seconds.
    SplitbenchRuntimeConfiguration config_{kEndpoint0, 2, 5};
};

// Only A_exp carries an AllocationVersion. That difference decides the source: A_exp counts as
// allocated by the server and the other as overridden by it.
const char *kAnswer =
    "{\"Assignments\":{\"A_exp\":{\"Treatment\":\"T1\",\"AllocationVersion\":\"7\",\"MayTrigger\":false},"
    "\"B exp&1\":{\"Treatment\":\"C\",\"MayTrigger\":true}},\"InvalidSplitbenchs\":{}}";

TEST_F(ProtocolTest, TheRequestCarriesEncodedQuerySortedHeadersAndTheNormalExperiments) {
    server_->answer(kAnswer, "max-age=120");
    TreatmentMap out;
    ASSERT_EQ(0, fetch(config_, attrs(), session(), &out));
    auto requests = server_->requests();
    ASSERT_EQ(1u, requests.size());
    const std::string marketplace = ServiceEndpoints::supportedMarketplace();
    // In the directed id "amzn1 x/y" the space becomes + and the slash %2F; left as they are, they
    // would break the query.
    EXPECT_EQ("/svc/assignments/v2?session-id=123-4567890-1234567&directed-id=amzn1+x%2Fy&marketplace-id=" +
                  marketplace + "&host-app=OxadSplitbench&app-id=oxad&app-version=0.2&os=PAL-OS&os-version=1.2.3",
              requests[0].path);
    std::vector<std::string> ours;
    // Picks out the headers the library sets itself, since the HTTP client adds others. They are
    // kept in the order received, and the expected order is by byte value, capitals before small
    // letters.
    for (const auto &header : requests[0].headers) {
        if (header.first == "Accept" || header.first == "Cache-Control" || header.first == "content-type" ||
            header.first == "x-client-id") {
            ours.push_back(header.first + ": " + header.second);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Accept: application/json", "Cache-Control: no-cache",
                                        "content-type: application/json", "x-client-id: oxad"}),
              ours);
    EXPECT_EQ("[\"A_exp\",\"B exp&1\"]", jq(".Splitbenchs", requests[0].body));
    // jq -c prints without spare white space, so a body that comes through unchanged was compact
    // already.
    EXPECT_EQ(jq(".", requests[0].body), requests[0].body) << "compact JSON";

    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("T1", out["A_exp"].getTreatment());
    EXPECT_EQ(TreatmentAssignment::AllocatedByServer, out["A_exp"].getSource());
    EXPECT_FALSE(out["A_exp"].getMayTrigger());
    EXPECT_EQ(120, out["A_exp"].getSuggestedTtl());
    EXPECT_EQ(TreatmentAssignment::OverriddenByServer, out["B exp&1"].getSource());
}

TEST_F(ProtocolTest, FailedAttemptsAreRetriedAndReportedAsNetworkFailures) {
    server_->setPlan("[{\"status\":503,\"body\":\"busy\"}]");
    TreatmentMap out;
    EXPECT_EQ(1, fetch(config_, attrs(), session(), &out));
    // The first attempt and two retries, each answered by the plan's single 503 entry.
    EXPECT_EQ(3u, server_->requests().size());
    EXPECT_EQ(3u, log_.count("makeRequest:receives HTTP code = 503"));
    EXPECT_EQ(1u, log_.count("fails because max http retries is reached"));

    // Points the endpoint at a local port where no server is expected. There is then no HTTP
    // status at all, and each of the three attempts is logged as a network failure.
    ServiceEndpoints::setBase(kEndpoint0, "127.0.0.1:1/svc");
    EXPECT_EQ(1, fetch(config_, attrs(), session(), &out));
    EXPECT_EQ(3u, log_.count("gets REQUST_FAIL, network or server issue"));
}

TEST_F(ProtocolTest, AnAnswerAfterTheTimeOutIsAFailedAttempt) {
    // An hour late: only the client's own 1 s time-out can end the fetch.
    server_->setPlan("[{\"status\":200,\"delay\":3600,\"body\":\"{}\"}]");
    // No retries and a one-second time-out, so the test ends after about a second.
    SplitbenchRuntimeConfiguration quick(kEndpoint0, 0, 1);
    TreatmentMap out;
    EXPECT_EQ(1, fetch(quick, attrs(), session(), &out));
    EXPECT_LE(1u, log_.count("Failed to perfrom curl request, err=28")) << "curl's time-out";
}

TEST_F(ProtocolTest, AnUnreadableAnswerIsNotRetried) {
    server_->setPlan("[{\"status\":200,\"body\":\"not json\"}]");
    TreatmentMap out;
    // The transfer itself succeeded, so the fetch gives up with 2 after one request instead of the
    // 1 that stands for failed attempts.
    EXPECT_EQ(2, fetch(config_, attrs(), session(), &out));
    EXPECT_EQ(1u, server_->requests().size());
}

TEST_F(ProtocolTest, NoRequestForAnotherMarketplaceOnlyLockedExperimentsOrATooLongUrl) {
    server_->answer(kAnswer);
    TreatmentMap out;
    CustomerSessionInfo other("d", "s", "OTHERMARKET01");
    EXPECT_EQ(2, fetch(config_, attrs(), other, &out));
    EXPECT_EQ(1u, log_.count("getBaseURL:currently, marketplaceId should be set"));

    // A locked experiment has a fixed treatment, which leaves nothing to ask the service for.
    SplitbenchClientAttributes locked("c", "oxad", "0.2", "1");
    locked.addSplitbench("ONLY_LOCKED", "T2", true);
    EXPECT_EQ(2, fetch(config_, locked, session(), &out));

    // The id alone uses up the 2000 characters a URL may have, so the URL is over the limit once
    // scheme, host and the other parameters are added.
    EXPECT_EQ(2, fetch(config_, attrs(), session(std::string(2000, 'x')), &out));
    EXPECT_EQ(1u, log_.count("verifyUrl:URL is too long"));
    EXPECT_TRUE(server_->requests().empty());
}

TEST(ServiceResponseTest, SuggestedTtlFromCacheControl) {
    struct Case {
        const char *value;
        int ttl;
    };
    // A missing header gives -1, and a value that is not exactly max-age= and a whole number gives
    // -2, even for a space or a further directive. A negative number is passed on as parsed:
    // max-age=-3 gives -3.
    const Case cases[] = {{nullptr, -1},       {"no-cache", -2},  {"max-age=120", 120},
                          {"max-age=120, private", -2}, {"max-age= 5", -2}, {"max-age=-3", -3}};
    for (const Case &c : cases) {
        HttpResponse response;
        if (c.value) response.mHeaders["Cache-Control"] = c.value;
        EXPECT_EQ(c.ttl, ServiceResponse(response).extractSuggestedTTLSeconds()) << (c.value ? c.value : "(none)");
    }
}

TEST(ServiceResponseTest, BadAnswersFailAndGoodOnesGiveSources) {
    struct Case {
        const char *body;
        int result;
    };
    // Both Assignments and InvalidSplitbenchs must be present and be objects. A badly typed
    // Treatment inside an entry does not make the whole answer fail.
    const Case cases[] = {
        {"", 1},
        {"not json", 1},
        {"{\"InvalidSplitbenchs\":{}}", 1},
        {"{\"Assignments\":{\"A\":{\"Treatment\":\"T1\"}}}", 1},
        {"{\"Assignments\":[\"A\"],\"InvalidSplitbenchs\":{}}", 1},
        {"{\"Assignments\":{},\"InvalidSplitbenchs\":[]}", 1},
        {"{\"Assignments\":{\"A\":{\"Treatment\":5}},\"InvalidSplitbenchs\":{}}", 0},
        {"{\"Assignments\":{},\"InvalidSplitbenchs\":{}}", 0},
    };
    for (const Case &c : cases) {
        HttpResponse response;
        response.mBody = c.body;
        TreatmentMap out;
        EXPECT_EQ(c.result, ServiceResponse(response).extractSplitbenchsTreatments(&out)) << c.body;
    }
    HttpResponse response;
    // A is in both lists and ends up invalid in spite of its T1, and X, known only from the
    // invalid list, gets an entry too. An empty or non-text Treatment counts as stopped.
    response.mBody =
        "{\"Assignments\":{\"A\":{\"Treatment\":\"T1\",\"MayTrigger\":true},\"S\":{\"Treatment\":\"\"},"
        "\"W\":{\"Treatment\":7,\"AllocationVersion\":3}},\"InvalidSplitbenchs\":{\"A\":{},\"X\":true}}";
    TreatmentMap out;
    ASSERT_EQ(0, ServiceResponse(response).extractSplitbenchsTreatments(&out));
    EXPECT_EQ(TreatmentAssignment::InvalidSplitbench, out["A"].getSource());
    EXPECT_EQ(TreatmentAssignment::InvalidSplitbench, out["X"].getSource());
    EXPECT_EQ(TreatmentAssignment::StoppedSplitbench, out["S"].getSource());
    EXPECT_TRUE(out["S"].getMayTrigger()) << "a missing MayTrigger reads as true";
    EXPECT_EQ(TreatmentAssignment::StoppedSplitbench, out["W"].getSource()) << "a number is no treatment";
    EXPECT_EQ("", out["W"].getAllocationVersion());
    // With no body and no map to fill, the call returns 1 and does not write through the null
    // pointer.
    EXPECT_EQ(1, ServiceResponse(HttpResponse()).extractSplitbenchsTreatments(nullptr));
}

TEST(HttpClientTest, HeaderLinesAndStatusLines) {
    HttpResponse response;
    // Status lines can follow each other, as after 100 Continue, and the 200 replaces the earlier
    // code. One call may hold several lines, where the later X wins, and spaces around names and
    // values are trimmed. A line without a colon is skipped but still counts as consumed.
    const std::string lines[] = {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK fine\r\n",
                                 "  Cache-Control  :  max-age=9  \r\n", "X: a\r\nX: b\r\n", "garbage\r\n",
                                 "HTTP/2 503\r\n"};
    for (const std::string &line : lines) {
        std::string copy = line;
        // curl takes any return value other than the size it passed as an error and ends the
        // transfer, so an accepted line has to report its full length.
        EXPECT_EQ(line.size(), HttpClient::headersToMap(&copy[0], 1, copy.size(), &response));
    }
    EXPECT_EQ(200, response.mHttpCode);
    EXPECT_EQ("OK fine", response.mHttpMessage);
    EXPECT_EQ("max-age=9", response.mHeaders["Cache-Control"]);
    EXPECT_EQ("b", response.mHeaders["X"]);
    std::string bad = "HTTP/1.1 2x0 Bad\r\n";
    // A status code that is not a number returns 0, which makes curl abort. A missing response
    // object does the same.
    EXPECT_EQ(0u, HttpClient::headersToMap(&bad[0], 1, bad.size(), &response));
    EXPECT_EQ(0u, HttpClient::headersToMap(&bad[0], 1, bad.size(), nullptr));
    EXPECT_EQ(0u, HttpClient::writeToString(&bad[0], 1, bad.size(), nullptr));
}

TEST(HttpClientTest, UrlChecks) {
    const std::string prefix = "https://";
    EXPECT_TRUE(HttpClient::verifyUrl(prefix + std::string(2000 - prefix.size(), 'a')));
    EXPECT_FALSE(HttpClient::verifyUrl(prefix + std::string(2001 - prefix.size(), 'a')));
    EXPECT_FALSE(HttpClient::verifyUrl("HTTPS://host/path"));
    EXPECT_FALSE(HttpClient::verifyUrl("http://host/path"));
    EXPECT_FALSE(HttpClient::verifyUrl(""));
    HttpResponse response;
    EXPECT_EQ(HttpClient::kBadUrl, HttpClient::request("http://x", {}, HttpClient::POST, "", &response, 1));
    EXPECT_EQ(HttpClient::kNoResponse, HttpClient::request("https://x", {}, HttpClient::POST, "", nullptr, 1));
}

TEST(CommonUtilTest, UrlParametersAreEncoded) {
    EXPECT_EQ("", CommonUtil::encodeURLParam(""));
    // A space becomes +, the characters ~ - _ . stay, and / and & turn into %2F and %26. Text
    // beyond ASCII is encoded byte by byte, and a NUL ends the parameter.
    EXPECT_EQ("a+b~c%2Fd%26e-_.", CommonUtil::encodeURLParam("a b~c/d&e-_."));
    EXPECT_EQ("%C3%A9", CommonUtil::encodeURLParam("\xc3\xa9"));
    EXPECT_EQ("x", CommonUtil::encodeURLParam(std::string("x\0y", 3)));
    // 0x3F gives F, the digit for its low four bits.
    EXPECT_EQ('F', CommonUtil::to_hex(char(0x3F)));
}

TEST(CommonUtilTest, SessionIdsHaveTheirShape) {
    // Groups of three, seven and seven digits, none of them starting with zero.
    const std::regex shape("[1-9][0-9]{2}-[1-9][0-9]{6}-[1-9][0-9]{6}");
    const std::string a = CommonUtil::generateRandomSessionId();
    const std::string b = CommonUtil::generateRandomSessionId();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, b);
}

TEST(BaseUrlTest, OnlyTheSupportedMarketplaceAndKnownTypes) {
    const std::string supported = ServiceEndpoints::supportedMarketplace();
    EXPECT_EQ(13u, supported.size());
    EXPECT_EQ(0u, BaseURLProvider::getBaseURL(0, supported).find("https://"));
    EXPECT_NE(BaseURLProvider::getBaseURL(0, supported), BaseURLProvider::getBaseURL(1, supported));
    // An unknown endpoint type or marketplace yields an empty URL, which callers must take as a
    // refusal.
    EXPECT_EQ("", BaseURLProvider::getBaseURL(2, supported));
    EXPECT_EQ("", BaseURLProvider::getBaseURL(0, "OTHER"));
}

}  // namespace
}  // namespace OxadSplitbench
