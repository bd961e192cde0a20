// The control operations that change the playback chain's blocks while it
// runs: the listener's equaliser, the balance of the mono generator, the
// crossover and its volume curves, the room equaliser and the battery level.
// Every change is made under the lock the chain holds, so a frame never sees
// half of one; a block the configuration left out is skipped.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "afe_control.h"
#include "afe_detectors.h"
#include "generic_afe.h"
#include "playback_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

// Bands the service may name: one fewer for the single-band setter.
constexpr int32_t kLastUserEqBand = 3;
constexpr int32_t kLastSingleUserEqBand = 2;
constexpr int32_t kUserEqUnsupported = 1, kUserEqUnknownBand = 2, kUserEqUnknownLevel = 3;

// Channel contents 1..3 name mixer inputs and crossover channels 0..2.
constexpr int32_t kFirstContent = 1, kLastContent = 3;
constexpr int32_t kInvalidChannel = -1;

// The crossover record: a count, then up to eight (frequency, type, order,
// content) entries.
constexpr int32_t kCrossoverEntries = 8;
constexpr int32_t kCrossoverEntryWords = 4;
constexpr int32_t kCrossoverFilterTypes = 3;  // low pass, high pass, band pass
constexpr int32_t kCrossoverOrder = 4;

// The volume-curve record: a count, then three (stream type, 31 gains) curves.
constexpr int32_t kCurveStride = 1 + VolumeGainOffsets::kSteps;

int32_t contentToIndex(int32_t content) {
    if (content >= kFirstContent && content <= kLastContent) return content - kFirstContent;
    vizivOraLog("Content-to-index mapping: Invalid channel content selected.\n");
    return kInvalidChannel;
}

float floatOfWord(int32_t word) {
    float value = 0.0f;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

// (band, level) for every band of the block, in band order.
void appendBandLevels(const UserEQGainBlock &eq, UserEqBandLevels *out) {
    if (out == nullptr) return;
    for (int32_t b = 0; b < eq.numBands(); ++b) out->emplace_back(b, eq.bandLevel(b));
}

bool bandKnown(int32_t band) { return band >= 0 && band <= kLastUserEqBand; }

}  // namespace

void GenericAFE::setMonoGenMixerGain(int32_t content, float gain) {
    if (!playbackPath || !playbackPath->monoGen) {
        vizivOraLog("MONO GEN MIXER: Module not defined in AFE, but API is called - No action taken.\n");
        return;
    }
    PlaybackPath &p = *playbackPath;
    if (p.bypassed) vizivOraLog("MONO GEN MIXER: Warning, playback bypassed but API is called.\n");
    const int32_t input = contentToIndex(content);
    if (input == kInvalidChannel) {
        vizivOraLog("MONO GEN MIXER: Invalid channel selected.\n");
        return;
    }
    std::lock_guard<std::mutex> hold(p.playbackLock);
    p.monoGen->setChannelGainDb(input, gain);
}

void GenericAFE::setCrossoverConfig(const int32_t *record) {
    const int32_t asked = record ? record[0] : 0;
    vizivOraLog("CROSSOVER: API called to set a crossover config for %d config.\n", asked);
    if (!playbackPath || !playbackPath->crossover) {
        vizivOraLog("CROSSOVER: Module not defined in AFE, but API is called - No action taken.\n");
        return;
    }
    if (record == nullptr) return;
    PlaybackPath &p = *playbackPath;
    AfeControl &c = controlState();
    // Until an entry names one, the current channel is every channel.
    const int32_t current = c.crossoverChannel == AfeControl::kAllChannels ? p.inChannels : c.crossoverChannel;
    std::lock_guard<std::mutex> hold(p.playbackLock);
    if (asked == 0) {
        // No entry: the current channel goes back to unfiltered.
        p.crossover->setCrossoverConfig(0, CrossoverGainBlock::kFilterBypass, kCrossoverOrder, current);
        return;
    }
    // The record holds eight entries; a larger count is not read past them.
    const int32_t count = std::min(std::max(asked, 0), kCrossoverEntries);
    if (count != asked) vizivOraLog("CROSSOVER: %d configurations asked, %d applied\n", asked, count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t *entry = record + 1 + kCrossoverEntryWords * i;
        const int32_t content = entry[3];
        const int32_t channel = content == 0 ? current : contentToIndex(content);
        const int32_t type = entry[1] < kCrossoverFilterTypes ? entry[1] : CrossoverGainBlock::kFilterBypass;
        p.crossover->setCrossoverConfig(entry[0], type, entry[2], channel);
        if (content != 0 && channel != kInvalidChannel) c.crossoverChannel = channel;
    }
}

void GenericAFE::setTupleVolumeCurve(const int32_t *record) {
    if (record == nullptr || !playbackPath || !playbackPath->crossover) return;
    // Decoded word by word: the gains travel as the bits of 32-bit floats.
    VolumeGainOffsets table;
    table.numConfigs = record[0];
    for (int32_t k = 0; k < VolumeGainOffsets::kMaxConfigs; ++k) {
        const int32_t *curve = record + 1 + kCurveStride * k;
        table.configs[k].streamType = curve[0];
        for (int32_t i = 0; i < VolumeGainOffsets::kSteps; ++i) table.configs[k].gains[i] = floatOfWord(curve[1 + i]);
    }
    PlaybackPath &p = *playbackPath;
    std::lock_guard<std::mutex> hold(p.playbackLock);
    p.crossover->setVolumeGainOffsets(table);
}

