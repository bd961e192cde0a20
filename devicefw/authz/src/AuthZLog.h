/* The logger of the authorization context. */
#ifndef DEVICEFW_AUTHZ_AUTHZ_LOG_H
#define DEVICEFW_AUTHZ_AUTHZ_LOG_H

#include "dreml/DremlLogger.h"

namespace devicefw {
namespace dreml {
namespace authorization {

inline const DremlLogger& authzLog() {
    static const DremlLogger logger({"AuthZ"});
    return logger;
}

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

#endif
