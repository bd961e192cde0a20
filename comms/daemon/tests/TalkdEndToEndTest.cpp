// talkd, the host program with the adapter and proxy, and this test as three
// processes on the socket IPC, with the stand-in communications client
// recording what reaches it and driving its observers.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "ujo_vipc.h"

using port::testing::eventually;
using port::testing::Process;
using port::testing::TempRoot;

namespace {

using namespace std::chrono_literals;

// One device tree for the whole program: the IPC library reads its root once.
// Its metric batches go to a closed loopback port, never off the machine.
TempRoot &root() {
    static TempRoot tree("talkd");
    static bool configured = [] {
        tree.writeFile("/data/property/persist.comms.veinal.prod_url", "https://127.0.0.1:9");
        return true;
    }();
    (void)configured;
    return tree;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The host program, with every line it printed kept: a line is taken once,
// by the first wait whose prefix it matches, whatever order waits come in.
class Host {
public:
    explicit Host(std::unique_ptr<Process> process) : process_(std::move(process)) {}
    bool writeLine(const std::string &line) { return process_->writeLine(line); }
    std::string waitLine(const std::string &prefix, std::chrono::milliseconds limit = 5000ms) {
        auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(limit);
        for (;;) {
            for (size_t i = 0; i < pending_.size(); ++i) {
                if (pending_[i].rfind(prefix, 0) == 0) {
                    std::string line = pending_[i];
                    pending_.erase(pending_.begin() + static_cast<long>(i));
                    return line;
                }
            }
            std::string line;
            if (!process_->readLineBefore(line, deadline)) return "";
            pending_.push_back(line);
        }
    }

    // Whether a line with `prefix` holding `text` comes within the limit.
    bool waitContaining(const std::string &prefix, const std::string &text) {
        for (;;) {
            std::string line = waitLine(prefix);
            if (line.empty()) return false;
            if (line.find(text) != std::string::npos) return true;
        }
    }

private:
    std::unique_ptr<Process> process_;
    std::vector<std::string> pending_;
};

class TalkdTest : public ::testing::Test {
protected:
    void SetUp() override {
        root();
        unlink(callsPath().c_str());
        unlink(daemonLogPath().c_str());
    }

    static std::string callsPath() { return root().at("/data/talkclient/calls"); }
    static std::string daemonLogPath() { return root().at("/tmp/talkd.log"); }
    static std::string socketPath() { return root().at("/dev/vipc/211/ss"); }

    std::unique_ptr<Process> startDaemon() {
        Process::Options options;
        options.setEnv = {"PORT_LOG_LEVEL=1"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = daemonLogPath();
        std::unique_ptr<Process> daemon(new Process({TALKD}, options));
        EXPECT_TRUE(daemon->running());
        EXPECT_TRUE(eventually([] { return access(socketPath().c_str(), F_OK) == 0; }, 5000ms));
        // Serving once it waits for signals (the socket file is there a
        // little before the service accepts).
        EXPECT_TRUE(daemonLogged("TalkdRunner: run"));
        return daemon;
    }

    static std::string hostLogPath() { return root().at("/tmp/talk_host.log"); }

    // With `manualClock` the host's timers wait until its "clock" command.
    std::unique_ptr<Host> startHost(bool manualClock = false) {
        Process::Options options;
        options.setEnv = {"PORT_LOG_LEVEL=1"};
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = hostLogPath();
        std::vector<std::string> argv{TALK_HOST, TALK_ADAPTER};
        if (manualClock) argv.insert(argv.begin() + 1, "--manual-clock");
        std::unique_ptr<Host> host(new Host(std::unique_ptr<Process>(new Process(argv, options))));
        EXPECT_EQ(host->waitLine("ready"), "ready");
        return host;
    }

    // Runs one host command and returns its result code.
    static int command(Host &host, const std::string &line) {
        EXPECT_TRUE(host.writeLine(line));
        std::string name = line.substr(0, line.find('\t'));
        std::string result = host.waitLine("result\t" + name + "\t");
        EXPECT_FALSE(result.empty()) << line;
        return result.empty() ? -100 : std::stoi(result.substr(result.rfind('\t') + 1));
    }

    static bool recorded(const std::string &call) {
        return eventually([&] {
            for (const std::string &line : lines(readFile(callsPath()))) {
                if (line == call) return true;
            }
            return false;
        }, 5000ms);
    }

    static size_t countRecorded(const std::string &call) {
        size_t n = 0;
        for (const std::string &line : lines(readFile(callsPath()))) n += line == call ? 1 : 0;
        return n;
    }

    static bool daemonLogged(const std::string &text, std::chrono::milliseconds limit = 5000ms) {
        return eventually([&] { return readFile(daemonLogPath()).find(text) != std::string::npos; }, limit);
    }

    // Writes one driving command to the stand-in client.
    static void drive(const std::string &line) {
        int fd = open(root().at("/data/talkclient/drive").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string text = line + "\n";
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }

    // A host whose adapter is created and whose client exists in talkd.
    std::unique_ptr<Host> connectedHost(const std::string &createArgs = "create", bool manualClock = false) {
        std::unique_ptr<Host> host = startHost(manualClock);
        EXPECT_EQ(command(*host, createArgs), 0);
        EXPECT_TRUE(recorded("initialize"));
        return host;
    }
};

TEST_F(TalkdTest, EveryRequestReachesTheClientWithItsArguments) {
    auto daemon = startDaemon();
    auto host = connectedHost();
    const std::string payload = R"({"text":"say \"hi\"\\n","n":[1,2]})";
    EXPECT_EQ(command(*host, "directive\tSetDestination\t" + payload), 0);
    EXPECT_EQ(command(*host, "handleNetworkConnectivityEvent\t1"), 0);
    EXPECT_EQ(command(*host, "handleQvxConnectivityEvent\t0"), 0);
    EXPECT_EQ(command(*host, "handleRegistrationStatusChange\t1"), 0);
    for (const char *name : {"muteOther", "unmuteOther", "muteSelf", "unmuteSelf", "acceptCall", "stopCall",
                             "enableVideo", "disableVideo"}) {
        EXPECT_EQ(command(*host, name), 0) << name;
    }
    EXPECT_EQ(command(*host, "sendDTMF\t11"), 0);

    EXPECT_TRUE(recorded("handleDirective\tSetDestination\t" + payload));
    EXPECT_TRUE(recorded("handleNetworkConnectivityEvent\t1"));
    EXPECT_TRUE(recorded("handleQvxConnectivityEvent\t0"));
    EXPECT_TRUE(recorded("handleRegistrationStatusChange\t1"));
    for (const char *call : {"muteOther", "unmuteOther", "muteSelf", "unmuteSelf", "acceptCall", "hangupCall",
                             "enableVideo", "disableVideo"}) {
        EXPECT_TRUE(recorded(call)) << call;
    }
    EXPECT_TRUE(recorded("sendDtmf\t11"));
    EXPECT_EQ(countRecorded("muteOther"), 1u);

    // The adapter's own no-op exports answer without reaching the daemon.
    EXPECT_EQ(command(*host, "setDeviceVersion\t1.2.3"), 0);
    EXPECT_EQ(command(*host, "handleXQZMMetricsRegionChangeEvent\tEU"), 0);
    EXPECT_EQ(command(*host, "setMediaFrameworkConfig"), 0);
}

TEST_F(TalkdTest, EveryEventReachesTheHostsObservers) {
    auto daemon = startDaemon();
    auto host = connectedHost();

    drive("event\tSipUserAgent\tInviteSent\t{\"callId\":\"c-1\"}");
    EXPECT_EQ(host->waitLine("event\t"), "event\tSipUserAgent\tInviteSent\t{\"callId\":\"c-1\"}");

    drive("state\t1\t2\t4\tAnna\tkitchen\tBob\tXYZ\thttp://ring\thttp://back\t0\t1");
    // The provider text goes through the code-name table: an unknown one
    // reads "Unknown".
    EXPECT_EQ(host->waitLine("state\t"), "state\t1\t2\t4\tAnna\tkitchen\tBob\tUnknown\thttp://ring\thttp://back\t0\t1");

    drive("focus\tacquire");
    EXPECT_EQ(host->waitLine("focus\t"), "focus\tacquire\t1");
    drive("focus\trelease");
    EXPECT_EQ(host->waitLine("focus\t"), "focus\trelease\t1");

    drive("dtmf\t12#");
    EXPECT_EQ(host->waitLine("dtmf\t"), "dtmf\t12#");
    drive("dtmf");
    EXPECT_EQ(host->waitLine("dtmf\t"), "dtmf\t");
    drive("dtmf-null");
    EXPECT_TRUE(daemonLogged("onDtmfTonesSent: dtmfTones is Null."));

    drive("context\tSipUserAgent\tSipUserAgentState\t{\"state\":\"ACTIVE\"}");
    EXPECT_TRUE(eventually([&] {
        EXPECT_TRUE(host->writeLine("getSipUserAgentStateContext"));
        return host->waitLine("context\t") == "context\tSipUserAgent\tSipUserAgentState\t{\"state\":\"ACTIVE\"}";
    }, 5000ms));

    // A text too long for one message is dropped by the daemon, and later
    // events still flow.
    drive("event\tSipUserAgent\tBig\t" + std::string(16400, 'x'));
    EXPECT_TRUE(daemonLogged("onSendEvent: failed to send event Big as message exceeds maximum allowed over IPC"));
    drive("dtmf\t9");
    EXPECT_EQ(host->waitLine("dtmf\t"), "dtmf\t9");
}

TEST_F(TalkdTest, AdapterExportsAndTheHostsLogAndPowerFunctions) {
    auto daemon = startDaemon();
    auto host = startHost();
    EXPECT_EQ(command(*host, "isInitialized"), 0);
    EXPECT_EQ(command(*host, "muteOther"), 0);  // not initialised: warned, nothing sent
    EXPECT_EQ(command(*host, "handleNetworkConnectivityEvent\t1"), -1);
    EXPECT_EQ(command(*host, "create\tlog"), 0);
    // Every line of the stack reaches the log function: time, tag, message.
    EXPECT_TRUE(host->waitContaining("log\t3\t", ":TalkProxy:initialize"));
    // The proxy's wake locks reach the host's power functions.
    EXPECT_EQ(host->waitLine("power\tacquire\t15000"), "power\tacquire\t15000\t0");
    EXPECT_TRUE(recorded("initialize"));
    EXPECT_EQ(command(*host, "isInitialized"), 1);
    EXPECT_EQ(command(*host, "create"), -1);
    EXPECT_TRUE(host->waitContaining("log\t2\t", ":TalkAdapter:initialize:TalkAdapterInitializedAlready"));
    EXPECT_EQ(command(*host, "directive\tName\t(null)"), -4);
    EXPECT_EQ(command(*host, "setDeviceVersion\t(null)"), -4);
    EXPECT_EQ(command(*host, "handleXQZMMetricsRegionChangeEvent\t(null)"), -4);
    EXPECT_EQ(command(*host, "directive\tName\t{}"), 0);
    EXPECT_EQ(host->waitLine("power\tacquire\t1000"), "power\tacquire\t1000\t0");
    EXPECT_TRUE(recorded("handleDirective\tName\t{}"));

    // Observers removed through the exports no longer hear events.
    EXPECT_EQ(command(*host, "removeDtmfObserver"), 0);
    drive("dtmf\t5");
    drive("event\tSipUserAgent\tAfter\t{}");
    EXPECT_EQ(host->waitLine("event\t"), "event\tSipUserAgent\tAfter\t{}");
    EXPECT_EQ(command(*host, "addDtmfObserver"), 0);
    drive("dtmf\t6");
    EXPECT_EQ(host->waitLine("dtmf\t"), "dtmf\t6");

    // Deleting disconnects: talkd destroys its client.
    EXPECT_EQ(command(*host, "delete"), 0);
    EXPECT_TRUE(recorded("destroyed"));
    EXPECT_EQ(command(*host, "isInitialized"), 0);
    // Connecting again gets a fresh client with its observers.
    EXPECT_EQ(command(*host, "create"), 0);
    EXPECT_TRUE(eventually([] { return countRecorded("initialize") == 2; }, 5000ms));
    drive("dtmf\t7");
    EXPECT_EQ(host->waitLine("dtmf\t"), "dtmf\t7");
    EXPECT_EQ(command(*host, "delete"), 0);
}

TEST_F(TalkdTest, DaemonDeathEndsTheCallAndTheProxyReconnects) {
    auto daemon = startDaemon();
    auto host = connectedHost("create", true);
    drive("event\tSipUserAgent\tInviteSent\t{\"callId\":\"call-42\"}");
    EXPECT_FALSE(host->waitLine("event\tSipUserAgent\tInviteSent").empty());
    drive("state\t1\t2\t4\tAnna\t\t\t\t\t\t0\t0");
    EXPECT_FALSE(host->waitLine("state\t1\t2\t4").empty());

    daemon->kill(SIGKILL);
    std::string terminated = host->waitLine("event\t");
    EXPECT_EQ(terminated.rfind("event\tSipUserAgent\tCallTerminated\t{\"callId\":\"call-42\",\"deprecated\":", 0), 0u)
        << terminated;
    EXPECT_EQ(host->waitLine("state\t"), "state\t1\t4\t9\t\t\t\t\t\t\t0\t0");
    EXPECT_EQ(host->waitLine("focus\t"), "focus\trelease\t1");
    EXPECT_EQ(host->waitLine("state\t"), "state\t1\t9\t1\t\t\t\t\t\t\t0\t0");
    // While the daemon is away requests fail.
    EXPECT_EQ(command(*host, "handleRegistrationStatusChange\t1"), -1);

    unlink(callsPath().c_str());
    unlink(daemonLogPath().c_str());
    daemon = startDaemon();
    // The first retry comes 4 to 6.25 s after the loss, on the host's clock:
    // nothing reconnects before the clock is moved to the retry's time.
    const std::string armed = "startServiceRecoveryTimer:nextRetryTimerDelay:";
    ASSERT_TRUE(eventually([&] { return readFile(hostLogPath()).find(armed) != std::string::npos; }, 5000ms));
    const std::string log = readFile(hostLogPath());
    const unsigned long delay = std::stoul(log.substr(log.find(armed) + armed.size()));
    EXPECT_GE(delay, 4000u);
    EXPECT_LE(delay, 6250u);
    // The host's other timers fall due on the way.
    unsigned long moved = 0;
    while (moved < delay) {
        EXPECT_EQ(readFile(callsPath()).find("initialize"), std::string::npos) << moved;
        ASSERT_EQ(command(*host, "clock"), 0);
        const std::string line = host->waitLine("clock\t");
        ASSERT_FALSE(line.empty());
        moved += std::stoul(line.substr(6));
    }
    EXPECT_EQ(moved, delay);
    EXPECT_TRUE(recorded("initialize"));
    EXPECT_EQ(command(*host, "muteSelf"), 0);
    EXPECT_TRUE(recorded("muteSelf"));
    EXPECT_EQ(command(*host, "getSipUserAgentStateContext"), 0);
}

// The HTTPS stand-in of the metrics ingestion service, with a certificate
// of its own that talkd is told to trust; uploads are held until the test
// lets them go. The closed port is put back when it goes.
class HeldIngestion {
public:
    HeldIngestion() {
        const std::string cert = root().at("/ingest/ca.pem");
        const std::string key = root().at("/ingest/key.pem");
        const std::string bodies = root().makeDir("/ingest/bodies");
        auto made = port::testing::runProgram(
            "/usr/bin/openssl",
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj",
             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
            "", true);
        EXPECT_EQ(made.code, 0) << made.output;
        server_.reset(new Process({"/usr/bin/python3", INGEST_SERVER, cert, key, bodies, "200", "hold"}));
        const std::string port = server_->waitLine("PORT ");
        EXPECT_FALSE(port.empty());
        root().writeFile("/data/property/persist.comms.veinal.prod_url", "https://127.0.0.1:" + port.substr(5));
        root().writeFile("/data/property/persist.comms.veinal.ca_file", cert);
        bodies_ = bodies;
    }
    ~HeldIngestion() {
        server_.reset();
        root().writeFile("/data/property/persist.comms.veinal.prod_url", "https://127.0.0.1:9");
        unlink(root().at("/data/property/persist.comms.veinal.ca_file").c_str());
    }
    // "REQUEST <n> <path> <encoding> <type>" of the next upload, or "".
    std::string nextUpload() { return server_->waitLine("REQUEST ", 15000ms); }
    // This upload and every later one are answered at once.
    void release() { server_->closeInput(); }
    std::string body(int n) const { return readFile(bodies_ + "/" + std::to_string(n) + ".body"); }

private:
    std::unique_ptr<Process> server_;
    std::string bodies_;
};

TEST_F(TalkdTest, TerminationSignalEndsTalkdWithExitCodeZero) {
    HeldIngestion ingestion;
    auto daemon = startDaemon();
    auto host = connectedHost();
    ASSERT_EQ(kill(daemon->pid(), SIGTERM), 0);
    EXPECT_TRUE(daemonLogged("talkd shutting down ..."));
    // Its last metrics go out as it winds down; the same signal again while
    // that upload is held changes nothing.
    const std::string upload = ingestion.nextUpload();
    EXPECT_EQ(upload, "REQUEST 0 /events gzip application/json") << readFile(daemonLogPath());
    ASSERT_EQ(kill(daemon->pid(), SIGTERM), 0);
    ingestion.release();
    int status = daemon->wait(30000ms);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(daemonLogPath()).find("TalkdRunner received signal 15 - Terminated"),
              readFile(daemonLogPath()).rfind("TalkdRunner received signal 15 - Terminated"));
    EXPECT_TRUE(daemonLogged("TalkdRunner received signal 15 - Terminated"));
    EXPECT_TRUE(daemonLogged("talkd is stopping with exit code - 0"));
    EXPECT_TRUE(recorded("shutdown"));
    EXPECT_TRUE(recorded("destroyed"));
    // Its metrics reached the platform metrics service, and the ingestion
    // service took the batch at once.
    EXPECT_NE(readFile(root().at("/data/metrics/qmet.jsonl")).find("CreatePowerResourceCounter"), std::string::npos);
    auto unzipped = port::testing::runProgram("/bin/gzip", {"-d", "-c"}, ingestion.body(0));
    EXPECT_EQ(unzipped.code, 0);
    auto types = port::testing::runProgram("/usr/bin/jq", {"-r", ".[].eventType"}, unzipped.output);
    EXPECT_EQ(types.code, 0) << unzipped.output;
    EXPECT_FALSE(types.output.empty()) << unzipped.output;
    EXPECT_FALSE(daemonLogged("Retrying in", 0ms));
    // The proxy saw the service go and reports it.
    EXPECT_FALSE(host->waitLine("state\t1\t1\t1").empty());
}

// A raw client of service 211 sending what no proxy would.
class RawClient {
public:
    RawClient() {
        ujoVipc_clientConfig_t configuration{};
        configuration.service_uuid = 211;
        configuration.handler = [](ujoVipc_parameter_t *) { return 0; };
        status = ujoVipc_connect(&handle, &configuration);
    }
    ~RawClient() {
        if (status == 0) ujoVipc_disconnect(&handle);
    }
    int send(uint16_t id, const void *data, uint32_t length) {
        ujoVipc_rpcAsyncParams_t parameters{};
        parameters.function_id = id;
        parameters.data = const_cast<void *>(data);
        parameters.data_length = length;
        parameters.callback_type = UJO_VIPC_CALLBACK_NONE;
        parameters.callback_id = 0xFFFF;
        return ujoVipc_rpcAsync(handle, &parameters);
    }
    int sendText(uint16_t id, const std::string &text) {
        return send(id, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    int32_t handle = -1;
    int status = -1;
};

TEST_F(TalkdTest, BadInputOnTheServiceIsRefusedAndTalkdKeepsServing) {
    auto daemon = startDaemon();
    RawClient client;
    ASSERT_EQ(client.status, 0);
    EXPECT_TRUE(recorded("initialize"));

    struct Case {
        std::string text;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"not json", "deserializeDirective: error parsing json payload"},
        {"{\"directive_payload\":\"{}\"}", "deserializeDirective: error getting directive name"},
        {"{\"directive_name\":7,\"directive_payload\":\"{}\"}", "deserializeDirective: error getting directive name"},
        {"{\"directive_name\":\"n\"}", "deserializeDirective: error getting directive payload"},
        {"{\"directive_name\":\"n\",\"directive_payload\":{}}", "deserializeDirective: error getting directive payload"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(client.sendText(31, c.text), 0) << c.text;
    }
    for (const Case &c : cases) EXPECT_TRUE(daemonLogged(c.reason)) << c.reason;
    EXPECT_TRUE(daemonLogged("handleDirective: directive deserialization failed."));

    // 16384 bytes with the NUL is the most one message carries.
    EXPECT_NE(client.sendText(31, std::string(16384, 'a')), 0);
    EXPECT_EQ(client.sendText(31, std::string(16383, 'a')), 0);

    // Unknown function ids and requests missing their payload.
    EXPECT_EQ(client.send(30, nullptr, 0), 0);
    EXPECT_EQ(client.send(44, nullptr, 0), 0);
    EXPECT_EQ(client.send(32, nullptr, 0), 0);
    EXPECT_EQ(client.send(41, "\x01\x02", 2), 0);
    EXPECT_EQ(client.send(31, nullptr, 0), 0);
    EXPECT_TRUE(daemonLogged("commsVipcAsyncHandler - unexpected functionId, id : 30"));
    EXPECT_TRUE(daemonLogged("commsVipcAsyncHandler - unexpected functionId, id : 44"));
    EXPECT_TRUE(daemonLogged("doHandleDirective: Received null directive"));

    // A directive without its NUL is read only within its length: here the
    // bytes that came are a whole document.
    const std::string whole = "{\"directive_name\":\"Cut\",\"directive_payload\":\"{}\"}";
    EXPECT_EQ(client.send(31, whole.data(), static_cast<uint32_t>(whole.size())), 0);
    EXPECT_TRUE(recorded("handleDirective\tCut\t{}"));
    // A tone word in the device's byte order.
    EXPECT_EQ(client.send(41, "\x0B\x00\x00\x00", 4), 0);
    EXPECT_TRUE(recorded("sendDtmf\t11"));

    // Still serving: a well-formed request after all that.
    EXPECT_EQ(client.send(35, nullptr, 0), 0);
    EXPECT_TRUE(recorded("muteOther"));
    EXPECT_EQ(countRecorded("handleNetworkConnectivityEvent\t1") + countRecorded("handleNetworkConnectivityEvent\t0"),
              0u);
    EXPECT_TRUE(daemon->running());
}

}  // namespace
