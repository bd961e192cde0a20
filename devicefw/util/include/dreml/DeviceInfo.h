/* What the framework knows of its device: model, type and serial number
 * from the platform's device information (cached once read), the fixed
 * maker and customer names, the cloud registration state and access token,
 * the test mode, and registration events forwarded to one callback. */
#ifndef DREML_DEVICE_INFO_H
#define DREML_DEVICE_INFO_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dremlutil_export.h"

struct ujoEventMgr_eventParams_s;
struct ujoEventMgr_subscriber_s;

namespace devicefw {
namespace dreml {

class DREMLUTIL_EXPORT IDeviceInfo {
public:
    virtual ~IDeviceInfo() = default;
    virtual std::string getModelName() = 0;
    virtual std::string getType() = 0;
    virtual std::string getDSN() = 0;
    virtual std::string getManufacturerName() = 0;
    virtual std::string getCustomerDirectedID() = 0;
    virtual bool getRegistrationState() = 0;
    virtual bool isDremlTestMode() = 0;
    virtual bool registerForRegStateChange(std::function<void(bool)> callback) = 0;
    // The caller's text is left alone on failure.
    virtual bool getQzpToken(std::string& token) = 0;
};

class DREMLUTIL_EXPORT DeviceInfoImpl : public IDeviceInfo {
public:
    // Time since boot (the monotonic clock).
    using Clock = std::function<std::chrono::nanoseconds()>;

    DeviceInfoImpl();
    explicit DeviceInfoImpl(Clock clock);
    // Ends its event subscriptions: no callback runs after it returns.
    ~DeviceInfoImpl() override;
    DeviceInfoImpl(const DeviceInfoImpl&) = delete;
    DeviceInfoImpl& operator=(const DeviceInfoImpl&) = delete;

    std::string getModelName() override;
    std::string getType() override;
    std::string getDSN() override;
    std::string getManufacturerName() override;
    std::string getCustomerDirectedID() override;
    bool getRegistrationState() override;
    // On only with the property at "1" and during the first 300 s after
    // boot.
    bool isDremlTestMode() override;
    bool registerForRegStateChange(std::function<void(bool)> callback) override;
    bool getQzpToken(std::string& token) override;

    // One entry as text; empty (logged and counted) when it cannot be read.
    std::string getHalDeviceEntry(int entry);
    void invokeRegStateChangeCallback(bool registered);
    static void ujoEventMgrSubscriberCallback(ujoEventMgr_eventParams_s* eventParams, void* context);

private:
    Clock mClock;
    std::mutex mMutex;
    std::function<void(bool)> mCallback;
    std::vector<ujoEventMgr_subscriber_s*> mSubscribers;  // one per registration
};

class DREMLUTIL_EXPORT DeviceInfo {
public:
    // One for the process, made on the first call.
    static std::shared_ptr<IDeviceInfo> getImpl();
};

}  // namespace dreml
}  // namespace devicefw

#endif
