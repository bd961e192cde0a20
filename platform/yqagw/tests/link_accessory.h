// An accessory on one loopback link of the host, for the host test and the
// benchmark: it introduces itself, sends its version packet once the host
// connects the link, answers the set-up exchange (identity, then features;
// configuration refused) and hands every message of the other streams to
// its owner. All of its framing runs on its own thread.
#ifndef YQAGW_TESTS_LINK_ACCESSORY_H
#define YQAGW_TESTS_LINK_ACCESSORY_H

#include "packet_builder.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yqagw {

class LinkAccessory : public PacketEnvironment {
public:
    using Bytes = std::vector<uint8_t>;
    struct Settings {
        uint8_t kind = 0;
        std::array<uint8_t, 6> address{};
        uint16_t mtu = 64;
        uint16_t transactionLimit = 8000;
        std::string name = "Link Buds";
        bool hello = true;  // the host's links begin with one
    };
    // Called on the accessory's thread with each message of streams 1-7.
    using DataHandler = std::function<void(uint8_t stream, const uint8_t *data, size_t length)>;

    LinkAccessory(int fd, Settings settings, DataHandler onData = nullptr);
    // Ends the link and waits for the thread.
    ~LinkAccessory() override;

    void start();
    // Queues these bytes on stream 1 in messages of the transaction limit.
    void upload(Bytes bytes);
    std::vector<uint32_t> commands();

    uint16_t packetSize(uint16_t) override { return settings_.mtu; }
    bool transportSend(uint16_t, const uint8_t *packet, size_t length) override;
    void postEvaluate() override { evaluate_ = true; }
    int messageReceived(uint16_t, uint8_t stream, const uint8_t *data, size_t length) override;
    void messageSent(uint16_t, uint8_t, uint32_t, const Completion &) override {}
    void streamFailure(uint8_t, int) override {}

private:
    void run();
    void flush();
    void answer(const uint8_t *data, size_t length);

    int fd_;
    Settings settings_;
    DataHandler onData_;
    PacketBuilder builder_{*this};
    std::deque<Bytes> out_;
    bool evaluate_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Bytes upload_;
    bool uploadWaiting_ = false;
    std::vector<uint32_t> commands_;
    std::thread thread_;
};

}  // namespace yqagw

#endif
