#include "DremlDiscoveryD.h"

#include "DiscoveryConnectors.h"
#include "DremlDGlobals.h"

namespace devicefw {
namespace dreml {

DremlDiscoveryD::DremlDiscoveryD()
        : DremlDiscoveryD(Options{[] { return std::make_shared<DiscoveryManager>(DiscoveryManager::defaultOptions()); },
                                  ptypes::advertise::ServiceHost::getInstance(),
                                  ptypes::discovery::ServiceHost::getInstance()}) {}

DremlDiscoveryD::DremlDiscoveryD(Options options) : mOptions(std::move(options)) {}

DremlDiscoveryD::~DremlDiscoveryD() {
    gDremlDiscoveryDLogger.i("%s:msg=daemonShuttingDown", "~DremlDiscoveryD");
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStarted = false;
    }
    mWakeup.notify_all();
    mManager.reset();
}

int DremlDiscoveryD::initialize() {
    const DremlLogger& log = gDremlDiscoveryDLogger;
    log.i("%s:msg=initializeDiscMgr", "initialize");
    mManager = mOptions.makeManager();
    mManager->start();
    int result = ptypes::DREML_STATUS_OK;
    const int advertise = mOptions.advertiseHost->start(std::make_shared<AdvertiseConnectorImpl>(mManager));
    if (advertise != 0) {
        log.e("%s:Failed to start advertise connector, error=%d", "initialize", advertise);
        result = advertise;
    }
    const int discovery = mOptions.discoveryHost->start(std::make_shared<DiscoveryConnectorImpl>(mManager));
    if (discovery != 0) {
        log.e("%s:Failed to start discovery connector, error=%d", "initialize", discovery);
        result = discovery;
    }
    std::lock_guard<std::mutex> lock(mLock);
    mStarted = advertise == 0 && discovery == 0;
    return result;
}

}  // namespace dreml
}  // namespace devicefw
