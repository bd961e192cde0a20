/* The validator of the application's "Initialized" property: another
 * process writing 0 to it stops the application, when that still exists;
 * every write is accepted, and any other value or property does nothing. */
#ifndef VANTOR_APP_REMOTE_STOP_H
#define VANTOR_APP_REMOTE_STOP_H

#include <memory>
#include <string>

#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {

constexpr const char* kInitializedProperty = "Initialized";

template <typename Stoppable>
class RemoteStop : public util::PropertyValidator<int> {
public:
    explicit RemoteStop(std::weak_ptr<Stoppable> target) : m_target(std::move(target)) {}
    bool validate(const std::string& name, int value) override {
        if (name != kInitializedProperty || value != 0) return true;
        if (auto target = m_target.lock()) target->stop();
        return true;
    }

private:
    std::weak_ptr<Stoppable> m_target;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
