/*
 * Reads the settings of the automatic volume levelling, of NDVC and of the voip far-end thresholds
 * from JSON nodes. For the levelling, optional values get a default before they are looked up, and
 * the music volume table is built in two layers: first from the JSON array, then from a text file
 * if one is named. The NDVC parser instead walks small lists that pair a key with a struct member.
 * Tables go into buffers that belong to the caller or to the configuration struct.
 */
#include "voxdsp/conf_levelling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "port/port_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

using AutomaticVolumeLeveling::Config;

constexpr int kReq = 1;
constexpr int kOpt = 0;
constexpr size_t kTableAlignment = 16;
// Counted from 1, so the table is on the fourth line and three lines are skipped.
constexpr int32_t kVolumeTableRow = 4;
// A skipped line must fit in this with its newline and closing zero, because each fgets call is
// counted as one line.
constexpr int kLineSize = 1000;

const char *truth(bool value) { return value ? "true" : "false"; }

// A table entry as the file holds it, truncated; NaN reads as 0 and values
// beyond an int32 are held at its ends (the file is outside input).
int32_t floatToInt(float value) {
    // An int32 ends at 2147483647, but as a float that rounds up to 2147483648, which no longer
    // fits. The upper bound is therefore the next float below, and 3e9 comes out as 2147483520.
    constexpr float kLowest = -2147483648.0f, kHighest = 2147483520.0f;  // the int32 ends floats can hold
    // Must come before the clamp: comparisons with NaN are false, so min and max would let it
    // through to a cast that has no defined result.
    if (std::isnan(value)) return 0;
    return static_cast<int32_t>(std::min(std::max(value, kLowest), kHighest));
}

// Reads a table that has kVolumeSteps entries whatever the array's length. Surplus values are
// dropped, and steps the array does not reach stay as resize left them. sizeLine must take one
// integer, mismatchLine two: the count needed, then the count found.
void readVolumeTable(const JsonNode *node, const char *key, const char *sizeLine, const char *mismatchLine,
                     AlignedBuffer *table) {
    table->resize(kVolumeSteps, kTableAlignment);
    const JsonNode *array = readTagNode(node, key, kReq);
    int32_t length = cJSON_IsArray(array) ? countJsonChildren(array) : 0;
    vizivOraLog(sizeLine, length);
    if (length != kVolumeSteps) vizivOraLog(mismatchLine, kVolumeSteps, length);
    const JsonNode *item = array ? array->child : nullptr;
    for (int32_t i = 0; i < kVolumeSteps && item; ++i, item = item->next)
        table->ints()[i] = floatToInt(static_cast<float>(jsonDoubleValue(item)));
}

// Reads one setting for each class, making the key from prefix and suffix: "attackTime" is looked
// up as attackTime_FB, attackTime_video and attackTime_music.
void readClassFloats(const JsonNode *node, const char *prefix, float (&values)[AutomaticVolumeLeveling::kClasses],
                     float defaultValue) {
    // Suffix c belongs to values[c], so the order must match the class numbering, and a new class
    // needs a suffix here.
    static const char *const kSuffixes[] = {"_FB", "_video", "_music"};
    for (int c = 0; c < AutomaticVolumeLeveling::kClasses; ++c) {
        values[c] = defaultValue;
        std::string key = std::string(prefix) + kSuffixes[c];
        readTagFloat(&values[c], node, key.c_str(), kOpt);
    }
}

// Lets unique_ptr close the file on each way out. unique_ptr does not call it for a null pointer,
// so a failed open needs no extra check.
struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

}  // namespace

