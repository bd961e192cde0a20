/*
 * Builds one IPC event from a name and its parameters in vector order, sends it on a handle it
 * does not own, and frees the event even when the send fails.
 */
#include "EventSender.h"

#include "mipc.h"

namespace audioctrl {

int MipcEventSender::send(const char *name, const std::vector<EventParam> &params) {
    if (m_handle == nullptr) return kEventNotCreated;
    MipcEventHandleStruct *event = MipcNewEvent(m_handle, name);
    if (event == nullptr) return kEventNotCreated;
    for (const EventParam &param : params) {
        if (param.isText) {
            MipcAddStringParam(event, param.text.c_str());
        } else {
            MipcAddIntParam(event, param.number);
        }
    }
    const int status = MipcSendEvent(m_handle, event);
    MipcEventFree(event);
    return status;
}

}  // namespace audioctrl
