#include "vantor/interaction/DemoModeHandler.h"

#include "clientsdk/Logger.h"
#include "inputreceiver/InputConstants.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using inputreceiver::InputConstants;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using Demo = demo::DemoConstants;

constexpr const char* kTag = "DemoModeHandler";

bool completesPrivacyInput(int state) {
    return state == InputConstants::CLICK || state == InputConstants::MIC_ON || state == InputConstants::MIC_OFF;
}

bool isVolumeEdge(int state) { return state == InputConstants::BUTTON_DOWN || state == InputConstants::BUTTON_UP; }

bool completesVolumeClick(int state) { return state == InputConstants::CLICK || state == InputConstants::REPEAT; }

}  // namespace

std::shared_ptr<DemoModeHandler> DemoModeHandler::create(std::shared_ptr<MicrophoneStateControl> interactionManager,
                                                         std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    if (!interactionManager) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "null InteractionManager"));
        return nullptr;
    }
    if (!vipcWrapper) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "null VipcWrapper"));
        return nullptr;
    }
    return std::shared_ptr<DemoModeHandler>(new DemoModeHandler(std::move(interactionManager), std::move(vipcWrapper)));
}

DemoModeHandler::DemoModeHandler(std::shared_ptr<MicrophoneStateControl> interactionManager,
                                 std::shared_ptr<util::VipcWrapper> vipcWrapper)
    : m_interactionManager(std::move(interactionManager)), m_vipcWrapper(std::move(vipcWrapper)) {}

DemoModeHandler::~DemoModeHandler() { m_executor.shutdown(); }

bool DemoModeHandler::isDemoModeOn() const { return m_demoStatus != Demo::OFF; }

bool DemoModeHandler::isOrlinTells() const { return m_demoStatus == Demo::ORLIN_TELLS; }

void DemoModeHandler::setDemoMode(demo::DemoConstants::DemoStatus status) {
    ocsdkInfo(LogEntry(kTag, "setDemoMode").d("setting demo mode", Demo::demoStatusToString(status)));
    if (status == Demo::OFF) return;
    m_executor.execute([this, status] {
        m_demoStatus = status;
        if (!m_interactionManager->isMicrophoneEnabled()) {
            m_interactionManager->notifyMicrophoneState(status == Demo::CONNECTED);
        }
        m_interactionManager->stopForeground();
    });
}

bool DemoModeHandler::handleButtonPress(const std::string& name, int state) {
    const int status = m_demoStatus;
    if (status == Demo::OFF) return true;
    const bool privacy = name == InputConstants::PRIVACY_INPUT;
    if (privacy && completesPrivacyInput(state)) {
        send(Demo::PRIVACY_BUTTON_RELEASE);
    } else if (name == InputConstants::UBER_BUTTON && state == InputConstants::CLICK) {
        send(Demo::UBER_BUTTON_RELEASE);
    } else if (name == InputConstants::VOLUME_UP || name == InputConstants::VOLUME_DOWN) {
        handleVolumeKey(name, state);
    }
    return !(status == Demo::ORLIN_TELLS && privacy);
}

void DemoModeHandler::handleVolumeKey(const std::string& name, int state) {
    const bool up = name == InputConstants::VOLUME_UP;
    if (isVolumeEdge(state)) {
        ocsdkInfo(LogEntry(kTag, "handleButtonPress").d("name", name).d("state", "BUTTON_UP or BUTTON_DOWN"));
        (up ? m_volumeUpState : m_volumeDownState) = state;
        return;
    }
    if (!completesVolumeClick(state)) return;
    ocsdkInfo(LogEntry(kTag, "handleButtonPress").d("name", name));
    const int otherKey = up ? m_volumeDownState : m_volumeUpState;
    if (otherKey == InputConstants::BUTTON_DOWN) {
        ocsdkError(LogEntry(kTag, "handleButtonPress").d("invalid name", name));
        return;
    }
    send(up ? Demo::VOLUME_UP_BUTTON_RELEASE : Demo::VOLUME_DOWN_BUTTON_RELEASE);
}

void DemoModeHandler::send(const char* eventName) {
    m_vipcWrapper->sendEvent(util::VIPC_WRAPPER_EVENT_GENERIC, eventName);
}

}  // namespace vantorApp
}  // namespace corvane
