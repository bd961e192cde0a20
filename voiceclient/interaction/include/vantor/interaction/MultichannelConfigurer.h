/* Publishes the multichannel speech-recognition mode as the socket-IPC
 * integer property "MultichannelASRMode" (writes refused on a device
 * without multichannel capture) and keeps the stream controller's formats
 * in step with the device's locales on every "localeChanged" event. */
#ifndef VANTOR_INTERACTION_MULTICHANNEL_CONFIGURER_H
#define VANTOR_INTERACTION_MULTICHANNEL_CONFIGURER_H

#include <memory>
#include <string>
#include <vector>

#include "vantor/interaction/AudioStreamController.h"

namespace corvane {
namespace util {
class VipcWrapper;
}  // namespace util

namespace vantorApp {

// The device's current locales (what the locale change requestor offers).
class LocalesProvider {
public:
    virtual ~LocalesProvider() = default;
    virtual std::vector<std::string> getLocales() = 0;
};

class MultichannelConfigurer : public std::enable_shared_from_this<MultichannelConfigurer> {
public:
    static constexpr const char* MODE_PROPERTY = "MultichannelASRMode";
    static constexpr const char* LOCALE_EVENT = "localeChanged";
    static constexpr const char* LOCALE_PUBLISHER = "com.corvane.vantor";

    // Empty (logged) without an input, or when the property, the event
    // subscription or the first locale update fails.
    static std::shared_ptr<MultichannelConfigurer> create(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                                                          std::shared_ptr<AudioStreamController> controller,
                                                          std::shared_ptr<LocalesProvider> localeRequestor);
    ~MultichannelConfigurer();

private:
    MultichannelConfigurer(std::shared_ptr<util::VipcWrapper> vipcWrapper,
                           std::shared_ptr<AudioStreamController> controller,
                           std::shared_ptr<LocalesProvider> localeRequestor);
    bool initialize();
    bool onSetMode(int value);
    void onLocaleChanged();

    std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    std::shared_ptr<AudioStreamController> m_controller;
    std::shared_ptr<LocalesProvider> m_localeRequestor;
    bool m_propertyRegistered = false;
    bool m_subscribed = false;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
