#include "dreml/UUIDGenerator.h"

#include <uuid/uuid.h>

#include <chrono>
#include <cstdarg>
#include <cmath>
#include <fstream>
#include <mutex>

#include "dreml/DremlLogger.h"
#include "ujo_log.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr size_t kMaxSaltLength = 99;
constexpr unsigned int kMaxReplacementBits = 8;
constexpr unsigned int kBitsPerDigit = 4;
constexpr double kEnoughEntropy = 600.0;
constexpr double kSameEstimate = 2.220446049250313e-16;
constexpr int kMaxRepeatedEstimates = 16;
constexpr char kRandomDevice[] = "/dev/urandom";
constexpr char kEntropyEstimate[] = "/proc/sys/kernel/random/entropy_avail";
constexpr char kDefaultSalt[] = "dreml";
constexpr char kNameSpaceDns[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr size_t kUuidTextLength = 36;

UuidGeneratorInstance& framework() {
    static UuidGeneratorInstance instance("UUIDGenerator", true);
    return instance;
}

// The kernel's entropy estimate of the random device; 0 when unreadable.
double entropyEstimate() {
    std::ifstream in(kEntropyEstimate);
    double estimate = 0.0;
    return in >> estimate ? estimate : 0.0;
}

uint32_t randomWord() {
    uint32_t word = 0;
    std::ifstream in(kRandomDevice, std::ios::binary);
    in.read(reinterpret_cast<char*>(&word), sizeof(word));
    return word;
}

}  // namespace

UuidGeneratorInstance::UuidGeneratorInstance(const std::string& tag, bool operationPrefix)
        : m_tag(tag), m_logger(tag), m_operationPrefix(operationPrefix), m_salt(kDefaultSalt) {}

void UuidGeneratorInstance::logBare(int level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    ujoLog_va(0, level, m_tag.c_str(), format, args);
    va_end(args);
}

void UuidGeneratorInstance::reseed() {
    const double estimate = entropyEstimate();
    if (std::fabs(estimate - m_lastEstimate) < kSameEstimate) {
        ++m_repeatedEstimates;
    } else {
        m_repeatedEstimates = 0;
    }
    m_lastEstimate = estimate;
    const int64_t nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::string seedText = m_salt + std::to_string(nanos + static_cast<int64_t>(randomWord()));
    std::seed_seq seed(seedText.begin(), seedText.end());
    m_engine.seed(seed);
    if (estimate > kEnoughEntropy) {
        m_seedNeeded = false;
    } else if (m_operationPrefix) {
        m_logger.w("%s:low entropy on call to generate UUID, current entropy=%lf", "generateUUID", estimate);
    } else {
        logBare(UJO_LOG_WARNING, "low entropy on call to generate UUID, current entropy=%lf", estimate);
    }
    if (m_repeatedEstimates > kMaxRepeatedEstimates) {
        m_seedNeeded = false;
        if (m_operationPrefix) {
            m_logger.w("%s:multiple repeat values for entropy, current entropy = %lf, consistent entropy reports = %d",
                       "generateUUID", estimate, m_repeatedEstimates);
        } else {
            logBare(UJO_LOG_WARNING,
                    "multiple repeat values for entropy, current entropy = %lf, consistent entropy reports = %d", estimate, m_repeatedEstimates);
        }
    }
}

void UuidGeneratorInstance::setSalt(const std::string& salt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_salt = salt.substr(0, kMaxSaltLength);
    m_seedNeeded = true;
}

std::string UuidGeneratorInstance::generateHexWithReplacement(UuidEngine& engine, unsigned int numDigits,
                                                              uint8_t replacement,
                                                              unsigned int numReplacementBits) const {
    if (numReplacementBits > kMaxReplacementBits) {
        const int limit = static_cast<int>(kMaxReplacementBits), bits = static_cast<int>(numReplacementBits);
        if (m_operationPrefix) {
            m_logger.e(
                "%s:generateHexWithReplacementFailed: reason = replacingMoreBitsThanProvided, "
                "numReplacementBitsLimit = %d, numReplacementBits = %d",
                "generateHexWithReplacement", limit, bits);
        } else {
            logBare(UJO_LOG_ERROR,
                "generateHexWithReplacementFailed: reason = replacingMoreBitsThanProvided, "
                "numReplacementBitsLimit = %d, numReplacementBits = %d",
                limit, bits);
        }
        return "";
    }
    if (numReplacementBits > kBitsPerDigit * numDigits) {
        const int digitBits = static_cast<int>(kBitsPerDigit * numDigits), bits = static_cast<int>(numReplacementBits);
        if (m_operationPrefix) {
            m_logger.e(
                "%s:generateHexWithReplacementFailed: reason = replacingMoreBitsThanGenerated, numDigitsInBits = %d, "
                "numReplacementBits = %d",
                "generateHexWithReplacement", digitBits, bits);
        } else {
            logBare(UJO_LOG_ERROR,
                "generateHexWithReplacementFailed: reason = replacingMoreBitsThanGenerated, numDigitsInBits = %d, "
                "numReplacementBits = %d",
                digitBits, bits);
        }
        return "";
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < (numDigits + 1) / 2; ++i) {
        uint8_t byte = static_cast<uint8_t>(engine());
        if (i == 0 && numReplacementBits > 0) {
            const uint8_t mask = static_cast<uint8_t>(0xff << (kMaxReplacementBits - numReplacementBits));
            byte = static_cast<uint8_t>((byte & ~mask) | (replacement & mask));
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    text.resize(numDigits);
    return text;
}

std::string UuidGeneratorInstance::generateUUID() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_seedNeeded) {
        reseed();
    }
    auto hex = [this](unsigned int digits, uint8_t replacement, unsigned int bits) {
        return generateHexWithReplacement(m_engine, digits, replacement, bits);
    };
    return hex(8, 0, 0) + "-" + hex(4, 0, 0) + "-" + hex(4, 0x40, 4) + "-" + hex(4, 0x80, 2) + "-" + hex(12, 0, 0);
}

void UUIDGenerator::setSalt(const std::string& salt) { framework().setSalt(salt); }

std::string UUIDGenerator::generateHex(UuidEngine& engine, unsigned int numDigits) {
    return generateHexWithReplacement(engine, numDigits, 0, 0);
}

std::string UUIDGenerator::generateHexWithReplacement(UuidEngine& engine, unsigned int numDigits,
                                                      uint8_t replacement, unsigned int numReplacementBits) {
    return framework().generateHexWithReplacement(engine, numDigits, replacement, numReplacementBits);
}

std::string UUIDGenerator::generateUUID() { return framework().generateUUID(); }

std::string Uuid::nameUUIDFromString(const std::string& name) {
    uuid_t nameSpace;
    if (uuid_parse(kNameSpaceDns, nameSpace) != 0) {
        return "";
    }
    uuid_t digest;
    uuid_generate_md5(digest, nameSpace, name.data(), name.size());
    char text[kUuidTextLength + 1];
    uuid_unparse_lower(digest, text);
    return std::string(text, kUuidTextLength);
}

}  // namespace dreml
}  // namespace devicefw
