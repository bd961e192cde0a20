// The proxy of one peer speaker: only what the runtime needs of it so far,
// its id in loggable form and its network-change hook.
#ifndef OXAD_DEVICE_H
#define OXAD_DEVICE_H

#include <memory>
#include <set>
#include <string>

#include "oxad/NetworkState.h"
#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT Device : public NetworkStateObserverInterface {
public:
    explicit Device(const std::string &id);
    ~Device() override;

    // The id unchanged on a debug build, masked otherwise.
    static std::string getLoggableId(const std::string &id);
    // All but the last four characters masked.
    static std::string getObfuscatedId(const std::string &id);
    std::string loggableId() const;
    void onNetworkConnectionChanged(bool connected) override {}

private:
    mutable TrackedMutex mMutex;
    std::string mId;
};

// Reachability tests (UDP, HTTP, HTTPS) of peer speakers.
class OXA_EXPORT PeerReachabilityTester {
public:
    virtual ~PeerReachabilityTester();
    // One round against the given speakers; blocks while it runs.
    virtual void test(const std::set<std::shared_ptr<Device>> &devices);
};

}  // namespace Oxad

#endif
