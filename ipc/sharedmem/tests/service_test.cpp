// The client library against the real service, in separate processes.
#include "sharedmem/sharedmem.h"

#include "port/testing/eventually.h"
#include "port/testing/quiet.h"
#include "port/testing/temp_root.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using shmtest::Daemon;
using shmtest::Probe;
using shmtest::put32;
using shmtest::putString16;

namespace {

// Flags as hex text for the probe.
const std::string CREAT = "200", EXCL = "400", CREAT_EXCL = "600", NONE = "0";

class SharedMemService : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        daemon_ = std::make_unique<Daemon>(root_);
        ASSERT_TRUE(daemon_->start());
    }
    void TearDown() override {
        daemon_.reset();
        PortRootTest::TearDown();
    }
    static int idOf(const std::string &answer) { return std::atoi(answer.c_str()); }

    std::unique_ptr<Daemon> daemon_;
};

TEST_F(SharedMemService, KeyedSegmentIsSharedBetweenProcesses) {
    Probe a(root_), b(root_);
    std::string got = a("get 1234 4096 " + CREAT);
    ASSERT_EQ(got, "0 0");
    std::string addrA = a("at 0");
    ASSERT_NE(addrA, "-1");
    EXPECT_EQ(a("write " + addrA + " 0 hello"), "ok");

    ASSERT_EQ(b("get 1234 4096 " + NONE), "0 0");
    std::string addrB = b("at 0");
    ASSERT_NE(addrB, "-1");
    EXPECT_EQ(b("read " + addrB + " 0 5"), "hello");
    b("write " + addrB + " 100 world");
    EXPECT_EQ(a("read " + addrA + " 100 5"), "world");

    // Every shmget gives a new id, also for the same key; both attach.
    std::string second = a("get 1234 4096 " + NONE);
    EXPECT_EQ(second, "1 0");
    std::string addrA2 = a("at 1");
    ASSERT_NE(addrA2, "-1");
    EXPECT_NE(addrA2, addrA);
    EXPECT_EQ(a("read " + addrA2 + " 0 5"), "hello");
}

TEST_F(SharedMemService, CallErrors) {
    Probe a(root_);
    ASSERT_EQ(a("get 77 4096 " + CREAT), "0 0");
    struct Case {
        std::string command, want;
    } cases[] = {
        {"get 77 4096 " + CREAT_EXCL, "-1 13"},  // exists: EACCES
        {"get 78 4096 " + NONE, "-1 2"},         // missing: ENOENT
        {"get 78 4096 " + EXCL, "-1 22"},        // missing, IPC_EXCL without IPC_CREAT: EINVAL
        {"get 77 8192 " + NONE, "-1 2"},         // larger than the region
        {"athint 0", "-1 22"},                   // address hints are refused
        {"at 55", "-1"},                         // unknown id
        {"aterr 55", "-1 22"},                   // ... with EINVAL, as the system's shmat
        {"ctl 0 2", "0 0 untouched"},            // IPC_STAT: success, buffer left alone
        {"ctl 0 1", "0 0 untouched"},            // IPC_SET
        {"ctl 0 99", "-1 22 untouched"},         // unknown command
        {"ctl 55 0", "-1 2 untouched"},          // IPC_RMID of an unknown id
        {"dt 1000", "-1 22"},                    // never attached
    };
    for (const auto &c : cases) EXPECT_EQ(a(c.command), c.want) << c.command;

    std::string addr = a("at 0");
    ASSERT_NE(addr, "-1");
    EXPECT_EQ(a("dt " + addr), "0 0");
    EXPECT_EQ(a("dt " + addr), "-1 22");  // second detach
    EXPECT_EQ(a("at 0"), "-1");           // the id's descriptor is closed by the detach
}

