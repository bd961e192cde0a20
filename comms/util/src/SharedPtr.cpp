#include "talkutil/SharedPtr.h"

namespace commsPackage {

RefCountedThreadSafeBase::RefCountedThreadSafeBase() : m_refCount(0) {}
RefCountedThreadSafeBase::~RefCountedThreadSafeBase() = default;

void RefCountedThreadSafeBase::AddRef() { m_refCount.fetch_add(1, std::memory_order_seq_cst); }

bool RefCountedThreadSafeBase::Release() { return m_refCount.fetch_sub(1, std::memory_order_seq_cst) == 1; }

}  // namespace commsPackage
