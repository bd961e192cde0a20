/* Placeholders: the handler of the low-power mode's sound events, and the
 * creator that holds the two pooled content player factories. */
#ifndef VANTOR_CONNECTIVITY_LPM_SOUND_STATE_EVENT_HANDLER_H
#define VANTOR_CONNECTIVITY_LPM_SOUND_STATE_EVENT_HANDLER_H

#include <string>
#include <memory>

#include "vantor/connectivity/ObserverInterfaces.h"
#include "clientsdk/core/Media.h"
#include "inputreceiver/InputClientInterface.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace util {
class MipcWrapper;
}  // namespace util

namespace vantorApp {

class LPMSoundEventObserverInterface {
public:
    virtual ~LPMSoundEventObserverInterface() = default;
    virtual void onLPMSoundEvent(bool soundOn) = 0;
};

class LPMSoundStateEventHandler : public ::corvane::vantorApp::SetupStateObserverInterface {
public:
    // Records "onSetupStateChange:<state>".
    void onSetupStateChange(int state) override { placeholder().record("onSetupStateChange:" + std::to_string(state)); }
    static ::vantor::pending::PlaceholderControl& placeholder();
    // Empty without either input.
    static std::shared_ptr<LPMSoundStateEventHandler> create(std::shared_ptr<util::MipcWrapper> mipcWrapper,
                                                             std::shared_ptr<inputreceiver::InputClientInterface> inputClient);
    void addLPMSoundEventObserver(std::shared_ptr<LPMSoundEventObserverInterface> observer) {
        m_observers.add(observer);
    }

private:
    ::vantor::pending::ObserverList<LPMSoundEventObserverInterface> m_observers;
};

// The first factory is the local pool, the second the multi-room pool.
class ContentPlayerFactoryCreator : public orlinClientSDK::qvxCommon::utils::mediaPlayer::FactoryCreatorInterface {
public:
    using Factory = std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerFactoryInterface>;
    ContentPlayerFactoryCreator(Factory local, Factory multiRoom)
        : m_local(std::move(local)), m_multiRoom(std::move(multiRoom)) {}
    Factory getFirstFactory() override { return m_local; }
    Factory getSecondFactory() override { return m_multiRoom; }

private:
    const Factory m_local;
    const Factory m_multiRoom;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
