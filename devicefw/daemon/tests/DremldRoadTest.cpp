// The road of one advertisement across the processes: a client process
// (this test) advertises through the connector's socket, dremld reports to
// the voice client (dreml_voiceclient) over the router on the private bus,
// the voice client sends it to the test cloud over the SDK's connection,
// and the client hears the outcome; the test reads the cloud's record with
// jq, scripts its answers and has it push the directives that answer
// queries.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "clientsdk/cloud/teststack/TestCloud.h"
#include "../../authz/tests/TestKeys.h"
#include "dreml/AuthnMessages.h"
#include "dreml/DremlAuthorization.h"
#include "port/dreml/AuthnConnectors.h"
#include "port/dreml/DremlConnectors.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"

// The initializer runs before main, so the environment is registered before RUN_ALL_TESTS sets it
// up ahead of the first test. GoogleTest owns the object and deletes it, so nothing here may do
// so.
static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using namespace port::dreml;
using port::testing::Process;
using std::chrono::milliseconds;

constexpr milliseconds kWait{20000};
// SetUp gives this one value to qzpcli, to qzplite.json and to the voice client's command line.
// The cloud compares what the voice client presents with the file, so the places must agree.
constexpr const char* kToken = "the-device-token";
// The device's endpoint: its serial number.
constexpr const char* kEndpointId = "G0912XYZ";

// Filled by the advertise callback and polled by the test, hence the lock in each method. last()
// needs at least one value; advertiseAndWait calls it only once the size has grown.
struct Answers {
    std::mutex mutex;
    std::vector<int32_t> values;
    void add(int32_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }
    int32_t last() {
        std::lock_guard<std::mutex> lock(mutex);
        return values.back();
    }
};