TEST_F(SharedMemService, RemovalWaitsForTheLastDetach) {
    Probe a(root_), b(root_), c(root_);
    ASSERT_EQ(a("get 42 4096 " + CREAT), "0 0");
    std::string addrA = a("at 0");
    a("write " + addrA + " 0 old");
    ASSERT_EQ(b("get 42 4096 " + NONE), "0 0");
    std::string addrB = b("at 0");
    ASSERT_NE(addrB, "-1");

    EXPECT_EQ(a("ctl 0 0"), "0 0 untouched");
    // Marked for removal: it cannot be opened, nor created anew, meanwhile.
    EXPECT_EQ(c("get 42 4096 " + NONE), "-1 2");
    EXPECT_EQ(c("get 42 4096 " + CREAT), "-1 13");
    EXPECT_EQ(b("read " + addrB + " 0 3"), "old");

    EXPECT_EQ(a("dt " + addrA), "0 0");
    EXPECT_EQ(c("get 42 4096 " + NONE), "-1 2");
    EXPECT_EQ(b("dt " + addrB), "0 0");
    // Gone now: a new region of the key starts empty.
    EXPECT_EQ(c("get 42 4096 " + NONE), "-1 2");
    std::string id = c("get 42 4096 " + CREAT);
    ASSERT_EQ(id.substr(id.find(' ')), " 0");
    std::string addrC = c("at " + std::to_string(idOf(id)));
    EXPECT_EQ(c("read " + addrC + " 0 3"), std::string(3, '\0'));

    // Without attaches IPC_RMID removes at once.
    ASSERT_EQ(a("get 43 64 " + CREAT), "1 0");
    EXPECT_EQ(a("ctl 1 0"), "0 0 untouched");
    EXPECT_EQ(a("get 43 64 " + NONE), "-1 2");
    EXPECT_EQ(a("ctl 1 0"), "-1 2 untouched");  // the record went with the region
}

TEST_F(SharedMemService, DeadClientReleasesItsAttaches) {
    Probe a(root_);
    auto b = std::make_unique<Probe>(root_);
    ASSERT_EQ(a("get 50 4096 " + CREAT), "0 0");
    std::string addrA = a("at 0");
    ASSERT_EQ((*b)("get 50 4096 " + NONE), "0 0");
    ASSERT_NE((*b)("at 0"), "-1");
    b->kill(SIGKILL);  // dies attached

    EXPECT_EQ(a("ctl 0 0"), "0 0 untouched");
    EXPECT_EQ(a("dt " + addrA), "0 0");
    // With the dead client's attach released the region is gone, so the key
    // can be created again.
    std::string answer;
    port::testing::eventually(
        [&] {
            answer = a("get 50 4096 " + CREAT);
            return answer != "-1 13";
        },
        port::testing::kDefaultWait, std::chrono::milliseconds(20));
    EXPECT_EQ(answer, "1 0");
}

TEST_F(SharedMemService, ServiceDeathKeepsMappingsAndFailsCalls) {
    Probe a(root_);
    ASSERT_EQ(a("get 60 4096 " + CREAT), "0 0");
    std::string addr = a("at 0");
    a("write " + addr + " 0 kept");
    daemon_->kill(SIGKILL);

    EXPECT_EQ(a("read " + addr + " 0 4"), "kept");
    a("write " + addr + " 8 more");
    EXPECT_EQ(a("read " + addr + " 8 4"), "more");
    EXPECT_EQ(a("get 61 4096 " + CREAT), "-1 13");
    EXPECT_EQ(a("open /x 40"), "-1");
    EXPECT_EQ(a("dt " + addr), "0 0");  // unmapped even though the service is gone

    // A new service instance replaces the dead one's socket; the old client
    // does not reconnect, a new one works.
    ASSERT_TRUE(daemon_->start());
    EXPECT_EQ(a("get 62 4096 " + CREAT), "-1 13");
    Probe b(root_);
    EXPECT_EQ(b("get 62 4096 " + CREAT), "0 0");
}

