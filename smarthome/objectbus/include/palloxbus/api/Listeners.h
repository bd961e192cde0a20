/* What the bus calls back: listeners of objects and answers to requests.
 * The bus holds all of them weakly and never keeps one alive. */
#ifndef PALLOXBUS_API_LISTENERS_H
#define PALLOXBUS_API_LISTENERS_H

#include <string>

#include "palloxbus/Types.h"

namespace pallox {
namespace outreach {
namespace api {

class PALLOXBUS_EXPORT IEventListener {
public:
    virtual ~IEventListener() = default;
    virtual void onEvent(const std::string& eventName, const ObjectDictionary& data, TimePoint time,
                         const JsonValue& cause) = 0;
};

class PALLOXBUS_EXPORT IUpdateListener {
public:
    virtual ~IUpdateListener() = default;
    virtual void onUpdate(const ObjectDictionary& state, TimePoint time, const JsonValue& cause) = 0;
};

class PALLOXBUS_EXPORT ICloseListener {
public:
    virtual ~ICloseListener() = default;
    virtual void onClose(TimePoint time, const JsonValue& cause) = 0;
};

class PALLOXBUS_EXPORT IResponseHandler {
public:
    virtual ~IResponseHandler() = default;
    virtual void onResolve(const ObjectDictionary& result, TimePoint time) = 0;
    virtual void onReject(const OutreachError& error, TimePoint time) = 0;
};

class PALLOXBUS_EXPORT IProxySubscriptionListener {
public:
    virtual ~IProxySubscriptionListener() = default;
    virtual void onAvailable() = 0;
    virtual void onNotAvailable(const JsonValue& cause) = 0;
    virtual void onDeleted() = 0;
};

}  // namespace api

class IResponseRouter;

// Answers the requests addressed to one object instance.
class PALLOXBUS_EXPORT IRequestHandler {
public:
    virtual ~IRequestHandler() = default;
    virtual void onRequest(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint time,
                           const JsonValue& cause, std::shared_ptr<IResponseRouter> router) = 0;
};

// One open request: answered once, by resolve or reject, possibly deferred.
class PALLOXBUS_EXPORT IResponseRouter {
public:
    virtual ~IResponseRouter() = default;
    virtual void resolve() = 0;
    virtual void resolve(const ObjectDictionary& result) = 0;
    virtual void reject(const OutreachError& error) = 0;
    virtual void defer() = 0;
    virtual void defer(std::chrono::milliseconds timeout) = 0;
};

}  // namespace outreach
}  // namespace pallox

#endif