// Fills c and the three tables from the levelling node, then logs the result. It returns 1 even if
// the table file cannot be read, in which case music keeps its values from the JSON array.
int parseAvlConfig(const JsonNode *node, Config *c, AlignedBuffer *music, AlignedBuffer *tts, AlignedBuffer *percent) {
    readTagBool(&c->bypass, node, "Bypass AVL", kReq);
    vizivOraLog("AutomaticVolumeLeveling bypass\n");
    // The limiter stays bypassed unless the configuration turns it on.
    c->bypassLimiter = true;
    readTagBool(&c->bypassLimiter, node, "Bypass Limiter", kOpt);
    c->enableForTTS = false;
    readTagBool(&c->enableForTTS, node, "Enable For TTS", kOpt);
    readVolumeTable(node, "AVL_music_volTab", "Music ArraySize = %d\n",
                    "VolTab_Music: We need %d coefficients but config has %d\n", music);
    readVolumeTable(node, "AVL_TTS_volTab", "TTS ArraySize = %d\n", "VolTab_TTS: We need %d coefficients but config has %d\n",
                    tts);
    const char *tableFile = nullptr;
    // Has to follow the JSON tables: the file overwrites music entry by entry, and a step it does
    // not supply keeps the JSON value.
    if (readTagString(&tableFile, node, "AVL_volTab_file_OnDevice", kOpt)) {
        vizivOraLog("Volume Table File Name: %s\n", tableFile);
        readAvlVolumeTableFile(tableFile, kVolumeTableRow, music);
    } else {
        vizivOraLog("Volume Table File Name not Found \n");
    }
    vizivOraLog("Volume Table: \n");
    for (int32_t i = 0; i < kVolumeSteps; ++i) vizivOraLog("%d: %d\n", i, music->ints()[i]);
    readIntArray(percent, node, "AVL_Music_volPercentTab", 1, kOpt);
    c->gainOffsetdB = 0.0f;
    readTagFloat(&c->gainOffsetdB, node, "gainOffsetdB", kOpt);
    // Times and ratios that are not configured are marked kUnset, while the thresholds default to
    // 1.0.
    readClassFloats(node, "attackTime", c->attackTime, Config::kUnset);
    readClassFloats(node, "releaseTime", c->releaseTime, Config::kUnset);
    readClassFloats(node, "nzGateThresh", c->nzGateThresh, 1.0f);
    readClassFloats(node, "nzGateRatio", c->nzGateRatio, Config::kUnset);
    readClassFloats(node, "upCompThresh", c->upCompThresh, 1.0f);
    readClassFloats(node, "upCompRatio", c->upCompRatio, Config::kUnset);
    readClassFloats(node, "downCompThresh", c->downCompThresh, 1.0f);
    readClassFloats(node, "downCompRatio", c->downCompRatio, Config::kUnset);
    readFloatArray(&c->maxGain[AutomaticVolumeLeveling::kFb], node, "maxGain_FB", 1, kOpt);
    readFloatArray(&c->maxGain[AutomaticVolumeLeveling::kVideo], node, "maxGain_video", 1, kOpt);
    readFloatArray(&c->maxGain[AutomaticVolumeLeveling::kMusic], node, "maxGain_music", 1, kOpt);
    vizivOraLog("AutomaticVolumeLeveling::Config:\n");
    vizivOraLog("bypass          = %d\n", c->bypass ? 1 : 0);
    vizivOraLog("Rudodudir:\n");
    // From here to the look-ahead time the values are logged as the caller set them; nothing above
    // reads them from the node.
    vizivOraLog("loudness HPF freq_Hz = %d\n", c->loudnessHpfHz);
    vizivOraLog("expa thresh_dB  = %0.2f dB\n", static_cast<double>(c->expanderThreshDb));
    vizivOraLog("FullBandLimiter:\n");
    vizivOraLog("lim bypassed= %d\n", c->fullBandLimiter.bypass ? 1 : 0);
    vizivOraLog("lim inVol   = %0.2f dB\n", static_cast<double>(c->fullBandLimiter.inVol));
    vizivOraLog("lim thresh  = %0.2f dB\n", static_cast<double>(c->fullBandLimiter.thresh));
    vizivOraLog("lim release = %0.2f ms\n", static_cast<double>(c->fullBandLimiter.release));
    vizivOraLog("lim lookahead time = %0.2f ms\n", static_cast<double>(c->fullBandLimiter.lookAhead));
    vizivOraLog("Bypass Flag:%s\n", truth(c->bypass));
    vizivOraLog("Bypass Limiter:%s\n", truth(c->bypassLimiter));
    vizivOraLog("Enable for TTS:%s\n", truth(c->enableForTTS));
    return 1;
}

