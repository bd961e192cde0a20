/*
 * Starts the daemon's parts in the order they depend on each other, then holds the calling thread
 * until it is told to stop. create() goes from the VIPC server to the LED client, the players,
 * their earcon handlers and the two event queues, and ends with the IPC handler that feeds those
 * queues; a part that cannot be made ends it with null. run() sleeps while m_running is set;
 * doShutdown or the destructor clears the flag and wakes it.
 */
#include "Cued.h"

#include "MetricSink.h"
#include "Playback.h"

#include "clientsdk/Logger.h"
#include "qzmd/VipcQzmdCommunicationHandler.h"
#include "vantorcommon/PowerResourceManager.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/PowerResource.h"
#include "vantorutil/VipcDefs.h"

#include "port/port_path.h"

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkCritical;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;

constexpr const char* kTag = "cued";
constexpr const char* kServiceName = "com.corvane.cued";
constexpr corvane::vipcDefs::VipcServiceUuids kVantorUuid = corvane::vipcDefs::COM_CORVANE_VANTOR;
constexpr int kServerStartArgument = 10;
constexpr const char* kPowerResourceName = "Cued";
constexpr int kPowerResourceType = 1;
constexpr const char* kEarconPlayer = "EarconMediaPlayer";
constexpr const char* kPreemptivePlayer = "PreemptiveEarconPlayer";
constexpr const char* kSpeakerId = "com.corvane.ux.spkr";
constexpr const char* kLibraryFile = "/system/etc/uxconfig.json";
constexpr const char* kRestoreRequest = "RestoreUXStateRequest";

// One record of source "cued" holding one start-up counter.
void count(const char* step, int value) {
    corvane::util::MetricsWrapper metrics("cued", "cued");
    // A failed VIPC server start is counted as ERROR.Init.VIPCInit with 1, a good one under the
    // same name with 0.
    metrics.addCounter(std::string("ERROR.Init.") + step, value);
}

// The counter of a step that succeeded (0) or failed (1); false on failure.
bool counted(const char* step, bool succeeded, const char* failure) {
    if (!succeeded) ocsdkCritical(LogEntry(kTag, "create").m(failure));
    count(step, succeeded ? 0 : 1);
    return succeeded;
}

std::shared_ptr<playback::MediaPlayer> makePlayer(const std::shared_ptr<playback::MetricRecorder>& recorder,
                                                  const char* name,
                                                  const std::shared_ptr<playback::PowerResourceManager>& power) {
    // No check on the speaker is needed here: createPlayer gives null for a null speaker, so the
    // caller tests the player alone.
    auto speaker = playback::createSpeaker(name, kSpeakerId);
    return playback::createPlayer(recorder, name, speaker, power);
}

}  // namespace

