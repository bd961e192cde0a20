// The bus protocol as clients written elsewhere see it: busctl and
// dbus-send read and write our properties, dbus-monitor sees our events,
// and malformed calls are answered with a status instead of harming the
// service.
#include "mipc_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

using namespace mipctest;

namespace {

// A command whose output (and error) is read as it comes.
class Tool {
public:
    explicit Tool(const std::string &cmd) : process_({"/bin/sh", "-c", "exec " + cmd}, mergedOutput()) {}
    ~Tool() { process_.kill(SIGTERM); }
    // Reads until `needle` appears in the output since the last call.
    bool waitFor(const std::string &needle, int timeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + port::testing::scaled(std::chrono::milliseconds(timeoutMs));
        for (;;) {
            size_t at = out_.find(needle, consumed_);
            if (at != std::string::npos) {
                consumed_ = at + needle.size();
                return true;
            }
            std::string line;
            if (!process_.readLineBefore(line, deadline)) return false;
            out_ += line + "\n";
        }
    }
    const std::string &output() const { return out_; }

private:
    static port::testing::Process::Options mergedOutput() {
        port::testing::Process::Options options;
        options.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
        return options;
    }
    port::testing::Process process_;
    std::string out_;
    size_t consumed_ = 0;
};

}  // namespace

class MipcWire : public MipcTest {
protected:
    void SetUp() override {
        MipcTest::SetUp();
        service_ = uniqueName("wire");
        peer_.reset(new Peer(service_));
        ASSERT_TRUE(peer_->start());
    }
    void TearDown() override {
        peer_.reset();
        MipcTest::TearDown();
    }
    std::string busctl(const std::string &args) {
        std::string out;
        run("busctl --system call " + service_ + " /default " + service_ + " " + args, &out);
        return out;
    }
    std::string send(const std::string &member, const std::string &args = "") {
        std::string out;
        run("dbus-send --system --print-reply=literal --dest=" + service_ + " /default " + service_ + "." + member +
                " " + args,
            &out);
        return out;
    }
    std::string service_;
    std::unique_ptr<Peer> peer_;
};

TEST_F(MipcWire, BusctlReadsAndWritesProperties) {
    EXPECT_EQ(busctl("getvolumeInt"), "ui 0 42\n");
    EXPECT_EQ(busctl("setvolumeInt i 9"), "u 0\n");
    EXPECT_EQ(busctl("getvolumeInt"), "ui 0 9\n");
    EXPECT_EQ(busctl("setnameStr s hall"), "u 0\n");
    EXPECT_EQ(busctl("getnameStr"), "us 0 \"hall\"\n");
    EXPECT_EQ(busctl("setblobCha ay 3 1 2 250"), "u 0\n");
    EXPECT_EQ(busctl("getblobCha"), "uay 0 3 1 2 250\n");
    EXPECT_EQ(busctl("stgechoCha ay 2 7 8"), "uay 0 2 8 7\n");
    // A refusal is a status only, no value.
    EXPECT_EQ(busctl("setvolumeInt i 1000"), "u 12\n");
    EXPECT_EQ(busctl("getnothereInt"), "u 8\n");
    std::string listing = busctl("get_propertiesStr");
    EXPECT_EQ(listing.compare(0, 5, "us 0 "), 0) << listing;
    for (const char *entry :
         {"volume Int rw ", "ro Int r ", "name Str rw ", "big Str r ", "blob Cha rw ", "echo Cha w "})
        EXPECT_NE(listing.find(entry), std::string::npos) << entry << " in " << listing;

    // What the tools wrote is what our library reads.
    MipcHandleStruct *h = openNoName();
    int v = 0;
    EXPECT_EQ(MipcGetIntProperty(h, service_.c_str(), "volume", &v), 0);
    EXPECT_EQ(v, 9);
    char *b = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(MipcGetCharArrayProperty(h, service_.c_str(), "blob", &b, &len), 0);
    EXPECT_EQ(std::string(b, len), "\x01\x02\xfa");
    MipcFreeCharArray(b);
}

