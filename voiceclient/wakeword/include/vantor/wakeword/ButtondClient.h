/* The voice client's input client for the button daemon ("com.zephan.buttond"
 * on the D-Bus IPC): its "button" and "muteStateChanged" events become the
 * input-client observers' notifications, its "muteState" property is read
 * on request, and the button combinations go through a generator of its
 * own. */
#ifndef VANTOR_WAKEWORD_BUTTOND_CLIENT_REAL_H
#define VANTOR_WAKEWORD_BUTTOND_CLIENT_REAL_H

#include <memory>
#include <mutex>
#include <string>

#include "inputreceiver/InputClientInterface.h"
#include "vantor/wakeword/ButtonComboGenerator.h"
#include "vantorutil/MipcWrapper.h"

namespace corvane {
namespace vantorApp {

class ButtondClient : public inputreceiver::InputClientInterface,
                      public util::EventSubscriber,
                      public std::enable_shared_from_this<ButtondClient> {
public:
    static constexpr const char* SERVICE = "com.zephan.buttond";
    static constexpr const char* BUTTON_EVENT = "button";
    static constexpr const char* MUTE_EVENT = "muteStateChanged";
    static constexpr const char* MUTE_PROPERTY = "muteState";

    // Empty (logged, counted) without the wrapper or when a subscription is
    // refused.
    static std::shared_ptr<ButtondClient> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    ~ButtondClient() override;

    bool initialize() override;
    // Ends the mute-state events; the button events end with the client.
    bool deinitialize() override;
    // 0 when the daemon's property cannot be read.
    int getMuteState() override;
    void addButtonComboObserver(const std::shared_ptr<inputreceiver::ButtonComboObserverInterface>& observer) override;
    bool processButtonCombo(const std::string& name, int state) override;

    void onEvent(util::EventWrapper& event, const std::string& eventName) override;

private:
    ButtondClient(std::shared_ptr<util::MipcWrapper> mipcWrapper, std::shared_ptr<ButtonComboGenerator> generator);
    static void muteStateCallback(MipcHandleStruct* handle, const char* eventName, MipcEventHandleStruct* event,
                                  void* client);
    void onMuteStateEvent(MipcEventHandleStruct* event);

    const std::shared_ptr<util::MipcWrapper> m_mipcWrapper;
    const std::shared_ptr<ButtonComboGenerator> m_comboGenerator;
    std::shared_ptr<util::MipcWrapper::Subscription> m_buttonSubscription;
    bool m_muteSubscribed = false;
    std::mutex m_mutex;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
