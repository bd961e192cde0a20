#include "vantor/interaction/DemoModeController.h"

#include <utility>

#include "clientsdk/Logger.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcDefs.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using Demo = demo::DemoConstants;

constexpr const char* kTag = "DemoModeController";
constexpr const char* kDemoTypeProperty = "persist.corvane.demo.type";
constexpr const char* kNoDemo = "Demo:None";
constexpr const char* kStandardDemo = "Demo:Standard";
constexpr auto kDemoService = vipcDefs::COM_CORVANE_SHOWCASE_UX;

// The demo service's events, in the order they are subscribed.
constexpr const char* kEvents[] = {Demo::DEMO_MODE_CHANGED, Demo::CHANGE_BLUETOOTH_ADAPTER_STATE,
                                   Demo::CHANGE_VOLUME_SILENT, Demo::STOP_ALL_ACTIVITIES};

std::string demoServiceName() { return vipcDefs::serviceUuidToName(kDemoService); }

bool createFailed(const char* reason) {
    ocsdkError(LogEntry(kTag, "create").d("reason", reason));
    return false;
}

}  // namespace

constexpr std::chrono::milliseconds DemoModeController::ADAPTER_WAIT;

std::shared_ptr<DemoModeController> DemoModeController::create(
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<BluetoothAdapterControl> btHostController,
    std::shared_ptr<SpeakerVolumeControl> volumeInteractionHandler,
    std::shared_ptr<ForegroundActivityStopper> interactionManager,
    std::shared_ptr<DefaultClientWrapper> defaultClientWrapper, std::shared_ptr<util::TaskClock> clock) {
    if (!vipcWrapper) return createFailed("vipcWrapper was null"), nullptr;
    if (!btHostController) return createFailed("btHostController was null"), nullptr;
    if (!volumeInteractionHandler) return createFailed("volumeInteractionHandler was null"), nullptr;
    if (!interactionManager) return createFailed("interactionManager was null"), nullptr;
    if (!defaultClientWrapper) return createFailed("defaultClientWrapper was null"), nullptr;
    if (!clock) clock = util::TaskClock::steady();
    std::shared_ptr<DemoModeController> controller(new DemoModeController(
        std::move(vipcWrapper), std::move(btHostController), std::move(volumeInteractionHandler),
        std::move(interactionManager), std::move(defaultClientWrapper), std::move(clock)));
    if (!controller->initialize()) {
        ocsdkError(LogEntry(kTag, "create").m("failed to initialize DemoModeController"));
        return nullptr;
    }
    return controller;
}

DemoModeController::DemoModeController(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                       std::shared_ptr<BluetoothAdapterControl> btHostController,
                                       std::shared_ptr<SpeakerVolumeControl> volumeInteractionHandler,
                                       std::shared_ptr<ForegroundActivityStopper> interactionManager,
                                       std::shared_ptr<DefaultClientWrapper> defaultClientWrapper,
                                       std::shared_ptr<util::TaskClock> clock)
    : RequiresShutdown(kTag),
      m_vipcWrapper(std::move(vipcWrapper)),
      m_btHostController(std::move(btHostController)),
      m_volumeInteractionHandler(std::move(volumeInteractionHandler)),
      m_interactionManager(std::move(interactionManager)),
      m_defaultClientWrapper(std::move(defaultClientWrapper)),
      m_clock(std::move(clock)) {}

DemoModeController::~DemoModeController() {
    const std::string service = demoServiceName();
    for (std::size_t i = 0; i < m_subscribed; ++i) m_vipcWrapper->unsubscribe(service, kEvents[i]);
    // A callback past the subscription waits here until it has posted.
    m_gate.close();
    m_executor.shutdown();
}

bool DemoModeController::initialize() {
    const std::string service = demoServiceName();
    auto callback = m_gate.guard([](DemoModeController& controller, std::string eventName,
                                    util::VipcPayload& payload, void*) { controller.onEvent(eventName, payload); });
    for (const char* event : kEvents) {
        if (!m_vipcWrapper->subscribe(service, event, callback, this)) {
            ocsdkError(LogEntry(kTag, "initialize").d("reason", "failed to subscribe to event").d("event", event));
            return false;
        }
        ++m_subscribed;
    }
    if (util::System::getProperty(kDemoTypeProperty, kNoDemo) == kStandardDemo) {
        ocsdkInfo(LogEntry(kTag, "initialize").m("Demo Application is running. Checking demo mode."));
        onDemoModeChanged();
    } else {
        ocsdkInfo(LogEntry(kTag, "initialize").m("Demo Application is not running. Skipping demo mode check."));
    }
    return true;
}

