#include "clientsdk/assets/Client.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace client {

using qvxCommon::utils::logger::LogEntry;
using clientInterfaces::ArtifactWrapperInterface;

bool GenericInventory::PendingChange::isDownloadPending() const {
    const auto state = m_wrapper->getState();
    return state != commonInterfaces::State::LOADED && state != commonInterfaces::State::INVALID;
}

GenericInventory::GenericInventory(std::string name,
                                   std::shared_ptr<clientInterfaces::ArtifactWrapperFactoryInterface> factory)
        : m_name(std::move(name)), m_factory(std::move(factory)) {}

std::shared_ptr<GenericInventory::PendingChange> GenericInventory::prepareForSettingChange(const Settings& settings) {
    auto request = createRequest(settings);
    if (!request || !m_factory) {
        qvxCommon::utils::logger::ocsdkError(LogEntry(m_name, "prepareFailed").d("reason", "noRequest"));
        return nullptr;
    }
    auto wrapper = m_factory->createArtifactWrapper(request);
    if (!wrapper) {
        qvxCommon::utils::logger::ocsdkError(LogEntry(m_name, "prepareFailed").d("reason", "noWrapper"));
        return nullptr;
    }
    if (!wrapper->isAvailable()) wrapper->request();
    wrapper->setPriority(ArtifactWrapperInterface::PRIORITY_ACTIVE);
    auto change = std::make_shared<PendingChange>(wrapper);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = change;
    m_pendingSettings = settings;
    return change;
}

bool GenericInventory::commitChange() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pending || !m_pending->isArtifactAvailable()) return false;
    if (!applyChangesLocked(m_pending->wrapper()->getPath())) {
        qvxCommon::utils::logger::ocsdkError(LogEntry(m_name, "commitFailed").d("reason", "applyFailed"));
        return false;
    }
    // The artifact replaced is no longer needed.
    if (m_current && m_current != m_pending->wrapper() &&
        m_current->getRequest()->getUniqueIdentifier() != m_pending->wrapper()->getRequest()->getUniqueIdentifier()) {
        m_current->setPriority(ArtifactWrapperInterface::PRIORITY_UNUSED);
    }
    m_current = m_pending->wrapper();
    m_currentSettings = m_pendingSettings;
    m_hasCurrent = true;
    m_pending.reset();
    return true;
}

void GenericInventory::cancelChange() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pending) return;
    if (!m_current ||
        m_current->getRequest()->getUniqueIdentifier() != m_pending->wrapper()->getRequest()->getUniqueIdentifier()) {
        m_pending->wrapper()->setPriority(ArtifactWrapperInterface::PRIORITY_UNUSED);
    }
    m_pending.reset();
}

bool GenericInventory::isSettingReady(const Settings& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hasCurrent && m_currentSettings == settings;
}

void GenericInventory::setCurrentActivePriority(int priority) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_current) m_current->setPriority(priority);
}

}  // namespace client
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK
