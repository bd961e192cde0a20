/*
 * Keeps one process-wide mapping of a shared-memory region and passes clock skew, drift and their
 * adjustments through it to CommonClockStorage. The get and set calls of CCSetter go through
 * forward(), which takes gMutex, creates the setter if there is none and runs the operation on it.
 * BpCommonClockSetter maps the region on demand and reports kNoRegion when it cannot.
 */
#include "oxad/CCSetter.h"

#include <android/log.h>
#include <sharedmem/sharedmem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>

#include "commontime/CommonClockStorage.h"

namespace android {
namespace {

constexpr char kRegionName[] = "CommonClockShmem";
constexpr char kTag[] = "CCSetter";
constexpr int kOpenFlags = 66;  // O_RDWR | O_CREAT
constexpr int kOpenMode = 0666;
constexpr int32_t kNoRegion = CommonClockStorage::kNoRegion;

std::mutex gMutex;
// Guarded by gMutex, as is gSetter. It stays 0 until CCSetter::init(), so a get or set call made
// earlier initialises the storage with 0.
uint64_t gLocalFreq = 0;
std::unique_ptr<BpCommonClockSetter> gSetter;

// Call with gMutex held. A setter whose init() fails is destroyed again, so gSetter is either null
// or initialised, and the next call starts afresh.
bool ensureSetter() {
    if (gSetter) return true;
    gSetter = std::make_unique<BpCommonClockSetter>();
    if (gSetter->init(gLocalFreq) != 0) {
        gSetter.reset();
        return false;
    }
    return true;
}

// gMutex is held across the whole operation, so two threads cannot interleave on the setter. The
// operation runs a second time if the first gives kNoRegion, so it must be repeatable; other
// statuses go straight back.
int32_t forward(const std::function<int32_t(BpCommonClockSetter &)> &operation) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!ensureSetter()) return kNoRegion;
    int32_t status = operation(*gSetter);
    if (status != kNoRegion) return status;
    if (!ensureSetter()) return kNoRegion;
    return operation(*gSetter);
}

}  // namespace

BpCommonClockSetter::~BpCommonClockSetter() {
    if (mRegion) munmap(mRegion, CommonClockStorage::kSize);
}

// mRegion is set only after mmap succeeds, so a failed attempt leaves it null and a later call
// tries again.
int32_t BpCommonClockSetter::map() {
    if (mRegion) return 0;
    int fd = SharedMem::shm_open(kRegionName, kOpenFlags, kOpenMode);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "shm_open failed: %d", errno);
        return kNoRegion;
    }
    // A region that is already large enough keeps its size; the signed comparison also sends a
    // negative result down the resizing path.
    if (SharedMem::shm_get_size(fd) < int(CommonClockStorage::kSize)) {
        int result = SharedMem::shm_set_size(fd, int(CommonClockStorage::kSize));
        if (result != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "shm_set_size failed: %d", result);
            close(fd);
            return kNoRegion;
        }
    }
    void *region = mmap(nullptr, CommonClockStorage::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // close() may change errno, so mmap's error is saved first. The mapping outlives the
    // descriptor, which can therefore be closed on both paths.
    int error = errno;
    close(fd);
    if (region == MAP_FAILED) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "mmap failed: %d", error);
        return kNoRegion;
    }
    mRegion = region;
    return 0;
}

int32_t BpCommonClockSetter::init(uint64_t localFreq) {
    if (map() != 0) return kNoRegion;
    return CommonClockStorage(mRegion).init(localFreq);
}

int32_t BpCommonClockSetter::setSkewAndDrift(int64_t time, int64_t skew, double drift) {
    if (map() != 0) return kNoRegion;
    return CommonClockStorage(mRegion).setSkewAndDrift(time, skew, drift);
}

int32_t BpCommonClockSetter::getSkewAndDrift(int64_t *time, int64_t *skew, double *drift) {
    if (map() != 0) return kNoRegion;
    return CommonClockStorage(mRegion).getSkewAndDrift(time, skew, drift);
}

int32_t BpCommonClockSetter::setDriftAdjustment(double adjustment) {
    if (map() != 0) return kNoRegion;
    return CommonClockStorage(mRegion).setDriftAdjustment(adjustment);
}

int32_t BpCommonClockSetter::getDriftAdjustment(double *adjustment) {
    if (map() != 0) return kNoRegion;
    return CommonClockStorage(mRegion).getDriftAdjustment(adjustment);
}

int32_t BpCommonClockSetter::setSkewAdjustment(int64_t adjustment) {
    if (map() != 0) return kNoRegion;
    return CommonClockStorage(mRegion).setSkewAdjustment(adjustment);
}

int32_t BpCommonClockSetter::getSkewAdjustment(int64_t *adjustment) {
    if (map() != 0) return kNoRegion;
    return CommonClockStorage(mRegion).getSkewAdjustment(adjustment);
}

int32_t CCSetter::init(uint64_t localFreq) {
    std::lock_guard<std::mutex> lock(gMutex);
    // The frequency is stored first because ensureSetter() hands it to the storage. With a setter
    // already in place the storage is not initialised again.
    gLocalFreq = localFreq;
    return ensureSetter() ? 0 : kNoRegion;
}

int32_t CCSetter::setSkewAndDrift(int64_t time, int64_t skew, double drift) {
    return forward([&](BpCommonClockSetter &s) { return s.setSkewAndDrift(time, skew, drift); });
}

int32_t CCSetter::getSkewAndDrift(int64_t *time, int64_t *skew, double *drift) {
    return forward([&](BpCommonClockSetter &s) { return s.getSkewAndDrift(time, skew, drift); });
}

int32_t CCSetter::setDriftAdjustment(double adjustment) {
    return forward([&](BpCommonClockSetter &s) { return s.setDriftAdjustment(adjustment); });
}

int32_t CCSetter::getDriftAdjustment(double *adjustment) {
    return forward([&](BpCommonClockSetter &s) { return s.getDriftAdjustment(adjustment); });
}

int32_t CCSetter::setSkewAdjustment(int64_t adjustment) {
    return forward([&](BpCommonClockSetter &s) { return s.setSkewAdjustment(adjustment); });
}

int32_t CCSetter::getSkewAdjustment(int64_t *adjustment) {
    return forward([&](BpCommonClockSetter &s) { return s.getSkewAdjustment(adjustment); });
}

}  // namespace android
