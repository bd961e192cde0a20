/*
 * Wraps an AutomaticVolumeLeveling::Leveller as a block-based audio stage with numbered settings.
 * Audio enters process as one run of samples per channel, is copied into in_, levelled into out_
 * and copied back. Settings go through setParam, which keeps a copy in members and forwards to the
 * leveller; several of them share updateSpeaker, which sends the combined state. getParam answers
 * from those members or asks the leveller for live values such as its gain.
 */
#include "voxdsp/avl_module.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

// Callers pass these ids as plain int32_t, so the numbers have to stay fixed when entries are
// added. kVersion, kGainState and kStateText can only be read: setParam returns -1 for them.
enum Param : int32_t {
    kVersion = 0,
    kGainState = 1,
    kVolume = 2,
    kContentType = 3,
    kInAlarm = 4,
    kInTTS = 5,
    kEnableMode = 6,
    kDirect = 7,
    kStateText = 8,
    kMusicNormalisation = 9,
};

constexpr float kVersionValue = 2.0f;
constexpr double kIndexSteps = 30.0;
constexpr double kPercent = 100.0;

uint8_t byteAt(const void *value) { return *static_cast<const uint8_t *>(value); }

}  // namespace

AvlModule::AvlModule(const AvlModuleParams &params, const JsonNode *node)
    : params_(params),
      in_(std::max(params.numChannels, 1), std::max(params.frameLength, 1)),
      out_(std::max(params.numChannels, 1), std::max(params.frameLength, 1)) {
    // Has to run before the leveller is built, because the leveller's constructor is handed the
    // addresses of the config and tables filled here.
    parseAvlConfig(node, &config_, &musicTable_, &ttsTable_, &percentTable_);
    avl_.reset(new AutomaticVolumeLeveling::Leveller(&config_, params.numChannels, params.frameLength,
                                                     params.samplingRate, &musicTable_, &ttsTable_));
}

AvlModule::~AvlModule() { afeLog("\nDelete AVL"); }

// Returns the samples handled per channel, or 0 without touching output when a pointer is null or
// a dimension is not positive.
int32_t AvlModule::process(const float *input, float *output) {
    const int32_t n = params_.frameLength, channels = params_.numChannels;
    if (!input || !output || n <= 0 || channels <= 0) return 0;
    // Packed blocks step by n and frames by capacity, so each channel is copied separately. With n
    // = 160, channel 1 starts at input + 160 but at in_.data + in_.capacity.
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy(in_.data + c * in_.capacity, input + c * n, static_cast<size_t>(n) * sizeof(float));
    avl_->process(in_, out_);
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy(output + c * n, out_.data + c * out_.capacity, static_cast<size_t>(n) * sizeof(float));
    return n;
}

void AvlModule::reset() { avl_->reset(); }

// The leveller takes these four values in one call, so changing one resends the last stored value
// of the others.
void AvlModule::updateSpeaker() {
    avl_->setSpeaker(contentType_, inTTS_ ? 1 : 0, volumeIndex_, inAlarm_ ? 1 : 0);
}

// The id alone decides how value is read: an int32_t for kVolume and kContentType, one byte for
// the rest. Unknown ids change nothing.
int AvlModule::setParam(int32_t type, const void *value, const void *size) {
    if (!value || !size) return -1;
    switch (type) {
    case kVolume: {
        const int32_t volume = *static_cast<const int32_t *>(value);
        // The index of the first percent-table entry at or above the volume.
        const int32_t *table = percentTable_.ints();
        const int32_t count = table ? percentTable_.count : 0;
        int32_t k = 0;
        while (k < count && table[k] < volume) ++k;
        // Rescales the table position from 30 steps to percent, rounding to nearest: k = 7 gives
        // 23.83, stored as 23, and k = 15 gives 50. Without a table k stays 0 and so does the
        // result. getParam returns this value, not the volume passed in.
        volumeIndex_ = static_cast<int32_t>(k * kPercent / kIndexSteps + 0.5);
        updateSpeaker();
        return 0;
    }
    case kContentType:
        contentType_ = *static_cast<const int32_t *>(value);
        avl_->setContentType(contentType_);
        updateSpeaker();
        return 0;
    case kInAlarm:
        inAlarm_ = byteAt(value) != 0;
        updateSpeaker();
        return 0;
    case kInTTS:
        inTTS_ = byteAt(value) != 0;
        updateSpeaker();
        return 0;
    case kEnableMode:
        enableMode_ = byteAt(value);
        avl_->setAVLMode(enableMode_ != 0);
        // Setting the mode clears the direct flag, so a caller wanting both has to send kDirect
        // after kEnableMode.
        directFlag_ = 0;
        return 0;
    case kDirect:
        directFlag_ = byteAt(value);
        return 0;
    case kMusicNormalisation:
        avl_->enabledForMusic = byteAt(value) != 0;
        updateSpeaker();
        return 0;
    default:
        return -1;
    }
}

int AvlModule::getParam(int32_t type, void *destination) {
    if (!destination) return -1;
    switch (type) {
    case kVersion:
        std::memcpy(destination, &kVersionValue, sizeof(float));
        return 0;
    case kGainState: {
        const float gain = avl_->leveller().gain();
        std::memcpy(destination, &gain, sizeof(float));
        return 0;
    }
    case kVolume:
        std::memcpy(destination, &volumeIndex_, sizeof(int32_t));
        return 0;
    case kContentType:
        std::memcpy(destination, &contentType_, sizeof(int32_t));
        return 0;
    case kInAlarm:
        *static_cast<uint8_t *>(destination) = inAlarm_ ? 1 : 0;
        return 0;
    case kInTTS:
        *static_cast<uint8_t *>(destination) = inTTS_ ? 1 : 0;
        return 0;
    case kEnableMode:
        *static_cast<uint8_t *>(destination) = enableMode_;
        return 0;
    case kDirect:
        *static_cast<uint8_t *>(destination) = directFlag_;
        return 0;
    case kStateText: {
        char *text = cJSON_PrintUnformatted(avl_->buildStateRecord());
        if (!text) return 0;
        // At most kStateTextLimit bytes are copied, so destination needs room for that many. If
        // printing fails, destination is left as it was and the result is still 0.
        std::memcpy(destination, text, std::min<size_t>(std::strlen(text), kStateTextLimit));
        cJSON_free(text);
        return 0;
    }
    case kMusicNormalisation:
        *static_cast<uint8_t *>(destination) = avl_->enabledForMusic ? 1 : 0;
        return 0;
    default:
        return -1;
    }
}

}  // namespace voxdsp