TEST_F(SharedMemService, NamedRegions) {
    Probe a(root_), b(root_);
    int fdA = std::atoi(a("open /mic 40").c_str());
    ASSERT_GE(fdA, 0);
    EXPECT_EQ(a("setsize " + std::to_string(fdA) + " 8192"), "0");
    EXPECT_EQ(a("setsize " + std::to_string(fdA) + " 4096"), "-1");  // regions never shrink
    // Nor can one client seal a region against the others' writes or growth.
    for (const char *seal : {"8" /* write */, "4" /* grow */})
        EXPECT_EQ(a("seal " + std::to_string(fdA) + " " + seal), "-1 1") << seal;
    std::string mapA = a("map " + std::to_string(fdA) + " 8192");
    ASSERT_NE(mapA, "-1");
    a("write " + mapA + " 8000 tail");

    EXPECT_EQ(b("open mic c0"), "-1");  // O_CREAT|O_EXCL of an existing region
    int fdB = std::atoi(b("open //mic 0").c_str());  // leading slashes are skipped
    ASSERT_GE(fdB, 0);
    EXPECT_EQ(b("getsize " + std::to_string(fdB)), "8192");
    std::string mapB = b("map " + std::to_string(fdB) + " 8192");
    EXPECT_EQ(b("read " + mapB + " 8000 4"), "tail");
    std::string idA = a("fileid mic");
    EXPECT_GT(std::atoi(idA.c_str()), 0);
    EXPECT_EQ(b("fileid mic"), idA);
    EXPECT_EQ(b("fileid /mic"), "-1");  // get_file_id takes the name as it is

    EXPECT_EQ(a("unlink /mic"), "0");
    EXPECT_EQ(b("open mic 0"), "-1");
    EXPECT_EQ(b("fileid mic"), "-1");
    EXPECT_EQ(b("read " + mapB + " 8000 4"), "tail");  // existing mappings stay
    EXPECT_EQ(a("unlink mic"), "-1");

    for (const char *bad : {"open - 40", "open / 40", "unlink -", "open missing 0"}) EXPECT_EQ(a(bad), "-1") << bad;
}

TEST_F(SharedMemService, ThreadsOfOneProcessShareTheLibrary) {
    Probe a(root_), b(root_);
    EXPECT_EQ(a("threads 4 30"), "ok 120");
    EXPECT_EQ(b("threads 2 10"), "ok 20");  // the keys of a's threads are gone again
}

TEST_F(SharedMemService, CLibraryCallsStillWorkBesideOurs) {
    Probe a(root_);
    EXPECT_EQ(a("libc"), "ok");
}

TEST(SharedMemOnLoad, DisabledOnLoadConnectsOnFirstUse) {
    port::testing::TempRoot temp("shm");
    const std::string &root = temp.path();
    Probe deferred(root, true), eager(root, false);
    // Both loaded before the service runs; only the deferred one has not
    // tried yet.
    ASSERT_EQ(deferred("ping"), "pong");
    ASSERT_EQ(eager("ping"), "pong");
    Daemon daemon(root);
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(deferred("get 70 64 " + CREAT), "0 0");
    EXPECT_EQ(deferred("connected"), "yes");
    EXPECT_EQ(eager("connected"), "no");
    EXPECT_EQ(eager("get 70 64 " + NONE), "-1 0");  // errno untouched
    daemon.stop();
    EXPECT_TRUE(deferred.logged('W', "Process signalled that onLoad should be disabled")) << deferred.log();
    EXPECT_EQ(deferred.log().find("Failed to initialize"), std::string::npos) << deferred.log();
    EXPECT_TRUE(eager.logged('E', "SharedMem: Failed to initialize kiln42.service.shm service")) << eager.log();
    EXPECT_TRUE(eager.logged('E', "SharedMem:shmget kiln42.service.shm service is not registered")) << eager.log();
}

