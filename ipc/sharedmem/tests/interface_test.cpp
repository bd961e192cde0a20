// The object interface: request and reply layouts, the stub's checks and
// the proxy's handling of failed transactions.
#include "sharedmem/IShmInterface.h"

#include "port/testing/temp_root.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace SharedMem;
using binderlite::Parcel;
using shmtest::string16Bytes;

namespace {

/* A service that records what it was asked and answers from a script. */
class FakeService : public BnShmInterface {
public:
    // The fake owns memfd; openFile hands out the same number, so whoever receives it must work on
    // a copy.
    ~FakeService() override {
        if (memfd >= 0) ::close(memfd);
    }
    int openFile(const char *name, unsigned int size, int flags) override {
        calls.push_back("openFile " + std::string(name) + " " + std::to_string(size) + " " + std::to_string(flags));
        return openResult;
    }
    int incRefCount(const char *name) override {
        calls.push_back("incRefCount " + std::string(name));
        // The fixed answers 3, 17 and 9 differ from each other, so a reply taken from the wrong
        // operation shows up in the tests.
        return 3;
    }
    int decRefCount(const char *name, bool &deleted) override {
        calls.push_back("decRefCount " + std::string(name));
        deleted = true;
        return 0;
    }
    int deleteFile(const char *name, bool unlink, bool &deleted) override {
        calls.push_back("deleteFile " + std::string(name) + (unlink ? " unlink" : " keep"));
        // The answer depends on the flag, so a test can tell from the outcome which value of
        // unlink arrived.
        deleted = !unlink;
        return 0;
    }
    int getLastError() override { return 17; }
    bool registerBinder(const sp<IBinder> &token) override {
        // Records whether a token arrived at all; whether it is accepted is a separate choice,
        // made by acceptToken.
        calls.push_back(token ? "registerBinder token" : "registerBinder null");
        return token != nullptr && acceptToken;
    }
    int getFileId(const char *name) override {
        calls.push_back("getFileId " + std::string(name));
        return 9;
    }
    // In the ShmClient tests the serving thread appends to this, so it is read after stop() has
    // joined that thread.
    std::vector<std::string> calls;
    int memfd = -1;
    int openResult = -1;
    bool acceptToken = true;
};

/* Carries each transaction through the wire form (bytes and descriptor
 * copies), as the socket transport does, or fails it. */
class WireBinder : public IBinder {
public:
    explicit WireBinder(sp<IBinder> target) : target_(std::move(target)) {}
    // Flattens the request to bytes, rebuilds it for the target, and does the same with the reply,
    // so whatever has no wire form cannot slip through by sharing memory.
    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        // Saved before the failure check, so it holds the latest request even when that request is
        // then failed.
        lastRequest = data.data();
        if (fail) return binderlite::DEAD_OBJECT;
        Parcel in = Parcel::fromWire(data.data(), dupAll(data.fileDescriptors()), token_);
        Parcel out;
        status_t st = target_->transact(code, in, &out, flags);
        // A caller that wants no answer passes a null reply; the target still gets a parcel to
        // write to.
        if (reply) *reply = Parcel::fromWire(out.data(), dupAll(out.fileDescriptors()), nullptr);
        return st;
    }
    std::vector<uint8_t> lastRequest;
    bool fail = false;

private:
    static std::vector<int> dupAll(const std::vector<int> &fds) {
        std::vector<int> out;
        // The copy gets a new number for the same open file, as a descriptor passed over a socket
        // does, and is closed on exec.
        for (int fd : fds) out.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        return out;
    }
    sp<IBinder> target_;
    sp<IBinder> token_ = std::make_shared<DummyService>();
};

TEST(ShmInterface, RequestsHaveTheDocumentedLayout) {
    auto service = std::make_shared<FakeService>();
    auto wire = std::make_shared<WireBinder>(service);
    sp<IShmInterface> proxy = IShmInterface::asInterface(wire);
    // WireBinder is no local service object, so asInterface has to wrap it in a proxy. Without
    // that the calls would bypass transact and leave no bytes to compare.
    ASSERT_NE(dynamic_cast<BpShmInterface *>(proxy.get()), nullptr);

    // The size has its top bit set on purpose: widened to 64 bits with a sign it would end in four
    // ff bytes, without one it ends in four zeros. The flags are 2 | 0x40 = 0x42.
    proxy->openFile("mic", 0x80000000u, O_RDWR | O_CREAT);
    std::vector<uint8_t> want = string16Bytes("kiln42.IShmInterface");
    auto name = string16Bytes("mic");
    want.insert(want.end(), name.begin(), name.end());
    for (uint8_t b : {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}) want.push_back(b);  // size, zero-extended
    for (uint8_t b : {0x42, 0x00, 0x00, 0x00}) want.push_back(b);                          // flags
    EXPECT_EQ(wire->lastRequest, want);

    bool deleted = false;
    proxy->deleteFile("mic", true, deleted);
    want = string16Bytes("kiln42.IShmInterface");
    want.insert(want.end(), name.begin(), name.end());
    // The unlink flag travels as a whole 32-bit word, low byte first.
    for (uint8_t b : {1, 0, 0, 0}) want.push_back(b);
    EXPECT_EQ(wire->lastRequest, want);
}

