/*
 * Converts between the library's values and the JSON and text forms used on the bus. A cause
 * becomes a one-member JSON object, a time point becomes a UTC timestamp with milliseconds and can
 * be read back, and a list of reported properties becomes a flat state object. Both time
 * directions treat whole seconds and the fraction apart, because the C date functions used here
 * handle whole seconds only. The functions share just constants and a logger, so they can be
 * called in any order.
 */
#include "traitkit/OrlinPropertySchema.h"

#include <time.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "palloxbus/ObjectDictionary.h"
#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& LOGGER = *new CapSmartHomeLogger("OrlinPropertySchema");

// Indexed by the numeric value of the cause, so the order here must follow the enumeration.
constexpr const char* CAUSE_TEXTS[] = {
    "ORLIN_INTERACTION", "PHYSICAL_INTERACTION", "APP_INTERACTION",
    "RULE_TRIGGER",      "PERIODIC_POLL",        "STATE_CHANGE_NON_PSU_LEADER:",
};
// Guards the index in operator<< and getCause; it must equal the number of texts above.
constexpr int CAUSE_COUNT = 6;

constexpr char DATE_FORMAT[] = "%Y-%m-%dT%H:%M:%S";
constexpr int64_t MICROS_PER_MILLI = 1000;
constexpr int64_t MILLIS_PER_SECOND = 1000;
constexpr int64_t MICROS_PER_SECOND = MICROS_PER_MILLI * MILLIS_PER_SECOND;
constexpr size_t FRACTION_DIGITS = 3;

// Floor division: times before the epoch still give a positive remainder.
int64_t floorDiv(int64_t value, int64_t divisor) {
    // C++ division truncates toward zero: -1500 / 1000 gives -1, and since -1000 is greater than
    // -1500 the result is lowered to -2, which leaves a remainder of 500.
    const int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

// The member `key` of `object` when it is an object that has one.
const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, OrlinPropertySchema::Cause cause) {
    if (cause >= 0 && cause < CAUSE_COUNT) {
        out << CAUSE_TEXTS[cause];
    }
    return out;
}

// Null for a cause outside the table. Value 2, for example, gives {"type":"APP_INTERACTION"}; the
// fixed texts need no JSON escaping.
std::unique_ptr<pallox::outreach::ObjectDictionary> OrlinPropertySchema::getCause(Cause cause) {
    if (cause < 0 || cause >= CAUSE_COUNT) {
        return nullptr;
    }
    std::ostringstream text;
    text << R"({"type":")" << cause << R"("})";
    return pallox::outreach::ObjectDictionary::fromSource(text.str(), nullptr);
}

// The count is taken as microseconds, and what is below a millisecond is dropped. 1500000 gives
// 1970-01-01T00:00:01.500Z; -1 gives second -1 and 999 milliseconds, so 1969-12-31T23:59:59.999Z.
std::string OrlinPropertySchema::getRfc3339Timestamp(CapTimePoint time) {
    const int64_t micros = time.time_since_epoch().count();
    const int64_t seconds = floorDiv(micros, MICROS_PER_SECOND);
    const int64_t millis = (micros - seconds * MICROS_PER_SECOND) / MICROS_PER_MILLI;
    const time_t whole = static_cast<time_t>(seconds);
    struct tm fields {};
    char date[64] = "";
    // The buffer's content is unspecified when strftime returns 0, so it is emptied before it is
    // printed.
    if (gmtime_r(&whole, &fields) == nullptr || strftime(date, sizeof(date), DATE_FORMAT, &fields) == 0) {
        date[0] = '\0';
    }
    char text[96];
    snprintf(text, sizeof(text), "%s.%03d" "Z", date, static_cast<int>(millis));
    return text;
}

std::string OrlinPropertySchema::getTimestamp(CapTimePoint time) {
    return getRfc3339Timestamp(time);
}

// On a failed parse `time` is left as it was.
bool OrlinPropertySchema::getTimeFromString(const std::string& text, CapTimePoint& time) {
    struct tm fields {};
    if (strptime(text.c_str(), DATE_FORMAT, &fields) == nullptr) {
        LOGGER.w("%s:event=FailedToParseInputTime: %s", __func__, text.c_str());
        return false;
    }
    // The fields are UTC; timegm is the mktime-minus-timezone of that rule
    // without the process's time zone.
    const int64_t seconds = static_cast<int64_t>(timegm(&fields));
    int64_t millis = 0;
    const size_t dot = text.rfind('.');
    if (dot != std::string::npos) {
        // Reads at most three digits and stops at the first other character, so `.123456Z` gives
        // 123.
        for (size_t i = dot + 1; i < text.size() && i <= dot + FRACTION_DIGITS; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
                break;
            }
            millis = millis * 10 + (text[i] - '0');
        }
    }
    time = CapTimePoint(std::chrono::microseconds(seconds * MICROS_PER_SECOND + millis * MICROS_PER_MILLI));
    return true;
}

// The result is never null: without a "properties" array it is an empty object. An entry with the
// name "power" and the value {"value":"ON"} becomes {"power":"ON"}.
std::unique_ptr<JsonDocument> OrlinPropertySchema::getStateFromProperties(const JsonValue& input) {
    auto state = std::make_unique<JsonDocument>();
    state->SetObject();
    auto& allocator = state->GetAllocator();
    const JsonValue* properties = member(input, "properties");
    if (properties == nullptr || !properties->IsArray()) {
        return state;
    }
    for (const JsonValue& property : properties->GetArray()) {
        const JsonValue* name = member(property, "name");
        if (name == nullptr || !name->IsString()) {
            // An entry without a string name ends the conversion; the members added before it stay
            // in the result.
            LOGGER.w("%s:Error coverting properties to state.", __func__);
            break;
        }
        const JsonValue* reported = member(property, "value");
        if (reported == nullptr) {
            continue;  // nothing reported under the name
        }
        // A value that is an object with its own "value" member is unwrapped by one level; other
        // values are taken whole.
        if (const JsonValue* inner = member(*reported, "value")) {
            reported = inner;
        }
        // Name and value are copied with the state's own allocator, since the input is const and
        // keeps its members.
        state->AddMember(JsonValue(*name, allocator), JsonValue(*reported, allocator), allocator);
    }
    return state;
}

}  // namespace smarthome
