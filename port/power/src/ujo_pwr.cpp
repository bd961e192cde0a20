#include "ujo_pwr.h"

#include "pwrsvc.h"

namespace {

// The resource's flags hold the type's low two bits as the first mode; the
// option is the caller's, not a mode.
constexpr uint32_t kModeMask = 3;

}  // namespace

extern "C" ujoPWR_resource_t ujoPWR_createResource(uint32_t type, const char *name, uint32_t) {
    const uint32_t mode = type & kModeMask;
    return pwr_res_open(name, mode == kModeMask ? 0 : mode);
}

extern "C" int ujoPWR_acquireResources(ujoPWR_resource_t resource) { return pwr_res_acquire(resource, 0); }

extern "C" int ujoPWR_releaseResources(ujoPWR_resource_t resource) { return pwr_res_release(resource); }

extern "C" int ujoPWR_getRefCount(ujoPWR_resource_t resource) { return pwr_res_get_refcount(resource); }