// Reads one row of a comma-separated text file: a title, then the numbers. The row "Music,0,5,9"
// sets steps 0 to 2 to 0, 5 and 9. It returns 0 only if the file cannot be opened; missing numbers
// are logged and their entries left alone.
int readAvlVolumeTableFile(const char *path, int32_t row, AlignedBuffer *table) {
    std::unique_ptr<FILE, FileCloser> file(path ? std::fopen(port::path(path).c_str(), "r") : nullptr);
    if (!file) {
        vizivOraLog("AVL Volume Table File open Failed\n");
        return 0;
    }
    vizivOraLog("AVL Volume Table File open Successful\n");
    char line[kLineSize];
    // Starting at 1 makes row 4 skip three lines. A file that ends early stops the loop, and the
    // reads below then find nothing.
    for (int32_t skipped = 1; skipped < row; ++skipped)
        if (!std::fgets(line, sizeof line, file.get())) break;
    char title[21] = "";
    // Takes up to 20 characters before the first comma, which with the closing zero fills title. A
    // longer title would leave text in front of that comma, and the number reads below would not
    // match.
    if (std::fscanf(file.get(), " %20[^,\n]", title) != 1) vizivOraLog("Title not found in Volume Table File.");
    vizivOraLog("AVL Parse Volume Table, title: %s\n", title);
    // Grown only when too short, so a table already filled from JSON keeps its values for the
    // steps the file leaves out.
    if (table->count < kVolumeSteps) table->resize(kVolumeSteps, kTableAlignment);
    for (int32_t i = 0; i < kVolumeSteps; ++i) {
        int value = 0;
        // Each read consumes a comma and then a number. In "Music,5,,7" step 1 is empty and keeps
        // its old value, while step 2 still gets 7.
        if (std::fscanf(file.get(), " ,%d", &value) == 1) table->ints()[i] = value;
        else vizivOraLog("Error Parsing AVL Volume Table File for vol = %d.", i);
    }
    return 1;
}

// Fills r by looping over lists of keys and member pointers, so a further setting of the same kind
// needs only one more list entry. No defaults are set here.
int parseNDVCConfig(const JsonNode *node, ConfNDVC *r) {
    readTagBool(&r->bypass, node, "bypass", kReq);
    const struct {
        const char *key;
        float ConfNDVC::*field;
    } kFloats[] = {
        {"attackTime", &ConfNDVC::attackTime},
        {"releaseTime", &ConfNDVC::releaseTime},
        {"shortAttackTime", &ConfNDVC::shortAttackTime},
        {"attackHoldTime", &ConfNDVC::attackHoldTime},
        {"minNoiseFreq", &ConfNDVC::minNoiseFreq},
        {"maxNoiseFreq", &ConfNDVC::maxNoiseFreq},
        {"nominalQuietLevel", &ConfNDVC::nominalQuietLevel},
        {"maxGainStep", &ConfNDVC::maxGainStep},
        {"voipFarEndSNRThresh", &ConfNDVC::voipFarEndSNRThresh},
        {"voipFarEndPauseMaxDuration", &ConfNDVC::voipFarEndPauseMaxDuration},
        {"volumeHoldTime", &ConfNDVC::volumeHoldTime},
        {"volumeHysteresisTime", &ConfNDVC::volumeHysteresisTime},
    };
    for (const auto &entry : kFloats) readTagFloat(&(r->*entry.field), node, entry.key, kReq);
    const struct {
        const char *key;
        uint32_t ConfNDVC::*field;
    } kUnsigned[] = {{"maxVolume", &ConfNDVC::maxVolume},
                     {"minVolume", &ConfNDVC::minVolume},
                     {"maxVolumeBoost", &ConfNDVC::maxVolumeBoost},
                     {"mode", &ConfNDVC::mode}};
    for (const auto &entry : kUnsigned) {
        int32_t value = 0;
        // The field is written only after a successful read, so a failed one keeps the old value.
        // A negative number wraps to a large unsigned one.
        if (readTagInt(&value, node, entry.key, kReq)) r->*entry.field = static_cast<uint32_t>(value);
    }
    readTagFloat(&r->metricPeriod, node, "metricPeriod", kReq);
    readTagFloat(&r->sensitivityFactor, node, "sensitivityFactor", kReq);
    const struct {
        const char *key;
        AlignedBuffer ConfNDVC::*field;
    } kArrays[] = {{"sensitivityTable", &ConfNDVC::sensitivityTable},
                   {"voip_volTab", &ConfNDVC::voip_volTab},
                   {"music_volTab", &ConfNDVC::music_volTab},
                   {"TTS_volTab", &ConfNDVC::TTS_volTab},
                   {"default_volTab", &ConfNDVC::default_volTab}};
    // These volume tables are read as floats, whereas parseAvlConfig keeps its music and TTS
    // tables as ints.
    for (const auto &entry : kArrays) readFloatArray(&(r->*entry.field), node, entry.key, 1, kReq);
    return 1;
}

// Reads two of the keys parseNDVCConfig also uses, but into plain floats. It sets no defaults, so
// the caller should give both a value first.
int parseVoipFarEndConfig(const JsonNode *node, float *snrThreshold, float *pauseMaxDuration) {
    readTagFloat(snrThreshold, node, "voipFarEndSNRThresh", kReq);
    readTagFloat(pauseMaxDuration, node, "voipFarEndPauseMaxDuration", kReq);
    return 1;
}

}  // namespace voxdsp