// Each test gets its own cloud, voice client and daemon, started in that order because each
// connects to the one before it. Tests act through the two connectors or through connectors of
// their own, read what reached the cloud with nextEvent, and answer with push.
class DremldRoadTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(0, mkdir((root_ + "/data").c_str(), 0755));
        // The serial number (entry 10) names the device's endpoint.
        std::ofstream(root_ + "/devinfo.json") << R"({"10":"G0912XYZ","11":"A1B2","27":"speaker"})";
        // The network address, the registration and the token are in place before any process
        // starts, so the daemon finds a registered device with an address when it first looks.
        ASSERT_EQ(0, port::testing::runProgram(UJO_NETMGR, {"set", "1", "0", "wlan0", "192.168.1.20"}).code);
        ASSERT_EQ(0, port::testing::runProgram(QZPCLI, {"register", "acct.A", "FR"}, "", true).code);
        ASSERT_EQ(0, port::testing::runProgram(QZPCLI, {"set-token", "86400"}, kToken, true).code);
        // The test cloud takes the token the voice client presents from here.
        std::ofstream(root_ + "/qzplite.json") << R"({"state":2,"accessToken":")" << kToken << R"("})";
        cloud = std::make_unique<cloudteststack::TestCloud>(UJO_TESTCLOUD, root_ + "/cloud");
        // The cloud must be ready before its url() and caFile() are passed on to the voice client.
        ASSERT_TRUE(cloud->ready());
        // The voice client names files as the device sees them.
        const std::string caFile = cloud->caFile().substr(root_.size());
        // The certificate path has the root cut off its front, so it must lie under root_: with
        // root /tmp/r, /tmp/r/cloud/ca.pem becomes /cloud/ca.pem. The database path keeps the
        // root.
        voiceClient = std::make_unique<Process>(
            std::vector<std::string>{DREML_VOICECLIENT, root_ + "/voiceclient.db", cloud->url(), caFile, kToken, kEndpointId});
        // Waiting for both lines, in this order, means the daemon starts only when the voice
        // client has its link to the cloud, so the endpoint registration awaited in startDremld
        // can succeed.
        ASSERT_FALSE(voiceClient->waitLine("ready", kWait).empty());
        ASSERT_FALSE(voiceClient->waitLine("connected", kWait).empty());
        startDremld();
    }
    // Serves both the first start and a restart. The root stays the same, so a restarted daemon
    // finds the earlier database, while the connectors are made anew for the new process.
    void startDremld() {
        Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root_, "PORT_LOG_LEVEL=1"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_ + "/dremld.log";
        dremld = std::make_unique<Process>(std::vector<std::string>{DREMLD}, options);
        // The discovery module's endpoint: the authorization module logs its
        // own registration the same way.
        const std::string registered = "CloudDiscExecutor: operator():msg=recvdEndpointRegistrationCallback, result=1";
        // An advertisement made before the endpoint is registered could be turned away, so the
        // tests begin only after this line. It is searched for in the whole log, which is why
        // stopDremld empties the file between two runs.
        ASSERT_TRUE(port::testing::eventually([&] { return log().find(registered) != std::string::npos; }, kWait))
            << log();
        ASSERT_TRUE(port::testing::waitForUnixSocket(root_ + "/dev/dreml/advertise"));
        advertiser = advertise::ClientConnector::connect();
        discoverer = discovery::ClientConnector::connect();
        ASSERT_TRUE(advertiser && discoverer);
    }
    // The connectors are let go before the process they talk to. The log is emptied only once that
    // process is gone; with the old text left in place, the next startDremld would find the
    // previous run's registration line and not wait for its own.
    void stopDremld() {
        advertiser.reset();
        discoverer.reset();
        dremld.reset();  // killed and reaped
        std::ofstream(root_ + "/dremld.log", std::ios::trunc);
    }
    std::string log() {
        std::ifstream in(root_ + "/dremld.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Returns the status the callback delivered, or -1 if the number of answers did not grow by
    // exactly one in time. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    int32_t advertiseAndWait(const std::string& data) {
        auto address = ServiceAddress::getBuilder().setPort(DREML_IP_PORT_TCP, 8080).build();
        const size_t before = answers.size();
        // The modes value stays 2 and the address stays the same in each call, so data is the only
        // thing that can differ between two advertisements.
        EXPECT_EQ(DREML_STATUS_OK,
                  advertiser->advertise("printer", std::make_shared<advertise::AdvertiseBuilder>(2, address, data),
                                        [this](int32_t, DremlStatus status) { answers.add(status); }));
        EXPECT_TRUE(port::testing::eventually([&] { return answers.size() == before + 1; }, kWait)) << log();
        return answers.size() == before + 1 ? answers.last() : -1;
    }
    // An empty first means that no usable event came. The document sits behind a shared pointer
    // because a rapidjson Document cannot be copied, and the values read from it live only as long
    // as it does.
    struct Event {
        std::string first;  // namespace.name
        std::shared_ptr<rapidjson::Document> second;
        std::string text;
    };
    // The next event of `name` ("Namespace.Name") the cloud recorded, its
    // JSON as Debian's jq takes it out of the record.
    Event nextEvent(const std::string& name) {
        std::vector<std::string> lines;
        // Each name has its own position in the cloud's record, so events of other names do not
        // shift it. The first two calls for Orlin.ChangeReport take entries 0 and 1. The position
        // moves on even if the wait fails.
        const size_t index = seen[name]++;
        port::testing::eventually(
            [&] {
                // Each poll reads the whole record again, so the lines are cleared before they are
                // filled. With -c jq prints one document per line, which makes a line and an event
                // the same thing. The name goes into the filter as it is and must hold no quotes.
                const std::string out = port::testing::runProgram(
                    "/usr/bin/jq", {"-c", "select(.event == \"" + name + "\") | .json", cloud->record()}, "", true)
                    .output;
                lines.clear();
                std::istringstream in(out);
                for (std::string line; std::getline(in, line);) lines.push_back(line);
                return lines.size() > index;
            },
            kWait);
        // After a timeout the text is an empty object, which parses but has no "event" member. The
        // caller then gets an empty first, and its ASSERT on the name stops the test before it
        // reaches into the payload.
        const std::string text = lines.size() > index ? lines[index] : "{}";
        auto doc = std::make_shared<rapidjson::Document>();
        doc->Parse(text.c_str());
        // The parse error is checked first because HasMember may be called only on an object,
        // which a failed parse does not leave.
        if (doc->HasParseError() || !doc->HasMember("event")) return {"", doc, text};
        const auto& header = (*doc)["event"]["header"];
        return {std::string(header["namespace"].GetString()) + "." + header["name"].GetString(), doc, text};
    }
    // Has the cloud push one directive on the downchannel.
    void push(const std::string& directive) {
        // The directive is spliced in as it stands, so it must be a complete JSON object. The
        // reply is compared as a whole: a push that the cloud does not count exactly once fails
        // here.
        EXPECT_EQ(R"({"ok": true, "pushed": 1})", cloud->command(R"({"cmd":"push","directive":)" + directive + "}"));
    }
    // Keeps the order and the duplicates of the event, so the tests also check the order in which
    // properties are reported. The event must have the change payload; rapidjson asserts on a
    // missing member, so callers check the event's name first.
    static std::vector<std::string> propertyNames(const rapidjson::Document& event) {
        std::vector<std::string> names;
        for (const auto& property : event["event"]["payload"]["change"]["properties"].GetArray()) {
            names.push_back(property["name"].GetString());
        }
        return names;
    }
    // Reads the database through a separate sqlite3 process while the daemon has it in use. The
    // output keeps the newline after each row, which expected values must include.
    std::string sqlite(const std::string& sql) {
        return port::testing::runProgram("/usr/bin/sqlite3", {root_ + "/data/dreml/DremlDiscoveryDB", sql}, "", true)
            .output;
    }

    // Members are destroyed in reverse order, so the connectors go before dremld, dremld before
    // the voice client, and the voice client before the cloud: each side goes before the one it
    // depends on.
    std::unique_ptr<cloudteststack::TestCloud> cloud;
    std::unique_ptr<Process> voiceClient;
    // How many events of each name have been asked for. It is not reset by stopDremld, because the
    // cloud and its record live on through a daemon restart.
    std::map<std::string, size_t> seen;
    std::unique_ptr<Process> dremld;
    std::shared_ptr<advertise::ClientConnector> advertiser;
    std::shared_ptr<discovery::ClientConnector> discoverer;
    Answers answers;
};

