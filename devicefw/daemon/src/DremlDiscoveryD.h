/* The discovery module object: builds the discovery manager, starts its
 * initialisation on the discovery looper and hands the two connector
 * implementations to their service hosts, which keep the module alive. */
#ifndef DREMLD_DREML_DISCOVERY_D_H
#define DREMLD_DREML_DISCOVERY_D_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "DiscoveryManager.h"
#include "DremlD.h"
#include "port/dreml/DremlConnectors.h"

namespace devicefw {
namespace dreml {

class DremlDiscoveryD : public DremlModule {
public:
    struct Options {
        std::function<std::shared_ptr<DiscoveryManager>()> makeManager;
        std::shared_ptr<ptypes::advertise::ServiceHost> advertiseHost;
        std::shared_ptr<ptypes::discovery::ServiceHost> discoveryHost;
    };
    // The real manager and the process-wide hosts.
    DremlDiscoveryD();
    explicit DremlDiscoveryD(Options options);
    ~DremlDiscoveryD() override;

    int initialize();
    int start() override { return initialize(); }

private:
    Options mOptions;
    std::shared_ptr<DiscoveryManager> mManager;
    bool mStarted = false;
    std::mutex mLock;
    std::condition_variable mWakeup;
};

}  // namespace dreml
}  // namespace devicefw

#endif
