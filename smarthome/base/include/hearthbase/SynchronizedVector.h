/* A vector guarded by its own mutex: every operation holds the mutex for
 * its whole run, so visitors must not call back into the same vector. */
#ifndef HEARTHBASE_SYNCHRONIZED_VECTOR_H
#define HEARTHBASE_SYNCHRONIZED_VECTOR_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace smarthome {

template <typename T>
class SynchronizedVector {
public:
    SynchronizedVector() = default;
    explicit SynchronizedVector(const T& element) : m_elements{element} {}
    SynchronizedVector(const SynchronizedVector& other) : m_elements(other.copy()) {}
    SynchronizedVector& operator=(const SynchronizedVector& other) {
        if (this != &other) {
            std::vector<T> elements = other.copy();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_elements.swap(elements);
        }
        return *this;
    }

    void push_back(const T& element) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_elements.push_back(element);
    }
    // Appends unless an element matches; false when one did.
    bool addIfNoneMatches(const T& element, const std::function<bool(const T&)>& matches) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::any_of(m_elements.begin(), m_elements.end(), matches)) {
            return false;
        }
        m_elements.push_back(element);
        return true;
    }
    // Erases every matching element, keeping the order of the rest; the count erased.
    size_t eraseIf(const std::function<bool(const T&)>& matches) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto end = std::remove_if(m_elements.begin(), m_elements.end(), matches);
        const auto erased = static_cast<size_t>(m_elements.end() - end);
        m_elements.erase(end, m_elements.end());
        return erased;
    }
    void forEach(const std::function<void(T&)>& visit) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& element : m_elements) visit(element);
    }
    // Visits in order until the visitor returns true; whether one did.
    bool forEachUntil(const std::function<bool(T&)>& visit) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& element : m_elements) {
            if (visit(element)) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_elements.clear();
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_elements.size();
    }
    std::vector<T> copy() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_elements;
    }

private:
    std::vector<T> m_elements;
    mutable std::mutex m_mutex;
};

}  // namespace smarthome

#endif
