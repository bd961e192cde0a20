// The program's state for one process: the open Matter client, the local
// identity, the values the client's callbacks hand to the waiting step, the
// kept commissioning material, the completion signals and the measured step
// durations. The client's callbacks are plain functions, so the state is one
// instance that they reach through session().
#ifndef MATTERTEST_SESSION_H
#define MATTERTEST_SESSION_H

#include "identity.h"
#include "ujo_chip.h"
#include "ujo_osal.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mattertest {

using Bytes = std::vector<uint8_t>;

// The completion signals, one per kind of step.
enum class Signal {
    kAddNetwork,
    kArmFailSafe,
    kClusterResponse,
    kSubscriptionReport,
    kEnableNetwork,
    kCommissionableDiscovered,
    kNodeReachability,
    kReadLocationCapability,
    kReadRegulatoryConfig,
    kRemoveNetwork,
    kCommissioningInfo,
    kCsr,
    kAttestation,
    kDacChain,
    kPaiChain,
    kClusterResponseAfterRetry,
    kCaseAfterRetry,
    kNetworkScan,
    kOperationalCertificate,
    kRootCertificate,
    kSetRegulatoryConfig,
    kCase,
    kPase,
    kCount,
};

// Counting semaphores on the osal clock, created by the step that waits and
// posted by callbacks; a post to a signal no step created is lost.
class Signals {
public:
    ~Signals();
    void create(Signal signal);
    void destroy(Signal signal);
    void post(Signal signal);
    // Runs `update` and posts the signals as one step: a step that sets up
    // its signal meanwhile sees both or neither.
    void post(const std::vector<Signal> &signals, const std::function<void()> &update);
    // 0 when posted, -2 when `seconds` passed on the clock, -1 without the signal.
    int wait(Signal signal, uint32_t seconds);

private:
    std::mutex mutex_;
    ujoSem_t sems_[static_cast<int>(Signal::kCount)] = {};
};

// A signal that lives for one step.
class ScopedSignal {
public:
    ScopedSignal(Signals &signals, Signal signal) : signals_(signals), signal_(signal) { signals_.create(signal); }
    ~ScopedSignal() { signals_.destroy(signal_); }
    ScopedSignal(const ScopedSignal &) = delete;
    ScopedSignal &operator=(const ScopedSignal &) = delete;

private:
    Signals &signals_;
    Signal signal_;
};

// A status no step waits for.
constexpr int kNoStatus = 41;

struct Session {
    std::FILE *in = stdin;
    std::FILE *out = stdout;
    std::string pairedNodeFile;  // host path

    ujoChip_handle_t handle = nullptr;
    Identity identity;
    bool interactive = false;
    bool quit = false;
    bool noClient = false;
    double startTime = 0;
    double effectiveTime = 0;
    std::map<std::string, double> durations;
    // The caller context test-read-with-context hands to a read (random).
    std::function<uint8_t()> drawContext = [] {
        uint8_t drawn = 0;
        ujoRand_get(&drawn, sizeof drawn, 0);
        return drawn;
    };

    // Handed over by callbacks.
    std::atomic<int> lastStatus{kNoStatus};
    std::atomic<uint16_t> awaitedCluster{0};
    std::atomic<uint8_t> clusterStatus{1};
    std::atomic<int> clusterEvents{0};
    std::atomic<bool> retryMode{false};
    std::atomic<bool> subscriptionActive{false};
    std::atomic<bool> threadScan{false};
    int confirmationId = 0;
    void *context = nullptr;
    Signals signals;

    // Kept commissioning material (until tear-down).
    std::mutex materialMutex;
    Bytes attestationElements, attestationSignature, dacChain, paiChain;
    Bytes rootCert, noc, icac;
    uint8_t ipk[16] = {};
    uint8_t attestationNonce[32] = {};

    // The remote node of the running command (the CSR callback's signer).
    std::atomic<uint64_t> remoteNode{0};

    void releaseMaterial();
};

Session &session();

// Seconds on the osal clock.
double now();

}  // namespace mattertest

#endif
