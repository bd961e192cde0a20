/* The logger of all smart-home code: a fixed tag, five printf levels to the
 * platform log, and the masking helpers that make identifiers fit for it. */
#ifndef HEARTHBASE_SMART_HOME_LOGGER_H
#define HEARTHBASE_SMART_HOME_LOGGER_H

#include <cstdarg>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>

#include "hearthbase/JsonValue.h"
#include "hearthbase_export.h"

#define HEARTHBASE_PRINTF(f, a) __attribute__((format(printf, f, a)))

namespace smarthome {

// The process-wide sink: writes to the platform log.
class HEARTHBASE_EXPORT SmartHomeLoggerImpl {
public:
    static void v(const char* tag, const char* format, va_list args);
    static void d(const char* tag, const char* format, va_list args);
    static void i(const char* tag, const char* format, va_list args);
    static void w(const char* tag, const char* format, va_list args);
    static void e(const char* tag, const char* format, va_list args);
    static void v(const char* tag, const std::string& message, const std::exception& error);
    static void d(const char* tag, const std::string& message, const std::exception& error);
    static void i(const char* tag, const std::string& message, const std::exception& error);
    static void w(const char* tag, const std::string& message, const std::exception& error);
    static void e(const char* tag, const std::string& message, const std::exception& error);
};

class HEARTHBASE_EXPORT SmartHomeLogger {
public:
    explicit SmartHomeLogger(std::string name);
    SmartHomeLogger(std::initializer_list<const char*> names);
    SmartHomeLogger(std::string name, std::string uid);
    SmartHomeLogger(std::initializer_list<const char*> names, std::string uid);
    virtual ~SmartHomeLogger();

    std::string getTag() const;
    // Whether an info line would be written now: for a line whose text
    // costs to build.
    bool infoLoggable() const;

    void v(const char* format, ...) const HEARTHBASE_PRINTF(2, 3);
    void d(const char* format, ...) const HEARTHBASE_PRINTF(2, 3);
    void i(const char* format, ...) const HEARTHBASE_PRINTF(2, 3);
    void w(const char* format, ...) const HEARTHBASE_PRINTF(2, 3);
    void e(const char* format, ...) const HEARTHBASE_PRINTF(2, 3);
    void v(const std::string& message, const std::exception& error) const;
    void d(const std::string& message, const std::exception& error) const;
    void i(const std::string& message, const std::exception& error) const;
    void w(const std::string& message, const std::exception& error) const;
    void e(const std::string& message, const std::exception& error) const;

    std::string obfuscateUid(const std::string& uid) const;
    std::string compressAndObfuscateUid(const std::string& uid) const;
    std::string obfuscateMac(const std::string& mac) const;
    std::string compressAndObfuscateMac(const std::string& mac) const;
    std::string obfuscateIp(const std::string& ip) const;
    std::string obfuscateUsbEpId(const std::string& id) const;
    std::string obfuscateSerialForPhilipsHue(const std::string& serial) const;
    // "XXXX" on a user build ("ro.build.type" = "user"), the value otherwise.
    std::string obfuscateSecret(const std::string& value) const;
    // A new JSON text with every member named `key` masked; "{}" when the
    // text is not JSON or nests deeper than the JSON nesting limit.
    std::string obfuscateJsonObjectForKey(std::string& json, const std::string& key) const;

private:
    using Masked = std::pair<bool, std::string>;
    Masked obfuscateUidHelper(std::string uid, bool compress) const;
    Masked obfuscateMacHelper(std::string mac, bool compress) const;
    Masked obfuscateIPHelper(const std::string& ip) const;
    Masked obfuscateUuidHelper(const std::string& uuid, bool compress) const;
    Masked obfuscateYqaEpIdHelper(const std::string& id) const;
    std::string obfuscateSerialForPhilipsHelper(std::string serial) const;
    void obfuscateJsonObjectForKeyHelper(JsonValue& value, JsonAllocator& allocator, const std::string& key) const;

    std::string m_tag;
};

}  // namespace smarthome

#endif
