#include "lyrant/CodecDelayParams.h"

namespace lyrant {
namespace {

struct DelayEntry {
    const char *decoder;
    uint32_t delay;
    uint32_t padding;
};

constexpr DelayEntry kTable[] = {
    {"aac", 2112, 1024}, {"mp3", 1105, 0}, {"mp3float", 1105, 0}, {"opus", 312, 0}, {"libopus", 312, 0},
};

const DelayEntry *find(const std::string &decoderName) {
    for (const DelayEntry &entry : kTable) {
        if (decoderName == entry.decoder) return &entry;
    }
    return nullptr;
}

}  // namespace

uint32_t CodecDelayParams::getCodecDelay(const std::string &decoderName) {
    const DelayEntry *entry = find(decoderName);
    return entry ? entry->delay : 0;
}

uint32_t CodecDelayParams::getCodecPadding(const std::string &decoderName) {
    const DelayEntry *entry = find(decoderName);
    return entry ? entry->padding : 0;
}

}  // namespace lyrant
