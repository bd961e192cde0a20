#include "JsonText.h"
#include "hearthbase/StringUtils.h"
#include "palloxbus/Bridge.h"

namespace pallox {
namespace outreach {

namespace {

const smarthome::SmartHomeLogger& logger() {
    // Never destroyed: bus threads may still log while the process exits.
    static const auto *instance = new smarthome::SmartHomeLogger({"Pallox", "NameService"});
    return *instance;
}

constexpr const char* kOperation = "handleRequest";

JsonValue reference(const std::string& address, JsonAllocator& allocator) {
    JsonValue value(rapidjson::kObjectType);
    text::addString(value, kReferenceKey, address, allocator);
    return value;
}

}  // namespace

const std::map<std::string, NameService::RequestName::Request> NameService::RequestName::MAP = {
        {"registerObject", REGISTER_OBJECT},
        {"getRegisteredObject", GET_REGISTERED_OBJECT},
        {"getRegisteredObjects", GET_REGISTERED_OBJECTS}};

void NameService::resolveWithResult(JsonDocument& answer, const JsonValue& result) {
    text::addString(answer, "action", "resolve", answer.GetAllocator());
    text::addString(answer, "response", text::toText(result), answer.GetAllocator());
}

void NameService::rejectWithError(JsonDocument& answer, const std::string& name, const std::string& message) {
    auto& allocator = answer.GetAllocator();
    text::addString(answer, "action", "reject", allocator);
    JsonValue error(rapidjson::kObjectType);
    text::addString(error, "name", name, allocator);
    text::addString(error, "message", message, allocator);
    answer.AddMember("error", error, allocator);
}

std::string NameService::handleRequest(const std::string& requestId, const std::string& requestAction,
                                       const ObjectDictionary& arguments) {
    JsonDocument answer(nullptr, kParseStackCapacity);
    answer.SetObject();
    auto& allocator = answer.GetAllocator();
    text::addVersion(answer, allocator);
    text::addInt64(answer, "time", mBridge.getTimeOffset() + toWireMillis(std::chrono::steady_clock::now()), allocator);
    text::addString(answer, "address", mBridge.getNameServiceAddress(), allocator);
    text::addString(answer, "requestId", requestId, allocator);

    auto request = RequestName::MAP.find(requestAction);
    if (request == RequestName::MAP.end()) {
        logger().e("%s:event=nameServiceRequestError,reason=UnknownRequest,action=rejectRequest", kOperation);
        rejectWithError(answer, "ProtocolError", "Unknown action: " + requestAction);
        return text::toText(answer);
    }
    const JsonValue& args = arguments.getJSONValue();
    JsonValue result(rapidjson::kObjectType);
    switch (request->second) {
        case RequestName::GET_REGISTERED_OBJECTS:
            for (const auto& entry : mNames) {
                result.AddMember(smarthome::jsonString(entry.first, allocator), reference(entry.second, allocator),
                                 allocator);
            }
            resolveWithResult(answer, result);
            break;
        case RequestName::GET_REGISTERED_OBJECT: {
            std::string name;
            if (!text::readString(args, "name", name, logger(), kOperation)) {
                rejectWithError(answer, "InvalidParams", "Name param is invalid");
                break;
            }
            auto found = mNames.find(name);
            if (found == mNames.end()) {
                rejectWithError(answer, "NameError", "Unknown name: " + name);
                break;
            }
            result.AddMember("object", reference(found->second, allocator), allocator);
            resolveWithResult(answer, result);
            break;
        }
        case RequestName::REGISTER_OBJECT: {
            std::string name;
            const bool nameGood = text::readString(args, "name", name, logger(), kOperation);
            const JsonValue* object = text::member(args, "object");
            const bool objectGood = object != nullptr && object->IsObject();
            if (!objectGood) logger().e(text::kNotAnObjectFormat, kOperation, "object");
            if (!nameGood || !objectGood) {
                rejectWithError(answer, "InvalidParams", "Name or Object param is invalid");
                break;
            }
            std::string address;
            if (!text::readString(*object, kReferenceKey, address, logger(), kOperation) ||
                !smarthome::StringUtils::startsWith(address, mBridge.getBridgeId() + ":")) {
                rejectWithError(answer, "ReferenceError", "Invalid bridge or missing reference");
                break;
            }
            if (mNames.count(name) != 0) {
                rejectWithError(answer, "NameError", "Duplicate name: " + name);
                break;
            }
            mNames.emplace(name, address);
            result.AddMember("object", JsonValue(*object, allocator), allocator);
            resolveWithResult(answer, result);
            break;
        }
    }
    return text::toText(answer);
}

bool NameService::removeObject(const std::string& address) {
    bool removed = false;
    for (auto it = mNames.begin(); it != mNames.end();) {
        if (it->second == address) {
            it = mNames.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

bool NameService::removeLeaf(const std::string& prefix) {
    bool removed = false;
    for (auto it = mNames.begin(); it != mNames.end();) {
        if (smarthome::StringUtils::startsWith(it->second, prefix)) {
            it = mNames.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

}  // namespace outreach
}  // namespace pallox