int GenericAFE::setUserEQ(int32_t band, int32_t level) {
    UserEQGainBlock *eq = playbackPath ? playbackPath->userEq.get() : nullptr;
    if (!eq) {
        vizivOraLog("setUserEQ: User EQ not supported");
        return kUserEqUnsupported;
    }
    if (band < 0 || band > kLastSingleUserEqBand) {
        vizivOraLog("setUserEQ: Unknown Band");
        return kUserEqUnknownBand;
    }
    if (level < eq->levelMin() || level > eq->levelMax()) {
        vizivOraLog("setUserEQ: Unknown Level");
        return kUserEqUnknownLevel;
    }
    vizivOraLog("setUserEQ: band=%d, Level=%d\n", band, level);
    std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
    eq->setEq(band, level);
    return 0;
}

int GenericAFE::setUserEq(const UserEqBandLevels &levels, UserEqBandLevels *out) {
    UserEQGainBlock *eq = playbackPath ? playbackPath->userEq.get() : nullptr;
    if (!eq) return kUserEqUnsupported;
    // Every band is checked before any is applied: a request is taken whole or not at all.
    for (const auto &pair : levels) {
        vizivOraLog("%s : Set User EQ Band %d to Level %d\n", "setUserEq", pair.first, pair.second);
        if (bandKnown(pair.first)) continue;
        vizivOraLog("%s :   Unknown Band %d \n", "setUserEq", pair.first);
        return kUserEqUnknownBand;
    }
    {
        std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
        for (const auto &pair : levels)
            eq->setEq(pair.first, std::min(std::max(pair.second, eq->levelMin()), eq->levelMax()));
    }
    appendBandLevels(*eq, out);
    return 0;
}

int GenericAFE::resetUserEq(const std::vector<int32_t> &bands, UserEqBandLevels *out) {
    UserEQGainBlock *eq = playbackPath ? playbackPath->userEq.get() : nullptr;
    if (!eq) return kUserEqUnsupported;
    appendBandLevels(*eq, out);
    for (int32_t band : bands) {
        vizivOraLog("%s : Reset User EQ Band %d\n", "resetUserEq", band);
        if (bandKnown(band)) continue;
        vizivOraLog("%s :   Unknown Band %d \n", "resetUserEq", band);
        return kUserEqUnknownBand;
    }
    std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
    for (int32_t band : bands) {
        eq->setEq(band, 0);
        if (out == nullptr) continue;
        for (auto &pair : *out)
            if (pair.first == band) pair.second = 0;
    }
    return 0;
}

int GenericAFE::getUserEqInfo(UserEqInfo *info) {
    UserEQGainBlock *eq = playbackPath ? playbackPath->userEq.get() : nullptr;
    if (!eq || info == nullptr) return kUserEqUnsupported;
    info->numBands = eq->numBands();
    info->rangeMin = eq->levelMin();
    info->rangeMax = eq->levelMax();
    info->defaultStep = eq->levelStep();
    vizivOraLog("%s : User EQ Info NumBands: %d \t RangeMin: %d \t RangeMax: %d \t DefaultStepSize: %d\n",
                "getUserEqInfo", info->numBands, info->rangeMin, info->rangeMax, info->defaultStep);
    return 0;
}

void GenericAFE::setBatteryVoltage(float volts) {
    if (!playbackPath || !playbackPath->batteryLevelHandler) return;
    PlaybackPath &p = *playbackPath;
    vizivOraLog("setBatteryVoltage %0.2f\n", static_cast<double>(volts));
    std::lock_guard<std::mutex> hold(p.limiterLock);
    p.batteryLevelHandler->onBatteryLevelChanged(volts);
}

void GenericAFE::selectRoomEQ(int32_t index) {
    if (!playbackPath || !playbackPath->roomEq) return;
    PlaybackPath &p = *playbackPath;
    AfeDetectors &d = detectorState();
    if (index == d.roomEqIndex) return;
    const bool configured = index >= 0 && index < p.roomEqSets.count;
    const int32_t floats = configured ? p.roomEqSets[index].count : 0;
    const int32_t perChannel = p.roomEq->coefficientsPerChannel();
    const int32_t channels = perChannel > 0 ? floats / perChannel : 0;
    // A set is usable when it holds every stage of one channel (shared) or of
    // every channel; anything shorter would be read past its end.
    const bool usable = configured && (channels == 1 || (channels == p.roomEq->numChannels && channels > 0));
    if (!usable) {
        if (configured)
            vizivOraLog("RoomEQ: set %d holds %d coefficients, %d per channel needed\n", index, floats, perChannel);
        vizivOraLog("Room EQ Selected is not supported\n");
        return;
    }
    vizivOraLog("RoomEQ Updated. OldRoomEQ:%d, NewRoomEQ:%d (%d coef channels)\n", d.roomEqIndex, index, channels);
    {
        std::lock_guard<std::mutex> hold(p.playbackLock);
        p.roomEq->setCoefficients(p.roomEqSets[index].floats(), channels);
    }
    d.roomEqIndex = index;
}

}  // namespace voxdsp
