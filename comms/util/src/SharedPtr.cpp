#include "talkutil/SharedPtr.h"

namespace commsPackage {

RefCountedThreadSafeBase::RefCountedThreadSafeBase() : m_refCount(0) {}
RefCountedThreadSafeBase::~RefCountedThreadSafeBase() = default;

void RefCountedThreadSafeBase::AddRef() { m_refCount.fetch_add(1, std::memory_order_seq_cst); }

bool RefCountedThreadSafeBase::TryAddRef() {
    int32_t count = m_refCount.load(std::memory_order_seq_cst);
    while (count > 0) {
        if (m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst)) {
            return true;
        }
    }
    return false;
}

bool RefCountedThreadSafeBase::Release() { return m_refCount.fetch_sub(1, std::memory_order_seq_cst) == 1; }

}  // namespace commsPackage
