/* Customer data: every component holding data of the signed-in customer
 * registers a handler, and a data reset clears them all. */
#ifndef CLIENTSDK_CORE_CUSTOMER_DATA_H
#define CLIENTSDK_CORE_CUSTOMER_DATA_H

#include <memory>
#include <mutex>
#include <vector>

#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace registrationManager {

class CustomerDataHandler;

class CustomerDataManagerInterface {
public:
    virtual ~CustomerDataManagerInterface() = default;
    virtual void addDataHandler(CustomerDataHandler* handler) = 0;
    virtual void removeDataHandler(CustomerDataHandler* handler) = 0;
    // Calls `clearData` of every registered handler.
    virtual void clearData() = 0;
};

/* A component's share of customer data; registers itself for its lifetime. */
class CLIENTSDK_CORE_EXPORT CustomerDataHandler {
public:
    explicit CustomerDataHandler(std::shared_ptr<CustomerDataManagerInterface> manager);
    virtual ~CustomerDataHandler();
    CustomerDataHandler(const CustomerDataHandler&) = delete;
    CustomerDataHandler& operator=(const CustomerDataHandler&) = delete;
    virtual void clearData() = 0;

private:
    std::shared_ptr<CustomerDataManagerInterface> m_manager;
};

class CLIENTSDK_CORE_EXPORT CustomerDataManager : public CustomerDataManagerInterface {
public:
    void addDataHandler(CustomerDataHandler* handler) override;
    void removeDataHandler(CustomerDataHandler* handler) override;
    void clearData() override;

private:
    std::mutex m_mutex;
    std::vector<CustomerDataHandler*> m_handlers;
};

class CLIENTSDK_CORE_EXPORT CustomerDataManagerFactory {
public:
    static std::shared_ptr<CustomerDataManagerInterface> createCustomerDataManagerInterface();
};

}  // namespace registrationManager
}  // namespace orlinClientSDK

#endif
