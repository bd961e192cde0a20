#include "vantor/connectivity/AssetsBudgetManager.h"

#include "clientsdk/Logger.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
constexpr const char* kTag = "AssetsBudgetManager";
constexpr int kUnreadBudget = 80;
}  // namespace

std::shared_ptr<AssetsBudgetManager> AssetsBudgetManager::create(std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    if (!vipcWrapper) {
        orlinClientSDK::qvxCommon::utils::logger::ocsdkError(
            LogEntry(kTag, "createFailed").d("reason", "nullVipcWrapper"));
        return nullptr;
    }
    return std::shared_ptr<AssetsBudgetManager>(new AssetsBudgetManager(std::move(vipcWrapper)));
}

void AssetsBudgetManager::onSetupStateChange(int state) {
    if (state == SETUP_COMPLETE) setAssetsBudget(SETUP_COMPLETE_BUDGET_MB);
}

void AssetsBudgetManager::setAssetsBudget(int budgetMB) {
    // The read only proves that the daemon and its property answer.
    int current = kUnreadBudget;
    if (!m_vipcWrapper->readIntProperty(vipcDefs::COM_CORVANE_STASHD, BUDGET_PROPERTY, current)) {
        orlinClientSDK::qvxCommon::utils::logger::ocsdkError(
            LogEntry(kTag, "setAssetsBudget").m("unable to read Budget property"));
        return;
    }
    orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo(
        LogEntry(kTag, "setAssetsBudget").d("Setting budget", budgetMB));
    m_vipcWrapper->setIntProperty(vipcDefs::COM_CORVANE_STASHD, BUDGET_PROPERTY, budgetMB);
}

}  // namespace vantorApp
}  // namespace corvane
