/* What the UX event arbitrator asks of its neighbours, each as narrow as
 * its use; the neighbours implement them without the arbitrator itself. */
#ifndef VANTOR_INTERACTION_UX_EVENT_NEIGHBOURS_H
#define VANTOR_INTERACTION_UX_EVENT_NEIGHBOURS_H

#include <functional>

namespace corvane {
namespace vantorApp {

// What the arbitrator asks of its neighbours, each as narrow as its use.
namespace ux {
// The aggregated cloud connection status: 0 DISCONNECTED, 1 PENDING, 2 CONNECTED.
class NetworkStateProvider {
public:
    virtual ~NetworkStateProvider() = default;
    virtual int getConnectionStatus() = 0;
};
// Whether audio activity is streaming now.
class IdleStateIndicator {
public:
    virtual ~IdleStateIndicator() = default;
    virtual bool isActiveStreaming() = 0;
};
// The speech engine the router selected.
class SelectedEngineObserver {
public:
    virtual ~SelectedEngineObserver() = default;
    virtual bool canProcessUtterance() = 0;
    virtual bool isLocalEngineUnavailable() = 0;
};
// The device's own name as the capabilities know it; only its presence counts.
class CapabilitiesDelegate {
public:
    virtual ~CapabilitiesDelegate() = default;
};
// The second settings manager's error suppressions (its setting 1): true
// when the setting could be read and its set holds the value 0.
class ErrorSuppressionSource {
public:
    virtual ~ErrorSuppressionSource() = default;
    virtual bool suppressesErrorPrompts() = 0;
};
// The process-wide wake-word block list: (reason, block).
using WakeWordBlocker = std::function<void(int reason, bool block)>;
}  // namespace ux

}  // namespace vantorApp
}  // namespace corvane

#endif
