/* Placeholder: the multi-room music's media player factory. */
#ifndef VANTOR_MULTIROOM_QRN_MEDIA_PLAYER_FACTORY_H
#define VANTOR_MULTIROOM_QRN_MEDIA_PLAYER_FACTORY_H

#include <memory>

#include "clientsdk/Metrics.h"
#include "clientsdk/core/Media.h"
#include "vantor/pending/Placeholder.h"

namespace corvane {
namespace vantorApp {

class QRNMediaPlayerFactory {
public:
    // Records "create" and each player's "shutdown:QRNMediaPlayer".
    static ::vantor::pending::PlaceholderControl& placeholder();
    // A placeholder player, or empty ("failed to initialize") when switched
    // to fail.
    static std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface> create(
        std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<void> unused);
};

}  // namespace vantorApp
}  // namespace corvane

#endif
