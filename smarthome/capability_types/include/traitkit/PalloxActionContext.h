/* The object-bus side of one request to a capability: its token and action
 * name, the router through which the requester is answered, and whether its
 * acknowledgement or its response has timed out. */
#ifndef TRAITKIT_PALLOX_ACTION_CONTEXT_H
#define TRAITKIT_PALLOX_ACTION_CONTEXT_H

#include <memory>
#include <string>

#include "palloxbus/api/Listeners.h"
#include "traitkit/ActionContext.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT PalloxActionContext : public ActionContext {
public:
    using Router = std::shared_ptr<pallox::outreach::IResponseRouter>;

    // The router may be empty.
    PalloxActionContext(int token, const std::string& action, const Router& response);
    ~PalloxActionContext() override;

    Router getResponse() const { return mResponse; }
    // The flags are only ever set.
    void ackTimedOut() { mAckTimedOut = true; }
    bool getAckTimedOut() const { return mAckTimedOut; }
    void respTimedOut() { mRespTimedOut = true; }
    bool getRespTimedOut() const { return mRespTimedOut; }
    bool hasTimedOut() const { return mAckTimedOut || mRespTimedOut; }

private:
    bool mAckTimedOut = false;
    bool mRespTimedOut = false;
    Router mResponse;
};

}  // namespace smarthome

#endif
