#ifndef LYRANT_SHARED_FUNCTION_H
#define LYRANT_SHARED_FUNCTION_H

#include <memory>
#include <utility>

namespace lyrant {

// A copyable callable over a move-only one (a packaged task, say), so that
// it can travel in a std::function and outlive the caller that made it.
template <typename F>
class shared_function {
public:
    explicit shared_function(F &&callable) : mCallable(std::make_shared<F>(std::move(callable))) {}

    template <typename... Args>
    auto operator()(Args &&...args) const {
        return (*mCallable)(std::forward<Args>(args)...);
    }

private:
    std::shared_ptr<F> mCallable;
};

template <typename F>
shared_function<F> make_shared_fn(F &&callable) {
    return shared_function<F>(std::move(callable));
}

}  // namespace lyrant

#endif
