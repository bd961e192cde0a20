// The Bluetooth layer against a real meshair broker, with the other device
// in a forked process.
#include "blemesh_btal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "air_protocol.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"

namespace {

using blemesh::air::Address;
using port::testing::Child;
using port::testing::eventually;
using port::testing::ProgramSession;

// Runs the layer in the test process against a broker program, while a forked child plays the
// second device through the same C functions. Callbacks arrive on the layer's thread and are
// recorded in the global Events as text lines and scan records; the tests send a request, then
// poll for the expected line. The fixture sets the order: broker first, then the fork, then the
// test's own radio. Commands to the broker change how the pair of devices hear each other, and its
// printed lines show when a client has joined or left.
constexpr uint16_t kProxyService = 0x1828;
constexpr uint16_t kProxyIn = 0x2add;
constexpr uint16_t kProxyOut = 0x2ade;
// The longest a test may run (ctest's limit for one).
constexpr std::chrono::milliseconds kAsLongAsAnyTest{120000};
// The tests' broker commands name these two addresses as text, c0:00:00:00:00:01 and
// c0:00:00:00:00:02, so both forms have to change together.
const Address kCentral{0xc0, 0x00, 0x00, 0x00, 0x00, 0x01};
const Address kPeripheral{0xc0, 0x00, 0x00, 0x00, 0x00, 0x02};

// What the callbacks saw, as text lines.
struct Events {
    // The callbacks write on the layer's thread while the test polls on its own, so each access to
    // the lists takes it.
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<blemeshBtal_scanRecord_t> scans;

    void add(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Searches the whole history and removes nothing, so a line seen earlier also satisfies a
    // later wait. A test that expects the same event twice has to count.
    bool has(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &l : lines)
            if (l == line) return true;
        return false;
    }
    size_t scanCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return scans.size();
    }
};
// Global because the callbacks are plain C function pointers, and a lambda that captures something
// cannot become one. It must exist for as long as the radio runs.
Events *events = nullptr;

// Arguments the format does not use are ignored, so one function serves lines with up to five
// numbers.
std::string fmt(const char *format, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c, d, e);
    return text;
}

// Most lines start with a word for the kind and then the status, so a link that came up as handle
// 1 reads "conn 0 1 1": status 0, state 1, handle 1.
blemeshBtal_callbacks_t recordingCallbacks() {
    blemeshBtal_callbacks_t cb{};
    cb.adapterState = [](int status, uint8_t state) { events->add(fmt("adapter %u %u", unsigned(status), state)); };
    cb.connState = [](int status, uint8_t state, uint16_t handle, const uint8_t *) {
        events->add(fmt("conn %u %u %u", unsigned(status), state, handle));
    };
    cb.configMtu = [](int status, uint16_t handle, uint16_t mtu) {
        events->add(fmt("mtu %u %u %u", unsigned(status), handle, mtu));
    };
    cb.discoverService = [](int status, uint16_t handle) { events->add(fmt("discovered %u %u", unsigned(status), handle)); };
    // Adds a line for each characteristic, with its service repeated: "service 1828 2ade 1" is the
    // output characteristic, with notifications supported.
    cb.getService = [](int, uint16_t handle, const blemeshBtal_service_t *services, uint8_t count) {
        for (uint8_t i = 0; i < count; ++i)
            for (uint8_t c = 0; c < services[i].characteristicCount; ++c)
                events->add(fmt("service %04x %04x %u", services[i].uuid, services[i].characteristics[c].uuid,
                                services[i].characteristics[c].notify));
    };
    cb.setNotification = [](int status, uint16_t handle, uint8_t enabled, uint16_t s, uint16_t c) {
        events->add(fmt("notify-set %u %u %04x %04x", unsigned(status), enabled, s, c));
    };
    cb.notification = [](uint16_t handle, uint16_t s, uint16_t c, const uint8_t *data, uint16_t length) {
        // The data has no terminating zero, so the length has to be given.
        events->add("notification " + std::string(reinterpret_cast<const char *>(data), length));
    };
    cb.writeCharacteristic = [](int status, uint16_t handle, uint16_t s, uint16_t c) {
        events->add(fmt("written %u %04x %04x", unsigned(status), s, c));
    };
    cb.scanResult = [](const blemeshBtal_scanRecord_t *record, int marker) {
        std::lock_guard<std::mutex> lock(events->mutex);
        // Copied, because the record is valid just for the duration of the call.
        events->scans.push_back(*record);
    };
    cb.advState = [](int status, uint8_t instance, uint8_t state) {
        events->add(fmt("adv %u %u %u", unsigned(status), instance, state));
    };
    return cb;
}

