/* The client side of the asset service: a factory of artifact wrappers over
 * the channel to the asset manager, and the base of inventories that keep
 * one artifact in step with a setting.
 *
 * A wrapper starts INIT. `request` asks the manager for the artifact; the
 * manager answers with the states it goes through (REQUESTING, DOWNLOADING,
 * then LOADED or INVALID), which the wrapper's observers receive on a thread
 * of the channel. An artifact the device already holds is reported LOADED
 * as soon as the manager answers the wrapper's creation. */
#ifndef CLIENTSDK_ASSETS_CLIENT_H
#define CLIENTSDK_ASSETS_CLIENT_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "clientsdk/assets/Requests.h"
#include "clientsdk_assets_export.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace clientInterfaces {

class ArtifactStateObserverInterface {
public:
    virtual ~ArtifactStateObserverInterface() = default;
    virtual void stateChanged(std::shared_ptr<commonInterfaces::ArtifactRequest> request,
                              commonInterfaces::State state) = 0;
};

class ArtifactUpdateValidatorInterface {
public:
    virtual ~ArtifactUpdateValidatorInterface() = default;
    // True when the owner applied the artifact at `newPath`; false keeps the
    // path it had.
    virtual bool validateUpdate(std::shared_ptr<commonInterfaces::ArtifactRequest> request,
                                const std::string& newPath) = 0;
};

class ArtifactWrapperInterface {
public:
    static constexpr int PRIORITY_ACTIVE = 0;
    static constexpr int PRIORITY_UNUSED = 4;

    virtual ~ArtifactWrapperInterface() = default;
    // Starts fetching; false when the manager could not be asked.
    virtual bool request() = 0;
    virtual bool isAvailable() = 0;
    virtual std::shared_ptr<commonInterfaces::ArtifactRequest> getRequest() = 0;
    // The artifact's local path (a directory when unpacked); empty until
    // LOADED.
    virtual std::string getPath() = 0;
    // 0 wanted now .. 4 no longer needed (the manager may then remove it).
    virtual bool setPriority(int priority) = 0;
    virtual void addStateObserver(std::weak_ptr<ArtifactStateObserverInterface> observer) = 0;
    virtual commonInterfaces::State getState() = 0;
};

class ArtifactWrapperFactoryInterface {
public:
    virtual ~ArtifactWrapperFactoryInterface() = default;
    virtual std::shared_ptr<ArtifactWrapperInterface> createArtifactWrapper(
        std::shared_ptr<commonInterfaces::ArtifactRequest> request) = 0;
    // Empty for an empty request.
    virtual std::shared_ptr<ArtifactWrapperInterface> createArtifactWrapper(
        std::shared_ptr<commonInterfaces::ArtifactRequest> request,
        std::weak_ptr<ArtifactUpdateValidatorInterface> validator) = 0;
};

}  // namespace clientInterfaces

namespace client {

class CLIENTSDK_ASSETS_EXPORT ArtifactWrapperFactory {
public:
    // Empty without a channel.
    static std::shared_ptr<clientInterfaces::ArtifactWrapperFactoryInterface> create(
        std::shared_ptr<commonInterfaces::QzmdCommunicationInterface> communication);
};

/* One artifact chosen by settings (a map of key to sorted values). A change
 * is prepared (its artifact requested), then committed once the artifact
 * is LOADED, which applies it through `applyChangesLocked`, or cancelled. */
class CLIENTSDK_ASSETS_EXPORT GenericInventory : public std::enable_shared_from_this<GenericInventory> {
public:
    using Settings = std::map<std::string, std::set<std::string>>;

    class PendingChange {
    public:
        explicit PendingChange(std::shared_ptr<clientInterfaces::ArtifactWrapperInterface> wrapper)
                : m_wrapper(std::move(wrapper)) {}
        bool isDownloadPending() const;
        bool isArtifactAvailable() const { return m_wrapper->isAvailable(); }
        const std::shared_ptr<clientInterfaces::ArtifactWrapperInterface>& wrapper() const { return m_wrapper; }

    private:
        std::shared_ptr<clientInterfaces::ArtifactWrapperInterface> m_wrapper;
    };

    GenericInventory(std::string name, std::shared_ptr<clientInterfaces::ArtifactWrapperFactoryInterface> factory);
    virtual ~GenericInventory() = default;

    // The handle of the change to `settings`, its artifact requested; empty
    // when no request can be made or no wrapper created.
    std::shared_ptr<PendingChange> prepareForSettingChange(const Settings& settings);
    // Applies the prepared change; false when none is prepared, its artifact
    // is not there, or applying it fails.
    bool commitChange();
    void cancelChange();
    // Whether `settings` are the ones applied.
    bool isSettingReady(const Settings& settings);
    void setCurrentActivePriority(int priority);
    const std::string& name() const { return m_name; }

protected:
    virtual std::shared_ptr<commonInterfaces::ArtifactRequest> createRequest(const Settings& settings) = 0;
    // Called under the inventory's lock with the artifact's local path.
    virtual bool applyChangesLocked(const std::string& path) = 0;

private:
    const std::string m_name;
    std::shared_ptr<clientInterfaces::ArtifactWrapperFactoryInterface> m_factory;
    std::mutex m_mutex;
    std::shared_ptr<PendingChange> m_pending;
    Settings m_pendingSettings;
    std::shared_ptr<clientInterfaces::ArtifactWrapperInterface> m_current;
    Settings m_currentSettings;
    bool m_hasCurrent = false;
};

}  // namespace client
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK

#endif
