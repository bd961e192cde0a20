// Helpers over the audio output configurations that speakers announce to
// each other: a JSON object per device, of which these read the stream
// codecs ("cdx", decimal codec numbers) and use the devices' assigned
// channels.
#ifndef OXAD_AUDIOCONFIGUTIL_H
#define OXAD_AUDIOCONFIGUTIL_H

#include <memory>
#include <set>
#include <string>

#include "oxaengine_export.h"

namespace Oxad {

class Device;
class DeviceCluster;

// The stream codecs a device may announce.
enum class SupportedDashCodec : int { Opus = 0, Flac = 1, Ec3 = 2, Mha1 = 3 };

class OXA_EXPORT AudioConfigUtil {
public:
    // "opus", "flac", "ec-3", "mha1"; empty for any other value.
    static std::string dashCodecText(int codec);
    // The codec texts the configuration text lists under "cdx"; an
    // unparsable text or entry is logged and left out.
    static std::set<std::string> getSupportedDashCodecs(const std::string &config);
    // The local device must apply the audio filter gain: it is the
    // subwoofer of a home-theater cluster one of whose other playing
    // members (neither unassigned nor a subwoofer) takes "ec-3".
    static bool audioFilterGainRequired(std::shared_ptr<DeviceCluster> cluster, std::shared_ptr<Device> device);
};

}  // namespace Oxad

#endif
