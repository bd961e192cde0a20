// Intrusive, thread-safe reference counting: every shared object of the
// stack derives from RefCountedThreadSafe and is owned through SharedPtrs.
#ifndef TALKUTIL_SHARED_PTR_H
#define TALKUTIL_SHARED_PTR_H

#include <atomic>
#include <cstdint>
#include <utility>

#include "talkutil_export.h"

namespace commsPackage {

class TALKUTIL_EXPORT RefCountedThreadSafeBase {
public:
    RefCountedThreadSafeBase();
    virtual ~RefCountedThreadSafeBase();
    virtual void AddRef();
    // True when this call dropped the last reference; deletes nothing.
    virtual bool Release();
    // Takes a reference unless the last one is already gone (the object is
    // being destroyed): never brings a dying object back.
    bool TryAddRef();

private:
    std::atomic<int32_t> m_refCount;
};

template <typename T>
class RefCountedThreadSafe : public RefCountedThreadSafeBase {
public:
    void AddRef() override { RefCountedThreadSafeBase::AddRef(); }
    bool Release() override {
        if (!RefCountedThreadSafeBase::Release()) {
            return false;
        }
        delete this;
        return true;
    }
};

template <typename T>
class SharedPtr {
public:
    SharedPtr() = default;
    SharedPtr(T *ptr) : m_ptr(ptr) { acquire(); }  // NOLINT: implicit like a raw pointer
    SharedPtr(const SharedPtr &other) : m_ptr(other.m_ptr) { acquire(); }
    template <typename U>
    SharedPtr(const SharedPtr<U> &other) : m_ptr(other.get()) {  // NOLINT
        acquire();
    }
    SharedPtr(SharedPtr &&other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~SharedPtr() { release(); }

    SharedPtr &operator=(const SharedPtr &other) { return assign(other.m_ptr); }
    SharedPtr &operator=(T *ptr) { return assign(ptr); }
    SharedPtr &operator=(SharedPtr &&other) noexcept {
        if (this != &other) {
            release();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }

    // A reference to `ptr`, or none when it is already being destroyed:
    // for a callback on another thread that may race with the last holder.
    static SharedPtr ifAlive(T *ptr) {
        SharedPtr out;
        if (ptr != nullptr && ptr->TryAddRef()) {
            out.m_ptr = ptr;
        }
        return out;
    }

    T *get() const { return m_ptr; }
    T *operator->() const { return m_ptr; }
    T &operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    // The new reference is taken before the old one goes, so assigning an
    // object to itself never drops it.
    SharedPtr &assign(T *ptr) {
        if (ptr != nullptr) {
            ptr->AddRef();
        }
        T *old = std::exchange(m_ptr, ptr);
        if (old != nullptr) {
            old->Release();
        }
        return *this;
    }
    void acquire() {
        if (m_ptr != nullptr) {
            m_ptr->AddRef();
        }
    }
    void release() {
        if (m_ptr != nullptr) {
            std::exchange(m_ptr, nullptr)->Release();
        }
    }

    T *m_ptr = nullptr;
};

}  // namespace commsPackage

#endif
