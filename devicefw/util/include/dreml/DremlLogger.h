/* The framework's logger: a tag ("Dreml:" and the component's name) and
 * printf-style messages at five levels to the platform log; and the masks
 * that keep device identifiers (MAC and IPv4 addresses, serial numbers,
 * endpoint identifiers) out of log lines in the clear. Immutable, so any
 * thread may use one at once. */
#ifndef DREML_DREML_LOGGER_H
#define DREML_DREML_LOGGER_H

#include <cstdarg>
#include <exception>
#include <initializer_list>
#include <string>
#include <utility>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

// The platform calls behind the logger: one line per call.
class DREMLUTIL_EXPORT DremlLoggerImpl {
public:
    static void v(const std::string& tag, const char* format, va_list arguments);
    static void d(const std::string& tag, const char* format, va_list arguments);
    static void i(const std::string& tag, const char* format, va_list arguments);
    static void w(const std::string& tag, const char* format, va_list arguments);
    static void e(const std::string& tag, const char* format, va_list arguments);
    // "<message>: <what>", the message not read as a format.
    static void v(const std::string& tag, const std::string& message, const std::exception& exception);
    static void d(const std::string& tag, const std::string& message, const std::exception& exception);
    static void i(const std::string& tag, const std::string& message, const std::exception& exception);
    static void w(const std::string& tag, const std::string& message, const std::exception& exception);
    static void e(const std::string& tag, const std::string& message, const std::exception& exception);
};

class DREMLUTIL_EXPORT DremlLogger {
public:
    explicit DremlLogger(const std::string& tag);
    // The parts joined with ":" ("Dreml" alone for no parts).
    DremlLogger(std::initializer_list<const char*> parts);
    // The tag followed by the uid, masked in short form, in brackets.
    DremlLogger(const std::string& tag, const std::string& uid);
    DremlLogger(std::initializer_list<const char*> parts, const std::string& uid);
    DremlLogger(const DremlLogger&) = default;
    DremlLogger& operator=(const DremlLogger&) = default;
    virtual ~DremlLogger() = default;

    const std::string& getTag() const { return mTag; }

    void v(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void d(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void i(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void w(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void e(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void v(const std::string& message, const std::exception& exception) const;
    void d(const std::string& message, const std::exception& exception) const;
    void i(const std::string& message, const std::exception& exception) const;
    void w(const std::string& message, const std::exception& exception) const;
    void e(const std::string& message, const std::exception& exception) const;
    // The same for a literal message (else the format forms would be as close).
    void v(const char* message, const std::exception& exception) const { v(std::string(message), exception); }
    void d(const char* message, const std::exception& exception) const { d(std::string(message), exception); }
    void i(const char* message, const std::exception& exception) const { i(std::string(message), exception); }
    void w(const char* message, const std::exception& exception) const { w(std::string(message), exception); }
    void e(const char* message, const std::exception& exception) const { e(std::string(message), exception); }

    // Each returns a new text and never fails.
    std::string obfuscateMac(const std::string& text) const;
    std::string compressAndObfuscateMac(const std::string& text) const;
    // "XXX" for a text that is no IPv4 address.
    std::string obfuscateIp(const std::string& text) const;
    std::string obfuscateUid(const std::string& text) const;
    std::string compressAndObfuscateUid(const std::string& text) const;
    std::string obfuscateEndptId(const std::string& text) const;

    // (recognised, masked text); an empty text is recognised and stays empty.
    std::pair<bool, std::string> obfuscateMacHelper(const std::string& text, bool compress) const;
    std::pair<bool, std::string> obfuscateIPHelper(const std::string& text) const;
    std::pair<bool, std::string> obfuscateDSNHelper(const std::string& text) const;
    std::pair<bool, std::string> obfuscateDremlEpIdHelper(const std::string& text) const;
    std::pair<bool, std::string> obfuscateUidHelper(const std::string& text, bool compress) const;
    // Whether the pattern matches the whole text.
    bool validateExpression(const std::string& text, const std::string& pattern) const;

private:
    std::string mTag;
};

}  // namespace dreml
}  // namespace devicefw

#endif
