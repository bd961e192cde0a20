/* The leaf as other components see it. */
#ifndef PALLOXBUS_API_ILEAF_H
#define PALLOXBUS_API_ILEAF_H

#include <functional>
#include <memory>
#include <string>

#include "palloxbus/api/Listeners.h"

namespace pallox {
namespace outreach {
namespace api {

class PALLOXBUS_EXPORT ILeaf {
public:
    // Told the proxy found by name; empty when none was found.
    class PALLOXBUS_EXPORT IProxyReady {
    public:
        virtual ~IProxyReady() = default;
        virtual void onProxyReady(std::shared_ptr<ObjectProxy> proxy) = 0;
    };

    virtual ~ILeaf() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isConnected() = 0;
    virtual TimePoint getTime() = 0;
    virtual bool addEventListener(const std::string& eventName, std::weak_ptr<IEventListener> listener) = 0;
    virtual bool removeEventListener(const std::string& eventName, std::weak_ptr<IEventListener> listener) = 0;
    virtual void registerInstance(const std::string& name, std::shared_ptr<ObjectInstance> instance,
                                  std::weak_ptr<IResponseHandler> responseHandler) = 0;
    virtual bool getProxyByName(const std::string& name, std::shared_ptr<IProxyReady> callback) = 0;
    virtual std::string getBridgeId() const = 0;
    virtual std::string getLeafId() const = 0;
    virtual std::shared_ptr<ObjectInstance> createObjectInstance(const std::string& schema, const JsonValue& properties,
                                                                 const ObjectDictionary& state, TimePoint time,
                                                                 const JsonValue& cause,
                                                                 std::weak_ptr<IRequestHandler> requestHandler) = 0;
    virtual void executeOnLeaf(std::function<void()> function) = 0;
};

}  // namespace api
}  // namespace outreach
}  // namespace pallox

#endif