// Follows one service through a first report, a repeat, a change of data, a restart and a refusal.
// The change reports are taken strictly in turn: entry 0 is connectivity, 1 the service, 2 the
// data "v2" and 3 the data "v3", so an extra report in between would shift the later checks.
TEST_F(DremldRoadTest, OneAdvertisementAcrossTheProcesses) {
    ASSERT_EQ(DREML_STATUS_OK, advertiseAndWait("v1")) << log();
    // The capability report is the voice client's to make; the two change
    // reports reach the cloud.
    auto connectivity = nextEvent("Orlin.ChangeReport");
    ASSERT_EQ("Orlin.ChangeReport", connectivity.first);
    // Connectivity is expected ahead of the service, in a report of its own; the service report
    // then carries endpoints and data together.
    EXPECT_EQ(std::vector<std::string>{"networkInterfaces"}, propertyNames(*connectivity.second));
    auto service = nextEvent("Orlin.ChangeReport");
    ASSERT_EQ("Orlin.ChangeReport", service.first);
    EXPECT_EQ((std::vector<std::string>{"serviceEndpoints", "serviceData"}), propertyNames(*service.second));
    // The document as Debian's jq reads it: the port is a number.
    const std::string jq = port::testing::runProgram(
        "/usr/bin/jq", {"-c", "[.event.payload.change.properties[] | {name, instance}] , "
                              ".event.payload.change.properties[0].value.serviceEndpoints[0].port"},
        service.text, true).output;
    // jq prints two results, each ending in a newline. The bare 8080 shows that the port is a JSON
    // number; as a string it would be printed in quotes.
    EXPECT_EQ("[{\"name\":\"serviceEndpoints\",\"instance\":\"printer\"},"
              "{\"name\":\"serviceData\",\"instance\":\"printer\"}]\n8080\n", jq);
    EXPECT_EQ(8080, (*service.second)["event"]["payload"]["change"]["properties"][0]["value"]["serviceEndpoints"][0]
                        ["port"]
                            .GetInt());

    // The same again sends nothing; changed data sends only the data (the
    // next event the cloud sees).
    ASSERT_EQ(DREML_STATUS_OK, advertiseAndWait("v1"));
    // No event is awaited for the repeated "v1". Had it sent a full report again, that report
    // would be the next entry, and the check for serviceData alone would fail on it.
    ASSERT_EQ(DREML_STATUS_OK, advertiseAndWait("v2"));
    auto data = nextEvent("Orlin.ChangeReport");
    ASSERT_EQ("Orlin.ChangeReport", data.first);
    EXPECT_EQ(std::vector<std::string>{"serviceData"}, propertyNames(*data.second));

    // A restarted daemon still knows what it reported.
    EXPECT_EQ("Orlin.LocalService:printer\n",
              sqlite("SELECT CapabilityName FROM DiscoveredCapabilities WHERE CapabilityName LIKE '%Local%';"));
    stopDremld();
    startDremld();
    // The same data as before the restart. A daemon that had lost its record would report the
    // service in full here, and the next entry would then name serviceEndpoints too.
    ASSERT_EQ(DREML_STATUS_OK, advertiseAndWait("v2"));
    ASSERT_EQ(DREML_STATUS_OK, advertiseAndWait("v3"));
    data = nextEvent("Orlin.ChangeReport");
    ASSERT_EQ("Orlin.ChangeReport", data.first);
    EXPECT_EQ(std::vector<std::string>{"serviceData"}, propertyNames(*data.second));

    // A refused report reaches the client after its retries would be due:
    // a bad request is final at once.
    EXPECT_EQ(R"({"ok": true})",
              cloud->command(R"({"cmd":"answer","event":"Orlin.ChangeReport","status":400,"count":null})"));
    // The data has to change once more: a repeat of "v3" would send no report, and the scripted
    // 400 would never be met.
    EXPECT_EQ(DREML_STATUS_EBADREQUEST, advertiseAndWait("v4"));
}

