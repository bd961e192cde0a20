/* libdremlauthz's procedural interface: a local client (or a resource
 * server) of the connected-device framework takes part in authorization
 * through one context per local client id. The context reaches the caller
 * only through the init callback; token callbacks run on the context's own
 * thread. Destroy a context from another thread than its callbacks'. */
#ifndef DREML_DREML_AUTHORIZATION_H
#define DREML_DREML_AUTHORIZATION_H

#include <cstdint>

#include "dremlauthz_export.h"
#include "port/dreml/DremlTypes.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using port::dreml::DremlStatus;

// Read during init only.
struct DremlAuthZInitConfigParams {
    uint8_t isClient;         // 1: client context; 0: resource server
    const char* clientId;     // non-empty
    const char* roleId;       // non-empty
    const char* databaseDir;  // non-empty: base directory of the database
};

using DremlAuthZInitCallback = void (*)(void* context, DremlStatus status, const void* userData);
using DremlAuthZTokenCallback = void (*)(void* context, const char* token, DremlStatus status, const void* userData);
using DremlAuthZResetCallback = void (*)(const void* userData);

struct DremlAuthorizationApi {
    DremlStatus (*init)(DremlAuthZInitConfigParams config, DremlAuthZInitCallback callback, const void* userData);
    void (*destroyCtx)(void* context);
    DremlStatus (*registerForAccessToken)(void* context, DremlAuthZTokenCallback callback, const void* userData);
    DremlStatus (*registerForPOGMToken)(void* context, DremlAuthZTokenCallback callback, const void* userData);
    DremlStatus (*validateAccessToken)(void* context, const char* token, const char* identity, const char* action);
    DremlStatus (*validatePOGMToken)(void* context, const char* token, const char* identity);
    DremlStatus (*registerResetCb)(DremlAuthZResetCallback callback, const void* userData);
};

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

extern "C" DREMLAUTHZ_EXPORT const devicefw::dreml::authorization::DremlAuthorizationApi DremlAuthorization;

#endif
