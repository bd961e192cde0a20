/*
 * Builds the JSON texts that the bridge sends to its leaves, and gives errors a form that can
 * travel inside a reject. Each create method starts from a shared envelope, adds its own members
 * through the message's allocator and returns the serialised text, so no document outlives the
 * call. OutreachError keeps a document of its own to have an allocator for copied metadata. The
 * map works in the other direction, from an action word to its enum value.
 */
#include "palloxbus/OutreachProtocol.h"

#include "JsonText.h"

namespace pallox {
namespace outreach {

using Action = OutreachLeafProtocol::ActionName::Action;

// Words outside this table, such as "close" or "post", count as unknown actions; "gc" and "time"
// have entries although the bridge refuses both as unsupported.
const std::map<std::string, Action> OutreachLeafProtocol::ActionName::MAP = {
        {"assign", ASSIGN},   {"hosts", HOSTS},   {"publish", PUBLISH},         {"unpublish", UNPUBLISH},
        {"subscribe", SUBSCRIBE}, {"unsubscribe", UNSUBSCRIBE}, {"update", UPDATE}, {"emit", EMIT},
        {"request", REQUEST}, {"resolve", RESOLVE}, {"reject", REJECT},          {"gc", GC},
        {"time", TIME}};

OutreachError::OutreachError(const std::string& errorName, const std::string& errorMessage)
        : document(nullptr, kParseStackCapacity), name(errorName), message(errorMessage) {}

// Swap takes the tree over without copying it, so its nodes stay in the caller's allocator, which
// has to outlive this error. A copy of the error holds its own nodes.
OutreachError::OutreachError(const std::string& errorName, const std::string& errorMessage, JsonValue& data)
        : document(nullptr, kParseStackCapacity), name(errorName), message(errorMessage) {
    metadata.Swap(data);
    data.SetNull();
}

// Members are initialised in declaration order, so document must be declared ahead of metadata,
// whose copy draws on its allocator.
OutreachError::OutreachError(const OutreachError& other)
        : document(nullptr, kParseStackCapacity),
          name(other.name),
          message(other.message),
          metadata(other.metadata, document.GetAllocator()) {}

OutreachError& OutreachError::operator=(const OutreachError& other) {
    // CopyFrom destroys the target before it reads the source, so assigning an error to itself
    // must skip the copy.
    if (this != &other) {
        name = other.name;
        message = other.message;
        metadata.CopyFrom(other.metadata, document.GetAllocator());
    }
    return *this;
}

bool OutreachError::operator==(const OutreachError& other) const {
    return name == other.name && message == other.message &&
           text::toText(metadata) == text::toText(other.metadata);
}

void OutreachError::toJSONObject(JsonValue& value, JsonAllocator& allocator) const {
    value.SetObject();
    text::addString(value, "name", name, allocator);
    text::addString(value, "message", message, allocator);
    // The copy goes into the caller's allocator, so the result does not depend on this error's
    // lifetime. Unset metadata is still written, as "metadata":null.
    value.AddMember("metadata", JsonValue(metadata, allocator), allocator);
}

namespace {

// The envelope of the bridge's builders: version, time, action.
JsonDocument bridgeEnvelope(int64_t time, const char* action) {
    JsonDocument message(nullptr, kParseStackCapacity);
    message.SetObject();
    auto& allocator = message.GetAllocator();
    text::addVersion(message, allocator);
    text::addInt64(message, "time", time, allocator);
    text::addString(message, "action", action, allocator);
    return message;
}

}  // namespace

std::string OutreachLeafProtocol::createAssignMessage(int64_t time, const std::string& assignment,
                                                      const JsonValue& hosts) {
    JsonDocument message = bridgeEnvelope(time, "assign");
    auto& allocator = message.GetAllocator();
    text::addString(message, "assignment", assignment, allocator);
    message.AddMember("hosts", JsonValue(hosts, allocator), allocator);
    return text::toText(message);
}

// The properties, state and cause are added as strings, not as nested JSON: a state of {"on":true}
// goes out as "{\"on\":true}".
std::string OutreachLeafProtocol::createPublishMessage(int64_t time, const std::string& address,
                                                       const std::string& schema, const std::string& properties,
                                                       const std::string& state, int64_t clientTime,
                                                       const std::string& cause) {
    JsonDocument message = bridgeEnvelope(time, "publish");
    auto& allocator = message.GetAllocator();
    text::addString(message, "address", address, allocator);
    text::addString(message, "schema", schema, allocator);
    text::addString(message, "properties", properties, allocator);
    text::addString(message, "state", state, allocator);
    text::addInt64(message, "clientTime", clientTime, allocator);
    text::addString(message, "cause", cause, allocator);
    return text::toText(message);
}

std::string OutreachLeafProtocol::createUnpublishMessage(int64_t time, const std::string& address, int64_t clientTime,
                                                         const std::string& cause) {
    JsonDocument message = bridgeEnvelope(time, "unpublish");
    auto& allocator = message.GetAllocator();
    text::addString(message, "address", address, allocator);
    text::addInt64(message, "clientTime", clientTime, allocator);
    text::addString(message, "cause", cause, allocator);
    return text::toText(message);
}

std::string OutreachLeafProtocol::createRejectMessage(int64_t time, const std::string& address,
                                                      const std::string& requestId, const OutreachError& error) {
    JsonDocument message = bridgeEnvelope(time, "reject");
    auto& allocator = message.GetAllocator();
    text::addString(message, "address", address, allocator);
    text::addString(message, "requestId", requestId, allocator);
    JsonValue errorObject;
    // AddMember moves the value in without copying, so the error has to be built with this
    // message's allocator. Unlike a state, it travels as a nested object.
    error.toJSONObject(errorObject, allocator);
    message.AddMember("error", errorObject, allocator);
    return text::toText(message);
}

}  // namespace outreach
}  // namespace pallox
