/*
 * Works out which DASH codecs a device can play from its JSON audio configuration, and whether a
 * subwoofer in a home theater needs a filter gain because of what the other speakers play. Codec
 * numbers arrive as decimal strings, are parsed strictly, and are turned into names; the gain
 * decision runs that same parser over each candidate device until one lists ec-3. Nothing is
 * cached, so each call parses the text again.
 */
#include "oxad/AudioConfigUtil.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kCodecsKey = "cdx";
constexpr const char *kEc3 = "ec-3";

using Json = std::unique_ptr<cJSON, void (*)(cJSON *)>;

// A decimal text that is a whole int, else false.
bool decimal(const char *text, int *value) {
    // Null and empty text are refused first, since strtol would report neither as an error.
    if (!text || !*text) return false;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject good text.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The end check refuses trailing characters: "12" passes, "12a" does not. The range check
    // matters where long is wider than int.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *value = int(v);
    return true;
}
}  // namespace

std::string AudioConfigUtil::dashCodecText(int codec) {
    switch (SupportedDashCodec(codec)) {
        case SupportedDashCodec::Opus: return "opus";
        case SupportedDashCodec::Flac: return "flac";
        case SupportedDashCodec::Ec3: return kEc3;
        case SupportedDashCodec::Mha1: return "mha1";
    }
    // A number outside the enum lands here; the empty text tells getSupportedDashCodecs to leave
    // it out.
    return "";
}

std::set<std::string> AudioConfigUtil::getSupportedDashCodecs(const std::string &config) {
    std::set<std::string> codecs;
    if (config.empty()) return codecs;
    // cJSON refuses nesting deeper than its limit instead of recursing on.
    Json root(cJSON_ParseWithLength(config.data(), config.size()), cJSON_Delete);
    if (!root || !cJSON_IsObject(root.get())) {
        OXAD_LOG(kLogError, "AudioConfigUtil:getSupportedDashCodecs:reason=unparsable");
        return codecs;
    }
    // The list and its entries belong to root and are valid only while it lives.
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root.get(), kCodecsKey);
    if (!cJSON_IsArray(list)) return codecs;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
        int codec = 0;
        if (!cJSON_IsString(entry) || !decimal(entry->valuestring, &codec)) {
            OXAD_LOG(kLogError, "AudioConfigUtil:getSupportedDashCodecs:reason=badCodec");
            // One bad entry costs only itself; the codecs after it are still collected.
            continue;
        }
        const std::string text = dashCodecText(codec);
        if (!text.empty()) codecs.insert(text);
    }
    return codecs;
}

bool AudioConfigUtil::audioFilterGainRequired(std::shared_ptr<DeviceCluster> cluster, std::shared_ptr<Device> device) {
    if (!cluster || !device || cluster->clusterType() != ClusterType::HomeTheater) return false;
    if (device->assignedChannels().count(SpeakerChannel::Subwoofer) == 0) return false;
    for (const std::shared_ptr<Device> &d : cluster->devices()) {
        if (d->uniqueId() == device->uniqueId()) continue;
        const std::set<SpeakerChannel> channels = d->assignedChannels();
        // Only a device with a real, non-subwoofer channel counts.
        if (channels.count(SpeakerChannel::None) || channels.count(SpeakerChannel::Subwoofer)) continue;
        if (getSupportedDashCodecs(d->audioOutputConfig()).count(kEc3)) return true;
    }
    return false;
}

}  // namespace Oxad
