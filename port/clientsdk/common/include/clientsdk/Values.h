/* Small value types of the SDK. */
#ifndef CLIENTSDK_VALUES_H
#define CLIENTSDK_VALUES_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <typeindex>
#include <typeinfo>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {

// Logs the failed read of an empty Optional.
CLIENTSDK_EXPORT void logOptionalHasNoValue();

// A value that may be absent; reading an absent one logs an error and gives
// a default-constructed value.
template <typename T>
class Optional {
public:
    Optional() = default;
    Optional(const T& value) : m_hasValue(true), m_value(value) {}

    bool hasValue() const { return m_hasValue; }
    T value() const {
        if (!m_hasValue) {
            logOptionalHasNoValue();
            return T();
        }
        return m_value;
    }
    T valueOr(const T& other) const { return m_hasValue ? m_value : other; }
    void set(const T& value) {
        m_value = value;
        m_hasValue = true;
    }
    void reset() {
        m_value = T();
        m_hasValue = false;
    }
    bool operator==(const Optional& other) const {
        return m_hasValue == other.m_hasValue && (!m_hasValue || m_value == other.m_value);
    }
    bool operator!=(const Optional& other) const { return !(*this == other); }

private:
    bool m_hasValue = false;
    T m_value{};
};

// The run-time identity of a type (the same in every library of the process).
class CLIENTSDK_EXPORT TypeIndex {
public:
    template <typename T>
    static TypeIndex getTypeIndex() {
        return TypeIndex(typeid(T));
    }
    // "[" + the identity's address in hexadecimal + "]".
    std::string getName() const;
    bool operator==(const TypeIndex& other) const { return m_index == other.m_index; }
    bool operator!=(const TypeIndex& other) const { return m_index != other.m_index; }
    bool operator<(const TypeIndex& other) const { return m_index < other.m_index; }
    size_t hash() const { return m_index.hash_code(); }

private:
    explicit TypeIndex(const std::type_info& info) : m_index(info), m_info(&info) {}
    std::type_index m_index;
    const std::type_info* m_info;
};

class CLIENTSDK_EXPORT DeviceInfo {
public:
    // None when the client id, product id or serial number is empty. An
    // empty default endpoint id becomes "<client id>::<product id>::<serial>".
    static std::unique_ptr<DeviceInfo> create(const std::string& clientId, const std::string& productId,
                                              const std::string& deviceSerialNumber,
                                              const std::string& manufacturerName, const std::string& description,
                                              const std::string& friendlyName, const std::string& deviceType,
                                              const std::string& defaultEndpointId,
                                              const std::string& registrationKey, const std::string& productIdKey);
    const std::string& getClientId() const { return m_clientId; }
    const std::string& getProductId() const { return m_productId; }
    const std::string& getDeviceSerialNumber() const { return m_serialNumber; }
    const std::string& getManufacturerName() const { return m_manufacturerName; }
    const std::string& getDeviceDescription() const { return m_description; }
    const std::string& getFriendlyName() const { return m_friendlyName; }
    const std::string& getDeviceType() const { return m_deviceType; }
    const std::string& getDefaultEndpointId() const { return m_defaultEndpointId; }
    const std::string& getRegistrationKey() const { return m_registrationKey; }
    const std::string& getProductIdKey() const { return m_productIdKey; }

private:
    DeviceInfo() = default;
    std::string m_clientId, m_productId, m_serialNumber, m_manufacturerName, m_description, m_friendlyName,
        m_deviceType, m_defaultEndpointId, m_registrationKey, m_productIdKey;
};

struct AudioFormat {
    enum class Encoding { LPCM, OPUS };
    enum class Endianness { LITTLE, BIG };
    enum class Layout { NON_INTERLEAVED, INTERLEAVED };

    Encoding encoding = Encoding::LPCM;
    Endianness endianness = Endianness::LITTLE;
    unsigned int sampleRateHz = 0;
    unsigned int sampleSizeInBits = 0;
    unsigned int numChannels = 0;
    bool dataSigned = true;
    Layout layout = Layout::INTERLEAVED;
};

// The container of a stream given to a media player.
enum class MediaType : int {
    UNKNOWN = 0,
    WAV = 1,
    MPEG = 2,
};

// A valid "XX:XX:XX:XX:XX:XX" address (hexadecimal octets).
class CLIENTSDK_EXPORT MacAddressString {
public:
    static std::unique_ptr<MacAddressString> create(const std::string& text);
    const std::string& getString() const { return m_text; }
    // The first four octets masked: "XX:XX:XX:XX:ab:cd".
    std::string getTruncatedString() const;

private:
    explicit MacAddressString(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

namespace filesystem {
constexpr mode_t DEFAULT_DIRECTORY_PERMISSIONS = 0700;
CLIENTSDK_EXPORT bool exists(const std::string& path);
// Makes the folder and its missing parents; true when it exists afterwards.
CLIENTSDK_EXPORT bool makeDirectory(const std::string& path, mode_t mode = DEFAULT_DIRECTORY_PERMISSIONS);
}  // namespace filesystem

namespace threading {

// The settled value of a promise: a value, or an error condition.
template <typename T>
struct PromiseOutcome {
    std::error_condition error;
    T value{};
    bool succeeded() const { return !error; }
};

/* Resolves or rejects a promise once; the future never throws. */
template <typename T>
class PromiseResolver {
public:
    PromiseResolver() : m_future(m_promise.get_future().share()) {}
    std::shared_future<PromiseOutcome<T>> getFuture() const { return m_future; }
    // False when already settled.
    bool resolve(T value) { return settle(PromiseOutcome<T>{std::error_condition(), std::move(value)}); }
    bool reject(std::error_condition error) {
        if (!error) error = std::make_error_condition(std::errc::operation_canceled);
        return settle(PromiseOutcome<T>{error, T{}});
    }

private:
    bool settle(PromiseOutcome<T> outcome) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_settled) return false;
        m_settled = true;
        m_promise.set_value(std::move(outcome));
        return true;
    }
    std::mutex m_mutex;
    bool m_settled = false;
    std::promise<PromiseOutcome<T>> m_promise;
    std::shared_future<PromiseOutcome<T>> m_future;
};

}  // namespace threading
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace std {
template <>
struct hash<orlinClientSDK::qvxCommon::utils::TypeIndex> {
    size_t operator()(const orlinClientSDK::qvxCommon::utils::TypeIndex& index) const { return index.hash(); }
};
}  // namespace std

#endif
