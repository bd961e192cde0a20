/*
 * Keeps the list of capability instances that belong to one device and computes a hash of the
 * device's label. The list is filled once by setCapabilities and reconciled afterwards by
 * updateCapabilities; both work under mMutex, and mCapabilitiesSet decides which of them is
 * accepted. Refreshing walks the same list, while the hash depends on the label alone. Two helpers
 * at the end let callers ask for the label and protocol of a device pointer that may be null.
 */
#include "traitkit/PairableDevice.h"

#include "CapabilityInstanceSupport.h"
#include <mbedtls/base64.h>
#include <mbedtls/sha256.h>
#include <rapidjson/document.h>

#include <algorithm>

#include "hearthbase/CapJSONUtil.h"
#include "traitkit/CapabilityInstance.h"

namespace smarthome {

namespace {

constexpr size_t DIGEST_BYTES = 32;
// 32 bytes make 11 groups of up to three, each encoded as 4 characters: 44, plus the terminator
// that mbedtls also writes.
constexpr size_t BASE64_BYTES = 45;  // 44 characters and the terminator
constexpr int SHA_256 = 0;           // not SHA-224

// Compares pointers, so two separate instances of the same capability name count as different.
bool holds(const PairableDevice::Capabilities& list, const std::shared_ptr<CapabilityInstance>& capability) {
    return std::find(list.begin(), list.end(), capability) != list.end();
}

std::string classNameOf(const std::shared_ptr<CapabilityInstance>& capability) {
    return capability ? Capability::toClassName(capability->getName()) : std::string("null");
}

}  // namespace

PairableDevice::PairableDevice(const std::string& label) : mLabel(label), mLogger("PairableDevice", label) {}



std::string PairableDevice::getLabel() const {
    return mLabel;
}

// Hands out the member itself and not a copy, so the reference follows later changes to the list.
const PairableDevice::Capabilities& PairableDevice::getCapabilities() const {
    return mCapabilities;
}

bool PairableDevice::isSleepDevice() const {
    return false;
}

// Accepted once, until close() clears the flag. The whole list is checked before anything is
// inserted, so a refusal leaves the device unchanged. An empty list is accepted and counts as set.
bool PairableDevice::setCapabilities(const Capabilities& capabilities) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCapabilitiesSet.load()) {
        mLogger.e("%s:reason=capabilitiesAlreadySetFor%s", __func__, mLogger.compressAndObfuscateUid(mLabel).c_str());
        return false;
    }
    // The second search covers the list from its start and yields the current position when
    // nothing earlier matches. In [A, B, A] the third entry finds position 0, so the list is
    // refused.
    for (auto capability = capabilities.begin(); capability != capabilities.end(); ++capability) {
        // Held already, or twice in the list.
        if (holds(mCapabilities, *capability) || std::find(capabilities.begin(), capability, *capability) != capability) {
            mLogger.e("%s:event=foundDuplicateCapabilityEntry,capability=%s", __func__,
                      classNameOf(*capability).c_str());
            return false;
        }
    }
    mCapabilities.insert(mCapabilities.end(), capabilities.begin(), capabilities.end());
    mCapabilitiesSet = true;
    return true;
}

// Makes the device hold just the given instances: with [A, B] held and [B, C] given, C is
// appended, A is destroyed and removed, and [B, C] remains. An empty list is refused, so this
// cannot be used to clear the device.
bool PairableDevice::updateCapabilities(const Capabilities& capabilities) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (capabilities.empty()) {
        mLogger.e("%s:reason=NewCapabilitiesNotFound", __func__);
        return false;
    }
    if (!mCapabilitiesSet.load()) {
        mLogger.e("%s:reason=CapabilitiesForDeviceNotSet", __func__);
        return false;
    }
    const Capabilities held = mCapabilities;
    for (const auto& capability : capabilities) {
        // The second test catches a new instance that stands twice in the argument: its first
        // occurrence has already been appended.
        if (!holds(held, capability) && !holds(mCapabilities, capability)) {
            mLogger.i("%s:event=foundNewCapability,name=%s", __func__, classNameOf(capability).c_str());
            mCapabilities.push_back(capability);
        }
    }
    // Instances added above are in the argument too, so they survive this pass.
    const auto removed = std::remove_if(mCapabilities.begin(), mCapabilities.end(), [&](const auto& capability) {
        if (holds(capabilities, capability)) {
            return false;
        }
        mLogger.i("%s:event=removingCapability,name=%s", "operator()", classNameOf(capability).c_str());
        if (capability) {
            // Runs with mMutex held. The mutex is not recursive, so destroy() must not lead back
            // on this thread to a method that locks it.
            capability->destroy();
        }
        return true;
    });
    mCapabilities.erase(removed, mCapabilities.end());
    return true;
}

