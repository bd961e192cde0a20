/* Wake locks of smart-home components: one manager per tag, holding the
 * platform power resource of that name, with delayed releases on one shared
 * looper thread. */
#ifndef HEARTHBASE_LPM_MANAGER_H
#define HEARTHBASE_LPM_MANAGER_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hearthbase/Looper.h"
#include "hearthbase_export.h"

namespace corvane {
namespace util {
class PowerResourceWrapper;
}
}  // namespace corvane

namespace smarthome {

class HEARTHBASE_EXPORT IWakeLockInterface {
public:
    virtual void acquireWakeLock(std::chrono::milliseconds duration) = 0;
    virtual void releaseWakeLock() = 0;
    virtual ~IWakeLockInterface() = default;
    virtual int64_t timeSinceLastResumeMSFullLPM() = 0;
    virtual int64_t timeSinceLastResumeMSPartialCPULPM() = 0;
    virtual int64_t timeSinceLastResumeMSPartialNetworkLPM() = 0;
    virtual int getLPMTreatmentType() = 0;
};

class HEARTHBASE_EXPORT WakeLockInterface : public IWakeLockInterface {
public:
    static constexpr const char* IPC_SERVICE = "com.kiln42.wakelockInterface";
    static constexpr const char* TREATMENT_SERVICE = "com.corvane.vantor";
    static constexpr const char* TREATMENT_PROPERTY = "limitedLpmSoundDetectMode";

    explicit WakeLockInterface(const std::string& tag);
    void acquireWakeLock(std::chrono::milliseconds duration) override;
    void releaseWakeLock() override;
    int64_t timeSinceLastResumeMSFullLPM() override;
    int64_t timeSinceLastResumeMSPartialCPULPM() override;
    int64_t timeSinceLastResumeMSPartialNetworkLPM() override;
    // The treatment the device runs, read from the voice client; -1 on failure.
    int getLPMTreatmentType() override;

private:
    std::shared_ptr<corvane::util::PowerResourceWrapper> m_resource;
};

class HEARTHBASE_EXPORT LPMLooper {
public:
    static std::shared_ptr<Looper> getLooper();
};

class HEARTHBASE_EXPORT LPMManager {
public:
    static constexpr int kMsgReleaseWakelock = 1;

    static std::shared_ptr<LPMManager> getInstance(const std::string& tag);
    explicit LPMManager(const std::string& tag);
    virtual ~LPMManager();

    void acquireWakeLock();
    void acquireWakeLockFor(std::chrono::milliseconds duration);
    void releaseWakeLock();
    void releaseWakeLockAfter(std::chrono::milliseconds delay);
    void handleMessage(std::unique_ptr<Message> message);
    int getLPMTreatmentType() const;
    int64_t timeSinceLastResumeMSFullLPM();
    int64_t timeSinceLastResumeMSPartialCPULPM();
    int64_t timeSinceLastResumeMSPartialNetworkLPM();

private:
    static std::map<std::string, std::shared_ptr<LPMManager>> sLPMManagersMap;
    static std::mutex sLPMManagersMapMutex;

    std::string m_tag;
    std::unique_ptr<IWakeLockInterface> m_wakeLock;
    std::unique_ptr<Handler> m_handler;
};

}  // namespace smarthome

#endif