// Plays the cloud's part by hand: the test takes the daemon's request from the record, builds a
// report with the request's correlation token and pushes it, then expects the peer's address in
// the discover callback.
TEST_F(DremldRoadTest, AQueryIsAnsweredByTheCloudsDirective) {
    std::mutex mutex;
    std::vector<std::string> got;
    auto builder = std::make_shared<discovery::DiscoveryBuilder>(2, std::vector<int32_t>{0});
    ASSERT_EQ(DREML_STATUS_OK,
              discoverer->discover("client-a", "printer", builder, 0,
                                   [&](DremlStatus status, std::shared_ptr<discovery::DiscoveryResultContext>,
                                       std::shared_ptr<discovery::DiscoveryResults> results) {
                                       // The status and the addresses are added under one lock, so
                                       // the poll below, which waits only for a non-empty list,
                                       // cannot see half an answer.
                                       std::lock_guard<std::mutex> lock(mutex);
                                       got.push_back(std::to_string(status));
                                       // Null results are replaced by an empty vector, so such an
                                       // answer leaves only its status in the list.
                                       for (const auto& result : results ? results->getResults()
                                                                         : std::vector<std::shared_ptr<discovery::DiscoveryResult>>{}) {
                                           got.push_back(result->getServiceConnectivity()->getDeviceAddress()->getAddress());
                                       }
                                   }));
    auto request = nextEvent("Orlin.DREML.Discovery.Request");
    ASSERT_EQ("Orlin.DREML.Discovery.Request", request.first);
    // The answer must carry this token back, since it is what ties the directive to this query.
    // The change notification in the next test carries none.
    const std::string token = (*request.second)["event"]["header"]["eventCorrelationToken"].GetString();
    EXPECT_EQ(10, (*request.second)["event"]["payload"]["paginationContext"]["maxResults"].GetInt());
    const std::string answer =
        R"({"directive":{"header":{"namespace":"Orlin.DREML.Discovery","name":"LocalServiceReport",)"
        R"("messageId":"answer-1","eventCorrelationToken":")" + token + R"("},"endpoint":{"endpointId":")" +
        kEndpointId + R"("},)"
        R"("payload":{"dremlEndpoints":[{"dremlId":"peer","online":true,"properties":[)"
        R"({"namespace":"Orlin.EndpointConnectivity","name":"networkInterfaces","value":{"networkInterfaces":[)"
        R"({"type":"IP_V4","interfaceName":"wlan0","value":"10.0.0.7"}]}},)"
        R"({"namespace":"Orlin.LocalService","name":"serviceEndpoints","instance":"printer","value":)"
        R"({"serviceEndpoints":[{"protocol":"TCP","port":"80","interfaceName":"wlan0"}]}}]}]}}})";
    // The sent result must be back before the answer counts: wait for it.
    ASSERT_TRUE(port::testing::eventually(
        [&] { return log().find("publishDiscoveryRequestSuccess") != std::string::npos; }, kWait))
        << log();
    push(answer);
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !got.empty();
        },
        kWait))
        << log();
    std::lock_guard<std::mutex> lock(mutex);
    // Status 0 comes first, then the one address taken from the networkInterfaces property of the
    // peer.
    EXPECT_EQ(got, (std::vector<std::string>{"0", "10.0.0.7"}));
}

