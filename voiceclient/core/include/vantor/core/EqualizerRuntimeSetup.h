/* What the equalizer needs, gathered before the client is built, with the
 * one flag that says whether the equalizer is in use; and the trigger that
 * retries the cloud connection at once when the user starts talking. */
#ifndef VANTOR_CORE_EQUALIZER_RUNTIME_SETUP_H
#define VANTOR_CORE_EQUALIZER_RUNTIME_SETUP_H

#include <list>
#include <memory>

#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Equalizer.h"
#include "clientsdk/core/Observers.h"

namespace orlinClientSDK {
namespace defaultClient {

class EqualizerRuntimeSetup {
public:
    using Configuration = ocsdkEqualizerInterfaces::EqualizerConfigurationInterface;
    using Storage = ocsdkEqualizerInterfaces::EqualizerStorageInterface;
    using ModeController = ocsdkEqualizerInterfaces::EqualizerModeControllerInterface;
    using Equalizer = ocsdkEqualizerInterfaces::EqualizerInterface;
    using Listener = ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface;

    explicit EqualizerRuntimeSetup(bool enabled) : m_enabled(enabled) {}
    virtual ~EqualizerRuntimeSetup() = default;

    virtual std::shared_ptr<Configuration> getConfiguration() { return m_configuration; }
    virtual std::shared_ptr<Storage> getStorage() { return m_storage; }
    virtual std::shared_ptr<ModeController> getModeController() { return m_modeController; }
    // False (logged) unless enabled.
    virtual bool addEqualizer(std::shared_ptr<Equalizer> equalizer);
    virtual bool addEqualizerControllerListener(std::shared_ptr<Listener> listener);
    virtual std::list<std::shared_ptr<Equalizer>> getAllEqualizers() { return m_equalizers; }
    virtual std::list<std::shared_ptr<Listener>> getAllEqualizerControllerListeners() { return m_listeners; }
    virtual bool isEnabled() { return m_enabled; }

    void setConfiguration(std::shared_ptr<Configuration> configuration) { m_configuration = std::move(configuration); }
    void setStorage(std::shared_ptr<Storage> storage) { m_storage = std::move(storage); }
    void setModeController(std::shared_ptr<ModeController> modeController) {
        m_modeController = std::move(modeController);
    }

private:
    std::shared_ptr<Configuration> m_configuration;
    std::shared_ptr<ModeController> m_modeController;
    std::shared_ptr<Storage> m_storage;
    std::list<std::shared_ptr<Equalizer>> m_equalizers;
    std::list<std::shared_ptr<Listener>> m_listeners;
    const bool m_enabled;
};

/* Asks the connection manager to retry at once whenever the processor
 * leaves IDLE. */
class ConnectionRetryTrigger : public qvxCommon::sdkInterfaces::AudioInputProcessorObserverInterface {
public:
    // Empty (logged) without either; observes the processor.
    static std::shared_ptr<ConnectionRetryTrigger> create(
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> audioInputProcessor);
    void onStateChanged(State state) override;

private:
    explicit ConnectionRetryTrigger(std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> manager)
        : m_connectionManager(std::move(manager)) {}

    State m_state = State::IDLE;
    std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> m_connectionManager;
};

}  // namespace defaultClient
}  // namespace orlinClientSDK

#endif
