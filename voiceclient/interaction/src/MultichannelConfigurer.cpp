#include "vantor/interaction/MultichannelConfigurer.h"

#include "clientsdk/Logger.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
constexpr const char* kTag = "MultichannelConfigurer";
}  // namespace

std::shared_ptr<MultichannelConfigurer> MultichannelConfigurer::create(
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<AudioStreamController> controller,
    std::shared_ptr<LocalesProvider> localeRequestor) {
    const char* missing = !vipcWrapper ? "nullVipcWrapper"
                          : !controller ? "nullAudioStreamController"
                          : !localeRequestor ? "nullLocaleRequestor"
                                             : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kTag, "create").d("createFailed", missing));
        return nullptr;
    }
    std::shared_ptr<MultichannelConfigurer> configurer(
        new MultichannelConfigurer(std::move(vipcWrapper), std::move(controller), std::move(localeRequestor)));
    if (!configurer->initialize()) return nullptr;
    return configurer;
}

MultichannelConfigurer::MultichannelConfigurer(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                               std::shared_ptr<AudioStreamController> controller,
                                               std::shared_ptr<LocalesProvider> localeRequestor)
    : m_vipcWrapper(std::move(vipcWrapper)),
      m_controller(std::move(controller)),
      m_localeRequestor(std::move(localeRequestor)) {}

MultichannelConfigurer::~MultichannelConfigurer() {
    if (m_subscribed && !m_vipcWrapper->unsubscribe(LOCALE_PUBLISHER, LOCALE_EVENT)) {
        ocsdkError(LogEntry(kTag, "~MultichannelASRConfigurer").m("Failed to unsubscribe from localeChanged event"));
    }
    // The handlers reach this object: they go with it.
    if (m_propertyRegistered) m_vipcWrapper->deRegisterIntProperty(MODE_PROPERTY);
}

bool MultichannelConfigurer::initialize() {
    std::weak_ptr<MultichannelConfigurer> weak = shared_from_this();
    auto getter = [weak](int& value, void*) {
        auto self = weak.lock();
        if (!self) return false;
        value = self->m_controller->getMultichannelASRMode();
        return true;
    };
    auto setter = [weak](int value, void*) {
        auto self = weak.lock();
        return self && self->onSetMode(value);
    };
    if (!m_vipcWrapper->registerIntProperty(MODE_PROPERTY, getter, setter, this)) {
        ocsdkError(LogEntry(kTag, "initialize").d("ErrorCode", 0).m("Failed to create VIPC MultichannelASR prop"));
        return false;
    }
    m_propertyRegistered = true;
    auto onEvent = [weak](std::string, util::VipcPayload&, void* context) {
        auto self = weak.lock();
        if (!context || !self) {
            ocsdkError(LogEntry(kTag, "onLocaleChangedFailed").d("reason", "Invalid UserData"));
            return;
        }
        self->onLocaleChanged();
    };
    if (!m_vipcWrapper->subscribe(LOCALE_PUBLISHER, LOCALE_EVENT, onEvent, this)) {
        ocsdkError(LogEntry(kTag, "initialize").m("Failed to subscribe to localeChanged event"));
        return false;
    }
    m_subscribed = true;
    if (!m_controller->handleLocaleUpdated(m_localeRequestor->getLocales())) {
        ocsdkError(LogEntry(kTag, "initialize").m("Failed to update locale for AudioStreamController"));
        return false;
    }
    return true;
}

bool MultichannelConfigurer::onSetMode(int value) {
    if (!isMultichannelASRSupported()) return false;
    if (value < AudioStreamController::INVALID_ASR_MODE || value > AudioStreamController::MC_ASR_MODE_160Kbps) {
        ocsdkError(LogEntry(kTag, "onSetMultichannelASRMode").d("Invalid MC_ASR_MODE ", value));
        return false;
    }
    return m_controller->setMultichannelASRMode(value);
}

void MultichannelConfigurer::onLocaleChanged() {
    if (!m_controller->handleLocaleUpdated(m_localeRequestor->getLocales())) {
        ocsdkError(LogEntry(kTag, "onLocaleChangedFailed").d("reason", "Error updating locale"));
    }
}

}  // namespace vantorApp
}  // namespace corvane