// Calls no library of ours would make: each is answered with a status and
// the service keeps serving.
TEST_F(MipcWire, MalformedCallsFromDbusSend) {
    struct {
        const char *member;
        const char *args;
        unsigned status;
    } cases[] = {
        {"setvolumeInt", "", 2},          // missing argument
        {"setvolumeInt", "string:x", 2},  // wrong type
        {"setvolumeInt", "uint32:5", 2},
        {"setnameStr", "int32:1", 2},
        {"setblobCha", "string:x", 2},
        {"setblobCha", "array:int32:1", 2},
        {"stgechoCha", "", 2},
        {"stgechoCha", "int32:1", 2},
        {"getInt", "", 2},        // six characters: no name
        {"foovolumeInt", "", 2},  // bad prefix
        {"getvolumeXyz", "", 2},  // bad suffix
        {"getvolumeStr", "", 8},  // another kind
        {"getnothereInt", "", 8},
        {"setroInt", "int32:1", 9},  // no setter
        {"stgroInt", "array:byte:1", 9},
        {"stgvolumeInt", "array:byte:1", 13},  // set-then-get is for character arrays
        {"setechoCha", "array:byte:1", 9},
        {"getvolumeHas", "", 8},
    };
    for (const auto &c : cases) {
        std::string out = send(c.member, c.args);
        EXPECT_EQ(out.find("uint32 " + std::to_string(c.status)) != std::string::npos &&
                      out.find("uint32 " + std::to_string(c.status)) < 8,
                  true)
            << c.member << " " << c.args << " -> " << out;
    }
    EXPECT_NE(send("getvolumeInt").find("int32 42"), std::string::npos);
}

TEST_F(MipcWire, DbusMonitorSeesEventsAndForgedOnesAreNotDelivered) {
    std::string me = uniqueName("emit");
    MipcHandleStruct *h = open(me);
    Tool monitor("dbus-monitor --system \"type='signal',interface='" + me + "'\"");
    ASSERT_TRUE(monitor.waitFor("member=NameLost")) << monitor.output();

    MipcHandleStruct *listener = openNoName();
    static std::mutex m;
    static std::vector<int> got;
    auto cb = [](MipcHandleStruct *, const char *, MipcEventHandleStruct *e, void *) {
        int i = 0;
        MipcGetIntParam(e, &i);
        std::lock_guard<std::mutex> lock(m);
        got.push_back(i);
    };
    ASSERT_EQ(MipcSubscribeExt(listener, me.c_str(), "changed", cb, nullptr), 0);

    // Anyone can put our service's name on a signal; only its owner's
    // signals are delivered.
    std::string out;
    EXPECT_EQ(run("dbus-send --system --type=signal /default " + me + ".changed int32:666", &out), 0) << out;
    ASSERT_TRUE(monitor.waitFor("int32 666")) << monitor.output();

    MipcEventHandleStruct *e = MipcNewEvent(h, "changed");
    MipcAddIntParam(e, -5);
    MipcAddStringParam(e, "abc");
    MipcAddInt64Param(e, -7);
    MipcAddUInt64Param(e, 9);
    MipcAddCharArrayParam(e, "\x01\x02\x03", 3);
    ASSERT_EQ(MipcSendEvent(h, e), 0);
    MipcEventFree(e);

    ASSERT_TRUE(monitor.waitFor("path=/default; interface=" + me + "; member=changed")) << monitor.output();
    for (const char *line : {"int32 -5", "string \"abc\"", "int64 -7", "uint64 9", "01 02 03"})
        ASSERT_TRUE(monitor.waitFor(line)) << line << " in " << monitor.output();

    // The bus had passed the forged signal on (the monitor saw it) before
    // ours was sent, so a delivered forgery would come before ours: once
    // ours is in, nothing else can be on its way.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return std::find(got.begin(), got.end(), -5) != got.end();
    }));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(got, std::vector<int>({-5}));
}