TEST(SharedMemOnLoad, NothingIsContactedBeforeTheFirstUse) {
    port::testing::TempRoot temp("shm");
    // A bare listening socket in the service's place shows every attempt
    // to connect, answered or not.
    std::string path = temp.at("/dev/socket/binder/kiln42.service.shm");
    int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    pollfd knock{listener, POLLIN, 0};
    {
        Probe deferred(temp.path(), true);
        ASSERT_EQ(deferred("ping"), "pong");
        // Loaded, answered, and every thread of it asleep, none switched
        // between two looks: a connect made at load, or by a thread the
        // library started, has reached the listener by now.
        EXPECT_TRUE(port::testing::waitQuiet({deferred.pid()}));
        EXPECT_EQ(::poll(&knock, 1, 0), 0);
    }
    {
        Probe eager(temp.path(), false);  // the control: it connects at load
        ASSERT_EQ(eager("ping"), "pong");
        EXPECT_EQ(::poll(&knock, 1, 5000), 1);
    }
    ::close(listener);
}

TEST(SharedMemOnLoad, TheEnvironmentAtLoadDecides) {
    port::testing::TempRoot temp("shm");
    Probe deferred(temp.path(), true), eager(temp.path(), false);
    // Changing the variable after the library was loaded changes nothing.
    ASSERT_EQ(deferred("unsetenv SHMLIB_DISABLE_ONLOAD"), "0");
    ASSERT_EQ(eager("setenv SHMLIB_DISABLE_ONLOAD 1"), "0");
    Daemon daemon(temp.path());
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(deferred("get 71 64 " + CREAT), "0 0");
    EXPECT_EQ(eager("get 71 64 " + NONE), "-1 0");
    EXPECT_EQ(eager("connected"), "no");
}

