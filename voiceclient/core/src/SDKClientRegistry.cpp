#include "vantor/core/SDKClientRegistry.h"

#include <algorithm>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace sdkClient {

using qvxCommon::utils::TypeIndex;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkCritical;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkWarn;

namespace {
const char* const kRegistryTag = "SDKClientRegistry";
const char* const kBuilderTag = "SDKClientBuilder";
}  // namespace

SDKClientRegistry::SDKClientRegistry() : RequiresShutdown(kRegistryTag) {
    m_clients.max_load_factor(1.0);
    m_components.max_load_factor(1.0);
    m_shutdownNotifier = ocsdkShutdownManager::ShutdownNotifier::createShutdownNotifierInterface();
    m_shutdownManager = ocsdkShutdownManager::ShutdownManager::createShutdownManagerInterface(m_shutdownNotifier);
    if (!m_shutdownNotifier || !m_shutdownManager) {
        ocsdkError(LogEntry(kRegistryTag, "constructorFailed").d("reason", "null shutdownManager"));
    }
}

SDKClientRegistry::~SDKClientRegistry() {
    m_shutdownNotifier.reset();
    m_shutdownManager.reset();
    m_components.clear();
    m_clients.clear();
}

bool SDKClientRegistry::registerClient(const TypeIndex& type, std::shared_ptr<SDKClientInterface> client) {
    if (!client) {
        ocsdkError(LogEntry(kRegistryTag, "registerClientFailed").d("reason", "null client"));
        return false;
    }
    if (m_clients.count(type)) {
        ocsdkError(LogEntry(kRegistryTag, "registerClientFailed").d("reason", "Client already registered"));
        return false;
    }
    if (m_shutdownNotifier) m_shutdownNotifier->addObserver(client);
    m_clients.emplace(type, std::move(client));
    return true;
}

bool SDKClientRegistry::registerComponent(const TypeIndex& type, std::shared_ptr<void> component) {
    if (!component) {
        ocsdkWarn(LogEntry(kRegistryTag, "registerComponentFailed").d("reason", "Attempt to register null pointer"));
        return false;
    }
    if (m_components.count(type)) {
        ocsdkWarn(LogEntry(kRegistryTag, "registerComponentFailed")
                      .d("reason", "Component already exists")
                      .d("type", type.getName()));
        return false;
    }
    m_components.emplace(type, std::move(component));
    return true;
}

bool SDKClientRegistry::initialize() {
    auto self = shared_from_this();
    for (const auto& entry : m_clients) {
        if (!entry.second->configure(self)) {
            ocsdkError(LogEntry(kRegistryTag, "initializeFailed")
                           .d("reason", "Client configuration failed")
                           .d("client", entry.first.getName()));
            return false;
        }
    }
    return true;
}

std::shared_ptr<SDKClientInterface> SDKClientRegistry::getClient(const TypeIndex& type) const {
    const auto found = m_clients.find(type);
    return found == m_clients.end() ? nullptr : found->second;
}

std::shared_ptr<void> SDKClientRegistry::getComponent(const TypeIndex& type) const {
    const auto found = m_components.find(type);
    return found == m_components.end() ? nullptr : found->second;
}

std::unordered_set<TypeIndex> SDKClientRegistry::componentTypes() const {
    std::unordered_set<TypeIndex> types;
    types.max_load_factor(1.0);
    for (const auto& entry : m_components) types.insert(entry.first);
    return types;
}

void SDKClientRegistry::doShutdown() {
    if (m_shutdownManager) m_shutdownManager->shutdown();
}

void SDKClientBuilder::withFeature(std::shared_ptr<SDKClientBuildEntry> entry) {
    if (!entry || !entry->builder) {
        ocsdkError(LogEntry(kBuilderTag, "withFeatureFailed").d("reason", "Null client"));
        return;
    }
    const bool present =
        std::any_of(m_entries.begin(), m_entries.end(),
                    [&](const std::shared_ptr<SDKClientBuildEntry>& other) { return other->type == entry->type; });
    if (present) {
        ocsdkWarn(LogEntry(kBuilderTag, "withFeatureFailed")
                      .d("reason", "Client already exists")
                      .d("type", entry->builder->name()));
        return;
    }
    m_entries.push_back(std::move(entry));
}

namespace {

// "[" + the name forms of the types not yet published, joined by ", " + "]".
std::string missingTypes(const SDKClientBuilderBase& builder, const std::unordered_set<TypeIndex>& satisfied) {
    std::string text = "[";
    bool first = true;
    for (const auto& type : builder.requiredTypes()) {
        if (satisfied.count(type)) continue;
        text += (first ? "" : ", ") + type.getName();
        first = false;
    }
    return text + "]";
}

bool isSatisfied(const SDKClientBuilderBase& builder, const std::unordered_set<TypeIndex>& satisfied) {
    return std::all_of(builder.requiredTypes().begin(), builder.requiredTypes().end(),
                       [&](const TypeIndex& type) { return satisfied.count(type) != 0; });
}

}  // namespace

std::shared_ptr<SDKClientRegistry> SDKClientBuilder::build() {
    if (m_entries.empty()) {
        ocsdkError(LogEntry(kBuilderTag, "buildFailed").d("reason", "No feature clients to build"));
        return nullptr;
    }
    std::unordered_set<TypeIndex> satisfied;
    satisfied.max_load_factor(1.0);
    std::shared_ptr<SDKClientRegistry> registry(new SDKClientRegistry());
    while (!m_entries.empty()) {
        bool progress = false;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            auto& entry = *it;
            if (!isSatisfied(*entry->builder, satisfied)) {
                ++it;
                continue;
            }
            auto client = entry->construct ? entry->construct(registry) : nullptr;
            if (!client) {
                ocsdkCritical(LogEntry(kBuilderTag, "buildFailed")
                                  .d("reason", "Failed to instantiate client")
                                  .d("client", entry->builder->name()));
                return nullptr;
            }
            registry->registerClient(entry->type, std::move(client));
            it = m_entries.erase(it);
            progress = true;
        }
        // Published components count from the next pass on.
        for (const auto& type : registry->componentTypes()) satisfied.insert(type);
        if (progress) continue;
        for (const auto& entry : m_entries) {
            ocsdkError(LogEntry(kBuilderTag, "buildFailed")
                           .d("reason", "Unsatisfied dependency building client")
                           .d("client", entry->builder->name())
                           .d("missing dependencies", missingTypes(*entry->builder, satisfied)));
        }
        return nullptr;
    }
    m_entries.clear();
    if (!registry->initialize()) {
        ocsdkError(LogEntry(kBuilderTag, "buildFailed").d("reason", "configuration failed"));
        return nullptr;
    }
    return registry;
}

}  // namespace sdkClient
}  // namespace orlinClientSDK
