/* Once setup has completed, the asset manager daemon ("com.corvane.stashd")
 * is given the storage budget of 256 MB through its socket-IPC property
 * "BudgetMB". */
#ifndef VANTOR_CONNECTIVITY_ASSETS_BUDGET_MANAGER_H
#define VANTOR_CONNECTIVITY_ASSETS_BUDGET_MANAGER_H

#include <memory>

#include "vantor/connectivity/ObserverInterfaces.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util

namespace vantorApp {

class AssetsBudgetManager : public SetupStateObserverInterface {
public:
    static constexpr int SETUP_COMPLETE_BUDGET_MB = 256;
    static constexpr const char* BUDGET_PROPERTY = "BudgetMB";

    // Empty (logged) without a wrapper.
    static std::shared_ptr<AssetsBudgetManager> create(std::shared_ptr<util::VipcWrapper> vipcWrapper);
    void onSetupStateChange(int state) override;
    void onNewAccountRegistered() override {}
    // Written only when the daemon answers a read of the property.
    void setAssetsBudget(int budgetMB);

private:
    explicit AssetsBudgetManager(std::shared_ptr<util::VipcWrapper> vipcWrapper)
        : m_vipcWrapper(std::move(vipcWrapper)) {}
    const std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
