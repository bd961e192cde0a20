/* The owner's side of a published object, and the causes of changes. */
#ifndef PALLOXBUS_OBJECT_INSTANCE_H
#define PALLOXBUS_OBJECT_INSTANCE_H

#include <memory>
#include <mutex>
#include <string>

#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/api/Listeners.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT Cause {
public:
    // The empty object: no particular cause.
    static const JsonValue NO_CAUSE;
    // Appends "reason" to an object; false (nothing changed) for any other value.
    static bool simpleCause(JsonValue& cause, const std::string& reason, JsonAllocator& allocator);
};

class PALLOXBUS_EXPORT ObjectInstance {
public:
    ObjectInstance(std::shared_ptr<Leaf> leaf, const std::string& address, const std::string& schema,
                   const JsonValue& properties, const ObjectDictionary& state, TimePoint time, const JsonValue& cause,
                   std::weak_ptr<IRequestHandler> requestHandler);

    virtual std::shared_ptr<Leaf> getLeaf() const;
    virtual const std::string& getSchema() const;
    virtual std::shared_ptr<ObjectProxy> getObjectProxy() const;
    virtual bool isClosed() const;
    virtual void update(const ObjectDictionary& state, TimePoint time, const JsonValue& cause);
    virtual void emit(const std::string& eventName, const ObjectDictionary& data, TimePoint time,
                      const JsonValue& cause);
    virtual void close(TimePoint time, const JsonValue& cause);
    virtual ~ObjectInstance();
    virtual std::weak_ptr<IRequestHandler> getRequestHandler() const;
    virtual const std::string& getAddress() const;
    virtual const std::string& getProperties() const;
    virtual const std::string& getState();
    virtual const std::string& getCause();
    virtual TimePoint getUpdateTime();

    void changeAddressPrefix(const std::string& oldPrefix, const std::string& newPrefix);
    // The instance's own recursive lock, held while a request is handled.
    std::recursive_mutex& getMutex() const { return mMutex; }

private:
    std::shared_ptr<Leaf> mLeaf;
    std::string mAddress;
    std::string mSchema;
    std::string mProperties;
    std::string mState;
    TimePoint mUpdateTime;
    std::string mCause;
    std::weak_ptr<IRequestHandler> mRequestHandler;
    std::shared_ptr<ObjectProxy> mObjectProxy;
    mutable std::recursive_mutex mMutex;
};

}  // namespace outreach
}  // namespace pallox

#endif
