#include "vantor/app/SetupFaces.h"

namespace corvane {
namespace vantorApp {

namespace {

class DeviceSetupReport : public DeviceSetupHandlerInterface {
public:
    explicit DeviceSetupReport(std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DeviceSetupHandlerInterface> handler)
        : m_handler(std::move(handler)) {}
    std::future<bool> sendDeviceSetupComplete(int assistedSetup) override {
        return m_handler->sendDeviceSetupComplete(assistedSetup);
    }

private:
    const std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DeviceSetupHandlerInterface> m_handler;
};

}  // namespace

std::shared_ptr<DeviceSetupHandlerInterface> deviceSetupReport(
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DeviceSetupHandlerInterface> handler) {
    if (!handler) return nullptr;
    return std::make_shared<DeviceSetupReport>(std::move(handler));
}

}  // namespace vantorApp
}  // namespace corvane