void DemoModeController::onEvent(const std::string& eventName, util::VipcPayload& payload) {
    if (eventName == Demo::DEMO_MODE_CHANGED) {
        m_executor.execute([this] { onDemoModeChanged(); });
    } else if (eventName == Demo::CHANGE_BLUETOOTH_ADAPTER_STATE) {
        int state = 0;
        if (!payload.getIntParam(state)) {
            ocsdkError(LogEntry(kTag, "onEvent").m("Could not get bluetoothAdapterState int property"));
            return;
        }
        m_executor.execute([this, state] { onChangeBluetoothAdapterState(state); });
    } else if (eventName == Demo::CHANGE_VOLUME_SILENT) {
        int volume = 0;
        if (!payload.getIntParam(volume)) {
            ocsdkError(LogEntry(kTag, "onEvent").m("Could not get volume int property"));
            return;
        }
        m_executor.execute([this, volume] { m_volumeInteractionHandler->setSpeakerVolume("", volume, true, false); });
    } else if (eventName == Demo::STOP_ALL_ACTIVITIES) {
        m_executor.execute([this] { m_interactionManager->stopForeground(); });
    } else {
        ocsdkError(LogEntry(kTag, "onEvent").d("unknown event", eventName));
    }
}

void DemoModeController::onDialogUXStateChanged(DialogUXState newState) {
    if (newState != DialogUXState::LISTENING) return;
    m_executor.execute([this] { m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, Demo::ORLIN_LISTENING); });
}

void DemoModeController::onBootupUXComplete() {
    m_executor.execute([this] {
        m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, Demo::VANTOR_BOOTUP_UX_COMPLETE, 1);
    });
}

DemoModeController::DemoStatus DemoModeController::getDemoStatus() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_demoStatus;
}

void DemoModeController::doShutdown() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_observingDialogUX) return;
    m_defaultClientWrapper->removeDialogUXStateObserver(shared_from_this());
    m_observingDialogUX = false;
}

void DemoModeController::onDemoModeChanged() {
    const DemoStatus received = getDemoModeProperty();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    ocsdkInfo(LogEntry(kTag, "onDemoModeChanged")
                  .d("current demoStatus", Demo::demoStatusToString(m_demoStatus))
                  .d("received demoStatus", Demo::demoStatusToString(received)));
    if (received == m_demoStatus) return;
    m_demoStatus = received;
    if (received != Demo::OFF && !m_observingDialogUX) {
        m_defaultClientWrapper->addDialogUXStateObserver(shared_from_this());
        m_observingDialogUX = true;
    } else if (received == Demo::OFF && m_observingDialogUX) {
        m_defaultClientWrapper->removeDialogUXStateObserver(shared_from_this());
        m_observingDialogUX = false;
    }
    notifyObservers(&DemoModeObserverInterface::setDemoMode, received);
}

DemoModeController::DemoStatus DemoModeController::getDemoModeProperty() {
    int value = 0;
    if (!m_vipcWrapper->readIntProperty(kDemoService, Demo::DEMO_MODE_PROP, value)) {
        ocsdkInfo(LogEntry(kTag, "getDemoModeProperty").m("Could not get demoMode property. Returning demoStatus::OFF"));
        return Demo::OFF;
    }
    const DemoStatus status = Demo::intToDemoStatus(value);
    if (status < Demo::OFF) {
        ocsdkError(LogEntry(kTag, "getDemoModeProperty").d("Received UNKNOWN demo mode value", value));
        return Demo::OFF;
    }
    return status;
}

void DemoModeController::onChangeBluetoothAdapterState(int state) {
    ocsdkInfo(LogEntry(kTag, "onChangeBluetoothAdapterState").d("setting bluetoothAdapterState to ", state));
    const bool enable = state != 0;
    if (m_btHostController->isEnabled() == enable) return;
    std::future<bool> completion = enable ? m_btHostController->enableAdapter() : m_btHostController->disableAdapter();
    // The limit counts on the controller's clock from the request, which
    // the line below reports as begun.
    const auto deadline = m_clock->now() + ADAPTER_WAIT;
    ocsdkInfo(LogEntry(kTag, "onChangeBluetoothAdapterState").m("Waiting for adapter state to change"));
    waitForAdapter(std::move(completion), deadline);
}

void DemoModeController::waitForAdapter(std::future<bool> completion, util::TaskClock::TimePoint deadline) {
    if (!completion.valid()) return;
    // The future is looked at whenever the clock would have a sleeper look again.
    while (m_clock->now() < deadline) {
        if (completion.wait_until(m_clock->wakeBy(deadline)) == std::future_status::ready) return;
    }
}

}  // namespace vantorApp
}  // namespace corvane
