/*
 * Keeps the last good time sync in a small JSON file, so that a later start can take up a known
 * server, skew and drift. Writing refuses states that are not converged enough, builds the JSON in
 * memory and swaps the file in by a rename. Restoring parses the file, checks the fields one after
 * another, and then compares the stored write time with the local clock to choose between a full
 * restore and one of the drift alone. The parsed tree stays in mCache until the next restore or
 * the destructor.
 */
#include "oxad/TimeSyncCacher.h"

#include <cjsonx/cjsonx.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/Log.h"
#include "SaturatingCast.h"

namespace Oxad {
namespace {

constexpr int kLogRefused = 2;
constexpr int kLogRestored = 3;
constexpr int kLogDetail5 = 5;
constexpr char kFileName[] = "tscache.json";
constexpr char kWriteSignature[] =
    "bool Oxad::TimeSyncCacher::writeCache(const string &, Oxad::TimeSyncState, int64_t, double, double)";
constexpr char kRestoreSignature[] =
    "Oxad::TimeSyncCacheReport Oxad::TimeSyncCacher::restoreTimeSyncFromCache(DevicePtr *, Oxad::TimeSyncState *, "
    "int64_t *, double *, double *)";

// Gives 0 without an OSInterface. A cache with a write time of 0 or more then never counts as
// older than now, so a restore yields the drift only.
int64_t localNowNs() {
    OSInterface *osi = Vp::mosi;
    return osi ? osi->currentLocalTimeNs() : 0;
}

struct JsonDeleter {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};
struct TextDeleter {
    void operator()(char *text) const { cJSON_free(text); }
};
struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};

// Writes `text` beside `path` first and renames it over `path`, so a cut-off
// write never leaves a half file under the cache's name.
bool replaceFile(const std::string &path, const char *text) {
    std::string temporary = path + ".tmp";
    {
        // The inner scope closes the file before the rename below, so the new name never points to
        // a file still open for writing here.
        std::unique_ptr<FILE, FileCloser> file(fopen(temporary.c_str(), "w"));
        if (!file) return false;
        // Output is buffered, so a full disk may show only at the flush. Both calls have to
        // succeed before the old cache may be replaced.
        if (fputs(text, file.get()) < 0 || fflush(file.get()) != 0) {
            // Closes the file first, then removes the partial temporary. The cache under its real
            // name is still the old one.
            file.reset();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

TimeSyncCacher::TimeSyncCacher() {
    OSInterface *osi = Vp::mosi;
    if (osi) mWritableDirectory = osi->getWritableSettingsDirectory();
    OXAD_LOG(kLogDetail5, "TimeSyncCacher:%s:Writable cache directory set to: %s.",
             "Oxad::TimeSyncCacher::TimeSyncCacher()", mWritableDirectory.c_str());
}

TimeSyncCacher::~TimeSyncCacher() { cJSON_Delete(mCache); }

// The two parts are joined with no separator, so mWritableDirectory has to end in one already.
std::string TimeSyncCacher::getCacheFilePath() { return mWritableDirectory + kFileName; }

// Returns true only once the new file stands under the cache's name. Each refusal before that
// leaves an existing cache file as it was.
bool TimeSyncCacher::writeCache(const std::string &serverId, TimeSyncState state, int64_t timeNs, double skewNs,
                                double driftPPM) {
    if (state < TimeSyncState::PartiallyConverged) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Cached time sync has not converged sufficiently to write.",
                 kWriteSignature);
        return false;
    }
    // Both values have to be exactly zero for the refusal. A skew of 0 with a drift of 1.5 is
    // still written. The restore applies the same test, so such an entry is not taken from a file
    // either.
    if (skewNs == 0.0 && driftPPM == 0.0) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Cached time sync data is from a TSS, we no reason to write.",
                 kWriteSignature);
        return false;
    }
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_CreateObject());
    if (!root) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Unable to allocate cJSON.", kWriteSignature);
        return false;
    }
    // This is the local clock at the write, not the synced time. The restore needs it to tell
    // whether the local clock has gone on since.
    cJSON_AddNumberToObject(root.get(), "writeLocalTimeNs", double(localNowNs()));
    cJSON_AddNumberToObject(root.get(), "timeNs", double(timeNs));
    cJSON_AddNumberToObject(root.get(), "skewNs", skewNs);
    cJSON_AddNumberToObject(root.get(), "driftPPM", driftPPM);
    cJSON_AddStringToObject(root.get(), "timeMasterId", serverId.c_str());
    cJSON_AddStringToObject(root.get(), "timeSyncState", CommonUtil::toString(state).c_str());
    std::unique_ptr<char, TextDeleter> text(cJSON_Print(root.get()));
    if (!text) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Unable to allocate cJSON string.", kWriteSignature);
        return false;
    }
    if (mWritableDirectory.empty()) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:No writable directory.", kWriteSignature);
        return false;
    }
    std::string path = getCacheFilePath();
    if (!replaceFile(path, text.get())) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Unable to open file: %s.", kWriteSignature, path.c_str());
        return false;
    }
    OXAD_LOG(kLogDetail5, "TimeSyncCacher:%s:Successfully wrote to file: %s.", kWriteSignature, path.c_str());
    return true;
}

