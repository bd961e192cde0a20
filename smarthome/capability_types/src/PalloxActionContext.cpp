#include "traitkit/PalloxActionContext.h"

namespace smarthome {

PalloxActionContext::PalloxActionContext(int token, const std::string& action, const Router& response)
        : ActionContext(token, action), mResponse(response) {}

PalloxActionContext::~PalloxActionContext() = default;

}  // namespace smarthome
