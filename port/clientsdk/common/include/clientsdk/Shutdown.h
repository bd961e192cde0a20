/* Objects shut down explicitly before they go, and the notifier and
 * manager that shut a set of them down together. */
#ifndef CLIENTSDK_SHUTDOWN_H
#define CLIENTSDK_SHUTDOWN_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Notifier.h"
#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {

class CLIENTSDK_EXPORT RequiresShutdown {
public:
    explicit RequiresShutdown(const std::string& name);
    virtual ~RequiresShutdown() = default;
    RequiresShutdown(const RequiresShutdown&) = delete;
    RequiresShutdown& operator=(const RequiresShutdown&) = delete;

    const std::string& name() const { return m_name; }
    // Calls doShutdown the first time; later calls do nothing.
    void shutdown();
    bool isShutdown() const;

protected:
    virtual void doShutdown() = 0;

private:
    const std::string m_name;
    mutable std::mutex m_mutex;
    bool m_isShutdown = false;
};

}  // namespace utils
}  // namespace qvxCommon

namespace ocsdkShutdownManager {

using ShutdownNotifierInterface = notifierInterfaces::NotifierInterface<qvxCommon::utils::RequiresShutdown>;

class CLIENTSDK_EXPORT ShutdownNotifier : public notifier::Notifier<qvxCommon::utils::RequiresShutdown> {
public:
    static std::shared_ptr<ShutdownNotifierInterface> createShutdownNotifierInterface();
};

class ShutdownManagerInterface {
public:
    virtual ~ShutdownManagerInterface() = default;
    // Shuts every observer of the notifier down once, newest first; false
    // when already done.
    virtual bool shutdown() = 0;
};

class CLIENTSDK_EXPORT ShutdownManager : public ShutdownManagerInterface {
public:
    // None for an empty notifier.
    static std::shared_ptr<ShutdownManagerInterface> createShutdownManagerInterface(
        const std::shared_ptr<ShutdownNotifierInterface>& notifier);
    bool shutdown() override;

private:
    explicit ShutdownManager(std::shared_ptr<ShutdownNotifierInterface> notifier) : m_notifier(std::move(notifier)) {}
    std::shared_ptr<ShutdownNotifierInterface> m_notifier;
    std::atomic<bool> m_done{false};
};

}  // namespace ocsdkShutdownManager
}  // namespace orlinClientSDK

#endif