// The other device: serves the proxy service and echoes every write back
// as a notification, or advertises `advertisements` packets; it runs until
// its radio is gone.
int otherDevice(int advertisements, int goFd) {
    static const blemeshBtal_characteristic_t chars[] = {{kProxyIn, 0}, {kProxyOut, 1}};
    static const blemeshBtal_service_t service = {kProxyService, 2, chars};
    // The address can be set before init and not while connected. Setting the services and server
    // callbacks first as well means the device is complete as soon as it connects.
    blemeshBtal_setAddress(kPeripheral.data());
    blemeshBtal_setServices(&service, 1);
    blemeshBtal_serverCallbacks_t server{};
    // Runs on the child's reader thread and sends from there, which works because the layer calls
    // it without holding its lock.
    server.written = [](uint16_t handle, uint16_t, uint16_t, const uint8_t *data, uint16_t length) {
        std::string echo = "echo:" + std::string(reinterpret_cast<const char *>(data), length);
        blemeshBtal_notify(handle, kProxyService, kProxyOut, reinterpret_cast<const uint8_t *>(echo.data()),
                           uint16_t(echo.size()));
    };
    blemeshBtal_setServerCallbacks(&server);
    // Static so that the lambda below can reach it without a capture, and atomic because the
    // reader thread counts while the main thread waits.
    static std::atomic<int> advDone{0};
    blemeshBtal_callbacks_t cb{};
    cb.advState = [](int, uint8_t, uint8_t state) {
        if (state == 0) ++advDone;
    };
    // The exit codes tell the failures apart: 1 for no radio, 4 for no go-ahead, 2 for a refused
    // request, 3 for an advertisement whose end was not reported in time.
    if (blemeshBtal_init(&cb) != 0) return 1;
    char go = 0;
    // Blocks until release() writes its byte, so nothing is sent before the test is scanning.
    if (advertisements > 0 && read(goFd, &go, 1) != 1) return 4;
    const uint8_t data[] = {0x02, 0x2a, 0x55};
    for (int i = 0; i < advertisements; ++i) {
        // Five packets use instances 0, 1, 2, 3 and 0. Each is waited for until it has stopped, so
        // an instance is free again before it is reused.
        if (blemeshBtal_startAdv(uint8_t(i % 4), 100, 1000, data, sizeof data) != 0) return 2;
        const int want = i + 1;
        if (!eventually([&] { return advDone.load() >= want; })) return 3;
    }
    if (advertisements > 0) return 0;  // the broker has relayed them all
    // A request the broker ignores is refused once the radio is gone. The
    // test that made this device ends it when done, so it waits as long as
    // any test may run.
    eventually([] { return blemeshBtal_connParameterUpdate(1, 24, 400) != 0; }, kAsLongAsAnyTest,
               std::chrono::milliseconds(10));
    return 0;
}

