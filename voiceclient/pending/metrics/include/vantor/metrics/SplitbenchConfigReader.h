/* The reader of the content player mode: the integer system property when
 * it holds anything but -1, otherwise the device's treatment of the
 * experiment mapped through the treatment table. Placeholder in one
 * respect: no experiment client exists yet, so without the property the
 * mode is -1. */
#ifndef VANTOR_METRICS_SPLITBENCH_CONFIG_READER_H
#define VANTOR_METRICS_SPLITBENCH_CONFIG_READER_H

#include <map>
#include <string>

#include "clientsdk/core/Media.h"
#include "vantorapp/RegistrationStatus.h"

namespace corvane {
namespace vantorApp {

class SplitbenchConfigReader : public orlinClientSDK::qvxCommon::utils::mediaPlayer::DeviceConfigReaderInterface,
                               public RegistrationStatusObserverInterface {
public:
    static constexpr int kUnknown = -1;
    SplitbenchConfigReader(std::string propertyName, std::map<std::string, int> treatments, int experimentIndex)
        : m_propertyName(std::move(propertyName)),
          m_treatments(std::move(treatments)),
          m_experimentIndex(experimentIndex) {}
    // The key is the caller's; the reader answers its own property.
    int readValue(const std::string& key) override;
    int experimentIndex() const { return m_experimentIndex; }
    // Once registered, the experiment could be looked up; there is no
    // experiment client yet.
    void onRegistrationStatusChanged(RegistrationStatus) override {}

private:
    const std::string m_propertyName;
    const std::map<std::string, int> m_treatments;
    const int m_experimentIndex;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
