/* One handle of the D-Bus property/event IPC with the few property and
 * event operations smart-home components need; virtual, so a component can
 * be given a substitute. Every operation returns the library's status. */
#ifndef HEARTHBASE_MIPC_WRAPPER_H
#define HEARTHBASE_MIPC_WRAPPER_H

#include <memory>

#include "hearthbase_export.h"

struct MipcHandleStruct;
struct MipcEventHandleStruct;

namespace smarthome {

class HEARTHBASE_EXPORT MipcWrapper {
public:
    using EventCallback = void (*)(MipcHandleStruct*, const char*, MipcEventHandleStruct*, void*);

    // Empty when the library refuses the name.
    static std::shared_ptr<MipcWrapper> create(const char* serviceName);
    explicit MipcWrapper(const char* serviceName);
    MipcWrapper();
    virtual ~MipcWrapper();
    MipcWrapper(const MipcWrapper&) = delete;
    MipcWrapper& operator=(const MipcWrapper&) = delete;

    MipcHandleStruct* getHandle() const { return m_handle; }

    // The caller releases the string with freeString.
    virtual int readStringProperty(const char* service, const char* property, char** value);
    virtual int readIntProperty(const char* service, const char* property, int* value);
    virtual int setStringProperty(const char* service, const char* property, const char* value);
    // A null event subscribes to every event of the service.
    virtual int subscribe(const char* service, const char* event, EventCallback callback, void* data);
    virtual int unsubscribe(const char* service, const char* event, void** data);
    virtual int freeString(char** value);

    static int GetStringParam(MipcEventHandleStruct* event, const char** value);

private:
    MipcHandleStruct* m_handle = nullptr;
};

}  // namespace smarthome

#endif