// Gives each test its own broker and socket under the temporary root. A test that needs the second
// device calls startOther() before startSelf().
class MeshBtal : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        // Must exist before any radio starts, as the callbacks write to it.
        events = new Events();
        socket_ = root_ + "/air.sock";
        // The layer reads this when it connects, and the child inherits it through the fork, so
        // both devices reach the same broker.
        setenv("MESHAIR_SOCKET", socket_.c_str(), 1);
        air_ = std::make_unique<ProgramSession>(MESHAIR_PROGRAM,
                                                std::vector<std::string>{"--socket", socket_, "--pcap", root_ + "/air.pcap"});
        // The socket can be relied on once the broker says it is ready; connecting earlier could
        // fail.
        ASSERT_FALSE(air_->waitFor("ready").empty());
    }
    void TearDown() override {
        // Comes first because it waits for the reader thread. After it no callback can touch
        // events, which is deleted further down.
        blemeshBtal_deinit();
        // The forked device holds the broker's input open too: quit by command.
        if (air_ && air_->running()) {
            air_->send("quit");
            // The broker's end also ends the wait of a device that serves GATT, whose requests are
            // then refused.
            EXPECT_EQ(air_->finish(), 0);
        }
        // Both ends are still -1 in a test that started no second device.
        if (go_[1] >= 0) close(go_[1]);
        if (go_[0] >= 0) close(go_[0]);
        other_.reset();
        unsetenv("MESHAIR_SOCKET");
        delete events;
        events = nullptr;
        PortRootTest::TearDown();
    }

    // Forked before this process starts its own radio, which a fork would
    // copy; an advertising device waits for release().
    void startOther(int advertisements) {
        // The pipe must exist before the fork, so that the child has a copy of the end it reads
        // from.
        ASSERT_EQ(pipe(go_), 0);
        const int goFd = go_[0];
        other_ = std::make_unique<Child>([advertisements, goFd] { return otherDevice(advertisements, goFd); });
        // Connectable once the radio has its services.
        ASSERT_FALSE(air_->waitFor("gatt " + blemesh::air::formatAddress(kPeripheral) + " 1").empty());
    }

    // One byte is enough: the child reads a single one and then sends all its packets.
    void release() { ASSERT_EQ(write(go_[1], "g", 1), 1); }

    // Scans, and makes sure the broker has taken the request: frames of one
    // client are handled in order, so the answer to a later request proves it.
    void scan() {
        ASSERT_EQ(blemeshBtal_startScan(), 0);
        // Handle 0x0eee, 3822 in decimal, belongs to no link, so the answer is a failure with
        // status 1 and MTU 23. It still proves that the scan request before it was handled.
        ASSERT_EQ(blemeshBtal_configMtu(0x0eee, 69), 0);
        ASSERT_TRUE(eventually([] { return events->has("mtu 1 3822 23"); }));
    }

    void startSelf() {
        // Has to come before init, which would otherwise choose the address and announce that.
        ASSERT_EQ(blemeshBtal_setAddress(kCentral.data()), 0);
        const blemeshBtal_callbacks_t cb = recordingCallbacks();
        ASSERT_EQ(blemeshBtal_init(&cb), 0);
        // Waits until the broker knows this client, so that the commands and requests that follow
        // find it there.
        ASSERT_FALSE(air_->waitFor("hello " + blemesh::air::formatAddress(kCentral)).empty());
    }

    // The broker answers "ok" and the same line, so the setting is in force when this returns
    // true.
    bool command(const std::string &line) {
        air_->send(line);
        return !air_->waitFor("ok " + line).empty();
    }

    std::string socket_;
    std::unique_ptr<ProgramSession> air_;
    std::unique_ptr<Child> other_;
    int go_[2] = {-1, -1};
};

// The order matters: the pair's RSSI is set and the scan is running before the device may send, so
// all five packets are expected, each with -70.
TEST_F(MeshBtal, AdvertisingReachesScannersWithThePairsRssi) {
    startOther(5);
    startSelf();
    ASSERT_TRUE(command("link c0:00:00:00:00:01 c0:00:00:00:00:02 rssi -70"));
    scan();
    release();
    // The child exits with 0 after the last packet has stopped.
    ASSERT_EQ(other_->wait(), 0);
    // Its exit does not mean this process has dispatched every record yet, hence the wait.
    ASSERT_TRUE(eventually([] { return events->scanCount() == 5; })) << events->scanCount();
    std::lock_guard<std::mutex> lock(events->mutex);
    for (const auto &record : events->scans) {
        EXPECT_EQ(record.rssi, -70);
        EXPECT_EQ(0, std::memcmp(record.address, kPeripheral.data(), 6));
        EXPECT_EQ(record.data[0], 0x02);
        EXPECT_EQ(record.data[1], 0x2a);
        EXPECT_EQ(record.data[3], 0);  // padded to 32 bytes
    }
}

// Covers a link with delay in both directions of use: the writes go out and their echoes come
// back, and neither may overtake another.
TEST_F(MeshBtal, ADelayedPairStillGetsEverythingInOrder) {
    startOther(0);
    startSelf();
    ASSERT_TRUE(command("link c0:00:00:00:00:01 c0:00:00:00:00:02 delay 30"));
    ASSERT_EQ(blemeshBtal_connect(kPeripheral.data(), 0), 0);
    ASSERT_TRUE(eventually([] { return events->has("conn 0 1 1"); }));
    // Sent back to back without waiting for answers, so several are under way at once; waiting
    // between them would hide a mix-up in order.
    for (const char *text : {"one", "two", "three"})
        ASSERT_EQ(blemeshBtal_writeCharacteristic(1, kProxyService, kProxyIn, reinterpret_cast<const uint8_t *>(text),
                                                  uint16_t(std::strlen(text))),
                  0);
    // Waits for the last echo, then compares the whole list, so an echo that is lost, doubled or
    // out of order shows up.
    ASSERT_TRUE(eventually([] { return events->has("notification echo:three"); }));
    std::lock_guard<std::mutex> lock(events->mutex);
    std::vector<std::string> echoes;
    for (const auto &l : events->lines)
        if (l.rfind("notification ", 0) == 0) echoes.push_back(l);
    EXPECT_EQ(echoes, (std::vector<std::string>{"notification echo:one", "notification echo:two",
                                                "notification echo:three"}));
}

