#include "vantor/statepublishing/TimeObservers.h"

#include "vantor/pending/PlaceholderAgent.h"

namespace corvane {
namespace vantorApp {

using ::vantor::pending::control;
using ::vantor::pending::createPlaceholder;

::vantor::pending::PlaceholderControl& AlertsRescheduler::placeholder() { return control<AlertsRescheduler>(); }

std::shared_ptr<AlertsRescheduler> AlertsRescheduler::create(std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    return createPlaceholder<AlertsRescheduler>("AlertsRescheduler", "createFailed",
                                                {{vipcWrapper != nullptr, "nullVipcWrapper"}});
}

::vantor::pending::PlaceholderControl& SntpdObserver::placeholder() { return control<SntpdObserver>(); }

std::shared_ptr<SntpdObserver> SntpdObserver::create(std::shared_ptr<util::MipcWrapper> mipcWrapper) {
    return createPlaceholder<SntpdObserver>("SntpdObserver", "createFailed",
                                            {{mipcWrapper != nullptr, "nullMipcWrapper"}});
}

}  // namespace vantorApp
}  // namespace corvane
