// A datagram relay on loopback for tests of the audio data plane: RTP
// datagrams of one stream are forwarded to a target port, dropped,
// duplicated, held back for a number of later datagrams (reordered) or
// forged, by a plan that is either given per packet or drawn from a seeded
// generator; junk can be injected between them. Every datagram sent to the
// target, and every drop, is logged one line each, in order:
//   F <seq> <D|R> <ssrc> <length> <transmitIndex>   forwarded data / parity
//   G <seq> <D|R> <ssrc> <length> <transmitIndex>   forwarded with a forged tag
//   J <length>                                      injected junk
//   X <seq> <D|R>                                   dropped
// The decisions depend only on the plan and the order of arrival, never on
// timing.
#ifndef OXAD_TESTING_UDPRELAY_H
#define OXAD_TESTING_UDPRELAY_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Oxad {
namespace test {

class UdpRelay {
public:
    enum class Action { Forward, Drop, Duplicate, Hold, Forge };
    struct Rule {
        Action action = Action::Forward;
        // For Hold: sent after this many later datagrams have arrived.
        int holdFor = 0;
    };
    struct Plan {
        uint32_t ssrc = 0;
        uint64_t seed = 1;
        double dropRate = 0.0;
        double duplicateRate = 0.0;
        double holdRate = 0.0;
        int maxHold = 4;
        // The first datagrams go through untouched by the random part.
        size_t protectFirst = 0;
        // Keyed by (parity packet, sequence number); before the random part.
        std::map<std::pair<bool, uint16_t>, Rule> rules;
        // Junk sent to the target right after the n-th datagram arrived.
        std::map<size_t, std::vector<std::vector<uint8_t>>> injections;
    };

    UdpRelay(int targetPort, const Plan &plan, const std::string &logPath);
    ~UdpRelay();
    UdpRelay(const UdpRelay &) = delete;
    UdpRelay &operator=(const UdpRelay &) = delete;

    int port() const { return mPort; }
    // Sends everything still held back, in the order it was held.
    void flush();
    // Datagrams that arrived from the sender.
    size_t received() const;
    // Datagrams of at least one byte sent to the target.
    size_t delivered() const;

private:
    struct Held {
        std::vector<uint8_t> bytes;
        int remaining;
    };
    void loop();
    void onDatagram(std::vector<uint8_t> bytes);
    Rule decide(bool recovery, uint16_t sequence);
    void sendLocked(const std::vector<uint8_t> &bytes, char kind);
    std::vector<std::vector<uint8_t>> takeDueLocked();

    Plan mPlan;
    int mFront = -1;
    int mBack = -1;
    int mWake = -1;
    int mPort = 0;
    FILE *mLog = nullptr;
    mutable std::mutex mMutex;
    std::deque<Held> mHeld;
    size_t mReceived = 0;
    size_t mDelivered = 0;
    uint64_t mRandomState;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

}  // namespace test
}  // namespace Oxad

#endif
