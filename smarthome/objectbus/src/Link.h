/* A listener's way back to its owner: the owner cuts the link when it goes,
 * so a call arriving on another thread afterwards finds nobody. */
#ifndef PALLOXBUS_SRC_LINK_H
#define PALLOXBUS_SRC_LINK_H

#include <mutex>

namespace pallox {
namespace outreach {

template <typename T>
class Link {
public:
    explicit Link(T* target) : mTarget(target) {}
    // Waits for a call in progress on another thread.
    void cut() {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        mTarget = nullptr;
    }
    template <typename F>
    void with(F call) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        if (mTarget != nullptr) call(*mTarget);
    }

private:
    std::recursive_mutex mMutex;
    T* mTarget;
};

}  // namespace outreach
}  // namespace pallox

#endif
