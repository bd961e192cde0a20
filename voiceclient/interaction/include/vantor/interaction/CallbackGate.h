/* Where an IPC library's callbacks reach their object: the object closes
 * the gate in its destructor, after which a callback still in flight (one
 * the library looked up before the subscription went) finds nobody. A
 * callback holds the gate only while it reaches the object, so the object
 * never ends on the library's thread. */
#ifndef VANTOR_INTERACTION_CALLBACK_GATE_H
#define VANTOR_INTERACTION_CALLBACK_GATE_H

#include <memory>
#include <mutex>
#include <utility>

namespace corvane {
namespace vantorApp {

template <typename T>
class CallbackGate {
public:
    explicit CallbackGate(T* target) : m_state(std::make_shared<State>(target)) {}
    ~CallbackGate() { close(); }
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    // A callback that calls `call(target, arguments...)` while the gate is open.
    template <typename Call>
    auto guard(Call call) const {
        std::weak_ptr<State> weak = m_state;
        return [weak, call](auto&&... arguments) {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->target) call(*state->target, std::forward<decltype(arguments)>(arguments)...);
        };
    }
    // Waits for a callback that is reaching the target; none reaches it after.
    void close() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->target = nullptr;
    }

private:
    struct State {
        explicit State(T* t) : target(t) {}
        std::mutex mutex;
        T* target;
    };
    const std::shared_ptr<State> m_state;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
