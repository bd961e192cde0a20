/*
 * Watches system-wide memory for lasting shortage by sampling /proc/meminfo, the zone watermarks
 * and the low-memory-killer counters. collect takes a fresh snapshot, checkMemory judges it
 * together with a sliding window of past samples, and checkLmkStats is asked only when that raises
 * no alarm. Either verdict sets the SYSTEM_MEM critical condition. The constructor sizes the
 * window and init derives the limits from it, so init has to run before the first sample.
 * dumpReport prints what earlier passes left in the members.
 */
#include "loadhealerd/system_memory_sampler.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "loadhealerd/log.h"
#include "proc_lines.h"

namespace loadhealerd {
namespace {

constexpr const char *kMemInfo = "/proc/meminfo";
constexpr const char *kZoneInfo = "/proc/zoneinfo";
constexpr const char *kLmkStats = "/proc/lmk_stats";
constexpr const char *kMemInfoError = "Could not parse System Memory Information from /proc/meminfo";
// The order is significant: checkLmkStats adds up from the front until it meets the configured
// category, and dumpReport labels lmkStats_ by the same positions. The colons belong to the names
// because the line reader ends a name at a blank.
constexpr const char *kLmkCategories[] = {"Persistent:", "Fg:", "Visible:", "Perceptible:", "Backup:", "Other:"};

// The kB values take part in 32-bit arithmetic as on the device; a negative
// result counts as 0.
int64_t clampedDifference(int32_t value) { return value < 0 ? 0 : value; }

// Keeps the low 32 bits and reads them as signed: 60000 stays 60000, while 4294967295 becomes -1.
int32_t low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// `format` must hold exactly one %s, which receives each piece in turn. Cutting the history into
// pieces keeps a long window from becoming a single log line.
void logHistory(const char *format, const History &history) {
    std::vector<std::string> pieces;
    history->toStringChunks(pieces, kReportValuesPerLine);
    for (const std::string &piece : pieces) LH_PLAIN(UJO_LOG_ERROR, format, piece.c_str());
}

}  // namespace

SystemMemorySampler::SystemMemorySampler(LoadHealerD *config) : Sampler(config) {
    const int interval = config->memory_read_interval_sec;
    // The window length in samples: 600 seconds read every 5 seconds give 120. The division rounds
    // down, and an interval of 0 or less gives capacity 0 instead of dividing by it. All four
    // histories share this capacity so that they fill and roll over together.
    const int capacity = interval > 0 ? config->critical_memory_measurement_time / interval : 0;
    otherFreeHistory_ = makeHistory(capacity);
    otherFileHistory_ = makeHistory(capacity);
    swapFreeHistory_ = makeHistory(capacity);
    sUnreclaimHistory_ = makeHistory(capacity);
}

bool SystemMemorySampler::init() {
    LH_PLAIN(UJO_LOG_INFO, "Initializing System Memory Sampler");
    memoryThresholdKb_ = config->critical_memory_default_threshold_kb;
    LH_PLAIN(UJO_LOG_INFO, "Memory threshold is set at %llu", static_cast<unsigned long long>(memoryThresholdKb_));
    const int32_t capacity = static_cast<int32_t>(otherFreeHistory_->capacity());
    // The number of bad samples that the window may hold before checkMemory raises the alarm.
    // Multiplying before dividing keeps the precision: a capacity of 120 at 80 percent gives 9600
    // / 100 = 96.
    minimumBucketThreshold_ = static_cast<int32_t>(capacity * config->critical_memory_threshold_percent) / 100;
    return true;
}

bool SystemMemorySampler::sample(uint64_t tick, bool force) {
    if (!force && !isDue(tick, config->memory_read_interval_sec)) return true;
    return collect();
}

// The result tells whether the sample could be taken, not whether memory is healthy: a detected
// shortage still returns true. Failure to read meminfo is thrown and caught inside, so the
// heartbeat below advances on that path too.
bool SystemMemorySampler::collect() {
    bool result = false;
    try {
        // Starting from zeros keeps a line absent from this reading from showing the value of the
        // previous one.
        memInfo_ = MemInfo{};
        if (!readMemInfo()) {
            LH_PLAIN(UJO_LOG_ERROR, "%s", kMemInfoError);
            throw std::runtime_error(kMemInfoError);
        }
        const bool critical = checkMemory();
        // A critical window already decides the outcome, so the killer counters are not read then
        // and lmkStats_ keeps the values of an earlier pass.
        const bool healthy = critical ? true : checkLmkStats();
        if (critical || !healthy) {
            LH_PLAIN(UJO_LOG_ERROR, "Memory is being leaked, need to take action");
            setCriticalCondition(SYSTEM_MEM);
        }
        result = true;
    } catch (const std::runtime_error &error) {
        LH_PLAIN(UJO_LOG_ERROR, "SystemMemorySampler failed, reason=runttimeFailed %s", error.what());
    }
    const uint64_t period = static_cast<uint64_t>(config->system_mem_heartbeat_samples > 0
                                                      ? config->system_mem_heartbeat_samples
                                                      : 1);
    if (heartbeatCount_ % period == 0) {
        LH_PLAIN(UJO_LOG_INFO,
                 "SystemMemorySampler heartbeat %llu, bad sample count %llu, memory_s_unreclaim bad sample count %llu",
                 static_cast<unsigned long long>(heartbeatCount_), static_cast<unsigned long long>(badSampleCount_),
                 static_cast<unsigned long long>(sUnreclaimBadSampleCount_));
    }
    ++heartbeatCount_;
    return result;
}

// Matches each line against a table of names and member pointers, so a further value needs only a
// member and a table row. Names that match no row are ignored.
bool SystemMemorySampler::readMemInfo() {
    struct Field {
        const char *name;
        uint64_t MemInfo::*member;
    };
    static const Field kFields[] = {
        {"MemFree:", &MemInfo::MemFree},         {"Cached:", &MemInfo::Cached},
        {"Unevictable:", &MemInfo::Unevictable}, {"SwapCached:", &MemInfo::SwapCached},
        {"Buffers:", &MemInfo::Buffers},         {"Shmem:", &MemInfo::Shmem},
        {"MemAvailable:", &MemInfo::MemAvailable}, {"SUnreclaim:", &MemInfo::SUnreclaim},
        {"SwapTotal:", &MemInfo::SwapTotal},     {"SwapFree:", &MemInfo::SwapFree},
    };
    const bool opened = forEachNamedValue(kMemInfo, [&](const char *name, size_t length, uint64_t value) {
        for (const Field &field : kFields) {
            if (nameIs(name, length, field.name)) {
                memInfo_.*(field.member) = value;
                // Leaves only the callback for this line; the scan goes on with the next one.
                return;
            }
        }
    });
    if (!opened) return false;
    // Computed after the scan because it needs both swap lines, wherever they stand in the file.
    memInfo_.swapUsed = memInfo_.SwapTotal - memInfo_.SwapFree;
    return true;
}

// Adds the watermarks of all zones in pages and converts the sums to kB: 3000 pages of 4096 bytes
// give 12000 kB. If the file cannot be opened, the previous watermarks stay in use.
void SystemMemorySampler::readZoneWatermarks() {
    uint64_t lowPages = 0;
    uint64_t highPages = 0;
    const bool opened = forEachNamedValue(kZoneInfo, [&](const char *name, size_t length, uint64_t value) {
        if (nameIs(name, length, "low")) lowPages += value;
        // The match is exact, so the per-CPU "high:" lines of zoneinfo, which carry a colon, do
        // not enter the sum.
        if (nameIs(name, length, "high")) highPages += value;
    });
    if (!opened) return;
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    lowWatermarkKb_ = lowPages * pageSize / 1024;
    highWatermarkKb_ = highPages * pageSize / 1024;
}

// Reads the oldest value without removing it; the later put is what pushes it out of a full
// history.
bool SystemMemorySampler::windowFront(const History &history, int64_t &out) {
    if (history->front(out)) return true;
    LH_PLAIN(UJO_LOG_ERROR, "Unexpected error reading from historical current_free vals");
    return false;
}

// Each counter follows the bad samples inside its window. The sample about to leave is judged
// first and taken off the count, then the new one is stored, judged and added. With a full window
// and a count of 96, a bad sample leaving and a bad one arriving give 95 and then 96 again.
bool SystemMemorySampler::checkMemory() {
    readZoneWatermarks();
    const MemInfo &m = memInfo_;
    // Shmem is part of Cached but is not backed by ordinary files, so it is taken out along with
    // Unevictable. Cached 900000, Buffers 20000, Shmem 50000 and Unevictable 70000 leave 800000
    // kB.
    const int64_t otherFile = clampedDifference(low32(m.Cached) + low32(m.Buffers) - low32(m.Shmem) - low32(m.Unevictable));
    // Only memory above the high watermark counts as free: 60000 - 12000 gives 48000, while 10000
    // - 12000 is negative and gives 0.
    const int64_t otherFree = clampedDifference(low32(m.MemFree) - low32(highWatermarkKb_));
    const uint64_t threshold = static_cast<uint64_t>(static_cast<int64_t>(memoryThresholdKb_));
    const auto swapLow = [&](uint64_t swapFree) {
        // The casts sign-extend the setting before the unsigned comparison. A setting of -1
        // becomes the largest 64-bit value, so the test then holds for every amount of free swap.
        return swapFree <= static_cast<uint64_t>(static_cast<int64_t>(config->critical_memory_swap_free_threshold_kb));
    };
    const uint64_t unreclaimThreshold =
        static_cast<uint64_t>(static_cast<int64_t>(config->critical_memory_s_unreclaim_threshold_kb));
    const bool hasWindow = otherFreeHistory_->capacity() > 0;

    // This has to precede the puts below, which overwrite the oldest values of a full history.
    // With capacity 0 there is no oldest sample, so the step is skipped.
    if (hasWindow && otherFreeHistory_->full()) {
        int64_t oldFree = 0, oldFile = 0, oldSwap = 0;
        if (!windowFront(otherFreeHistory_, oldFree) || !windowFront(otherFileHistory_, oldFile) ||
            !windowFront(swapFreeHistory_, oldSwap)) {
            return false;
        }
        // Must stay the same test as the one for the new sample below. If the two differed,
        // samples would be added under one rule and removed under another, and the count would
        // drift from the window. The guard on the next step keeps the unsigned count from wrapping
        // below 0.
        const bool wasBad = static_cast<uint64_t>(oldFree) < threshold && static_cast<uint64_t>(oldFile) < threshold &&
                            swapLow(static_cast<uint64_t>(oldSwap));
        if (wasBad && badSampleCount_ > 0) --badSampleCount_;
    }
    if (hasWindow && sUnreclaimHistory_->full()) {
        int64_t oldUnreclaim = 0;
        if (!windowFront(sUnreclaimHistory_, oldUnreclaim)) return false;
        if (static_cast<uint64_t>(oldUnreclaim) > unreclaimThreshold && sUnreclaimBadSampleCount_ > 0) {
            --sUnreclaimBadSampleCount_;
        }
    }
    otherFreeHistory_->put(otherFree);
    otherFileHistory_->put(otherFile);
    swapFreeHistory_->put(static_cast<int64_t>(m.SwapFree));
    sUnreclaimHistory_->put(static_cast<int64_t>(m.SUnreclaim));

    bool result = false;
    const auto bucket = static_cast<unsigned long long>(minimumBucketThreshold_);
    // All three conditions must hold, so low free memory alone is not bad while file pages or swap
    // still give room.
    if (static_cast<uint64_t>(otherFree) < threshold && static_cast<uint64_t>(otherFile) < threshold &&
        swapLow(m.SwapFree)) {
        ++badSampleCount_;
        LH_PLAIN(UJO_LOG_WARNING,
                 "Other free %llu and other file %llu < threshold of %d, & mem_swap_free %llu < threshold of %d,"
                 "              historically %llu/%llu such samples in the current window",
                 static_cast<unsigned long long>(otherFree), static_cast<unsigned long long>(otherFile),
                 memoryThresholdKb_, static_cast<unsigned long long>(m.SwapFree),
                 config->critical_memory_swap_free_threshold_kb, static_cast<unsigned long long>(badSampleCount_),
                 bucket);
        // Strictly more is needed: with a limit of 96 the 97th bad sample raises the alarm. The
        // count is compared only when the current sample is bad, so a good sample does not raise
        // this alarm even while the count is high. Nothing here resets the count afterwards.
        if (static_cast<int64_t>(badSampleCount_) > minimumBucketThreshold_) {
            LH_PLAIN(UJO_LOG_ERROR,
                     "Current free has been over critical memory threshold for %llu samples,"
                     "                    will try to recover the device",
                     bucket);
            result = true;
        }
    }
    // Kernel memory that cannot be reclaimed has its own count and can raise the alarm alone, even
    // when free memory looks fine.
    if (m.SUnreclaim > unreclaimThreshold) {
        ++sUnreclaimBadSampleCount_;
        LH_PLAIN(UJO_LOG_WARNING,
                 "mem_s_unreclaim %llu > threshold of %d,              historically %llu/%llu such samples in the "
                 "current window",
                 static_cast<unsigned long long>(m.SUnreclaim), config->critical_memory_s_unreclaim_threshold_kb,
                 static_cast<unsigned long long>(sUnreclaimBadSampleCount_), bucket);
        if (static_cast<int64_t>(sUnreclaimBadSampleCount_) > minimumBucketThreshold_) {
            LH_PLAIN(UJO_LOG_ERROR,
                     "Current mem_s_unreclaim has been over critical memory threshold for %llu samples,"
                     "                    will try to recover the device",
                     bucket);
            result = true;
        }
    }
    return result;
}

// Adds the kill counts from "Persistent:" up to and including the configured category and returns
// true while the sum is below the target. With counts 1, 2, 4 and the category "Visible", the sum
// is 7: a target of 8 passes and a target of 7 does not. A category that matches no name makes all
// six count.
bool SystemMemorySampler::checkLmkStats() {
    std::array<uint64_t, 6> counts{};
    // The return value is not used: if the file cannot be opened, the counts stay 0 and the sum is
    // 0.
    forEachNamedValue(kLmkStats, [&](const char *name, size_t length, uint64_t value) {
        for (size_t i = 0; i < counts.size(); ++i) {
            if (nameIs(name, length, kLmkCategories[i])) counts[i] += value;
        }
    });
    const std::string key = config->lmk_counter_threshold + ":";
    int32_t kills = 0;
    bool keyMet = false;
    for (size_t i = 0; i < counts.size(); ++i) {
        // Stored before the skip below, so the report shows all categories, including those left
        // out of the sum.
        lmkStats_[i] = counts[i];
        if (keyMet) continue;
        // Added as unsigned because signed overflow would be undefined, while unsigned addition
        // wraps.
        kills = static_cast<int32_t>(static_cast<uint32_t>(kills) + static_cast<uint32_t>(counts[i]));
        keyMet = key == kLmkCategories[i];
    }
    return kills < config->lmk_target_kills;
}

void SystemMemorySampler::dumpReport() {
    logHistory("Other Free historical values: %s", otherFreeHistory_);
    logHistory("Other File historical values: %s", otherFileHistory_);
    logHistory("mem_swap_free historical values: %s", swapFreeHistory_);
    logHistory("mem_s_unreclaim historical values: %s", sUnreclaimHistory_);
    LH_PLAIN(UJO_LOG_ERROR, "Other Free Samples Taken: %d samples", static_cast<int>(otherFreeHistory_->size()));
    LH_PLAIN(UJO_LOG_ERROR, "Other File Samples Taken: %d samples", static_cast<int>(otherFileHistory_->size()));
    LH_PLAIN(UJO_LOG_ERROR, "Mem Swap Free Samples Taken: %d samples", static_cast<int>(swapFreeHistory_->size()));
    LH_PLAIN(UJO_LOG_ERROR, "Mem SUnreclaim Samples Taken: %d samples", static_cast<int>(sUnreclaimHistory_->size()));
    LH_PLAIN(UJO_LOG_ERROR, "Minimum Bucket Threshold: %llu samples",
             static_cast<unsigned long long>(minimumBucketThreshold_));
    const MemInfo &m = memInfo_;
    // Each format has exactly one %llu, matched by the cast in the loop. After a failed meminfo
    // read these values are all 0, since collect cleared the snapshot first.
    const std::pair<const char *, uint64_t> values[] = {
        {"mem_free: %llu kB", m.MemFree},           {"mem_shmem: %llu kB", m.Shmem},
        {"mem_unevictable: %llu kB", m.Unevictable}, {"mem_swapcached: %llu kB", m.SwapCached},
        {"mem_cached: %llu kB", m.Cached},          {"mem_buffers: %llu kB", m.Buffers},
        {"mem_avail: %llu kB", m.MemAvailable},     {"mem_s_unreclaim: %llu kB", m.SUnreclaim},
        {"mem_swap_uncompressed: %llu kB", m.swapUsed},
    };
    for (const auto &value : values) {
        ujoLog_log(kPlainLog, UJO_LOG_ERROR, kLogTag, value.first, static_cast<unsigned long long>(value.second));
    }
    LH_PLAIN(UJO_LOG_ERROR, "Total Low WM: %llu kB", static_cast<unsigned long long>(lowWatermarkKb_));
    LH_PLAIN(UJO_LOG_ERROR, "Total High WM: %llu kB", static_cast<unsigned long long>(highWatermarkKb_));
    LH_PLAIN(UJO_LOG_ERROR, "LMK Stats persistent %llu fg %llu visible %llu perceptible %llu backup %llu other %llu",
             static_cast<unsigned long long>(lmkStats_[0]), static_cast<unsigned long long>(lmkStats_[1]),
             static_cast<unsigned long long>(lmkStats_[2]), static_cast<unsigned long long>(lmkStats_[3]),
             static_cast<unsigned long long>(lmkStats_[4]), static_cast<unsigned long long>(lmkStats_[5]));
}

}  // namespace loadhealerd