// Calls the operations through the proxy, the wire form and the stub, then compares what the fake
// recorded with what was asked.
TEST(ShmInterface, EveryOperationRoundTrips) {
    auto service = std::make_shared<FakeService>();
    service->memfd = ::memfd_create("fake", MFD_CLOEXEC);
    ASSERT_EQ(::ftruncate(service->memfd, 4096), 0);
    service->openResult = service->memfd;
    auto proxy = IShmInterface::asInterface(std::make_shared<WireBinder>(service));

    int fd = proxy->openFile("_key_1234", 4096, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(fd, service->memfd);  // the caller's own descriptor
    struct stat a, b;
    ASSERT_EQ(::fstat(fd, &a), 0);
    ASSERT_EQ(::fstat(service->memfd, &b), 0);
    // Equal inode numbers show that two different descriptors refer to one file.
    EXPECT_EQ(a.st_ino, b.st_ino);  // of the same region
    ::close(fd);
    // F_GETFD would fail with -1 on a closed descriptor, so this also shows that closing the
    // client's copy left the service's open.
    EXPECT_EQ(::fcntl(service->memfd, F_GETFD), FD_CLOEXEC);  // the service keeps its own

    service->openResult = -1;
    EXPECT_EQ(proxy->openFile("none", 1, 0), -1);

    bool deleted = false;
    EXPECT_EQ(proxy->incRefCount("n"), 3);
    EXPECT_EQ(proxy->decRefCount("n", deleted), 0);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(proxy->deleteFile("n", false, deleted), 0);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(proxy->getLastError(), 17);
    EXPECT_TRUE(proxy->registerBinder(std::make_shared<DummyService>()));
    EXPECT_FALSE(proxy->registerBinder(nullptr));
    EXPECT_EQ(proxy->getFileId("n"), 9);
    // getLastError has no entry because the fake does not record it. The 2 in the first line is
    // O_RDWR.
    std::vector<std::string> want = {"openFile _key_1234 4096 2", "openFile none 1 0", "incRefCount n", "decRefCount n",
                                     "deleteFile n keep", "registerBinder token", "registerBinder null",
                                     "getFileId n"};
    EXPECT_EQ(service->calls, want);
}

TEST(ShmInterface, FailedTransactionsGiveFailureValues) {
    auto service = std::make_shared<FakeService>();
    auto wire = std::make_shared<WireBinder>(service);
    wire->fail = true;
    auto proxy = IShmInterface::asInterface(wire);
    // Starts as true so that the check below proves the proxy clears it on failure, rather than
    // leaving the caller's value.
    bool deleted = true;
    EXPECT_EQ(proxy->openFile("a", 1, 0), -1);
    EXPECT_EQ(proxy->incRefCount("a"), -1);
    EXPECT_EQ(proxy->decRefCount("a", deleted), -1);
    EXPECT_FALSE(deleted);
    deleted = true;
    EXPECT_EQ(proxy->deleteFile("a", true, deleted), -1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(proxy->getLastError(), -1);
    EXPECT_FALSE(proxy->registerBinder(std::make_shared<DummyService>()));
    EXPECT_EQ(proxy->getFileId("a"), -1);
    // The failure happened before the target, so none of these values can come from the fake's
    // answers.
    EXPECT_TRUE(service->calls.empty());
}

// A request naming another interface must be turned away before its arguments are used, whichever
// of the seven operations it asks for.
TEST(ShmInterface, StubChecksTheInterfaceToken) {
    auto service = std::make_shared<FakeService>();
    for (uint32_t code = 1; code <= 7; ++code) {
        Parcel data, reply;
        data.writeInterfaceToken("kiln42.IDummyInterface");
        data.writeString16("x");
        data.writeInt32(0);
        EXPECT_EQ(service->transact(code, data, &reply), binderlite::PERMISSION_DENIED) << code;
    }
    Parcel data, reply;
    data.writeInterfaceToken(IShmInterface::descriptor);
    // With the right token, 8 is the first code past the known operations, so the refusal now
    // concerns the code and not the token.
    EXPECT_EQ(service->transact(8, data, &reply), binderlite::UNKNOWN_TRANSACTION);
    EXPECT_TRUE(service->calls.empty());
}

TEST(ShmInterface, AsInterfaceReturnsTheLocalObject) {
    auto service = std::make_shared<FakeService>();
    sp<IBinder> binder = service;
    // A service in the same process is returned as itself, with no proxy and no parcels in
    // between.
    EXPECT_EQ(IShmInterface::asInterface(binder).get(), static_cast<IShmInterface *>(service.get()));
    EXPECT_EQ(IShmInterface::asInterface(nullptr), nullptr);
    // A local object of another interface is not taken for the service.
    auto other = IShmInterface::asInterface(std::make_shared<DummyService>());
    // DummyService is local too but has another interface, so it ends up behind a proxy.
    EXPECT_NE(dynamic_cast<BpShmInterface *>(other.get()), nullptr);
}

// Names are byte strings to the caller and UTF-16 on the wire. The list has text of one, two and
// four bytes per character and also byte sequences that are not valid UTF-8, which must come back
// byte for byte.
TEST(ShmInterface, NamesSurviveTheWireUnchanged) {
    const std::string names[] = {"plain", "caf\xc3\xa9", "\xf0\x9f\x8e\xb5", "raw\xff\xfe bytes", "\xc0\xaf"};
    for (const auto &n : names) {
        EXPECT_EQ(binderlite::utf16ToUtf8(binderlite::utf8ToUtf16(n)), n);
        Parcel p;
        p.writeString16(n.c_str());
        Parcel q = Parcel::fromWire(p.data(), {}, nullptr);
        std::u16string text;
        ASSERT_EQ(q.readString16(&text), binderlite::OK);
        EXPECT_EQ(binderlite::utf16ToUtf8(text), n);
    }
    // Valid text must become ordinary UTF-16: two bytes here give one unit. A scheme that merely
    // kept bytes apart would pass the round trips above but fail this.
    EXPECT_EQ(binderlite::utf8ToUtf16("\xc3\xa9"), std::u16string(u"\u00e9"));
}

TEST(ShmInterface, RepliesHaveTheDocumentedLayout) {
    auto service = std::make_shared<FakeService>();
    service->memfd = ::memfd_create("fake", MFD_CLOEXEC);
    service->openResult = service->memfd;
    struct Case {
        uint32_t code;
        bool withName;
        std::vector<int32_t> extra;  // arguments after the name
        std::vector<uint8_t> reply;
    } cases[] = {
        {1, true, {0, 0, 0x42}, {}},                 // filled below: result, descriptor index
        {2, true, {}, {3, 0, 0, 0}},                 // count
        {3, true, {}, {1, 0, 0, 0, 0, 0, 0, 0}},     // deleted, then count
        {4, true, {0}, {1, 0, 0, 0, 0, 0, 0, 0}},    // deleted, then result
        {5, false, {}, {17, 0, 0, 0}},
        {7, true, {}, {9, 0, 0, 0}},
    };
    // The expected result word depends on the number memfd happened to get, so it is built at run
    // time: descriptor 5 gives 05 00 00 00, followed by four zero bytes for index 0.
    int32_t fdWord = service->memfd;
    cases[0].reply = {uint8_t(fdWord), uint8_t(fdWord >> 8), uint8_t(fdWord >> 16), uint8_t(fdWord >> 24), 0, 0, 0, 0};
    for (const auto &c : cases) {
        Parcel data, reply;
        data.writeInterfaceToken(IShmInterface::descriptor);
        if (c.withName) data.writeString16("n");
        if (c.code == 1) {
            // The open request carries a 64-bit size and 32-bit flags, so it is written by hand
            // from the first and third extra values; the other cases write plain 32-bit words.
            data.writeInt64(c.extra[0]);
            data.writeInt32(c.extra[2]);
        } else {
            for (int32_t v : c.extra) data.writeInt32(v);
        }
        ASSERT_EQ(service->transact(c.code, data, &reply), binderlite::OK) << c.code;
        EXPECT_EQ(reply.data(), c.reply) << c.code;
        if (c.code == 1) {
            // The service's own descriptor travels beside the reply; it keeps it.
            ASSERT_EQ(reply.fileDescriptors().size(), 1u);
            EXPECT_EQ(reply.fileDescriptors()[0], service->memfd);
        }
    }
    // A refused open carries no descriptor.
    service->openResult = -1;
    Parcel data, reply;
    data.writeInterfaceToken(IShmInterface::descriptor);
    data.writeString16("n");
    data.writeInt64(0);
    data.writeInt32(0);
    ASSERT_EQ(service->transact(1, data, &reply), binderlite::OK);
    // A result of -1 is four ff bytes, and no index word follows it.
    EXPECT_EQ(reply.data(), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
    EXPECT_TRUE(reply.fileDescriptors().empty());
}

// The library's calls as the service receives them, over the real
// transport, from a client process.
class ShmClient : public port::testing::PortRootTest {
protected:
    // Prepares the fake but does not serve yet, so a test can still change its answers before
    // another thread uses it.
    void SetUp() override {
        PortRootTest::SetUp();
        service_ = std::make_shared<FakeService>();
        service_->memfd = ::memfd_create("fake", MFD_CLOEXEC);
        ASSERT_EQ(::ftruncate(service_->memfd, 4096), 0);
        service_->openResult = service_->memfd;
    }
    void serve() {
        ASSERT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        host_ = std::make_unique<binderlite::ServiceHost>(SHM_SERVICE_NAME, service_);
        // Listening starts before the thread does, so a probe launched right after serve() finds
        // the service.
        ASSERT_EQ(host_->listen(), 0);
        // run gets the read end of the pipe; the byte that stop() writes there ends the loop.
        thread_ = std::thread([this] { host_->run(stop_[0]); });
    }
    /* Stops serving; afterwards the service's records may be read. */
    void stop() {
        // A test may call stop() itself and TearDown calls it again; after the join, or when
        // serve() never ran, there is nothing to do.
        if (!thread_.joinable()) return;
        (void)!::write(stop_[1], "x", 1);
        // The join comes before the host is destroyed and the pipe closed, since the thread uses
        // both.
        thread_.join();
        host_.reset();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    void TearDown() override {
        stop();
        service_.reset();
        PortRootTest::TearDown();
    }
    sp<FakeService> service_;
    std::unique_ptr<binderlite::ServiceHost> host_;
    std::thread thread_;
    int stop_[2] = {-1, -1};
};

TEST_F(ShmClient, CallsReachTheServiceAsDocumented) {
    serve();
    // Started after serve(), because the library in the probe makes its one connection attempt
    // when it loads.
    shmtest::Probe probe(root_);
    // IPC_CREAT | IPC_EXCL | 0666: the permission bits are dropped, O_RDWR added.
    ASSERT_EQ(probe("get 1234 4096 7b6"), "0 0");
    std::string addr = probe("at 0");
    ASSERT_NE(addr, "-1");
    EXPECT_EQ(probe("dt " + addr), "0 0");
    EXPECT_EQ(probe("ctl 0 0"), "-1 2 untouched");  // the service said deleted: the record went
    // The new id is 1 although id 0 is gone: ids are not reused. A negative key is kept with its
    // sign in the region's name.
    ASSERT_EQ(probe("get -5 16 0"), "1 0");
    EXPECT_EQ(probe("ctl 1 0"), "0 0 untouched");
    // The fake reported the region deleted, so the record went with the first removal. This call
    // ends at the id lookup with ENOENT (2), which is why the list below has a single deleteFile
    // for that key.
    EXPECT_EQ(probe("ctl 1 0"), "-1 2 untouched");
    EXPECT_GE(std::atoi(probe("open /mic 40").c_str()), 0);
    EXPECT_EQ(probe("unlink //mic"), "0");
    EXPECT_EQ(probe("fileid /mic"), "9");
    EXPECT_EQ(probe("connected"), "yes");
    stop();
    std::vector<std::string> want = {
        "registerBinder token",  // once, at the first use
        "openFile _key_1234 4096 194", "incRefCount _key_1234", "decRefCount _key_1234",
        "openFile _key_-5 16 2",       "deleteFile _key_-5 keep",
        "openFile mic 0 66",
        "deleteFile mic unlink",       "getFileId /mic",
    };
    // Order matters as well: the token is registered before the first open, and both name forms
    // "/mic" and "//mic" arrive as "mic", except in getFileId.
    EXPECT_EQ(service_->calls, want);
}

TEST_F(ShmClient, ARefusedTokenIsReportedAndTheServiceStillUsed) {
    // Set before serve(), while no other thread can be reading it.
    service_->acceptToken = false;
    serve();
    shmtest::Probe probe(root_);
    EXPECT_EQ(probe("get 1 64 200"), "0 0");
    EXPECT_EQ(probe("connected"), "yes");
    EXPECT_TRUE(probe.logged('E', "SharedMem: Failed to register binder. So we will run shm service without "
                                  "listening to client dead, and it will cause memory leak if clients crash"))
        << probe.log();
    stop();
    EXPECT_EQ(service_->calls.front(), "registerBinder token");
    // One registration although two commands ran: a refusal is not tried again on the next use.
    EXPECT_EQ(std::count(service_->calls.begin(), service_->calls.end(), "registerBinder token"), 1);
}

}  // namespace
