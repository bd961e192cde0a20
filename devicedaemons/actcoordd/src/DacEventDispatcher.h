// Publishes the policy's events through the platform event manager under
// the daemon's module id, with an 8-byte payload of two 32-bit words.
#ifndef ACTCOORDD_DAC_EVENT_DISPATCHER_H
#define ACTCOORDD_DAC_EVENT_DISPATCHER_H

#include <ujo_eventmgr.h>

#include <memory>
#include <string>

#include "DacPolicy.h"

namespace corvane {
namespace dac {

class DacEventDispatcher {
public:
    // Null when the name has no module id or the publisher cannot register.
    static std::unique_ptr<DacEventDispatcher> create(const std::string& serviceName);
    virtual ~DacEventDispatcher() = default;

    // Tries every pair; true only when all were published. (a, b) become the
    // payload, each a little-endian 32-bit word.
    virtual bool publish(const DacEventList& events, uint32_t a, uint32_t b);
    void stop();

protected:
    DacEventDispatcher() = default;

private:
    ujoEventMgr_publisherHandle_t handle_ = nullptr;
    bool registered_ = false;
};

}  // namespace dac
}  // namespace corvane

#endif
