#include "mipcprop/MipcUtil.h"

namespace MipcProp {

bool MipcUtil::mipcPropMatches(MipcHandleStruct *handle, const std::string &service, const std::string &property,
                               const std::string &value) {
    char *current = nullptr;
    int status = MipcGetStringProperty(handle, service.c_str(), property.c_str(), &current);
    bool matches = status == mipcErrNone && current && value == current;
    if (current) MipcFreeString(current);
    return matches;
}

}  // namespace MipcProp
