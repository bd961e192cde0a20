/* The voice client as a set of feature clients: a builder takes one entry
 * per client and builds them in an order in which each finds the
 * components it needs already published; the registry keeps the clients
 * and their components by type and shuts every client down once. */
#ifndef VANTOR_CORE_SDK_CLIENT_REGISTRY_H
#define VANTOR_CORE_SDK_CLIENT_REGISTRY_H

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Values.h"

namespace orlinClientSDK {
namespace sdkClient {

class SDKClientRegistry;

// What the registry keeps of each client.
class SDKClientInterface : public qvxCommon::utils::RequiresShutdown {
public:
    explicit SDKClientInterface(const std::string& name) : RequiresShutdown(name) {}
    // The client's set-up once every client is built; false fails the build.
    virtual bool configure(const std::shared_ptr<SDKClientRegistry>& registry) = 0;
};

// The builder of one client, with the component types it needs published
// before it can be built.
class SDKClientBuilderBase {
public:
    explicit SDKClientBuilderBase(std::unordered_set<qvxCommon::utils::TypeIndex> requiredTypes = {})
        : m_requiredTypes(std::move(requiredTypes)) {
        m_requiredTypes.max_load_factor(1.0);
    }
    virtual ~SDKClientBuilderBase() = default;
    // Used only in log entries.
    virtual std::string name() = 0;
    const std::unordered_set<qvxCommon::utils::TypeIndex>& requiredTypes() const { return m_requiredTypes; }

private:
    std::unordered_set<qvxCommon::utils::TypeIndex> m_requiredTypes;
};

struct SDKClientBuildEntry {
    using Construct = std::function<std::shared_ptr<SDKClientInterface>(const std::shared_ptr<SDKClientRegistry>&)>;

    // The entry of a client of type Client whose builder has `construct`
    // (registry) -> shared Client.
    template <typename Client, typename Builder>
    static std::shared_ptr<SDKClientBuildEntry> create(std::unique_ptr<Builder> builder) {
        auto entry = std::make_shared<SDKClientBuildEntry>();
        entry->type = qvxCommon::utils::TypeIndex::getTypeIndex<Client>();
        Builder* raw = builder.get();
        entry->builder = std::move(builder);
        if (raw) {
            entry->construct = [raw](const std::shared_ptr<SDKClientRegistry>& registry) {
                return std::static_pointer_cast<SDKClientInterface>(raw->construct(registry));
            };
        }
        return entry;
    }

    qvxCommon::utils::TypeIndex type = qvxCommon::utils::TypeIndex::getTypeIndex<void>();
    std::unique_ptr<SDKClientBuilderBase> builder;
    Construct construct;
};

class SDKClientRegistry : public qvxCommon::utils::RequiresShutdown,
                          public std::enable_shared_from_this<SDKClientRegistry> {
public:
    ~SDKClientRegistry() override;

    bool registerClient(const qvxCommon::utils::TypeIndex& type, std::shared_ptr<SDKClientInterface> client);
    // The component goes in under the type of the interface it is published as.
    bool registerComponent(const qvxCommon::utils::TypeIndex& type, std::shared_ptr<void> component);
    template <typename Interface>
    bool registerComponent(std::shared_ptr<Interface> component) {
        return registerComponent(qvxCommon::utils::TypeIndex::getTypeIndex<Interface>(), std::move(component));
    }
    // Configures every client; false at the first that refuses.
    bool initialize();
    std::shared_ptr<SDKClientInterface> getClient(const qvxCommon::utils::TypeIndex& type) const;
    template <typename Client>
    std::shared_ptr<Client> getClient() const {
        return std::static_pointer_cast<Client>(getClient(qvxCommon::utils::TypeIndex::getTypeIndex<Client>()));
    }
    std::shared_ptr<void> getComponent(const qvxCommon::utils::TypeIndex& type) const;
    template <typename Interface>
    std::shared_ptr<Interface> getComponent() const {
        return std::static_pointer_cast<Interface>(
            getComponent(qvxCommon::utils::TypeIndex::getTypeIndex<Interface>()));
    }
    // The types of every component published so far.
    std::unordered_set<qvxCommon::utils::TypeIndex> componentTypes() const;

protected:
    void doShutdown() override;

private:
    friend class SDKClientBuilder;
    SDKClientRegistry();

    std::unordered_map<qvxCommon::utils::TypeIndex, std::shared_ptr<SDKClientInterface>> m_clients;
    std::unordered_map<qvxCommon::utils::TypeIndex, std::shared_ptr<void>> m_components;
    std::shared_ptr<ocsdkShutdownManager::ShutdownManagerInterface> m_shutdownManager;
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> m_shutdownNotifier;
};

class SDKClientBuilder {
public:
    // Refusals are only logged.
    void withFeature(std::shared_ptr<SDKClientBuildEntry> entry);
    // Empty on any failure: no entries, a client that cannot be made, a
    // dependency nobody publishes, a refused configuration.
    std::shared_ptr<SDKClientRegistry> build();

private:
    std::list<std::shared_ptr<SDKClientBuildEntry>> m_entries;
};

}  // namespace sdkClient
}  // namespace orlinClientSDK

#endif
