/*
 * Stands in for the captions, interaction model, speaker manager and player info card parts of the
 * client. Calls are noted on a control chosen by class, which tests can read and, for some
 * factories, switch to fail. The speaker manager answers its volume and mute calls with immediate
 * success, yet really keeps the observers and channel volumes it is given, just as the registrar
 * keeps its providers. The component functions bundle factories into cookbooks, from which the
 * manufactory builds the objects and passes them to one another.
 */
#include "clientsdk/Logger.h"
#include "vantor/agents/Captions.h"
#include "vantor/agents/InteractionModel.h"
#include "vantor/agents/SpeakerManager.h"
#include "vantor/agents/TemplateRuntime.h"
#include "vantor/core/Manufactory.h"

namespace orlinClientSDK {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;

namespace captions {

// Yields no caption manager even with a valid notifier, so whoever receives the result must cope
// with null.
std::shared_ptr<CaptionManagerInterface> createCaptionManagerInterface(
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier) {
    // Both paths end in the same null; the log line is what tells a missing notifier from the
    // ordinary absence of a manager.
    if (!shutdownNotifier) {
        ocsdkError(LogEntry("CaptionsComponent", "createCaptionManagerInterfaceFailed").m("nullShutdownNotifier"));
    }
    return nullptr;
}

ocsdkManufactory::internal::CookBook CaptionsComponent::getComponent() {
    ocsdkManufactory::internal::CookBook cookBook;
    // The function's signature is the recipe: a shutdown notifier goes in, a caption manager
    // pointer comes out. Changing a parameter changes what the manufactory has to supply.
    cookBook.addRetainedFactory(&createCaptionManagerInterface);
    return cookBook;
}

}  // namespace captions

namespace capabilityAgents {
namespace interactionModel {

::vantor::pending::PlaceholderControl& InteractionModelCapabilityAgent::placeholder() {
    // The template argument picks the control, so instances of this class share one, and a switch
    // set before create already applies to it.
    return ::vantor::pending::control<InteractionModelCapabilityAgent>();
}

// The parameters are unnamed because only their types matter here, as the recipe's dependencies;
// null ones are accepted.
std::shared_ptr<InteractionModelCapabilityAgent> InteractionModelCapabilityAgent::create(
    std::shared_ptr<sdk::DirectiveSequencerInterface>, std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>,
    std::shared_ptr<InteractionModelNotifierInterface>, endpoints::DefaultEndpointCapabilitiesRegistrarInterface) {
    // Recorded before the failure switch is read, so a refused attempt shows up in the record too.
    placeholder().record("create");
    if (placeholder().createFails()) return nullptr;
    return std::make_shared<InteractionModelCapabilityAgent>();
}

// Each call makes a separate notifier, and observers added to one hear nothing from another.
// Sharing therefore depends on the manufactory handing out a single instance.
std::shared_ptr<InteractionModelNotifierInterface> createInteractionModelNotifier() {
    return std::make_shared<
        notifier::Notifier<ocsdkInteractionModelInterfaces::InteractionModelRequestProcessingObserverInterface>>();
}

// The agent's notifier is supplied by the second recipe; the directive sequencer, exception sender
// and endpoint registrar must come from other components.
ocsdkManufactory::internal::CookBook getInteractionModelComponent() {
    ocsdkManufactory::internal::CookBook cookBook;
    cookBook.addRequiredFactory(&InteractionModelCapabilityAgent::create)
        .addRetainedFactory(&createInteractionModelNotifier);
    return cookBook;
}

}  // namespace interactionModel

namespace speakerManager {

namespace {
const char* const kSpeakerTag = "SpeakerManager";
}  // namespace

::vantor::pending::PlaceholderControl& SpeakerManager::placeholder() {
    // Also used by the storage, configuration and agent factories further down, so a single record
    // shows their calls in order with the manager's own.
    return ::vantor::pending::control<SpeakerManager>();
}

// Gives a future that is ready at once: get() returns true without waiting. The value is set
// before the local promise dies, and the future keeps the shared state alive afterwards.
std::future<bool> SpeakerManager::answered(const std::string& call) {
    placeholder().record(call);
    std::promise<bool> done;
    done.set_value(true);
    return done.get_future();
}

// Only the call's name is recorded. Setting a volume of 40 leaves "setVolume" and answers true,
// with no volume changed, and the overload taking a Source leaves the same entry.
std::future<bool> SpeakerManager::setVolume(Type, int8_t, const Options&) { return answered("setVolume"); }
void SpeakerManager::onExternalSpeakerSettingsUpdate(Type, const Settings&, const Options&) {
    placeholder().record("onExternalSpeakerSettingsUpdate");
}
std::future<bool> SpeakerManager::adjustVolume(Type, int8_t, const Options&) { return answered("adjustVolume"); }
std::future<bool> SpeakerManager::setMute(Type, bool, const Options&) { return answered("setMute"); }
std::future<bool> SpeakerManager::setVolume(Type, int8_t, bool, Source) { return answered("setVolume"); }
std::future<bool> SpeakerManager::adjustVolume(Type, int8_t, bool, Source) { return answered("adjustVolume"); }
std::future<bool> SpeakerManager::setMute(Type, bool, bool, Source) { return answered("setMute"); }
std::future<bool> SpeakerManager::setMaximumVolumeLimit(int8_t) { return answered("setMaximumVolumeLimit"); }
// The settings pointer is neither read nor written, so the caller finds its own struct unchanged
// beside the true answer.
std::future<bool> SpeakerManager::getSpeakerSettings(Type, Settings*) { return answered("getSpeakerSettings"); }

void SpeakerManager::addSpeakerManagerObserver(std::shared_ptr<sdk::SpeakerManagerObserverInterface> observer) {
    placeholder().record("addSpeakerManagerObserver");
    // Checked after recording, so a null observer still counts as a call but never enters the
    // list.
    if (!observer) {
        ocsdkError(LogEntry(kSpeakerTag, "addSpeakerManagerObserverFailed").d("reason", "nullObserver"));
        return;
    }
    m_observers.add(observer);
}

void SpeakerManager::removeSpeakerManagerObserver(std::shared_ptr<sdk::SpeakerManagerObserverInterface> observer) {
    placeholder().record("removeSpeakerManagerObserver");
    m_observers.remove(observer);
}

void SpeakerManager::addChannelVolumeInterface(std::shared_ptr<sdk::ChannelVolumeInterface> channelVolumeInterface) {
    placeholder().record("addChannelVolumeInterface");
    // Turned away here so that users of channelVolumes() need not test its entries for null.
    if (!channelVolumeInterface) {
        ocsdkError(LogEntry(kSpeakerTag, "addChannelVolumeInterfaceFailed").d("reason", "nullChannelVolumeInterface"));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Duplicates are not filtered: the same channel volume added twice appears twice.
    m_channelVolumes.push_back(std::move(channelVolumeInterface));
}

// Returns a copy made under the lock, so callers can iterate without holding it. Later additions
// don't show in that copy, whose pointers keep the volumes alive.
std::vector<std::shared_ptr<sdk::ChannelVolumeInterface>> SpeakerManager::channelVolumes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channelVolumes;
}

}  // namespace speakerManager

namespace templateRuntime {

::vantor::pending::PlaceholderControl& RenderPlayerInfoCardsProviderRegistrar::placeholder() {
    return ::vantor::pending::control<RenderPlayerInfoCardsProviderRegistrar>();
}

bool RenderPlayerInfoCardsProviderRegistrar::registerProvider(
    const std::shared_ptr<sdk::RenderPlayerInfoCardsProviderInterface>& provider) {
    placeholder().record("registerProvider");
    if (!provider) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // False means null or already present: registering a provider gives true, registering it again
    // gives false and leaves one entry.
    return m_providers.insert(provider).second;
}

ProviderSet RenderPlayerInfoCardsProviderRegistrar::getProviders() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_providers;
}

// Doesn't consult the failure switch, so this factory can't be made to return null through the
// control.
std::shared_ptr<RenderPlayerInfoCardsProviderRegistrarInterface> createRenderPlayerInfoCardsProviderRegistrar() {
    RenderPlayerInfoCardsProviderRegistrar::placeholder().record("create");
    return std::make_shared<RenderPlayerInfoCardsProviderRegistrar>();
}

}  // namespace templateRuntime
}  // namespace capabilityAgents
}  // namespace orlinClientSDK

