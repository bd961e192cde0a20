// Listeners and handlers for tests: each records what the bus told it.
#ifndef PALLOXBUS_TESTS_RECORDERS_H
#define PALLOXBUS_TESTS_RECORDERS_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/OutreachProtocol.h"
#include "palloxbus/api/Listeners.h"
#include "port/testing/eventually.h"

namespace palloxtest {

using namespace pallox::outreach;

inline std::string textOf(const JsonValue& value) {
    return smarthome::JSONUtil::getStringForJSON(value);
}

// "name data cause" for every call, in order.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    size_t size() const { return entries().size(); }
    bool waitForSize(size_t count) const {
        return port::testing::eventually([&]() { return size() >= count; });
    }
    std::string last() const {
        auto all = entries();
        return all.empty() ? std::string() : all.back();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
};

class EventRecorder : public api::IEventListener, public Journal {
public:
    std::function<void(const std::string&)> onEach;
    void onEvent(const std::string& name, const ObjectDictionary& data, TimePoint, const JsonValue& cause) override {
        add(name + " " + data.toString() + " " + textOf(cause));
        if (onEach) onEach(name);
    }
};

class UpdateRecorder : public api::IUpdateListener, public Journal {
public:
    void onUpdate(const ObjectDictionary& state, TimePoint, const JsonValue& cause) override {
        add(state.toString() + " " + textOf(cause));
    }
};

class CloseRecorder : public api::ICloseListener, public Journal {
public:
    void onClose(TimePoint, const JsonValue& cause) override { add(textOf(cause)); }
};

class ResponseRecorder : public api::IResponseHandler, public Journal {
public:
    void onResolve(const ObjectDictionary& result, TimePoint) override { add("resolve " + result.toString()); }
    void onReject(const OutreachError& error, TimePoint) override {
        add("reject " + error.getName() + "|" + error.getMessage() + "|" + textOf(error.getMetadata()));
    }
};

// Hands every request to a function of the test.
class FunctionHandler : public IRequestHandler {
public:
    using Body = std::function<void(const std::string&, const ObjectDictionary&, std::shared_ptr<IResponseRouter>)>;
    explicit FunctionHandler(Body body) : mBody(std::move(body)) {}
    void onRequest(const std::string& action, const ObjectDictionary& arguments, TimePoint, const JsonValue&,
                   std::shared_ptr<IResponseRouter> router) override {
        mBody(action, arguments, router);
    }

private:
    Body mBody;
};

}  // namespace palloxtest

#endif
