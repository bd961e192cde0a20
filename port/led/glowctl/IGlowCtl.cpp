/*
 * Carries the LED controller's operations between processes over binderlite. The proxy writes the
 * interface token and then the arguments, sends the operation's code and reads back one result;
 * onTransact() on the service side reads the same fields in the same order, calls the matching
 * method and writes its result. The two halves must therefore change together. asInterface()
 * decides whether a caller gets the proxy or the object itself.
 */
#include "glowctl/IGlowCtl.h"

#include <utility>

namespace corvane {
namespace {

using binderlite::BAD_VALUE;
using binderlite::OK;
using binderlite::PERMISSION_DENIED;

// The caller's side: it keeps only the remote binder, and each operation is one transaction on it.
class BpGlowCtl : public IGlowCtl {
public:
    explicit BpGlowCtl(sp<IBinder> remote) : remote_(std::move(remote)) {}

    sp<IBinder> asBinder() override { return remote_; }

    int32_t ping() override { return call(PING, [](Parcel&) {}); }
    int32_t startAnimation(const sp<IBinder>& token, const std::u16string& name, int32_t passThrough,
                           int32_t finishOnBlank) override {
        // The order of the writes must match the reads under START_ANIMATION. Capturing by
        // reference works because call() runs the lambda before it returns.
        return call(START_ANIMATION, [&](Parcel& data) {
            data.writeStrongBinder(token);
            data.writeString16(name);
            data.writeInt32(passThrough);
            data.writeInt32(finishOnBlank);
        });
    }
    int32_t stopAnimation(const sp<IBinder>& token) override {
        return call(STOP_ANIMATION, [&](Parcel& data) { data.writeStrongBinder(token); });
    }
    int32_t handoff() override { return call(HANDOFF, [](Parcel&) {}); }
    int32_t stopAllAnimations() override { return call(STOP_ALL_ANIMATIONS, [](Parcel&) {}); }
    int32_t stopAnimationByName(const std::u16string& name) override {
        return call(STOP_ANIMATION_BY_NAME, [&](Parcel& data) { data.writeString16(name); });
    }
    // Does not go through call(), whose reply is an int32. A failed transaction gives an empty
    // text, which the caller cannot tell from an empty answer.
    std::u16string getActiveAnimations() override {
        Parcel data, reply;
        data.writeInterfaceToken(kDescriptor);
        std::u16string text;
        if (remote_->transact(GET_ACTIVE_ANIMATIONS, data, &reply) != OK) return text;
        reply.readString16(&text);
        return text;
    }
    int32_t startAutoBrightness() override { return call(START_AUTO_BRIGHTNESS, [](Parcel&) {}); }
    int32_t stopAutoBrightness() override { return call(STOP_AUTO_BRIGHTNESS, [](Parcel&) {}); }
    int32_t setBrightness(int32_t brightness) override {
        return call(SET_BRIGHTNESS, [&](Parcel& data) { data.writeInt32(brightness); });
    }
    int32_t getBrightness() override { return call(GET_BRIGHTNESS, [](Parcel&) {}); }
    int32_t getLedCount() override { return call(GET_LED_COUNT, [](Parcel&) {}); }

private:
    // The operation's int32 result, or the transport's failure status.
    template <class Fill>
    int32_t call(Code code, Fill fill) {
        Parcel data, reply;
        // Goes in ahead of the arguments, because the receiver checks it before reading them.
        data.writeInterfaceToken(kDescriptor);
        fill(data);
        const status_t status = remote_->transact(code, data, &reply);
        if (status != OK) return status;
        int32_t result = 0;
        // A reply without a number becomes an error status, so the initial 0 is not passed off as
        // the service's answer.
        return reply.readInt32(&result) == OK ? result : binderlite::NOT_ENOUGH_DATA;
    }

    sp<IBinder> remote_;
};

}  // namespace

// A null binder gives null. A binder whose object lives in this process gives that object, so
// calls on it skip the parcels; other binders are wrapped in a proxy.
sp<IGlowCtl> IGlowCtl::asInterface(const sp<IBinder>& binder) {
    if (!binder) return nullptr;
    if (auto* local = dynamic_cast<BnGlowCtl*>(binder->localBinder())) {
        // Shares ownership with `binder` while pointing at its IGlowCtl part, so the service
        // object lives as long as this pointer does.
        return sp<IGlowCtl>(binder, static_cast<IGlowCtl*>(local));
    }
    return std::make_shared<BpGlowCtl>(binder);
}

sp<IGlowCtl> IGlowCtl::getService() { return asInterface(binderlite::getService(kServiceName)); }

// The object must already be owned by a shared pointer when this is called.
sp<IBinder> BnGlowCtl::asBinder() { return shared_from_this(); }

status_t BnGlowCtl::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // Relies on PING being the lowest code and GET_LED_COUNT the highest; codes outside that range
    // are left to the base class.
    if (code < PING || code > GET_LED_COUNT) return BBinder::onTransact(code, data, reply, flags);
    if (!data.enforceInterface(kDescriptor)) return PERMISSION_DENIED;
    switch (code) {
    case PING:
        return reply->writeInt32(ping());
    case START_ANIMATION: {
        // The token is passed on unchecked and may be null, as when glowcmd makes a single call;
        // startAnimation() has to cope with that.
        sp<IBinder> token = data.readStrongBinder();
        std::u16string name;
        int32_t passThrough = 0;
        int32_t finishOnBlank = 0;
        if (data.readString16(&name) != OK || data.readInt32(&passThrough) != OK ||
            data.readInt32(&finishOnBlank) != OK) {
            // An unreadable argument ends the transaction with a status, before the operation has
            // run.
            return BAD_VALUE;
        }
        return reply->writeInt32(startAnimation(token, name, passThrough, finishOnBlank));
    }
    case STOP_ANIMATION:
        return reply->writeInt32(stopAnimation(data.readStrongBinder()));
    case HANDOFF:
        return reply->writeInt32(handoff());
    case STOP_ALL_ANIMATIONS:
        return reply->writeInt32(stopAllAnimations());
    case STOP_ANIMATION_BY_NAME: {
        std::u16string name;
        if (data.readString16(&name) != OK) return BAD_VALUE;
        return reply->writeInt32(stopAnimationByName(name));
    }
    case GET_ACTIVE_ANIMATIONS:
        return reply->writeString16(getActiveAnimations());
    case START_AUTO_BRIGHTNESS:
        return reply->writeInt32(startAutoBrightness());
    case STOP_AUTO_BRIGHTNESS:
        return reply->writeInt32(stopAutoBrightness());
    case SET_BRIGHTNESS: {
        int32_t brightness = 0;
        if (data.readInt32(&brightness) != OK) return BAD_VALUE;
        return reply->writeInt32(setBrightness(brightness));
    }
    case GET_BRIGHTNESS:
        return reply->writeInt32(getBrightness());
    // Serves GET_LED_COUNT. A code added inside the range also lands here until it has a case of
    // its own.
    default:
        return reply->writeInt32(getLedCount());
    }
}

}  // namespace corvane
