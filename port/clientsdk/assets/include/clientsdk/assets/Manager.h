/* The asset manager: the one process that downloads and keeps artifacts
 * for every client process, under a size budget.
 *
 * Each artifact lives in a folder of the base directory named by a digest
 * of its request, with a record ("artifact.json") written last, so a
 * restarted manager knows every artifact that was complete. URL requests
 * are served only from the allowed URL prefixes (unless all are allowed).
 * When the kept artifacts exceed the budget, the ones no client needs any
 * more (priority 4) go first, least recently used first. */
#ifndef CLIENTSDK_ASSETS_MANAGER_H
#define CLIENTSDK_ASSETS_MANAGER_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Threading.h"
#include "clientsdk/assets/Kivs.h"
#include "clientsdk/assets/Requests.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk_assets_export.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace manager {

class CLIENTSDK_ASSETS_EXPORT UrlAllowListWrapper {
public:
    static std::shared_ptr<UrlAllowListWrapper> create(std::vector<std::string> urls, bool allowAll);
    void allowAllUrls(bool allow);
    // Whether `url` starts with an allowed prefix (or all are allowed).
    bool isAllowed(const std::string& url) const;

private:
    UrlAllowListWrapper(std::vector<std::string> urls, bool allowAll);
    const std::vector<std::string> m_urls;
    std::atomic<bool> m_allowAll;
};

class CLIENTSDK_ASSETS_EXPORT AssetManager : public commonInterfaces::QzmdMessageObserverInterface,
                                             public std::enable_shared_from_this<AssetManager> {
public:
    static constexpr unsigned DEFAULT_BUDGET_MB = 100;
    static constexpr const char* RECORD_FILE = "artifact.json";

    // Empty when an argument is missing or the base directory cannot be used.
    static std::shared_ptr<AssetManager> create(
        std::shared_ptr<commonInterfaces::QzmdCommunicationInterface> communication,
        std::shared_ptr<kivs::KivsClient> kivsClient, const std::string& baseDirectory,
        std::shared_ptr<qvxCommon::sdkInterfaces::AuthDelegateInterface> authDelegate,
        std::shared_ptr<UrlAllowListWrapper> urlAllowList);
    ~AssetManager() override;

    // A client's verdict on an update of the artifact `identifier`.
    void handleUpdate(const std::string& identifier, bool accept);
    // Removes unneeded artifacts until `bytes` are freed (or none is left).
    void freeUpSpace(unsigned bytes);
    unsigned getBudget();
    void setBudget(unsigned megabytes);
    void onIdleChanged(int idle);
    std::shared_ptr<qvxCommon::utils::threading::Executor> getExecutor() { return m_executor; }

    void onQzmdMessage(const std::string& message) override;

private:
    struct Artifact {
        std::shared_ptr<commonInterfaces::ArtifactRequest> request;
        commonInterfaces::State state = commonInterfaces::State::INIT;
        std::string folder;
        std::string path;
        int priority = 0;
        unsigned long long bytes = 0;
        unsigned long long lastUse = 0;
    };

    AssetManager(std::shared_ptr<commonInterfaces::QzmdCommunicationInterface> communication,
                 std::shared_ptr<kivs::KivsClient> kivsClient, std::string baseDirectory,
                 std::shared_ptr<UrlAllowListWrapper> urlAllowList);
    void loadRecords();
    bool loadRecord(const std::string& folderName);
    void onRequest(std::shared_ptr<commonInterfaces::ArtifactRequest> request, bool fetch);
    void onPriority(const std::string& identifier, int priority);
    void download(std::shared_ptr<commonInterfaces::ArtifactRequest> request);
    bool fetchInto(const std::shared_ptr<commonInterfaces::ArtifactRequest>& request, const std::string& file);
    void setState(const std::string& identifier, commonInterfaces::State state, const std::string& path = "");
    void publish(const std::string& identifier, commonInterfaces::State state, const std::string& path);
    // Removes unneeded artifacts until `limit` holds; their identifiers.
    std::vector<std::string> enforceBudgetLocked(unsigned long long limit, const std::string& keep);
    void publishRemoved(const std::vector<std::string>& identifiers);
    unsigned long long totalBytesLocked() const;

    std::shared_ptr<commonInterfaces::QzmdCommunicationInterface> m_communication;
    std::shared_ptr<kivs::KivsClient> m_kivsClient;
    const std::string m_baseDirectory;
    std::shared_ptr<UrlAllowListWrapper> m_allowList;
    std::mutex m_mutex;
    std::map<std::string, Artifact> m_artifacts;
    unsigned m_budgetMB = DEFAULT_BUDGET_MB;
    unsigned long long m_useCounter = 0;
    std::atomic<int> m_idle{0};
    std::shared_ptr<qvxCommon::utils::threading::Executor> m_executor;
};

}  // namespace manager
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK

#endif
