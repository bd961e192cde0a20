/* A leaf's local image of one published object: its data, its listeners,
 * and the way requests reach it. */
#ifndef PALLOXBUS_OBJECT_PROXY_H
#define PALLOXBUS_OBJECT_PROXY_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "hearthbase/SynchronizedVector.h"
#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/api/Listeners.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT ObjectProxy : public std::enable_shared_from_this<ObjectProxy> {
public:
    // A pending proxy: known by its address alone.
    ObjectProxy(std::shared_ptr<Leaf> leaf, const std::string& address);
    ObjectProxy(std::shared_ptr<Leaf> leaf, const std::string& address, const std::string& schema,
                const JsonValue& properties, const ObjectDictionary& state, TimePoint time, const JsonValue& cause);

    virtual const JsonValue& getReference() const;
    virtual const std::string& getAddress() const;
    virtual const std::string& getSchema() const;
    virtual const JsonValue& getProperties() const;
    virtual const ObjectDictionary& getState() const;
    virtual std::unique_ptr<ObjectDictionary> getStateCopy() const;
    virtual TimePoint getUpdateTime() const;
    virtual const JsonValue& getUpdateCause() const;
    virtual bool isClosed() const;
    virtual bool addEventListener(const std::string& eventName, std::weak_ptr<api::IEventListener> listener);
    virtual bool removeEventListener(const std::string& eventName, std::weak_ptr<api::IEventListener> listener);
    virtual bool addUpdateListener(std::weak_ptr<api::IUpdateListener> listener);
    virtual bool removeUpdateListener(std::weak_ptr<api::IUpdateListener> listener);
    virtual bool addCloseListener(std::weak_ptr<api::ICloseListener> listener);
    virtual bool removeCloseListener(std::weak_ptr<api::ICloseListener> listener);
    virtual bool addPostListener(std::weak_ptr<api::IEventListener> listener);
    virtual bool removePostListener(std::weak_ptr<api::IEventListener> listener);
    virtual bool request(const std::string& requestAction, const ObjectDictionary& arguments, TimePoint time,
                         const JsonValue& cause, std::weak_ptr<api::IResponseHandler> responseHandler);
    virtual ~ObjectProxy();
    virtual void close(TimePoint time, const JsonValue& cause);

    void complete(const std::string& schema, const JsonValue& properties, const ObjectDictionary& state,
                  TimePoint time, const JsonValue& cause);
    void update(const ObjectDictionary& state, TimePoint time, const JsonValue& cause);
    void emit(const std::string& eventName, const ObjectDictionary& data, TimePoint time, const JsonValue& cause);
    void changeAddressPrefix(const std::string& oldPrefix, const std::string& newPrefix);
    std::shared_ptr<Leaf> getLeaf() const;
    bool isPending() const;

private:
    template <typename L>
    using Listeners = smarthome::SynchronizedVector<std::weak_ptr<L>>;

    void init(const std::string& schema, const JsonValue& properties, const ObjectDictionary& state, TimePoint time,
              const JsonValue& cause, bool pending);
    void storeState(const ObjectDictionary& state, TimePoint time, const JsonValue& cause);
    void rebuildReference();
    void notifyPostListeners(const std::string& eventName, const ObjectDictionary& data, TimePoint time,
                             const JsonValue& cause);

    bool mIsPending = false;
    std::shared_ptr<Leaf> mLeaf;
    std::string mAddress;
    std::string mSchema;
    JsonDocument mProperties;
    ObjectDictionary mState;
    TimePoint mUpdateTime;
    JsonDocument mCause;
    JsonDocument mReference;
    std::unordered_map<std::string, Listeners<api::IEventListener>> mEventListeners;
    mutable std::mutex mEventListenersMutex;
    Listeners<api::IUpdateListener> mUpdateListeners;
    Listeners<api::ICloseListener> mCloseListeners;
    Listeners<api::IEventListener> mPostListeners;
    mutable std::recursive_mutex mMutex;
};

}  // namespace outreach
}  // namespace pallox

#endif
