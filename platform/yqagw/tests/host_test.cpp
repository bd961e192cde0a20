// yqagw_host with the real libujo_yqagw: an accessory on a loopback link
// goes through its set-up exchange, and the device table outlives the host.
#include "packet_builder.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/testing/unix_socket.h"
#include "port/yqagw/loopback.h"
#include "yqa_protocol.pb.h"

#include <gtest/gtest.h>
#include <pb_decode.h>
#include <pb_encode.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr std::array<uint8_t, 6> kAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// An accessory on one link: answers the set-up exchange with its identity.
class Accessory : public yqagw::PacketEnvironment {
public:
    explicit Accessory(int fd) : fd_(fd) { builder_.init(); }
    ~Accessory() override {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    void start() {
        port::yqagw::Hello hello;
        hello.kind = 0;
        hello.address = kAddress;
        hello.mtu = 64;
        const Bytes bytes = port::yqagw::encodeHello(hello);
        port::yqagw::writePacket(fd_, bytes.data(), bytes.size());
        thread_ = std::thread([this] { run(); });
    }
    std::vector<uint32_t> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }

    uint16_t packetSize(uint16_t) override { return 64; }
    bool transportSend(uint16_t, const uint8_t *packet, size_t length) override {
        out_.emplace_back(packet, packet + length);
        return true;
    }
    void postEvaluate() override { evaluate_ = true; }
    int messageReceived(uint16_t, uint8_t stream, const uint8_t *data, size_t length) override {
        if (stream != yqagw::kStreamControl) return 1;
        auto in = std::make_unique<ControlEnvelope>();
        std::memset(in.get(), 0, sizeof *in);
        pb_istream_t is = pb_istream_from_buffer(data, length);
        if (!pb_decode(&is, ControlEnvelope_fields, in.get())) return 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            commands_.push_back(in->command);
        }
        auto out = std::make_unique<ControlEnvelope>();
        std::memset(out.get(), 0, sizeof *out);
        out->command = in->command;
        out->which_payload = ControlEnvelope_response_tag;
        Response &r = out->payload.response;
        if (in->command == 20) {
            r.which_payload = Response_device_information_tag;
            std::strcpy(r.payload.device_information.name, "Loop Buds");
        } else if (in->command == 28) {
            r.which_payload = Response_device_features_tag;
        } else {
            r.error_code = 3;
        }
        Bytes bytes(4096);
        pb_ostream_t os = pb_ostream_from_buffer(bytes.data(), bytes.size());
        if (pb_encode(&os, ControlEnvelope_fields, out.get()))
            builder_.enqueue(1, yqagw::kStreamControl, bytes.data(), os.bytes_written, 0, nullptr);
        return 1;
    }
    void messageSent(uint16_t, uint8_t, uint32_t, const yqagw::Completion &) override {}
    void streamFailure(uint8_t, int) override {}

private:
    void run() {
        port::yqagw::PacketReader reader(fd_);
        Bytes packet;
        while (reader.next(packet)) {
            if (packet.empty()) {  // connected: speak first
                const Bytes version = {0xFE, 0x03, 3, 0, 0, 64, 0x1F, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                port::yqagw::writePacket(fd_, version.data(), version.size());
                continue;
            }
            builder_.decode(1, packet.data(), packet.size());
            flush();
        }
    }
    void flush() {
        for (;;) {
            if (evaluate_) {
                evaluate_ = false;
                builder_.evaluate();
            }
            if (out_.empty()) return;
            const Bytes packet = std::move(out_.front());
            out_.pop_front();
            port::yqagw::writePacket(fd_, packet.data(), packet.size());
            builder_.packetSent();
        }
    }

    int fd_;
    yqagw::PacketBuilder builder_{*this};
    std::deque<Bytes> out_;
    bool evaluate_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<uint32_t> commands_;
};

int connectTo(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.at("/dev/socket"));
        script = root.writeFile("/script",
                                "# one accessory on BLE\nadapter 0 1\noffer 0 02:00:00:00:00:01\nconnect 1\n");
    }
    std::unique_ptr<port::testing::Process> startHost() {
        return std::make_unique<port::testing::Process>(
            std::vector<std::string>{YQAGW_HOST, "--library", YQAGW_LIBRARY, "--script", script});
    }

    port::testing::TempRoot root{"yqahost"};
    std::string script;
};

TEST_F(HostTest, AccessoryOnALoopbackLinkBecomesAvailableAndIsKept) {
    auto host = startHost();
    EXPECT_EQ(host->waitLine("ready"), "ready devices=1");  // offered by the script
    const int fd = connectTo(root.at("/dev/socket/yqagw_links"));
    ASSERT_GE(fd, 0);
    {
        Accessory accessory(fd);
        accessory.start();
        EXPECT_EQ(host->waitLine("state"), "state 1 4 0");  // connected for the host's client
        EXPECT_EQ(accessory.commands(), (std::vector<uint32_t>{20, 21, 28}));
    }
    EXPECT_EQ(host->waitLine("state"), "state 1 2 0");  // the accessory left
    host->kill(SIGTERM);

    // A restarted host still knows the accessory (its handle and name).
    root.writeFile("/script", "adapter 0 1\n");
    auto again = startHost();
    EXPECT_EQ(again->waitLine("ready"), "ready devices=1");
}

TEST_F(HostTest, ScriptedAdvertisementReachesTheScanningClient) {
    // Service data of 0xFE2D for product 0x1234, product type 2.
    root.writeFile("/script",
                   "adapter 0 1\nscan\nadvert 0 02:00:00:00:00:09 -40 02010603032dfe0e162dfe3412000200000000000000\n");
    auto host = startHost();
    // Printed by the dispatcher thread, before or after the ready line.
    EXPECT_EQ(host->waitLine("discovered"), "discovered 02000000000934120200000001");
}

TEST_F(HostTest, RefusesBadScriptLines) {
    for (const char *line : {"adapter 7 1\n", "offer 0 02:00:00\n", "advert 0 02:00:00:00:00:09 -40 0g\n",
                             "connect 300\n", "launch 1\n"}) {
        SCOPED_TRACE(line);
        root.writeFile("/script", line);
        auto host = startHost();
        const int status = host->wait(std::chrono::milliseconds(5000));
        ASSERT_NE(status, port::testing::Process::kNotEnded);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

}  // namespace
