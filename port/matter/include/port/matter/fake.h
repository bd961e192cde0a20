// Scripting of the Matter client stand-in (ujo_chip.h) for tests: the
// accessories in range, the nodes of the fabric, and failures, delays and
// stray statuses injected into its answers. Process-wide, thread-safe.
#ifndef PORT_MATTER_FAKE_H
#define PORT_MATTER_FAKE_H

#include "port/matter/nodes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace port {
namespace matter {

// An accessory waiting to be commissioned.
struct Commissionable {
    uint16_t discriminator = 3840;
    uint32_t passcode = 20202021;
    uint16_t vendorId = 0xFFF1;
    uint16_t productId = 0x8001;
    // The Wi-Fi network the accessory can join, and what its scan finds.
    std::string wifiSsid = "home";
    std::string wifiPassword = "secret";
};

// What to do with the answers of one request (by its function name).
struct AnswerScript {
    int requestError = 0;  // the request returns this instead of 0
    bool drop = false;     // no answer at all
    uint32_t delayMs = 0;  // on the osal clock, before the answer
    int status = -1;       // the status reported instead of the usual one
    int extraStatus = -1;  // a further status update after the answer
};

struct OtaRequestor {
    uint16_t vendorId = 0xFFF1;
    uint16_t productId = 0x8001;
    uint32_t version = 1;
    // 0: the image is applied; else the transfer ends with this BDX event.
    int outcome = 0;
};

// Answers of the open clients posted and not yet delivered: with none, a
// step waiting on the clock waits for something that will not come by
// itself, and a test may move virtual time on.
size_t pendingAnswers();

class Fake {
public:
    static Fake &instance();

    // Forgets every accessory, node, script and record.
    void reset();
    Nodes &nodes() { return nodes_; }

    void addCommissionable(const Commissionable &accessory);
    void script(const std::string &request, const AnswerScript &script);
    // The next reads and writes to the node answer status 2 (a stale
    // session) until the client disconnects from it.
    void staleSession(uint64_t node);
    void setReachable(uint64_t node, bool reachable);
    void setOtaRequestor(uint64_t node, const OtaRequestor &requestor);

    // What the client did.
    std::vector<std::string> requests() const;
    std::vector<std::string> wifiNetworks(uint64_t node) const;
    Bytes threadDataset(uint64_t node) const;
    uint32_t otaVersion(uint64_t node) const;

    // ---- for the client ----
    AnswerScript answerScript(const std::string &request);
    bool findCommissionable(uint16_t discriminator, Commissionable &accessory) const;
    std::vector<Commissionable> commissionables() const;
    void removeCommissionable(uint16_t discriminator);
    bool isStale(uint64_t node) const;
    void clearStale(uint64_t node);
    bool reachable(uint64_t node) const;
    void setWifiNetworks(uint64_t node, const std::vector<std::string> &networks);
    void setThreadDataset(uint64_t node, const Bytes &dataset);
    bool otaRequestor(uint64_t node, OtaRequestor &requestor) const;
    void setOtaVersion(uint64_t node, uint32_t version);

private:
    Nodes nodes_;
    mutable std::mutex mutex_;
    std::vector<Commissionable> commissionables_;
    std::map<std::string, AnswerScript> scripts_;
    std::vector<std::string> requests_;
    std::set<uint64_t> stale_;
    std::set<uint64_t> unreachable_;
    std::map<uint64_t, std::vector<std::string>> wifi_;
    std::map<uint64_t, Bytes> thread_;
    std::map<uint64_t, OtaRequestor> ota_;
};

}  // namespace matter
}  // namespace port

#endif
