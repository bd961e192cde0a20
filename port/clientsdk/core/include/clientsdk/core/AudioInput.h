/* Audio input as the agents see it: the audio provider a recognition reads
 * from, the audio input processor's place, and the device-local-pair
 * client the device supplies. The shared data stream itself and the audio
 * input processor are implemented elsewhere; they are only named here. */
#ifndef CLIENTSDK_CORE_AUDIO_INPUT_H
#define CLIENTSDK_CORE_AUDIO_INPUT_H

#include <memory>
#include <string>

#include "clientsdk/Sds.h"
#include "clientsdk/Values.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace sds {
template <typename Traits>
class SharedDataStream;
}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon

namespace capabilityAgents {
namespace aip {

class AudioInputProcessor;

enum class ASRProfile : int { CLOSE_TALK = 0, NEAR_FIELD = 1, FAR_FIELD = 2 };

/* Where and how a recognition reads its audio. */
struct CLIENTSDK_CORE_EXPORT AudioProvider {
    using AudioInputStream = qvxCommon::utils::sds::SharedDataStream<qvx_core::sds::InterProcessSDSTraits>;

    AudioProvider(std::shared_ptr<AudioInputStream> stream, const qvxCommon::utils::AudioFormat& format,
                  ASRProfile profile, bool alwaysReadable, bool canOverride, bool canBeOverridden)
            : stream(std::move(stream)), format(format), profile(profile), alwaysReadable(alwaysReadable),
              canOverride(canOverride), canBeOverridden(canBeOverridden) {}
    // No stream; every format field zero except the signed flag.
    static const AudioProvider& null();
    explicit operator bool() const { return static_cast<bool>(stream); }

    std::shared_ptr<AudioInputStream> stream;
    qvxCommon::utils::AudioFormat format;
    ASRProfile profile;
    bool alwaysReadable;
    bool canOverride;
    bool canBeOverridden;
};

}  // namespace aip
}  // namespace capabilityAgents

namespace qvxCommon {
namespace sdkInterfaces {

/* The device's side of a locally paired microphone. */
class DeviceLocalPairClientInterface {
public:
    virtual ~DeviceLocalPairClientInterface() = default;
    // True when a recognition was started; `token` is the initiator token
    // the recognition carries.
    virtual bool requestToOpenMic(const std::string& token) = 0;
    virtual void setAudioInputProcessor(
        std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> audioInputProcessor) = 0;
    virtual void onPairingStateChanged(bool paired) {}
};

}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
