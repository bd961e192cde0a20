/* Typed helpers over the D-Bus property IPC. */
#ifndef MIPCPROP_MIPCUTIL_H
#define MIPCPROP_MIPCUTIL_H

#include "mipcprop_export.h"

#include "mipc.h"

#include <string>

namespace MipcProp {

class MIPCPROP_EXPORT MipcUtil {
public:
    /* True when the string property `property` of the service `service`
     * reads exactly `value`; false when it reads anything else or cannot
     * be read. */
    static bool mipcPropMatches(MipcHandleStruct *handle, const std::string &service, const std::string &property,
                                const std::string &value);
};

}  // namespace MipcProp

#endif
