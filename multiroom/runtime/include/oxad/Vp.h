// The engine's service locator: one process-wide slot per manager and one
// for the OS interface. The engine object fills the slots in a fixed order
// and empties them when it goes; readers copy a slot (get) and test it.
#ifndef OXAD_VP_H
#define OXAD_VP_H

#include <atomic>
#include <memory>

#include "oxaengine_export.h"

namespace Oxad {

class ActiveClientStateManager;
class AdaptiveQualityManager;
class AsynchWorkManager;
class AudioDistributionManager;
class AudioPipelineManager;
class BootTimeClock;
class ControlPlaneManager;
class DeviceClusterManager;
class HttpServerCivetWeb;
class KeyValueSettings;
class OSInterface;
class SoftAPConnectivityManager;
class StatefulSoftAPManager;
class TimerManager;
class TimeSyncDebugConfig;
class TimeSyncManager;
class SplitbenchManager;
class WakeLockManager;

class OXA_EXPORT Vp {
public:
    Vp() = delete;

    static std::shared_ptr<ActiveClientStateManager> macsm;
    static std::shared_ptr<AdaptiveQualityManager> maqm;
    static std::shared_ptr<AsynchWorkManager> maswm;
    static std::shared_ptr<AudioDistributionManager> madm;
    static std::shared_ptr<AudioPipelineManager> mapm;
    static std::shared_ptr<BootTimeClock> mbootTimeClock;
    static std::shared_ptr<ControlPlaneManager> mcpm;
    static std::shared_ptr<DeviceClusterManager> mdcm;
    static std::shared_ptr<HttpServerCivetWeb> mdpsrv;
    static std::shared_ptr<KeyValueSettings> mkvs;
    static OSInterface *mosi;
    static std::shared_ptr<SoftAPConnectivityManager> msapcm;
    static std::shared_ptr<StatefulSoftAPManager> mssapm;
    static std::shared_ptr<TimerManager> mtm;
    static std::shared_ptr<TimeSyncDebugConfig> mtsdc;
    static std::shared_ptr<TimeSyncManager> mtsm;
    static std::shared_ptr<SplitbenchManager> mwlbm;
    static std::shared_ptr<WakeLockManager> mwlkm;

    // A reader's copy of a slot: atomic against the engine object's
    // filling and clearing, so engine threads may read while it goes.
    template <typename T>
    static std::shared_ptr<T> get(const std::shared_ptr<T> &slot) {
        return std::atomic_load(&slot);
    }
    template <typename T>
    static void set(std::shared_ptr<T> &slot, std::shared_ptr<T> value) {
        std::atomic_store(&slot, std::move(value));
    }
    // Empties every shared slot that is set, the wake-lock manager first.
    static void clearAll();
};

}  // namespace Oxad

#endif