// Any of the output pointers may be null. On an inactive result none of them is written, and on a
// drift-only result just driftPPM is, so callers must look at the returned state before they use
// the rest.
TimeSyncCacheReport TimeSyncCacher::restoreTimeSyncFromCache(std::shared_ptr<Device> *server, TimeSyncState *state,
                                                             int64_t *timeNs, double *skewNs, double *driftPPM) {
    const TimeSyncCacheReport inactive;
    std::string path = getCacheFilePath();
    // Drops the tree of an earlier restore before the member is overwritten, otherwise it would
    // leak.
    cJSON_Delete(mCache);
    mCache = cJSON_Parse_File(path.c_str(), 0);
    if (!mCache) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Unable to load file: %s", kRestoreSignature, path.c_str());
        return inactive;
    }
    bool found = false;
    // The one flag `found` serves several lookups in turn, so each check has to come before the
    // next lookup.
    const char *serverId = cJSON_GetStringItem(mCache, "timeMasterId", &found);
    if (!found || !serverId) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Unable restore time sync from cache.", kRestoreSignature);
        return inactive;
    }
    auto placeholder = std::make_shared<Device>(serverId);
    int64_t writeLocalTimeNs = saturatingInt64(cJSON_GetDoubleItem(mCache, "writeLocalTimeNs", &found));
    if (!found) {
        OXAD_LOG(kLogRefused,
                 "TimeSyncCacher:restoreTimeSyncFromCache:Unable restore time sync from cache.  No write timestamp "
                 "available for cache validation. Clearing cache");
        // Without a write time the entry can never be judged, so the file goes. The other refusals
        // here leave it in place.
        deleteCache();
        return inactive;
    }
    const char *stateText = cJSON_GetStringItem(mCache, "timeSyncState", &found);
    if (!found || !stateText) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Unable restore time sync from cache.", kRestoreSignature);
        return inactive;
    }
    int cachedState = CommonUtil::toTimeSyncState(stateText);
    if (cachedState < int(TimeSyncState::PartiallyConverged)) return inactive;
    bool haveTime = false, haveSkew = false, haveDrift = false;
    double cachedTime = cJSON_GetDoubleItem(mCache, "timeNs", &haveTime);
    double cachedSkew = cJSON_GetDoubleItem(mCache, "skewNs", &haveSkew);
    double cachedDrift = cJSON_GetDoubleItem(mCache, "driftPPM", &haveDrift);
    if (!haveTime || !haveSkew || !haveDrift) {
        OXAD_LOG(kLogRefused, "TimeSyncCacher:%s:Unable restore time sync from cache.", kRestoreSignature);
        return inactive;
    }
    if (cachedSkew == 0.0 && cachedDrift == 0.0) return inactive;

    int64_t now = localNowNs();
    int64_t cachedTimeNs = saturatingInt64(cachedTime);
    std::string loggableServer = Device::getLoggableId(serverId);
    // A local clock that is past the write time is taken to have run on since, so the skew still
    // fits it: written at 5000, read at 9000 restores all. Read at 2000, the clock has started
    // over and the skew belongs to its old count.
    if (writeLocalTimeNs < now) {
        if (server) *server = placeholder;
        if (state) *state = static_cast<TimeSyncState>(cachedState);
        if (timeNs) *timeNs = cachedTimeNs;
        if (skewNs) *skewNs = cachedSkew;
        if (driftPPM) *driftPPM = cachedDrift;
        OXAD_LOG(kLogRestored,
                 "TimeSyncCacher:restoreTimeSyncFromCache:Fully restored time sync from cache. server=%s, skewNs=%lf, "
                 "drift=%lf, cacheCommonTimeNs=%lld, cacheWriteLocalTimeNs=%lld, currentLocalTimeNs=%lld",
                 loggableServer.c_str(), cachedSkew, cachedDrift, (long long)cachedTimeNs, (long long)writeLocalTimeNs,
                 (long long)now);
        return {TimeSyncCacheRestoreState::RestoreSkewAndDrift, serverId};
    }
    // Drift is a rate between the two clocks and does not depend on where the local count began,
    // so it outlives a clock that started over. An equal write time ends up here too.
    if (driftPPM) *driftPPM = cachedDrift;
    OXAD_LOG(kLogRestored,
             "TimeSyncCacher:restoreTimeSyncFromCache:Restored time sync drift only from cache. server=%s, drift=%lf, "
             "cacheCommonTimeNs=%lld, cacheWriteLocalTimeNs=%lld, currentLocalTimeNs=%lld",
             loggableServer.c_str(), cachedDrift, (long long)cachedTimeNs, (long long)writeLocalTimeNs, (long long)now);
    return {TimeSyncCacheRestoreState::RestoreDriftOnly, serverId};
}

// Removes the file only, while mCache keeps its parsed tree. The answer is false as well when
// there was no file to remove.
bool TimeSyncCacher::deleteCache() { return std::remove(getCacheFilePath().c_str()) == 0; }

}  // namespace Oxad
