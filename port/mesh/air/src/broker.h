// The radio between processes: every Bluetooth layer client connects to the
// broker's Unix socket; the broker relays advertising to scanning clients
// and carries GATT links between a central and a peripheral, with RSSI,
// loss and delay set per pair of devices, and records the air to a pcap.
#ifndef BLEMESH_AIR_BROKER_H
#define BLEMESH_AIR_BROKER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "air_protocol.h"
#include "pcap_writer.h"

namespace blemesh {
namespace air {

struct BrokerOptions {
    std::string socketPath;
    std::string pcapPath;        // empty: no capture
    uint32_t seed = 1;           // for packet loss
    int8_t defaultRssi = -50;
};

struct PairSettings {
    int8_t rssi = -50;
    int lossPercent = 0;  // advertising packets dropped at random
    int delayMs = 0;      // every delivery between the pair
};

class Broker {
public:
    explicit Broker(BrokerOptions options);
    ~Broker();
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Binds the socket (and opens the capture); false with a log line.
    bool start();
    // Serves until quit or stdin closes when `commandFd` >= 0; commands are
    // one line each (see handleCommand).
    void run(int commandFd);

    // "link A B [rssi N] [loss P] [delay MS]", "off A", "on A", "quit".
    // Returns the reply line ("ok ..." or "error ...").
    std::string handleCommand(const std::string &line);

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd = -1;
        FrameBuffer input;
        bool registered = false;
        Address address{};
        bool scanning = false;
        bool off = false;
        std::vector<Service> services;
    };
    struct Link {
        int central = 0;
        int peripheral = 0;
        uint32_t accessAddress = 0;
        uint16_t mtu = 23;
    };
    struct Delivery {
        int client;
        Bytes frame;
    };

    void acceptClient();
    void readClient(int id);
    void dropClient(int id, const char *why);
    void handleFrame(int id, const Bytes &frame);
    void onHello(int id, Reader &r);
    void onAdv(int id, Reader &r);
    void onConnect(int id, Reader &r);
    void onDisconnect(int id, Reader &r);
    void onMtu(int id, Reader &r);
    void onDiscover(int id, Reader &r, bool services);
    void onSetNotify(int id, Reader &r);
    void onWrite(int id, Reader &r, bool notify);
    bool linkOf(int id, uint16_t handle, Link *&link, int &peer);
    void tearDownLinks(int id, uint8_t reason);
    void send(int id, const Writer &w);
    void sendFrame(int id, const Bytes &frame);
    void deliver(int from, int to, const Writer &w);
    void flushDue();
    int findByAddress(const Address &a) const;
    PairSettings pair(int a, int b) const;
    uint16_t attHandle(int peripheral, uint16_t service, uint16_t characteristic) const;

    BrokerOptions options_;
    int listenFd_ = -1;
    int nextClientId_ = 1;
    uint16_t nextHandle_ = 1;
    std::map<int, Client> clients_;
    std::map<uint16_t, Link> links_;
    std::map<std::pair<Address, Address>, PairSettings> pairs_;
    std::multimap<Clock::time_point, Delivery> pending_;
    PcapWriter pcap_;
    std::mt19937 random_;
    bool quit_ = false;
};

}  // namespace air
}  // namespace blemesh

#endif
