// A promise that is always settled: a task dropped by a shut-down executor
// settles it with a fallback value instead of leaving a broken promise.
#ifndef CLIENTSDK_CORE_SETTLED_PROMISE_H
#define CLIENTSDK_CORE_SETTLED_PROMISE_H

#include <future>
#include <mutex>

namespace orlinClientSDK {
namespace core_internal {

template <typename T>
class SettledPromise {
public:
    explicit SettledPromise(T fallback) : m_fallback(std::move(fallback)) {}
    ~SettledPromise() { set(m_fallback); }
    SettledPromise(const SettledPromise&) = delete;
    SettledPromise& operator=(const SettledPromise&) = delete;

    std::future<T> getFuture() { return m_promise.get_future(); }
    // The first value counts.
    void set(T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_settled) return;
        m_settled = true;
        m_promise.set_value(std::move(value));
    }

private:
    std::mutex m_mutex;
    bool m_settled = false;
    T m_fallback;
    std::promise<T> m_promise;
};

}  // namespace core_internal
}  // namespace orlinClientSDK

#endif