// The two subscribers use separate connectors as well as separate client names, so one pushed
// directive has to be passed on over two connections.
TEST_F(DremldRoadTest, AChangeNotificationReachesBothSubscribers) {
    auto second = discovery::ClientConnector::connect();
    ASSERT_TRUE(second);
    std::mutex mutex;
    std::vector<std::string> notified;
    // Makes one callback for each client. The name is captured by copy because the parameter is
    // gone when the callback runs; the mutex and the list are captured by reference and shared by
    // both.
    auto subscriber = [&](const std::string& who) {
        return [&, who](DremlStatus status, std::shared_ptr<discovery::SubscriptionResultContext>,
                        std::shared_ptr<discovery::DiscoveryResults> results) {
            std::lock_guard<std::mutex> lock(mutex);
            notified.push_back(who + " " + std::to_string(status) + " " +
                               std::to_string(results ? results->getResults().size() : 0));
        };
    };
    ASSERT_EQ(DREML_STATUS_OK, discoverer->subscribe("client-a", "printer", subscriber("a")));
    ASSERT_EQ(DREML_STATUS_OK, second->subscribe("client-b", "printer", subscriber("b")));
    // subscribe returning OK does not yet show that the daemon has recorded the subscriber. Both
    // log lines are awaited, because a change pushed earlier could miss one of them.
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            const std::string text = log();
            return text.find("addOrUpdateSubscriber, serviceName=printer, clientName=client-a") != std::string::npos &&
                   text.find("addOrUpdateSubscriber, serviceName=printer, clientName=client-b") != std::string::npos;
        },
        kWait))
        << log();
    const std::string change =
        std::string(R"({"directive":{"header":{"namespace":"Orlin.DREML.Discovery","name":"LocalServiceReport",)"
                    R"("messageId":"change-1"},"endpoint":{"endpointId":")") +
        kEndpointId + R"("},)"
        R"("payload":{"dremlEndpoints":[{"dremlId":"peer","online":true,"properties":[)"
        R"({"namespace":"Orlin.EndpointConnectivity","name":"networkInterfaces","value":{"networkInterfaces":[)"
        R"({"type":"IP_V4","interfaceName":"wlan0","value":"10.0.0.7"}]}},)"
        R"({"namespace":"Orlin.LocalService","name":"serviceEndpoints","instance":"printer","value":)"
        R"({"serviceEndpoints":[{"protocol":"UDP","port":"5353","interfaceName":"wlan0"}]}}]}]}}})";
    // This report answers no request: it has no correlation token, so it can reach the clients
    // only through their subscriptions.
    push(change);
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return notified.size() == 2;
        },
        kWait))
        << log();
    std::lock_guard<std::mutex> lock(mutex);
    // The two callbacks may come in either order, so the list is sorted before it is compared. "a
    // 0 1" reads as client a, status 0, one result.
    std::sort(notified.begin(), notified.end());
    EXPECT_EQ(notified, (std::vector<std::string>{"a 0 1", "b 0 1"}));
}

// Handed to the authorization calls as their user pointer and filled in by their callbacks, so it
// must stay alive until the context is destroyed. The mutex guards all the other fields.
struct TokenOutcome {
    std::mutex mutex;
    void* context = nullptr;
    std::vector<int> inits;
    std::vector<std::pair<std::string, int>> tokens;
};

