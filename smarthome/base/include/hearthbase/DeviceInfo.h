/* Read-only facades over platform services for identity and routing:
 * device facts, the account's marketplace and country, the acoustic-event
 * endpoint, and the registration state with a callback on registration. */
#ifndef HEARTHBASE_DEVICE_INFO_H
#define HEARTHBASE_DEVICE_INFO_H

#include <functional>
#include <mutex>
#include <string>

#include "hearthbase_export.h"

struct ujoEventMgr_eventParams_s;
struct ujoEventMgr_subscriber_s;

namespace smarthome {

class HEARTHBASE_EXPORT DeviceInfo {
public:
    static constexpr const char* DEFAULT_MANUFACTURER = "Corvane";
    static std::string getDeviceType();
    static std::string getDeviceSerialNumber();
    // "Corvane" when the HAL gives nothing.
    static std::string getManufacturerName();
    static std::string getHalDeviceEntry(int entry);
};

class HEARTHBASE_EXPORT AccountInfo {
public:
    static std::string getMarketplaceId();
    static std::string getMarketplaceIdFromKvStorage();
    static std::string getCountryCode();
};

class HEARTHBASE_EXPORT AEDNetworkInfo {
public:
    // The acoustic-event endpoint of the account's marketplace; the North
    // American one when the marketplace is unknown.
    static std::string getServiceEndpointUri();
};

class HEARTHBASE_EXPORT IDeviceRegistrationInfo {
public:
    virtual ~IDeviceRegistrationInfo() = default;
    virtual std::string getCustomerDirectedID() = 0;
    virtual bool isDeviceRegistered() = 0;
    virtual bool registerForRegStateChange(std::function<void()> callback) = 0;
    virtual void identifyAccountStateAndInvokeCallback(bool registered) = 0;
};

class HEARTHBASE_EXPORT DeviceRegistrationInfoImpl : public IDeviceRegistrationInfo {
public:
    DeviceRegistrationInfoImpl() = default;
    ~DeviceRegistrationInfoImpl() override;
    std::string getCustomerDirectedID() override;
    bool isDeviceRegistered() override;
    // Once only: the callback runs, on the event manager's thread, each time
    // the device reports that it became registered.
    bool registerForRegStateChange(std::function<void()> callback) override;
    void identifyAccountStateAndInvokeCallback(bool registered) override;
    static void ujoEventMgrSubscriberCallback(ujoEventMgr_eventParams_s* event, void* context);

private:
    std::function<void()> m_callback;
    std::mutex m_mutex;
    ujoEventMgr_subscriber_s* m_subscriber = nullptr;
};

}  // namespace smarthome

#endif
