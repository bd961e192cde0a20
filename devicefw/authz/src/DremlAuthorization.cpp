// The exported table of the library's entries.
#include "dreml/DremlAuthorization.h"

#include "AuthZ.h"

namespace devicefw {
namespace dreml {
namespace authorization {

using port::dreml::DREML_STATUS_EINVAL;

namespace {

// The logger is built on the first call and then shared; C++ runs the initialisation of a local
// static once even when several threads arrive together.
const DremlLogger& apiLog() {
    static const DremlLogger logger("AuthZCImpl");
    return logger;
}

// A null handle is logged under the entry's name and comes back as null, so callers test the
// result before using it. Other values cannot be checked here: ctx must be a live AuthZ pointer
// that was handed out as void*. `invalid` is itself the format string and takes one %s, filled
// with fn.
AuthZ* context(void* ctx, const char* fn, const char* invalid) {
    if (ctx == nullptr) apiLog().e(invalid, fn);
    return static_cast<AuthZ*>(ctx);
}

DremlStatus init(DremlAuthZInitConfigParams config, DremlAuthZInitCallback callback, const void* userData) {
    apiLog().i("%s:msg=initAPICalled", "init");
    return AuthZ::init(config, callback, userData);
}

// The cast back to AuthZ* is what makes delete run the destructor; a null ctx does nothing. The
// handle must not be passed to any entry afterwards.
void destroyCtx(void* ctx) {
    apiLog().i("%s:msg=destroyCtxAPICalled", "destroyCtx");
    delete static_cast<AuthZ*>(ctx);
}

// A null ctx ends here with DREML_STATUS_EINVAL, before the callback is handed on. The POGM entry
// takes the same path and differs only in the token constant.
DremlStatus registerForAccessToken(void* ctx, DremlAuthZTokenCallback callback, const void* userData) {
    const char* fn = "registerForAccessToken";
    apiLog().i("%s:msg=registerForAccessTokenAPICalled", fn);
    AuthZ* authz = context(ctx, fn, "%s:msg=invalidDremlAuthorioationCtx");
    return authz ? authz->registerForToken(callback, userData, AuthZ::ACCESS_TOKEN) : DREML_STATUS_EINVAL;
}

DremlStatus registerForPOGMToken(void* ctx, DremlAuthZTokenCallback callback, const void* userData) {
    const char* fn = "registerForPOGMToken";
    apiLog().i("%s:msg=registerForPOGMTokenAPICalled", fn);
    AuthZ* authz = context(ctx, fn, "%s:msg=invalidDremlAuthorioationCtx");
    return authz ? authz->registerForToken(callback, userData, AuthZ::POGM_TOKEN) : DREML_STATUS_EINVAL;
}

// Only ctx is checked at this level. Token, identity and action go on as they are, null included,
// and the validator behind the context decides on them.
DremlStatus validateAccessToken(void* ctx, const char* token, const char* identity, const char* action) {
    const char* fn = "validateAccessToken";
    apiLog().i("%s:msg=validateAccessTokenAPICalled", fn);
    AuthZ* authz = context(ctx, fn, "%s:msg=invalidDremlAuthorizationCtx");
    return authz ? authz->validateAccessToken(token, identity, action) : DREML_STATUS_EINVAL;
}

DremlStatus validatePOGMToken(void* ctx, const char* token, const char* identity) {
    const char* fn = "validatePOGMToken";
    apiLog().i("%s:msg=validatePOGMTokenAPICalled", fn);
    AuthZ* authz = context(ctx, fn, "%s:msg=invalidDremlAuthorizationCtx");
    return authz ? authz->validatePogmToken(token, identity) : DREML_STATUS_EINVAL;
}

DremlStatus registerResetCb(DremlAuthZResetCallback callback, const void* userData) {
    apiLog().i("%s:msg=registerResetCbAPICalled", "registerResetCb");
    return AuthZ::registerResetCb(callback, userData);
}

}  // namespace

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

// Filled by position, so the order must follow the members of DremlAuthorizationApi; the two
// register functions have the same signature and could be swapped without a compile error. The
// linkage specification also gives this const object external linkage, while the functions stay
// local to the file and are reached through the table.
extern "C" const devicefw::dreml::authorization::DremlAuthorizationApi DremlAuthorization = {
    devicefw::dreml::authorization::init,
    devicefw::dreml::authorization::destroyCtx,
    devicefw::dreml::authorization::registerForAccessToken,
    devicefw::dreml::authorization::registerForPOGMToken,
    devicefw::dreml::authorization::validateAccessToken,
    devicefw::dreml::authorization::validatePOGMToken,
    devicefw::dreml::authorization::registerResetCb,
};
