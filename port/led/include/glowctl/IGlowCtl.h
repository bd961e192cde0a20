// libglow_ctl: the binder interface of the LED controller, served as
// "GlowCtl". Transaction codes 1-12 are the operations in the order below;
// every call begins with the descriptor as interface token. Replies hold
// an int32 result, or the text as a String16 for getActiveAnimations.
// Clients hand a token (any local binder) to startAnimation and stopAnimation;
// the controller calls the token with code 1 when it stops holding an
// animation for it (interface token kClientTokenDescriptor, nothing else).
#ifndef GLOWCTL_IGLOWCTL_H
#define GLOWCTL_IGLOWCTL_H

#include <binderlite/binder.h>

#include <cstdint>
#include <string>

namespace corvane {

using binderlite::IBinder;
using binderlite::Parcel;
using binderlite::sp;
using binderlite::status_t;

class IGlowCtl : public binderlite::IInterface {
public:
    static constexpr const char* kDescriptor = "corvane.glowctl.IGlowCtl";
    static constexpr const char* kClientTokenDescriptor = "corvane.glowctl.IGlowCtlClient";
    static constexpr const char* kServiceName = "GlowCtl";
    // The platform's unknown-error status (handoff's answer).
    static constexpr int32_t kUnknownError = INT32_MIN;
    // The client notification's transaction code on a token.
    static constexpr uint32_t kReleasedCode = 1;

    enum Code : uint32_t {
        PING = 1,
        START_ANIMATION,
        STOP_ANIMATION,
        HANDOFF,
        STOP_ALL_ANIMATIONS,
        STOP_ANIMATION_BY_NAME,
        GET_ACTIVE_ANIMATIONS,
        START_AUTO_BRIGHTNESS,
        STOP_AUTO_BRIGHTNESS,
        SET_BRIGHTNESS,
        GET_BRIGHTNESS,
        GET_LED_COUNT,
    };

    virtual int32_t ping() = 0;
    virtual int32_t startAnimation(const sp<IBinder>& token, const std::u16string& name, int32_t passThrough,
                                   int32_t finishOnBlank) = 0;
    virtual int32_t stopAnimation(const sp<IBinder>& token) = 0;
    virtual int32_t handoff() = 0;
    virtual int32_t stopAllAnimations() = 0;
    virtual int32_t stopAnimationByName(const std::u16string& name) = 0;
    virtual std::u16string getActiveAnimations() = 0;
    virtual int32_t startAutoBrightness() = 0;
    virtual int32_t stopAutoBrightness() = 0;
    virtual int32_t setBrightness(int32_t brightness) = 0;
    virtual int32_t getBrightness() = 0;
    virtual int32_t getLedCount() = 0;

    // The proxy of the running service; null when it cannot be reached.
    static sp<IGlowCtl> getService();
    static sp<IGlowCtl> asInterface(const sp<IBinder>& binder);
};

// The stub: decodes calls and dispatches them to the operations above.
class BnGlowCtl : public IGlowCtl, public binderlite::BBinder {
public:
    sp<IBinder> asBinder() override;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;
};

}  // namespace corvane

#endif