// The same steps as the RSSI test, with the opposite result: the device's own advertising still
// completes, but no record reaches the scanner.
TEST_F(MeshBtal, AllAdvertisingIsLostOnAPairAtFullLoss) {
    startOther(5);
    startSelf();
    ASSERT_TRUE(command("link c0:00:00:00:00:01 c0:00:00:00:00:02 loss 100"));
    scan();
    release();
    ASSERT_EQ(other_->wait(), 0);  // all five relayed (or dropped)
    // One more exchange with the broker before counting gives a packet relayed by mistake a chance
    // to arrive.
    ASSERT_TRUE(command("link c0:00:00:00:00:01 c0:00:00:00:00:02 loss 0"));
    EXPECT_EQ(events->scanCount(), 0u);
}

TEST_F(MeshBtal, OwnAdvertisingIsReportedStartedAndStoppedAndBadRequestsAreRefused) {
    startSelf();
    // The largest allowed size: the length byte 0x1e is 30, and with itself that makes 31 bytes.
    const uint8_t data[31] = {0x1e, 0x2a};
    EXPECT_EQ(blemeshBtal_startAdv(3, 100, 1000, data, 31), 0);
    EXPECT_TRUE(eventually([] { return events->has("adv 0 3 1") && events->has("adv 0 3 0"); }));
    // Each refused call breaks one rule: an instance above 3, no data, a null pointer. The layer
    // returns -1 at once and no event follows.
    EXPECT_EQ(blemeshBtal_startAdv(4, 100, 1000, data, 3), -1);
    EXPECT_EQ(blemeshBtal_startAdv(0, 100, 1000, data, 0), -1);
    EXPECT_EQ(blemeshBtal_startAdv(0, 100, 1000, nullptr, 3), -1);
    EXPECT_EQ(blemeshBtal_disconnect(0), -1);
    EXPECT_EQ(blemeshBtal_init(nullptr), -1);
}

// Walks through a connection in the order a mesh proxy client would: connect, MTU, discovery,
// service list, notifications, write, disconnect. Each step waits for its event before the next.
TEST_F(MeshBtal, GattLinkCarriesWritesAndNotificationsUntilDisconnected) {
    startOther(0);
    startSelf();
    ASSERT_EQ(blemeshBtal_connect(kPeripheral.data(), 0), 0);
    // The tests rely on the broker giving the first link handle 1.
    ASSERT_TRUE(eventually([] { return events->has("conn 0 1 1"); }));
    ASSERT_EQ(blemeshBtal_configMtu(1, 69), 0);
    ASSERT_TRUE(eventually([] { return events->has("mtu 0 1 69"); }));
    ASSERT_EQ(blemeshBtal_discoverService(1), 0);
    ASSERT_TRUE(eventually([] { return events->has("discovered 0 1"); }));
    ASSERT_EQ(blemeshBtal_getService(1), 0);
    ASSERT_TRUE(eventually([] { return events->has("service 1828 2add 0") && events->has("service 1828 2ade 1"); }));
    ASSERT_EQ(blemeshBtal_setNotification(1, 1, kProxyService, kProxyOut), 0);
    ASSERT_TRUE(eventually([] { return events->has("notify-set 0 1 1828 2ade"); }));
    const std::string hello = "hello";
    ASSERT_EQ(blemeshBtal_writeCharacteristic(1, kProxyService, kProxyIn, reinterpret_cast<const uint8_t *>(hello.data()),
                                              uint16_t(hello.size())),
              0);
    // Waits for both events without assuming which comes first: the write's own result and the
    // peer's echo.
    ASSERT_TRUE(eventually([] { return events->has("written 0 1828 2add") && events->has("notification echo:hello"); }));

    // A value above MTU - 3 and a characteristic the server lacks are refused.
    const std::vector<uint8_t> big(67, 1);
    // An MTU of 69 leaves 66 bytes for a value, so 67 is one too many. The call still returns 0,
    // since the refusal comes from the broker as an event.
    ASSERT_EQ(blemeshBtal_writeCharacteristic(1, kProxyService, kProxyIn, big.data(), uint16_t(big.size())), 0);
    // Just three bytes this time, so the unknown characteristic is the sole reason for refusal.
    ASSERT_EQ(blemeshBtal_writeCharacteristic(1, kProxyService, 0x2adb, big.data(), 3), 0);
    EXPECT_TRUE(eventually([] {
        std::lock_guard<std::mutex> lock(events->mutex);
        int failed = 0;
        // Counts lines rather than using has(), because two failures are expected; the earlier
        // successful write starts with "written 0" and is not counted.
        for (const auto &l : events->lines) failed += l.rfind("written 1 ", 0) == 0;
        return failed == 2;
    }));

    ASSERT_EQ(blemeshBtal_disconnect(1), 0);
    EXPECT_TRUE(eventually([] { return events->has("conn 0 0 1"); }));
    // Connecting to a device that is not there fails at once.
    const uint8_t nobody[6] = {0xc0, 9, 9, 9, 9, 9};
    // Returns 0 because the request was sent. The failure arrives as status 62 with state 0 and
    // handle 0, as there is no link to name.
    ASSERT_EQ(blemeshBtal_connect(nobody, 0), 0);
    EXPECT_TRUE(eventually([] { return events->has("conn 62 0 0"); }));
}

