/*
 * Builds the engine by filling the slots of Vp and afterwards reaches the managers only through
 * those slots; the object itself keeps just the data port. The constructor creates and publishes,
 * run() starts what was published, stop() halts it but leaves it published, and the destructor
 * empties the slots without calling stop() itself. Each manager is looked up before use, so an
 * empty slot is skipped. The creation and ready times are process-wide and outlive the object.
 */
#include "oxad/OxadLib.h"

#include <atomic>
#include <memory>
#include <string>

#include "oxad/ActiveClientStateManager.h"
#include "oxad/AsynchWorkManager.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/HttpAudioFetcher.h"
#include "oxad/HttpServerCivetWeb.h"
#include "oxad/KeyValueSettings.h"
#include "oxad/Log.h"
#include "oxad/OSInterface.h"
#include "oxad/TimeSyncDebugConfig.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/Timer.h"
#include "oxad/Vp.h"
#include "oxad/WakeLock.h"

namespace Oxad {
namespace {
// Raw clock counts, held atomically so that the static getters can be called from other threads
// and without an engine object. Both read as the clock's epoch until they are first set.
std::atomic<int64_t> sCreateTimeNs{0};
std::atomic<int64_t> sReadyTimeNs{0};

int64_t bootNowNs() { return BootTimeClock::now().time_since_epoch().count(); }

template <typename T>
void clearSlot(std::shared_ptr<T> &slot) {
    // Drops only the locator's reference: a manager that someone else still holds through a shared
    // pointer lives on.
    if (Vp::get(slot)) Vp::set(slot, std::shared_ptr<T>());
}
}  // namespace

OxadLib::OxadLib(OSInterface *osi, bool throughputTest, unsigned firstPipelineKiB, unsigned secondPipelineKiB,
                 const PortNumberContainer *ports)
    : mDataPort(ports ? ports->dataPort : PortNumberContainer().dataPort) {
    Vp::set<BootTimeClock>(Vp::mbootTimeClock, std::make_shared<BootTimeClockImpl>());
    sCreateTimeNs = bootNowNs();
    // Registered before the managers below are built, so that it is already there while they are
    // constructed. The destructor leaves it set, so whoever owns the interface has to reset it
    // before that object dies.
    Vp::mosi = osi;
    HttpAudioFetcher::initialize();
    Vp::set(Vp::mtm, std::make_shared<TimerManager>());
    Vp::set(Vp::mwlkm, std::make_shared<WakeLockManager>());
    Vp::set(Vp::macsm, std::make_shared<ActiveClientStateManager>());
    const PortNumberContainer chosen = ports ? *ports : PortNumberContainer();
    const std::string settingsDirectory = osi ? osi->getWritableSettingsDirectory() : std::string();
    // Directory and file name are joined as they are, which is why the directory must end with a
    // separator. Without a platform interface the path is the bare file name.
    Vp::set(Vp::mkvs, std::make_shared<KeyValueSettings>(settingsDirectory + KeyValueSettings::kFileName));
    Vp::set(Vp::mtsdc, std::make_shared<TimeSyncDebugConfig>());
    Vp::set(Vp::mtsm, std::make_shared<TimeSyncManager>(chosen.timeSyncPort));
    Vp::set(Vp::mapm, std::make_shared<AudioPipelineManager>(firstPipelineKiB, secondPipelineKiB));
    Vp::set(Vp::maswm, std::make_shared<AsynchWorkManager>());
    Vp::set(Vp::mdpsrv, std::make_shared<HttpServerCivetWeb>());
    checkInfrastructureSupport();
    // Comes last so that the platform receives the engine with its slots filled, though still from
    // inside the constructor and before run().
    if (osi) osi->oxadLib(this);
}

OxadLib::~OxadLib() {
    OXAD_LOG(kLogInfo, "OxadLib:Destructor:started");
    // The server's handler is the pipeline manager: it goes first.
    clearSlot(Vp::mdpsrv);
    clearSlot(Vp::maswm);
    clearSlot(Vp::mapm);
    clearSlot(Vp::macsm);
    clearSlot(Vp::mwlkm);
    clearSlot(Vp::mtsm);
    clearSlot(Vp::mtsdc);
    clearSlot(Vp::mtm);
    clearSlot(Vp::mkvs);
    clearSlot(Vp::mbootTimeClock);
    // The counterpart of initialize() in the constructor, called after the pipeline manager's slot
    // has been emptied.
    HttpAudioFetcher::cleanup();
    OXAD_LOG(kLogInfo, "OxadLib:Destructor:finished");
}

void OxadLib::checkInfrastructureSupport() { BootTimeClock::checkSupport(); }

void OxadLib::run() {
    if (OSInterface *osi = Vp::mosi) osi->run();
    if (auto timers = Vp::get(Vp::mtm)) timers->run();
    // Stands in for the cluster manager's initialisation-complete work,
    // which hands the time-sync manager its start-up once the engine runs.
    if (auto timeSync = Vp::get(Vp::mtsm)) timeSync->onInitializationComplete();
    if (auto wakeLocks = Vp::get(Vp::mwlkm)) wakeLocks->run();
    if (auto pipelines = Vp::get(Vp::mapm)) pipelines->run();
    if (auto work = Vp::get(Vp::maswm)) work->run();
    // The server starts after the pipeline manager it hands requests to is running. The ready time
    // is taken next, whether or not the port could be bound.
    startDataPlaneServer();
    sReadyTimeNs = bootNowNs();
}

// Plain HTTP without keep-alive; a port that cannot be bound is logged and
// the engine runs without it.
void OxadLib::startDataPlaneServer() {
    std::shared_ptr<HttpServerCivetWeb> server = Vp::get(Vp::mdpsrv);
    std::shared_ptr<AudioPipelineManager> pipelines = Vp::get(Vp::mapm);
    if (!server || !pipelines) return;
    try {
        server->run(static_cast<unsigned short>(mDataPort), false, kDataPlaneRequestTimeoutMs);
    } catch (const std::exception &e) {
        OXAD_LOG(kLogError, "OxadLib:run:reason=dataPlaneServerNotStarted,port=%d,error=%s", mDataPort, e.what());
        // Leaves before the handlers are registered; the exception goes no further, so run()
        // carries on.
        return;
    }
    // The server gets a bare pointer and no share in the ownership, so the pipeline manager must
    // stay alive for as long as the server may call it.
    server->newHandler("/audio", pipelines.get());
    server->newHandler("/audiolocal", pipelines.get());
}

// Not simply run() backwards: the pipelines stop before the server that serves them, and the
// timers, the first manager started, stop last.
void OxadLib::stop() {
    if (OSInterface *osi = Vp::mosi) osi->stop();
    if (auto pipelines = Vp::get(Vp::mapm)) pipelines->stop();
    if (auto server = Vp::get(Vp::mdpsrv)) server->stop();
    if (auto work = Vp::get(Vp::maswm)) work->stop();
    if (auto wakeLocks = Vp::get(Vp::mwlkm)) wakeLocks->stop();
    if (auto timeSync = Vp::get(Vp::mtsm)) timeSync->stop();
    if (auto timers = Vp::get(Vp::mtm)) timers->stop();
}

void OxadLib::timeSyncThrottle(unsigned long long exchanges, std::chrono::milliseconds interval) {
    if (auto timeSync = Vp::get(Vp::mtsm)) timeSync->timeSyncThrottle(exchanges, interval);
}

BootTimeClock::time_point OxadLib::createTime() {
    return BootTimeClock::time_point(BootTimeClock::duration(sCreateTimeNs.load()));
}

AudioPipeline::HttpHeadersPtr OxadLib::getAudioStreamHeaders(const std::string &url) const {
    std::shared_ptr<AudioPipelineManager> pipelines = Vp::get(Vp::mapm);
    return pipelines ? pipelines->getAudioStreamHeaders(url) : nullptr;
}

BootTimeClock::time_point OxadLib::readyTime() {
    return BootTimeClock::time_point(BootTimeClock::duration(sReadyTimeNs.load()));
}

}  // namespace Oxad
