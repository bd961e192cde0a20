// The player fingerprint: "com.corvane.lyrant", "RELEASE", "1360" unless
// the SDK configuration's "LyrantMediaPlayer" node names all three parts.
#ifndef LYRANTPLAYER_CONFIGURATION_READER_H
#define LYRANTPLAYER_CONFIGURATION_READER_H

#include "clientsdk/Values.h"
#include "clientsdk/core/Media.h"
#include "lyrantplayer_export.h"

namespace lyrant {

class LYRANTPLAYER_EXPORT ConfigurationReader {
public:
    using Fingerprint = orlinClientSDK::qvxCommon::utils::mediaPlayer::Fingerprint;

    // Reads "LyrantMediaPlayer"/"fingerprint" ("package", "buildType",
    // "versionNumber"); a missing or empty part keeps the fingerprint there
    // was, with an error naming the part.
    static void parseConfiguration();
    // Always present.
    static orlinClientSDK::qvxCommon::utils::Optional<Fingerprint> getFingerprint();
};

}  // namespace lyrant

#endif
