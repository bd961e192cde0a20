// How the plug-in sends the events of its service: a name and integer or
// text parameters. The service's own IPC handle sends them; tests record.
#ifndef SOUNDCTL_EVENT_SENDER_H
#define SOUNDCTL_EVENT_SENDER_H

#include <string>
#include <vector>

typedef struct MipcHandleStruct MipcHandleStruct;

namespace audioctrl {

struct EventParam {
    EventParam(int value) : number(value) {}  // NOLINT: a parameter is an int or a text
    EventParam(std::string value) : isText(true), text(std::move(value)) {}  // NOLINT
    bool isText = false;
    int number = 0;
    std::string text;
};

// Results of send: 0 sent, kEventNotCreated when the event could not be
// made, otherwise the IPC status of the failed send.
constexpr int kEventNotCreated = -1000;

class EventSender {
public:
    virtual ~EventSender() = default;
    virtual int send(const char *name, const std::vector<EventParam> &params) = 0;
};

// Sends through the service's IPC handle (none: every send fails to create).
class MipcEventSender : public EventSender {
public:
    explicit MipcEventSender(MipcHandleStruct *handle) : m_handle(handle) {}
    int send(const char *name, const std::vector<EventParam> &params) override;

private:
    MipcHandleStruct *m_handle;
};

}  // namespace audioctrl

#endif