TEST_F(SharedMemService, LogLinesNameTheFailure) {
    Probe a(root_);
    ASSERT_EQ(a("get 77 4096 " + CREAT), "0 0");
    ASSERT_EQ(a("get 79 64 " + CREAT), "1 0");
    ASSERT_EQ(a("get 77 0 " + NONE), "2 0");  // a size of 0 cannot be mapped
    ASSERT_EQ(a("unlink _key_79"), "0");     // the key's region by its name
    const struct {
        std::string command, answer;
        char level;
        std::string line;
    } cases[] = {
        {"get 77 4096 " + CREAT_EXCL, "-1 13", 'E', "SharedMem:shmget could not create segment \"77\""},
        {"get 78 4096 " + EXCL, "-1 22", 'E', "SharedMem:shmget segment \"78\" already exists"},
        {"get -2 4096 " + NONE, "-1 2", 'E', "SharedMem:shmget failed to open file \"4294967294\""},
        {"athint 0", "-1 22", 'E', "SharedMem:shmat feature not supported"},
        {"aterr 2", "-1 22", 'E', "SharedMem: mmap failed, errno=22, Invalid argument"},
        {"dt 1000", "-1 22", 'E', "SharedMem: addr 0x1000 is not found"},
        {"dt 1000", "-1 22", 'E', "SharedMem:shmdt invalid address"},
        {"ctl 55 0", "-1 2 untouched", 'E', "SharedMem:shmctl segment \"55\" does not exist"},
        {"ctl 1 0", "0 0 untouched", 'E', "SharedMem:shmctl id=1, shared buffer release failed"},
        {"ctl 0 1", "0 0 untouched", 'W', "SharedMem:shmctl IPC_SET is not supported"},
        {"ctl 0 2", "0 0 untouched", 'W', "SharedMem:shmctl IPC_STAT is not supported"},
        {"ctl 0 99", "-1 22 untouched", 'E', "SharedMem:shmctl feature is not supported"},
        {"open - 40", "-1", 'E', "SharedMem:shm_open name should not be NULL or empty"},
        {"unlink -", "-1", 'E', "SharedMem:shm_unlink name should not be NULL or empty"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(a(c.command), c.answer) << c.command;
        EXPECT_TRUE(a.logged(c.level, c.line)) << c.command << "\n" << a.log();
    }
    // The region of a key is named "_key_" and the key in signed decimal.
    ASSERT_EQ(a("get -2 64 " + CREAT), "3 0");
    EXPECT_GT(std::atoi(a("fileid _key_-2").c_str()), 0);
    EXPECT_GT(std::atoi(a("fileid _key_77").c_str()), 0);
}

TEST_F(SharedMemService, ErrnoSurvivesAProcessWithoutStderr) {
    // Writing the log line fails in such a process; errno must still say
    // why the call failed.
    Probe a(root_, false, Probe::Closed);
    ASSERT_EQ(a("get 77 4096 " + CREAT), "0 0");
    EXPECT_EQ(a("get 77 4096 " + CREAT_EXCL), "-1 13");
    EXPECT_EQ(a("get 78 4096 " + NONE), "-1 2");
    EXPECT_EQ(a("athint 0"), "-1 22");
    EXPECT_EQ(a("dt 1000"), "-1 22");
    EXPECT_EQ(a("ctl 0 99"), "-1 22 untouched");
    daemon_->kill(SIGKILL);
    Probe b(root_, false, Probe::Closed);
    EXPECT_EQ(b("get 77 4096 " + NONE), "-1 0");  // no service: errno untouched
}

// Raw packets, as a faulty or hostile client would send them.
class RawClient {
public:
    explicit RawClient(const std::string &root) : fd_(shmtest::connectService(root)) {}
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send(const std::vector<uint8_t> &bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
    // The reply's status word, or nullopt-like INT32_MIN when the service hung up.
    int64_t status(std::vector<uint8_t> *rest = nullptr) {
        uint8_t buf[70000];
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return -999999;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return INT64_MIN;
        if (rest) rest->assign(buf + 4, buf + n);
        return static_cast<int32_t>(buf[0] | buf[1] << 8 | buf[2] << 16 | uint32_t(buf[3]) << 24);
    }

private:
    int fd_ = -1;
};

std::vector<uint8_t> request(uint32_t code, const std::string &token) {
    std::vector<uint8_t> v;
    put32(v, code);
    put32(v, 0);
    putString16(v, token);
    return v;
}

TEST_F(SharedMemService, MalformedRequestsAreRefused) {
    {
        RawClient raw(root_);
        ASSERT_TRUE(raw.connected());
        // The wire form of getFileId on a missing name: status 0, int32 -1.
        auto req = request(7, "kiln42.IShmInterface");
        putString16(req, "nothing");
        raw.send(req);
        std::vector<uint8_t> rest;
        EXPECT_EQ(raw.status(&rest), 0);
        EXPECT_EQ(rest, (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
        // getLastError then tells why.
        raw.send(request(5, "kiln42.IShmInterface"));
        EXPECT_EQ(raw.status(&rest), 0);
        EXPECT_EQ(rest, (std::vector<uint8_t>{ENOENT, 0, 0, 0}));

        raw.send(request(1, "kiln42.IOther"));  // wrong interface token
        EXPECT_EQ(raw.status(), -1);
        raw.send(request(99, "kiln42.IShmInterface"));  // no such transaction
        EXPECT_EQ(raw.status(), -74);
        auto truncated = request(1, "kiln42.IShmInterface");
        put32(truncated, 1000);  // a name claiming 1000 units, not there
        raw.send(truncated);
        EXPECT_LT(raw.status(), 0);
        auto hugeName = request(2, "kiln42.IShmInterface");
        put32(hugeName, 0x7fffffff);
        raw.send(hugeName);
        EXPECT_LT(raw.status(), 0);
        raw.send({1, 2, 3});  // shorter than a header: the connection is dropped
        EXPECT_EQ(raw.status(), INT64_MIN);
    }
    // The service still serves everybody else.
    Probe a(root_);
    EXPECT_EQ(a("get 90 64 " + CREAT), "0 0");
}

}  // namespace
