/* The text protocol between leaves and the bridge: action names, the
 * messages the bridge originates and the error object of rejections. */
#ifndef PALLOXBUS_OUTREACH_PROTOCOL_H
#define PALLOXBUS_OUTREACH_PROTOCOL_H

#include <map>
#include <string>

#include "palloxbus/Types.h"

namespace pallox {
namespace outreach {

class PALLOXBUS_EXPORT OutreachError {
public:
    OutreachError(const std::string& name, const std::string& message);
    // Takes `metadata` over; the caller's value is left null.
    OutreachError(const std::string& name, const std::string& message, JsonValue& metadata);
    OutreachError(const OutreachError& other);
    OutreachError& operator=(const OutreachError& other);

    const std::string& getName() const { return name; }
    const std::string& getMessage() const { return message; }
    const JsonValue& getMetadata() const { return metadata; }
    bool operator==(const OutreachError& other) const;
    bool operator!=(const OutreachError& other) const { return !(*this == other); }
    void toJSONObject(JsonValue& value, JsonAllocator& allocator) const;

private:
    JsonDocument document;
    std::string name;
    std::string message;
    JsonValue metadata;
};

class PALLOXBUS_EXPORT OutreachLeafProtocol {
public:
    struct PALLOXBUS_EXPORT ActionName {
        enum Action {
            ASSIGN = 0,
            HOSTS = 1,
            PUBLISH = 2,
            UNPUBLISH = 3,
            SUBSCRIBE = 4,
            UNSUBSCRIBE = 5,
            UPDATE = 6,
            EMIT = 7,
            REQUEST = 8,
            RESOLVE = 9,
            REJECT = 10,
            GC = 11,
            TIME = 12
        };
        static const std::map<std::string, Action> MAP;
    };

    static std::string createAssignMessage(int64_t time, const std::string& assignment, const JsonValue& hosts);
    static std::string createPublishMessage(int64_t time, const std::string& address, const std::string& schema,
                                            const std::string& properties, const std::string& state,
                                            int64_t clientTime, const std::string& cause);
    static std::string createUnpublishMessage(int64_t time, const std::string& address, int64_t clientTime,
                                              const std::string& cause);
    static std::string createRejectMessage(int64_t time, const std::string& address, const std::string& requestId,
                                           const OutreachError& error);
};

}  // namespace outreach
}  // namespace pallox

#endif
