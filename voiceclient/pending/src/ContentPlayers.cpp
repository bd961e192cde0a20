#include "vantor/metrics/SplitbenchConfigReader.h"
#include "vantor/multiroom/QRNMediaPlayerFactory.h"
#include "vantor/pending/PlaceholderAgent.h"
#include "vantor/pending/PlaceholderMediaPlayer.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& QRNMediaPlayerFactory::placeholder() { return control<QRNMediaPlayerFactory>(); }

std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface> QRNMediaPlayerFactory::create(
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface>, std::shared_ptr<void>) {
    placeholder().record("create");
    if (::vantor::pending::refuses("QRNMediaPlayerFactory", "createFailed",
                                   {{!placeholder().createFails(), "failed to initialize"}})) {
        return nullptr;
    }
    return std::make_shared<::vantor::pending::PlaceholderMediaPlayer>("QRNMediaPlayer", placeholder());
}

int SplitbenchConfigReader::readValue(const std::string&) {
    const int mode = util::System::getPropertyInt(m_propertyName.c_str(), kUnknown);
    if (mode != kUnknown) return mode;
    // The device's treatment of experiment m_experimentIndex comes from the
    // experiment client, which does not exist yet: no treatment.
    const std::string treatment;
    auto found = m_treatments.find(treatment);
    return found == m_treatments.end() ? kUnknown : found->second;
}

}  // namespace vantorApp
}  // namespace corvane
