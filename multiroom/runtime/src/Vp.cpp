/*
 * Holds the static slots through which the managers find one another, and empties them in one
 * pass.
 */
#include "oxad/Vp.h"

namespace Oxad {

std::shared_ptr<ActiveClientStateManager> Vp::macsm;
std::shared_ptr<AdaptiveQualityManager> Vp::maqm;
std::shared_ptr<AsynchWorkManager> Vp::maswm;
std::shared_ptr<AudioDistributionManager> Vp::madm;
std::shared_ptr<AudioPipelineManager> Vp::mapm;
std::shared_ptr<BootTimeClock> Vp::mbootTimeClock;
std::shared_ptr<ControlPlaneManager> Vp::mcpm;
std::shared_ptr<DeviceClusterManager> Vp::mdcm;
std::shared_ptr<HttpServerCivetWeb> Vp::mdpsrv;
std::shared_ptr<KeyValueSettings> Vp::mkvs;
// A plain pointer: it does not own the interface, and clearAll leaves it set, so destructors that
// run during the clearing can still use it.
OSInterface *Vp::mosi = nullptr;
std::shared_ptr<SoftAPConnectivityManager> Vp::msapcm;
std::shared_ptr<StatefulSoftAPManager> Vp::mssapm;
std::shared_ptr<TimerManager> Vp::mtm;
std::shared_ptr<TimeSyncDebugConfig> Vp::mtsdc;
std::shared_ptr<TimeSyncManager> Vp::mtsm;
std::shared_ptr<SplitbenchManager> Vp::mwlbm;
std::shared_ptr<WakeLockManager> Vp::mwlkm;

namespace {
template <typename T>
void clearSlot(std::shared_ptr<T> &slot) {
    if (Vp::get(slot)) Vp::set(slot, std::shared_ptr<T>());
}
}  // namespace

// Clearing a slot destroys its object if nobody else holds a reference, so the order below can
// decide the order of destruction: the wake lock manager goes first and the boot clock last.
void Vp::clearAll() {
    clearSlot(mwlkm);
    clearSlot(macsm);
    clearSlot(maqm);
    clearSlot(maswm);
    clearSlot(madm);
    clearSlot(mapm);
    clearSlot(mcpm);
    clearSlot(mdcm);
    clearSlot(mdpsrv);
    clearSlot(mkvs);
    clearSlot(msapcm);
    clearSlot(mssapm);
    clearSlot(mtm);
    clearSlot(mtsdc);
    clearSlot(mtsm);
    clearSlot(mwlbm);
    clearSlot(mbootTimeClock);
}

}  // namespace Oxad