// An access token of the cloud's form, signed by a key openssl makes.
std::string signedToken(const std::string& dir, int64_t issuedAt) {
    using devicefw::dreml::authorization::base64url;
    // The token is three base64url parts joined by dots. The signature has to cover exactly the
    // text "header.claims", so the same two strings go into the signed file and into the result.
    const std::string header = base64url(R"({"alg":"ES384","kid":"k1"})");
    // The token is valid for an hour from the time given: issuedAt 1000 gives iat 1000 and exp
    // 4600.
    const std::string claims = base64url(R"({"aud":"g1/7","roleId":"reader","iss":"cloud","iat":)" +
                                         std::to_string(issuedAt) + R"(,"exp":)" + std::to_string(issuedAt + 3600) +
                                         R"(,"sub":"app.one"})");
    // The stream is a temporary that is flushed and closed at the end of this statement, so
    // openssl finds the complete file. No newline is added, as it would become part of what is
    // signed.
    std::ofstream(dir + "/content", std::ios::binary) << header << "." << claims;
    port::testing::runProgram("/usr/bin/openssl",
                              {"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", dir + "/k1.pem"});
    port::testing::runProgram("/usr/bin/openssl",
                              {"dgst", "-sha384", "-sign", dir + "/k1.pem", "-out", dir + "/sig", dir + "/content"});
    std::ifstream in(dir + "/sig", std::ios::binary);
    // The signature is raw bytes, so it is read in binary and unformatted. The extra parentheses
    // keep the compiler from taking the line for a function declaration.
    const std::string signature((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return header + "." + claims + "." + base64url(signature);
}

// This process as a local authorization client: the token request reaches
// the cloud as its event, the cloud's directive comes back as the token,
// which the client's database keeps sealed.
TEST_F(DremldRoadTest, AnAccessTokenFromTheCloudReachesALocalClient) {
    using namespace devicefw::dreml::authorization;
    // startDremld waits only for the advertise socket, so the authorization socket needs a wait of
    // its own before init.
    ASSERT_TRUE(port::testing::waitForUnixSocket(root_ + "/dev/dreml/authorization"));
    TokenOutcome outcome;
    const std::string dataDir = root_ + "/data";
    // The slash in "app/one" turns into a dot elsewhere: the token's subject is app.one, and the
    // database opened below is DremlAuthz_app.one.db. The config holds a bare pointer into
    // dataDir, which therefore has to outlive it.
    const DremlAuthZInitConfigParams config{1, "app/one", "reader", dataDir.c_str()};
    ASSERT_EQ(DREML_STATUS_OK, DremlAuthorization.init(
                                   config,
                                   [](void* context, DremlStatus status, const void* user) {
                                       // The callbacks capture nothing and reach the test's state
                                       // only through the user pointer. It arrives as const void*,
                                       // but it points to the non-const outcome, so casting the
                                       // const away and writing is allowed.
                                       auto* out = static_cast<TokenOutcome*>(const_cast<void*>(user));
                                       std::lock_guard<std::mutex> lock(out->mutex);
                                       out->context = context;
                                       out->inits.push_back(status);
                                   },
                                   &outcome));
    // init returning OK only starts the work. The context needed for every later call arrives
    // through the callback, so nothing can go on before it has run.
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            std::lock_guard<std::mutex> lock(outcome.mutex);
            return !outcome.inits.empty();
        },
        kWait))
        << log();
    ASSERT_EQ(0, outcome.inits[0]);
    void* context = outcome.context;
    ASSERT_NE(nullptr, context);
    ASSERT_EQ(DREML_STATUS_OK,
              DremlAuthorization.registerForAccessToken(
                  context,
                  [](void*, const char* token, DremlStatus status, const void* user) {
                      auto* out = static_cast<TokenOutcome*>(const_cast<void*>(user));
                      std::lock_guard<std::mutex> lock(out->mutex);
                      // A null token is stored as an empty string, so a failed request still
                      // counts as an outcome and ends the wait; the comparison below then reports
                      // it.
                      out->tokens.emplace_back(token ? token : "", status);
                  },
                  &outcome));

    auto request = nextEvent("Orlin.DREML.Authorization.Client.RequestAccessToken");
    ASSERT_EQ("Orlin.DREML.Authorization.Client.RequestAccessToken", request.first) << log();
    const auto& event = (*request.second)["event"];
    EXPECT_STREQ("reader", event["payload"]["roleId"].GetString());
    // The directive pushed below must name this token so that it is matched to the pending
    // request.
    const std::string correlation = event["header"]["eventCorrelationToken"].GetString();
    const std::string token = signedToken(root_, time(nullptr));
    // The request being in the cloud's record does not mean that the daemon has heard back about
    // it. The directive is held until the daemon logs the sending as successful.
    ASSERT_TRUE(port::testing::eventually(
        [&] { return log().find("successfullySentReq=RequestAccessToken") != std::string::npos; }, kWait))
        << log();
    push(R"({"directive":{"header":{"namespace":"Orlin.DREML.Authorization.Client","name":"IssueAccessToken",)"
         R"("messageId":"token-1","payloadVersion":"1","eventCorrelationToken":")" +
         correlation + R"("},"endpoint":{"endpointId":")" + kEndpointId + R"("},"payload":{"accessToken":")" + token +
         R"(","authorizationType":""}}})");
    ASSERT_TRUE(port::testing::eventually(
        [&] {
            std::lock_guard<std::mutex> lock(outcome.mutex);
            return !outcome.tokens.empty();
        },
        kWait))
        << log();
    {
        std::lock_guard<std::mutex> lock(outcome.mutex);
        EXPECT_EQ(token, outcome.tokens[0].first);
        EXPECT_EQ(0, outcome.tokens[0].second);
    }
    // .dump writes the whole database as SQL text, so one search covers all tables, whichever
    // column holds the token.
    const auto dump =
        port::testing::runProgram("/usr/bin/sqlite3", {dataDir + "/dreml/DremlAuthz_app.one.db", ".dump"}, "", true);
    EXPECT_NE(std::string::npos, dump.output.find("sealed1:")) << dump.output;
    // The text after the last dot is the signature: for "h.c.s" it is "s". A token stored as plain
    // text would contain it, so its absence, together with the sealed1: mark, shows the sealed
    // form.
    EXPECT_EQ(std::string::npos, dump.output.find(token.substr(token.rfind('.') + 1)));
    // The daemon's log carries neither the token nor its signature.
    EXPECT_EQ(std::string::npos, log().find(token.substr(token.rfind('.') + 1)));
    // Done while outcome still exists, because both callbacks were given a pointer to it.
    DremlAuthorization.destroyCtx(context);
}

