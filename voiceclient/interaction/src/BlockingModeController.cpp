#include "vantor/interaction/BlockingModeController.h"

#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;
using blocking::BlockCondition;

constexpr const char* kTag = "BlockingModeController";
constexpr int kLastCondition = blocking::DEVICE_STANDBY_BLOCK;

const util::MetricsWrapper::Creator& metrics() {
    static const util::MetricsWrapper::Creator factory = util::makeMetricsWrapperFactory(kTag);
    return factory;
}
}  // namespace

std::shared_ptr<BlockingModeController> BlockingModeController::create(
    const std::shared_ptr<util::VipcWrapper>& vipcWrapper) {
    std::shared_ptr<BlockingModeController> controller(new BlockingModeController());
    if (!vipcWrapper) {
        ocsdkWarn(LogEntry(kTag, "create").m("nullVipcWrapper"));
    } else if (!controller->registerBlockMode(vipcWrapper)) {
        ocsdkWarn(LogEntry(kTag, "create").m("failed to registerBlockMode"));
    }
    return controller;
}

BlockingModeController::~BlockingModeController() {
    if (auto wrapper = m_vipcWrapper.lock()) wrapper->deRegisterIntProperty(BLOCK_MODE_PROPERTY);
    m_executor.shutdown();
}

bool BlockingModeController::registerBlockMode(const std::shared_ptr<util::VipcWrapper>& vipcWrapper) {
    // A peer's write may come while the controller goes: the setter holds
    // it weakly, and the destructor takes the property back.
    std::weak_ptr<BlockingModeController> weak = shared_from_this();
    auto setter = [weak](int value, void*) {
        auto controller = weak.lock();
        return blockModeChangeVipcCallback(value, controller.get());
    };
    if (!vipcWrapper->registerIntProperty(BLOCK_MODE_PROPERTY, nullptr, setter, this)) {
        ocsdkError(LogEntry(kTag, "registerBlockMode").d("VipcRegisterIntProperty_failed", BLOCK_MODE_PROPERTY));
        return false;
    }
    m_vipcWrapper = vipcWrapper;
    return true;
}

bool BlockingModeController::blockModeChangeVipcCallback(int value, void* userData) {
    ocsdkInfo(LogEntry(kTag, "blockModeChangeVipcCallback")
                  .d("Received external Vipc set", BLOCK_MODE_PROPERTY)
                  .d("value", value));
    if (!userData) {
        ocsdkError(LogEntry(kTag, "blockModeChangeVipcCallback").m("userData is null"));
        return false;
    }
    if (value < blocking::NOT_BLOCKED || value > kLastCondition) return false;
    static_cast<BlockingModeController*>(userData)->setBlockMode(static_cast<BlockCondition>(value));
    return true;
}

void BlockingModeController::setBlockMode(BlockCondition condition) {
    ocsdkInfo(LogEntry(kTag, "setBlockMode").d("blockCondition", blocking::blockConditionToString(condition)));
    metrics()()->addCounter("setBlockMode" + blocking::blockConditionToString(condition), 1);
    m_executor.execute([this, condition] {
        m_condition = condition;
        if (condition != blocking::NOT_BLOCKED) {
            notifyObservers(&BlockModeObserver::enterBlockMode, condition);
        } else {
            notifyObservers(&BlockModeObserver::exitBlockMode);
        }
    });
}

BlockCondition BlockingModeController::getBlockCondition() const { return static_cast<BlockCondition>(m_condition.load()); }

bool BlockingModeController::isBlocked() const { return m_condition != blocking::NOT_BLOCKED; }

bool BlockingModeController::isOtaOrUioBlock() const {
    const int condition = m_condition;
    return condition == blocking::OTA_BLOCK || condition == blocking::UIO_BLOCK;
}

bool BlockingModeController::isConnectingBlock() const { return m_condition == blocking::QVX_CONNECTING_BLOCK; }

void BlockingModeController::onSetupStateChange(int setupState) {
    switch (setupState) {
        case OOBE_STARTED:
            return setBlockMode(blocking::DEVICE_INITIATED_BLOCK);
        case DOWNLOADING_ASSETS:
            return setBlockMode(blocking::KIVS_BLOCK);
        case APPLYING_DAY0_OTA:
            return setBlockMode(blocking::OTA_BLOCK);
        case SETUP_FAILED:
        case SETUP_COMPLETE:
        case OOBE_STARTED_FOR_NETWORK_DISCONNECT:
            return setBlockMode(blocking::NOT_BLOCKED);
        case CONNECTING:
            return setBlockMode(blocking::QVX_CONNECTING_BLOCK);
        default:
            return;
    }
}

}  // namespace vantorApp
}  // namespace corvane