std::shared_ptr<Cued> Cued::create() {
    corvane::util::PowerResourceGuard::init(kPowerResourceName, kPowerResourceType);
    auto guard = corvane::util::PowerResourceGuard::getInstance(true);

    auto vipc = corvane::util::VipcWrapper::getInstance(kServiceName);
    if (!vipc) {
        ocsdkError(LogEntry(kTag, "createFailed").m("Null VIPCWrapper"));
        return nullptr;
    }
    if (!counted("VIPCInit", vipc->initServer(kServerStartArgument), "Failed to initialize VIPCWrapper"))
        return nullptr;
    // A failure here, like a null wrapper or a null artifact factory, is only logged: no start-up
    // counter tells of it.
    if (!vipc->connectToService(kVantorUuid)) {
        ocsdkError(LogEntry(kTag, "initializeVipcFailed").d("Failed to connect to uuid", "com.corvane.vantor"));
        return nullptr;
    }
    auto artifacts = orlinClientSDK::ocsdkAssets::client::ArtifactWrapperFactory::create(
        corvane::qzmd::VipcQzmdCommunicationHandler::create(vipc));
    if (!artifacts) {
        ocsdkError(LogEntry(kTag, "createFailed").m("Null ArtifactWrapperFactory"));
        return nullptr;
    }
    auto power = corvane::vantorApp::power::PowerResourceManagerBuilder(kPowerResourceName).build();
    auto glowctl = Glowctl::create(vipc);
    // Glowctl::create counts its own failures, so this step adds no counter.
    if (!glowctl) {
        ocsdkCritical(LogEntry(kTag, "create").m("Failed to create Led Controller"));
        return nullptr;
    }
    auto recorder = std::make_shared<orlinClientSDK::metrics::implementations::MetricRecorder>();
    // One recorder serves both players, and its sink is in place before either of them is built.
    recorder->addSink(std::unique_ptr<MetricSink>(new MetricSink()));

    auto earconPlayer = makePlayer(recorder, kEarconPlayer, power);
    if (!counted("earconMediaPlayer", earconPlayer != nullptr, "Failed to create media player for earcons!"))
        return nullptr;
    auto preemptivePlayer = makePlayer(recorder, kPreemptivePlayer, power);
    if (!counted("preemptiveEarconPlayer", preemptivePlayer != nullptr,
                 "Failed to create media player for preemptive earcons!"))
        return nullptr;
    // Both handlers share this provider; what keeps their sounds apart is the player each handler
    // passes to it.
    auto provider = earconsAudioProvider(artifacts, vipc);
    auto earconHandler = EarconHandler::create(earconPlayer, provider);
    if (!counted("earconHandler", earconHandler != nullptr, "Creation of earconHandler failed!")) return nullptr;
    auto preemptiveHandler = EarconHandler::create(preemptivePlayer, provider);
    if (!counted("preemptiveEarconHandler", preemptiveHandler != nullptr,
                 "Creation of preemptiveEarconHandler failed!"))
        return nullptr;
    const std::string library = port::path(kLibraryFile);
    // The handler and the player given to a queue must belong together: earconHandler plays on
    // earconPlayer, preemptiveHandler on preemptivePlayer.
    auto normalQueue = UxEventQueue::create(glowctl, earconHandler, earconPlayer, library, false);
    if (!counted("normalUXEventQueue", normalQueue != nullptr, "Failed to Create Normal UXEventQueue")) return nullptr;
    auto preemptiveQueue = UxEventQueue::create(glowctl, preemptiveHandler, preemptivePlayer, library, true);
    if (!counted("preEmptiveUXEventQueue", preemptiveQueue != nullptr, "Failed to Create PreEmptive UXEventQueue"))
        return nullptr;
    // Made last because it registers the service requests and initializes both queues, which must
    // exist by then.
    auto ipcHandler = UXEventQueueIPCHandler::create(vipc, normalQueue, preemptiveQueue);
    if (!counted("UXEventQueueIPCHandler", ipcHandler != nullptr, "Failed to Create UXEventQueueIPCHandler"))
        return nullptr;
    // Sent only once the IPC handler has registered its requests. A failure is logged and does not
    // stop start-up.
    if (!vipc->sendRequestInternal(kVantorUuid, "", kRestoreRequest))
        ocsdkError(LogEntry(kTag, "create").m("Failed to restore UX State"));
    return std::shared_ptr<Cued>(new Cued(artifacts, vipc, normalQueue, preemptiveQueue, ipcHandler));
}

Cued::Cued(std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface> artifacts,
           std::shared_ptr<corvane::util::VipcWrapper> vipcWrapper, std::shared_ptr<UxEventQueue> normalQueue,
           std::shared_ptr<UxEventQueue> preemptiveQueue, std::shared_ptr<UXEventQueueIPCHandler> ipcHandler)
    : RequiresShutdown("Cued"),
      m_artifacts(std::move(artifacts)),
      m_vipcWrapper(std::move(vipcWrapper)),
      m_normalQueue(std::move(normalQueue)),
      m_preemptiveQueue(std::move(preemptiveQueue)),
      m_ipcHandler(std::move(ipcHandler)) {}

Cued::~Cued() {
    {
        // The inner block gives the mutex back before the parts are released, so none of them is
        // destroyed under m_mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_condition.notify_all();
    }
    // This drops only the daemon's own reference: the IPC handler has its own pointer to the
    // wrapper, with which its destructor unsubscribes.
    m_vipcWrapper.reset();
    m_normalQueue.reset();
    m_preemptiveQueue.reset();
    m_ipcHandler.reset();
}

void Cued::run() {
    // The wait gives the mutex up while it sleeps, which lets doShutdown in; the loop sends a
    // wake-up with m_running still true back to sleep.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_running = true;
    while (m_running) m_condition.wait(lock);
}

void Cued::doShutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag changes under the mutex, so run() cannot miss the wake-up between its test and its
    // sleep.
    m_running = false;
    m_condition.notify_all();
}

}  // namespace cued