// Text as a JSON string's content.
std::string jsonEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A raw newline is not allowed inside a JSON string, so it becomes the two characters \n;
        // quotes and backslashes get a backslash in front. Other control characters pass
        // unchanged, which is enough for PEM text.
        if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

// Collects the raw bytes of each reply. callback() captures this, so the object must not move or
// go away while the connector may still call it. at() throws when no such message exists, so the
// test waits on size() first.
struct Messages {
    std::mutex mutex;
    std::vector<std::string> list;
    port::dreml::authentication::MessageCallback callback() {
        return [this](const std::string& bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(bytes);
        };
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
    std::string at(size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        return list.at(index);
    }
};

// This process as a local authentication client: its init makes the
// daemon ask the cloud for the policy, then send a CSR that a test CA signs
// with openssl; the client is told initialised and gets the certificate
// with the key that matches it.
TEST_F(DremldRoadTest, ALocalClientGetsACertificateTheCloudSigned) {
    namespace authn = port::dreml::authentication;
    // As with authorization, this socket is not covered by the wait in startDremld.
    ASSERT_TRUE(port::testing::waitForUnixSocket(root_ + "/dev/dreml/authentication"));
    auto connector = authn::ServiceConnector::getInstance();
    Messages init;
    // OK here means only that the request was taken. The reply itself is awaited after both
    // directives have been pushed, as the client is told initialised only when policy and
    // certificate are there.
    ASSERT_EQ(DREML_STATUS_OK, connector->authnInit(init.callback()));

    auto refresh = nextEvent("Orlin.DREML.Authentication.RefreshPolicy");
    ASSERT_EQ("Orlin.DREML.Authentication.RefreshPolicy", refresh.first) << log();
    const std::string endpoint = R"("endpoint":{"endpointId":")" + std::string(kEndpointId) + R"("},)";
    // Sent once the RefreshPolicy event has been seen, and without a correlation token. The policy
    // enables authentication and sets EC as the key algorithm, after which the daemon is expected
    // to send its CSR.
    push(R"({"directive":{"header":{"namespace":"Orlin.DREML.Authentication","name":"SetPolicy","messageId":"p-1",)"
         R"("payloadVersion":"1"},)" + endpoint +
         R"("payload":{"versionCounter1":1,"versionCounter2":1,"authnEnablement":"ENABLED","localDeviceId":"ld-1",)"
         R"("subjectNames":["speaker-1"],"keyAlgorithm":"EC","rootCAPublicKeys":["root"],)"
         R"("certRefreshFrequencyInSeconds":86400,"policyRefreshFrequencyInSeconds":86400}}})");

    auto sign = nextEvent("Orlin.DREML.Authentication.SignCertificate");
    ASSERT_EQ("Orlin.DREML.Authentication.SignCertificate", sign.first) << log();
    const std::string csr = (*sign.second)["event"]["payload"]["csr"].GetString();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(root_ + "/device.csr") << csr;
    const auto openssl = [](const std::vector<std::string>& args) {
        return port::testing::runProgram("/usr/bin/openssl", args, "", true);
    };
    // Makes a self-signed CA for this one test: a P-256 key without a passphrase, since nobody is
    // there to type one, and a certificate valid for 30 days.
    ASSERT_EQ(0, openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", root_ + "/ca.key", "-out", root_ + "/ca.pem", "-subj", "/CN=test-ca", "-days",
                          "30"})
                     .code);
    // The certificate takes its public key from the CSR. That makes the key comparison at the end
    // of the test meaningful: only the private key behind this CSR can match it.
    const auto signedBy = openssl({"x509", "-req", "-in", root_ + "/device.csr", "-CA", root_ + "/ca.pem", "-CAkey",
                                   root_ + "/ca.key", "-CAcreateserial", "-days", "30", "-out", root_ + "/device.pem"});
    ASSERT_EQ(0, signedBy.code) << signedBy.output;
    std::ifstream in(root_ + "/device.pem");
    const std::string certificate((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The PEM text spans several lines, so it is escaped before it is placed inside the JSON
    // string.
    push(R"({"directive":{"header":{"namespace":"Orlin.DREML.Authentication","name":"SetCertificate",)"
         R"("messageId":"c-1","payloadVersion":"1"},)" + endpoint + R"("payload":{"format":"PEM","certificate":")" +
         jsonEscaped(certificate) + R"("}}})");

    ASSERT_TRUE(port::testing::eventually([&] { return init.size() == 1; }, kWait)) << log();
    // Starts out as a failure, so the OK checked below can only have come from the parsed message.
    // The certificate response further down starts the same way.
    devicefw::dreml::AuthNInitResponse initialised(DREML_STATUS_EFATAL);
    ASSERT_TRUE(initialised.parse(init.at(0)));
    EXPECT_EQ(DREML_STATUS_OK, initialised.getStatus());

    std::string request;
    ASSERT_TRUE(devicefw::dreml::AuthnRequest("speaker-app", DREML_CERT_ENCODING_PEM).serialize(request));
    Messages answers;
    ASSERT_EQ(DREML_STATUS_OK, connector->getCertificate(request, answers.callback()));
    ASSERT_TRUE(port::testing::eventually([&] { return answers.size() == 1; }, kWait)) << log();
    devicefw::dreml::authentication::CertificateResponse response(DREML_STATUS_EFATAL, nullptr, nullptr);
    ASSERT_TRUE(response.parse(answers.at(0)));
    ASSERT_EQ(DREML_STATUS_OK, response.getStatus());
    // Compared character for character, so the line breaks must have survived the escaping, the
    // cloud, the daemon and the client connector.
    EXPECT_EQ(certificate, response.getCertificate()->getCertificate());
    // The key is the one the CSR was made with.
    std::ofstream(root_ + "/device.key") << response.getPrivateKey()->getKey();
    // Both commands print the public key in the same PEM form, one from the certificate and one
    // derived from the private key, so equal output means the two belong together.
    const auto certificateKey = openssl({"x509", "-in", root_ + "/device.pem", "-noout", "-pubkey"});
    const auto privateKey = openssl({"pkey", "-in", root_ + "/device.key", "-pubout"});
    EXPECT_EQ(certificateKey.output, privateKey.output);
    // The private key never reaches the daemon's log.
    const std::string key = response.getPrivateKey()->getKey();
    // Skips the PEM header line, which is the same for every key of its kind, and takes 40
    // characters of the key itself. PEM lines are 64 characters long, so the piece does not run
    // over a line break.
    const std::string keyLine = key.substr(key.find('\n') + 1, 40);
    EXPECT_EQ(std::string::npos, log().find(keyLine));
}

}  // namespace