// The adapter line can come just from a broker frame, so it also shows that the connection to the
// broker outlives the adapter being switched off.
TEST_F(MeshBtal, AdapterOffTearsDownLinksAndIsReported) {
    startOther(0);
    startSelf();
    ASSERT_EQ(blemeshBtal_connect(kPeripheral.data(), 0), 0);
    ASSERT_TRUE(eventually([] { return events->has("conn 0 1 1"); }));
    ASSERT_TRUE(command("off c0:00:00:00:00:01"));
    EXPECT_TRUE(eventually([] { return events->has("conn 8 0 1") && events->has("adapter 0 0"); }));
}

TEST_F(MeshBtal, ABrokerDyingMidLinkTearsTheLinkDownWithALogLine) {
    port::testing::LogCapture log;
    startOther(0);
    startSelf();
    ASSERT_EQ(blemeshBtal_connect(kPeripheral.data(), 0), 0);
    ASSERT_TRUE(eventually([] { return events->has("conn 0 1 1"); }));
    // No frame announces this. The layer sees the stream end, and its lost() produces the same
    // "conn 8 0 1" that the broker sends when an adapter goes off.
    air_->kill();
    EXPECT_TRUE(eventually([] { return events->has("conn 8 0 1"); }));
    EXPECT_TRUE(log.waitFor("radio connection lost")) << log.dump();
    // Requests are refused from the moment the layer marks its socket closed.
    EXPECT_TRUE(eventually([] { return blemeshBtal_startScan() == -1; }));
    EXPECT_EQ(other_->wait(), 0);  // the other device saw its radio go too
}

// Speaks the wire format by hand to send what the layer itself would not, then checks that other
// clients are still served.
TEST_F(MeshBtal, BrokerDropsAClientSendingGarbageAndServesTheRest) {
    port::testing::LogCapture log;
    startOther(0);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // A frame before hello, a hello, a malformed MTU request, then a zero length.
    const uint8_t frames[] = {0x02, 0x00, 0x02, 0x01,                                 // scan before hello
                              0x07, 0x00, 0x01, 0xc0, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a,  // hello
                              0x02, 0x00, 0x07, 0x01,                                 // MTU cut short
                              0x00, 0x00};
    // Each frame starts with a length, low byte first, that counts the type and the payload: hello
    // is 7 for the type and six address bytes. The final length of zero leaves no room even for a
    // type.
    ASSERT_EQ(write(fd, frames, sizeof frames), ssize_t(sizeof frames));
    // The hello is accepted although a frame came before it, so that early frame did not cost the
    // client its connection.
    EXPECT_FALSE(air_->waitFor("hello c0:0a:0a:0a:0a:0a").empty());
    EXPECT_FALSE(air_->waitFor("bye c0:0a:0a:0a:0a:0a").empty());
    char byte;
    // A read of 0 bytes means the broker closed its end.
    EXPECT_EQ(read(fd, &byte, 1), 0);  // dropped
    close(fd);
    // The broker still takes a new client, and the device that was there all along can still be
    // connected to.
    startSelf();
    ASSERT_EQ(blemeshBtal_connect(kPeripheral.data(), 0), 0);
    EXPECT_TRUE(eventually([] { return events->has("conn 0 1 1"); }));
}

}  // namespace
