#include "vantor/connectivity/OrlinConnectionManager.h"

namespace vantor {
namespace connectivity {

pending::PlaceholderControl& OrlinConnectionManager::placeholder() {
    return pending::control<OrlinConnectionManager>();
}

std::shared_ptr<OrlinConnectionManager> OrlinConnectionManager::create(std::weak_ptr<Client> client,
                                                                       std::shared_ptr<void>, bool) {
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    std::shared_ptr<OrlinConnectionManager> manager(new OrlinConnectionManager(client));
    if (auto owner = client.lock()) owner->addConnectionObserver(manager);
    return manager;
}

void OrlinConnectionManager::shutdown() {
    placeholder().record("shutdown");
    if (auto owner = m_client.lock()) owner->removeConnectionObserver(shared_from_this());
}

void OrlinConnectionManager::onConnectionStatusChanged(Status status, ChangedReason) {
    m_connected.store(status == Status::CONNECTED);
}

}  // namespace connectivity
}  // namespace vantor
