// Heap allocation counted per module tag, with an optional cap per tag so
// that callers' out-of-memory paths can be driven.
#include "ujo_osal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kTags = 64;
// Each block starts with its size so that free can count it back.
constexpr size_t kHeader = alignof(max_align_t);

std::atomic<size_t> gInUse[kTags];
std::atomic<size_t> gLimit[kTags];

// Tags of 63 and above share the last slot, so their counts add up there and a cap set on tag 63
// binds them all.
uint32_t slot(uint32_t tag) { return tag < kTags ? tag : kTags - 1; }

// Checks the cap and counts the bytes in one atomic step, so two threads cannot both take the last
// room. With a limit of 100 and 60 in use, 40 passes and 41 is refused. A failed exchange reloads
// the count and the cap is tested again.
bool reserve(uint32_t tag, size_t size) {
    std::atomic<size_t> &used = gInUse[slot(tag)];
    const size_t limit = gLimit[slot(tag)].load();
    size_t now = used.load();
    do {
        if (limit && (size > limit || now > limit - size)) return false;
    } while (!used.compare_exchange_weak(now, now + size));
    return true;
}

}  // namespace

extern "C" void *ujoAlloc_alloc(uint32_t tag, uint32_t, size_t size) {
    if (size > SIZE_MAX - kHeader) return nullptr;
    if (!reserve(tag, size)) return nullptr;
    auto *block = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (!block) {
        gInUse[slot(tag)].fetch_sub(size);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    // A header as wide as the strictest alignment keeps the caller's pointer as aligned as
    // malloc's own.
    return block + kHeader;
}

extern "C" void *ujoAlloc_calloc(uint32_t tag, uint32_t flags, size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    void *p = ujoAlloc_alloc(tag, flags, count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

// The tag must lead to the slot used at allocation, since the stored size is taken off that slot's
// count.
extern "C" void ujoAlloc_free(uint32_t tag, uint32_t, void *pointer) {
    if (!pointer) return;
    auto *block = static_cast<unsigned char *>(pointer) - kHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    gInUse[slot(tag)].fetch_sub(size);
    std::free(block);
}

extern "C" size_t ujoAlloc_inUse(uint32_t tag) { return gInUse[slot(tag)].load(); }

extern "C" int ujoAlloc_setLimit(uint32_t tag, size_t bytes) {
    if (tag >= kTags) return UJO_OSAL_INVALID;
    gLimit[tag].store(bytes);
    return UJO_OSAL_OK;
}