namespace orlinClientSDK {
namespace capabilityAgents {
namespace speakerManager {

std::shared_ptr<SpeakerManagerStorageInterface> createSpeakerManagerStorage(
    std::shared_ptr<sdk::storage::MiscStorageInterface> miscStorage) {
    SpeakerManager::placeholder().record("createSpeakerManagerStorage");
    // The misc storage is checked but not kept; the object returned has no link to it.
    if (!miscStorage) {
        ocsdkError(LogEntry("SpeakerManagerMiscStorage", "createFailed").d("reason", "nullMiscStorage"));
        return nullptr;
    }
    return std::make_shared<SpeakerManagerStorageInterface>();
}

std::shared_ptr<SpeakerManagerConfigInterface> createSpeakerManagerConfiguration() {
    SpeakerManager::placeholder().record("createSpeakerManagerConfiguration");
    return std::make_shared<SpeakerManagerConfigInterface>();
}

// The channel volumes passed in are not handed to the new manager; its list is filled through
// addChannelVolumeInterface.
std::shared_ptr<sdk::SpeakerManagerInterface> SpeakerManagerFactories::createSpeakerManagerCapabilityAgent(
    std::shared_ptr<SpeakerManagerConfigInterface>, std::shared_ptr<SpeakerManagerStorageInterface>,
    std::shared_ptr<sdk::ContextManagerInterface>, std::shared_ptr<sdk::MessageSenderInterface>,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface>,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>,
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> shutdownNotifier,
    endpoints::DefaultEndpointCapabilitiesRegistrarInterface registrar,
    std::vector<std::shared_ptr<sdk::ChannelVolumeInterface>>) {
    SpeakerManager::placeholder().record("createSpeakerManagerCapabilityAgent");
    // The first reason that applies wins: with both notifier and registrar null, the log says
    // "nullShutdownNotifier". The failure switch is read only when both are present.
    const char* refused = !shutdownNotifier                             ? "nullShutdownNotifier"
                          : !registrar                                  ? "nullEndpointCapabilitiesRegistrar"
                          : SpeakerManager::placeholder().createFails() ? "errorSpeakerManagerCreate"
                                                                        : nullptr;
    if (refused) {
        ocsdkError(
            LogEntry("SpeakerManagerFactories", "createSpeakerManagerCapabilityAgentFailed").d("reason", refused));
        return nullptr;
    }
    return std::make_shared<SpeakerManager>();
}

}  // namespace speakerManager
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
