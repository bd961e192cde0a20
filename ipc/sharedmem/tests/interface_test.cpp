// The object interface: request and reply layouts, the stub's checks and
// the proxy's handling of failed transactions.
#include "sharedmem/IShmInterface.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace SharedMem;
using binderlite::Parcel;

namespace {

std::vector<uint8_t> string16Bytes(const std::string &ascii) {
    std::vector<uint8_t> v;
    uint32_t n = static_cast<uint32_t>(ascii.size());
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(n >> (8 * i)));
    for (char c : ascii) {
        v.push_back(uint8_t(c));
        v.push_back(0);
    }
    v.push_back(0);
    v.push_back(0);
    while (v.size() % 4) v.push_back(0);
    return v;
}

/* A service that records what it was asked and answers from a script. */
class FakeService : public BnShmInterface {
public:
    ~FakeService() override {
        if (memfd >= 0) ::close(memfd);
    }
    int openFile(const char *name, unsigned int size, int flags) override {
        calls.push_back("openFile " + std::string(name) + " " + std::to_string(size) + " " + std::to_string(flags));
        return openResult;
    }
    int incRefCount(const char *name) override {
        calls.push_back("incRefCount " + std::string(name));
        return 3;
    }
    int decRefCount(const char *name, bool &deleted) override {
        calls.push_back("decRefCount " + std::string(name));
        deleted = true;
        return 0;
    }
    int deleteFile(const char *name, bool unlink, bool &deleted) override {
        calls.push_back("deleteFile " + std::string(name) + (unlink ? " unlink" : " keep"));
        deleted = !unlink;
        return 0;
    }
    int getLastError() override { return 17; }
    bool registerBinder(const sp<IBinder> &token) override {
        calls.push_back(token ? "registerBinder token" : "registerBinder null");
        return token != nullptr;
    }
    int getFileId(const char *name) override {
        calls.push_back("getFileId " + std::string(name));
        return 9;
    }
    std::vector<std::string> calls;
    int memfd = -1;
    int openResult = -1;
};

/* Carries each transaction through the wire form (bytes and descriptor
 * copies), as the socket transport does, or fails it. */
class WireBinder : public IBinder {
public:
    explicit WireBinder(sp<IBinder> target) : target_(std::move(target)) {}
    status_t transact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        lastRequest = data.data();
        if (fail) return binderlite::DEAD_OBJECT;
        Parcel in = Parcel::fromWire(data.data(), dupAll(data.fileDescriptors()), token_);
        Parcel out;
        status_t st = target_->transact(code, in, &out, flags);
        if (reply) *reply = Parcel::fromWire(out.data(), dupAll(out.fileDescriptors()), nullptr);
        return st;
    }
    std::vector<uint8_t> lastRequest;
    bool fail = false;

private:
    static std::vector<int> dupAll(const std::vector<int> &fds) {
        std::vector<int> out;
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
    ASSERT_NE(dynamic_cast<BpShmInterface *>(proxy.get()), nullptr);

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
    for (uint8_t b : {1, 0, 0, 0}) want.push_back(b);
    EXPECT_EQ(wire->lastRequest, want);
}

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
    EXPECT_EQ(a.st_ino, b.st_ino);  // of the same region
    ::close(fd);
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
    EXPECT_TRUE(service->calls.empty());
}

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
    EXPECT_EQ(service->transact(8, data, &reply), binderlite::UNKNOWN_TRANSACTION);
    EXPECT_TRUE(service->calls.empty());
}

TEST(ShmInterface, AsInterfaceReturnsTheLocalObject) {
    auto service = std::make_shared<FakeService>();
    sp<IBinder> binder = service;
    EXPECT_EQ(IShmInterface::asInterface(binder).get(), static_cast<IShmInterface *>(service.get()));
    EXPECT_EQ(IShmInterface::asInterface(nullptr), nullptr);
    // A local object of another interface is not taken for the service.
    auto other = IShmInterface::asInterface(std::make_shared<DummyService>());
    EXPECT_NE(dynamic_cast<BpShmInterface *>(other.get()), nullptr);
}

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
    EXPECT_EQ(binderlite::utf8ToUtf16("\xc3\xa9"), std::u16string(u"\u00e9"));
}

}  // namespace