void PairableDevice::refreshCapabilities() {
    for (const auto& capability : getCapabilities()) {
        if (!capability) {
            continue;
        }
        rapidjson::Document properties;
        properties.CopyFrom(capability->getProperties(), properties.GetAllocator());
        const auto proactive = CapJSONUtil::isProactive(properties);
        const auto retrievable = CapJSONUtil::isRetrievable(properties);
        // Both halves of the pair must be true for the property to count as set; an instance is
        // refreshed only when both properties are.
        const bool isProactive = proactive.first && proactive.second;
        const bool isRetrievable = retrievable.first && retrievable.second;
        mLogger.d("%s:IsProactivelyReported=%d,IsRetrievable=%d", __func__, isProactive ? 1 : 0,
                  isRetrievable ? 1 : 0);
        if (isProactive && isRetrievable) {
            mLogger.i("%s:event=RefreshingCapability,name=%s,label=%s", __func__, classNameOf(capability).c_str(),
                      mLogger.compressAndObfuscateUid(getLabel()).c_str());
            capability->refresh();
        }
    }
}

// Returns 0 and the Base64 text of the label's SHA-256 digest in `out`, or the mbedtls error code
// with `out` untouched.
int PairableDevice::calculateLabelHash(std::string& out) const {
    const std::string label = getLabel();
    unsigned char digest[DIGEST_BYTES];
    mbedtls_sha256_context context;
    mbedtls_sha256_init(&context);
    // Each later step runs only if the one before returned 0, so `result` keeps the first error
    // and every path reaches the single free below.
    int result = mbedtls_sha256_starts_ret(&context, SHA_256);
    if (result != 0) {
        mLogger.e("%s:event=calculateHashFailed, reason=sha256StartFailed, ret=%d", __func__, result);
    } else if ((result = mbedtls_sha256_update_ret(&context, reinterpret_cast<const unsigned char*>(label.data()),
                                                    label.size())) != 0) {
        mLogger.e("%s:event=calculateHashFailed, reason=sha256UpdateFailed, ret=%d", __func__, result);
    } else if ((result = mbedtls_sha256_finish_ret(&context, digest)) != 0) {
        mLogger.e("%s:event=calculateHashFailed, reason=sha256FinishFailed, ret=%d", __func__, result);
    }
    mbedtls_sha256_free(&context);
    if (result != 0) {
        return result;
    }
    unsigned char encoded[BASE64_BYTES];
    size_t length = 0;
    result = mbedtls_base64_encode(encoded, sizeof(encoded), &length, digest, sizeof(digest));
    if (result != 0) {
        mLogger.e("%s:event=calculateHashFailed, reason=base64EncodeFailed, ret=%d", __func__, result);
        return result;
    }
    // The reported length leaves out the terminator, so `out` gets the 44 characters alone.
    out.assign(reinterpret_cast<const char*>(encoded), length);
    return 0;
}

namespace traitkit {

std::string labelOf(const std::shared_ptr<PairableDevice>& device) {
    return device ? device->getLabel() : std::string();
}

Capability::Protocol protocolOf(const std::shared_ptr<PairableDevice>& device) {
    return device ? device->getProtocol() : Capability::PROT_UNKNOWN;
}

}  // namespace traitkit

}  // namespace smarthome
