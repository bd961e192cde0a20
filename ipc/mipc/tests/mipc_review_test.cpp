// Requests a service has no callback for: each is refused with
// mipcErrAccessNotAllowed and the service keeps answering.
#include "mipc.h"

#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <string>

// Registers properties without callbacks on a service, then has a nameless client handle in the
// same process request them and checks the refusal status. The fixture opens both handles and
// publishes one working property, "alive", which is read after the refusals to show that the
// service still answers. The last test reuses the fixture for another subject, hash arrays copied
// onto themselves, and first starts a shared-memory service as a child process. The bus
// environment has to be registered before the tests run, hence the static initializer.
static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

// The process id keeps concurrent test processes apart: stem "nocb" in process 123 gives
// "ujo.review.nocb123".
std::string serviceName(const char *stem) { return std::string("ujo.review.") + stem + std::to_string(getpid()); }

int alive(MipcHandleStruct *, const char *, int *value, void *) {
    *value = 42;
    return mipcErrNone;
}

class MipcMissingCallback : public port::testing::PortRootTest {
protected:
    // A failed ASSERT here skips the test body but TearDown still runs, so the handles start null
    // and are checked there before closing.
    void SetUp() override {
        PortRootTest::SetUp();
        name_ = serviceName("nocb");
        service_ = MipcOpen(name_.c_str());
        ASSERT_NE(service_, nullptr);
        client_ = MipcOpenNoName();
        ASSERT_NE(client_, nullptr);
        ASSERT_EQ(MipcRegisterIntProperty(service_, "alive", alive, nullptr, nullptr), mipcErrNone);
    }
    void TearDown() override {
        if (client_) MipcClose(client_);
        if (service_) MipcClose(service_);
        PortRootTest::TearDown();
    }
    void expectStillServing() {
        // Starts at 0, so 42 can only have come through the callback.
        int v = 0;
        EXPECT_EQ(MipcGetIntProperty(client_, name_.c_str(), "alive", &v), mipcErrNone);
        EXPECT_EQ(v, 42);
    }
    std::string name_;
    MipcHandleStruct *service_ = nullptr;
    MipcHandleStruct *client_ = nullptr;
};

TEST_F(MipcMissingCallback, HasharrayRequestIsRefusedAndServiceLives) {
    ASSERT_EQ(MipcRegisterHasharrayProperty(service_, "query", nullptr, nullptr), mipcErrNone);
    // A non-null dummy, never dereferenced: the null check below then proves that the refused call
    // itself cleared the pointer.
    MipcHasharrayHandleStruct *answer = reinterpret_cast<MipcHasharrayHandleStruct *>(1);
    EXPECT_EQ(MipcAccessHasharrayProperty(client_, name_.c_str(), "query", nullptr, &answer), mipcErrAccessNotAllowed);
    EXPECT_EQ(answer, nullptr);
    expectStillServing();
}

// Every other kind and access without its callback.
TEST_F(MipcMissingCallback, EveryKindAndAccessIsRefused) {
    ASSERT_EQ(MipcRegisterIntProperty(service_, "i", nullptr, nullptr, nullptr), mipcErrNone);
    ASSERT_EQ(MipcRegisterStringProperty(service_, "s", nullptr, nullptr, nullptr), mipcErrNone);
    // Char arrays take three callbacks (get, set, set-then-get), so three accesses are tried on
    // "c" below.
    ASSERT_EQ(MipcRegisterCharArrayProperty(service_, "c", nullptr, nullptr, nullptr, nullptr), mipcErrNone);
    const char *svc = name_.c_str();
    int iv = 0;
    char *sv = nullptr;
    char *bytes = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(MipcGetIntProperty(client_, svc, "i", &iv), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcSetIntProperty(client_, svc, "i", 1), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcGetStringProperty(client_, svc, "s", &sv), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcSetStringProperty(client_, svc, "s", "x"), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcGetCharArrayProperty(client_, svc, "c", &bytes, &len), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcSetCharArrayProperty(client_, svc, "c", "ab", 2), mipcErrAccessNotAllowed);
    EXPECT_EQ(MipcSetThenGetCharArrayProperty(client_, svc, "c", "ab", 2, &bytes, &len), mipcErrAccessNotAllowed);
    EXPECT_EQ(sv, nullptr);
    EXPECT_EQ(bytes, nullptr);
    expectStillServing();
}

// ---- hash arrays copied onto themselves ----

bool shmServiceUp(const std::string &root) {
    std::string path = root + "/dev/socket/binder/kiln42.service.shm";
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address keeps its last byte, so the path stays terminated even when cut short.
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return up;
}

TEST_F(MipcMissingCallback, CopyOntoItselfFollowsTheCopySteps) {
    port::testing::Child shmd([] {
        // execl returns only on failure, and 127 then becomes the child's result. The variadic
        // list needs a null of pointer type, hence the cast.
        execl(SHMD_PATH, SHMD_PATH, static_cast<char *>(nullptr));
        return 127;
    });
    // The child starts asynchronously, so wait until its socket accepts a connection before
    // creating the first array.
    ASSERT_TRUE(port::testing::eventually([&] { return shmServiceUp(root_); }));
    MipcHasharrayHandleStruct *a = MipcHasharrayNew(service_);
    ASSERT_NE(a, nullptr);
    int index = -1;
    ASSERT_EQ(MipcHasharrayAddHash(a, &index), mipcErrNone);  // hash 0: one entry
    ASSERT_EQ(MipcHasharrayPutInt(a, 0, "phase", 2), mipcErrNone);
    ASSERT_EQ(MipcHasharrayAddHash(a, &index), mipcErrNone);  // hash 1: empty
    // The key "phase" is already in the target when hash 0 is copied onto itself, hence the
    // duplicate status; hash 1 has no entry to collide.
    EXPECT_EQ(MipcHasharrayCopyHash(a, 0, a, 0), mipcErrDuplicateKey);
    EXPECT_EQ(MipcHasharrayCopyHash(a, 1, a, 1), mipcErrNone);
    EXPECT_EQ(MipcHasharrayCopy(a, a), mipcErrDuplicateKey);
    int value = 0;
    EXPECT_EQ(MipcHasharrayGetInt(a, 0, "phase", &value), mipcErrNone);
    EXPECT_EQ(value, 2);
    // Still 2: the failed whole-array copy left no extra hash behind.
    EXPECT_EQ(MipcHasharrayGetHashCount(a), 2);

    MipcHasharrayHandleStruct *empty = MipcHasharrayNew(service_);
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(MipcHasharrayAddHash(empty, &index), mipcErrNone);
    // One hash without entries copies cleanly, so the duplicate status above stems from the keys,
    // not from source and target being the same array.
    EXPECT_EQ(MipcHasharrayCopy(empty, empty), mipcErrNone);
    MipcHasharrayDestroy(empty);
    MipcHasharrayDestroy(a);
}

}  // namespace
