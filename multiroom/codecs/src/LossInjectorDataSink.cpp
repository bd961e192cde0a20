/*
 * Simulates periodic loss in a stream of timed chunks. The parser turns a JSON descriptor into a
 * flat table of numbers, and the sink looks up its window and pattern there for each chunk. A
 * chunk that falls in a lost stretch is replaced by one without data; the others pass through
 * unchanged.
 */
#include "oxad/LossInjectorDataSink.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <memory>

#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char *kStart = "start";
constexpr const char *kDuration = "duration";
constexpr const char *kPatternDuration = "pattern_duration";
constexpr const char *kPatternPeriod = "pattern_period";
const char kTypeTag = 0;

// Stands in for a descriptor that cannot be used. The table is not empty, but its zero duration
// leaves no time inside the window, so nothing is lost.
LossTable zeros() { return LossTable{{kStart, 0.0}, {kDuration, 0.0}, {kPatternDuration, 0.0}, {kPatternPeriod, 0.0}}; }

bool number(const cJSON *object, const char *key, double *out) {
    const cJSON *item = cJSON_GetObjectItem(object, key);
    // A missing key gives a null item, which cJSON_IsNumber rejects. The finite check stops an
    // overflowing literal such as 1e999 from reaching the time arithmetic.
    if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble)) return false;
    *out = item->valuedouble;
    return true;
}

// The table of a parsed descriptor; false when an item is missing or of
// another type, or the period is not positive.
bool tableOf(const cJSON *root, LossTable *table) {
    if (!cJSON_IsObject(root)) return false;
    // The clusterID must be present as a string for the descriptor to count as valid, but its
    // value does not enter the table.
    const cJSON *cluster = cJSON_GetObjectItem(root, "clusterID");
    const cJSON *pattern = cJSON_GetObjectItem(root, "pattern");
    double start, duration, patternDuration, patternPeriod;
    if (!cJSON_IsString(cluster) || !cJSON_IsObject(pattern) || !number(root, kStart, &start) ||
        !number(root, kDuration, &duration) || !number(pattern, kDuration, &patternDuration) ||
        !number(pattern, "period", &patternPeriod) || !(patternPeriod > 0.0)) {
        return false;
    }
    *table = LossTable{
        {kStart, start}, {kDuration, duration}, {kPatternDuration, patternDuration}, {kPatternPeriod, patternPeriod}};
    return true;
}
}  // namespace

LossTable LossDescriptorJSONParser::stringToJSON(const std::string &descriptor) {
    std::unique_ptr<cJSON, void (*)(cJSON *)> root(cJSON_ParseWithLength(descriptor.data(), descriptor.size()),
                                                   cJSON_Delete);
    if (!root) {
        OXAD_LOG(kLogError, "LossDescriptorJSONParser:stringToJSON:error with parsing lossDescriptor string");
        return zeros();
    }
    LossTable table;
    if (!tableOf(root.get(), &table)) {
        OXAD_LOG(kLogError, "LossDescriptorJSONParser:stringToJSON:lossDescriptor lacks an item or has a period that "
                            "is not positive");
        return zeros();
    }
    return table;
}

LossInjectorDataSink::LossInjectorDataSink(const LossTable &lossTable, int sampleRate)
    : mLossTable(lossTable), mSampleRate(sampleRate) {}

LossInjectorDataSink::~LossInjectorDataSink() { disconnectAll(); }

const void *LossInjectorDataSink::typeId() const { return &kTypeTag; }

double LossInjectorDataSink::value(const char *key) const {
    auto it = mLossTable.find(key);
    return it == mLossTable.end() ? 0.0 : it->second;
}

// Both ends of the window are exclusive. With start 1, duration 10, pattern duration 0.2 and
// period 2, time 4.1 lies in period 2, which loses chunks until 4.2, so it is lost; 4.5 is kept.
bool LossInjectorDataSink::isLost(double t) const {
    const double start = value(kStart);
    const double duration = value(kDuration);
    if (t <= start || t >= start + duration) return false;
    const double period = value(kPatternPeriod);
    // Without a positive period there is no pattern to follow.
    if (!(period > 0.0)) return false;
    // The periods count from stream time 0, not from the window's start.
    const double n = std::trunc(t / period);
    return t < value(kPatternDuration) + period * n;
}

void LossInjectorDataSink::process(Chunk chunk) {
    if (mLossTable.empty()) {
        push(std::move(chunk));
        return;
    }
    if (chunk.timestamp == Chunk::kNoTimestamp) {
        OXAD_LOG(kLogWarning, "LossInjectorDataSink:process:Chunk is missing timestamp, passing through");
        push(std::move(chunk));
        return;
    }
    // Timestamps count samples, so 96000 at a rate of 48000 is 2 seconds. The rate check comes
    // first to keep the division from a zero rate.
    if (mSampleRate <= 0 || !isLost(double(uint64_t(chunk.timestamp)) / double(mSampleRate))) {
        push(std::move(chunk));
        return;
    }
    // Keeps the timestamp, so the next sink still sees where the gap lies.
    push(Chunk(nullptr, chunk.timestamp, false, OutputAudioFormat(), false, nullptr));
}

}  // namespace Oxad
