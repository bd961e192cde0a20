#include "dreml/UUIDGenerator.h"

#include <uuid/uuid.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>

#include "dreml/DremlLogger.h"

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

const DremlLogger& logger() {
    static const DremlLogger instance("UUIDGenerator");
    return instance;
}

struct Generator {
    std::mutex mutex;
    std::string salt = kDefaultSalt;
    bool seedNeeded = true;
    UuidEngine engine{std::mt19937::default_seed};
    double lastEstimate = 0.0;
    int repeatedEstimates = 0;
};

Generator& generator() {
    static Generator instance;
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

// With the mutex held.
void reseed(Generator& state) {
    const double estimate = entropyEstimate();
    if (std::fabs(estimate - state.lastEstimate) < kSameEstimate) {
        ++state.repeatedEstimates;
    } else {
        state.repeatedEstimates = 0;
    }
    state.lastEstimate = estimate;
    const int64_t nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::string seedText = state.salt + std::to_string(nanos + static_cast<int64_t>(randomWord()));
    std::seed_seq seed(seedText.begin(), seedText.end());
    state.engine.seed(seed);
    if (estimate > kEnoughEntropy) {
        state.seedNeeded = false;
    } else {
        logger().w("%s:low entropy on call to generate UUID, current entropy=%lf", "generateUUID", estimate);
    }
    if (state.repeatedEstimates > kMaxRepeatedEstimates) {
        state.seedNeeded = false;
        logger().w("%s:multiple repeat values for entropy, current entropy = %lf, consistent entropy reports = %d",
                   "generateUUID", estimate, state.repeatedEstimates);
    }
}

}  // namespace

void UUIDGenerator::setSalt(const std::string& salt) {
    auto& state = generator();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.salt = salt.substr(0, kMaxSaltLength);
    state.seedNeeded = true;
}

std::string UUIDGenerator::generateHex(UuidEngine& engine, unsigned int numDigits) {
    return generateHexWithReplacement(engine, numDigits, 0, 0);
}

std::string UUIDGenerator::generateHexWithReplacement(UuidEngine& engine, unsigned int numDigits,
                                                      uint8_t replacement, unsigned int numReplacementBits) {
    if (numReplacementBits > kMaxReplacementBits) {
        logger().e(
            "%s:generateHexWithReplacementFailed: reason = replacingMoreBitsThanProvided, "
            "numReplacementBitsLimit = %d, numReplacementBits = %d",
            "generateHexWithReplacement", static_cast<int>(kMaxReplacementBits), static_cast<int>(numReplacementBits));
        return "";
    }
    if (numReplacementBits > kBitsPerDigit * numDigits) {
        logger().e(
            "%s:generateHexWithReplacementFailed: reason = replacingMoreBitsThanGenerated, numDigitsInBits = %d, "
            "numReplacementBits = %d",
            "generateHexWithReplacement", static_cast<int>(kBitsPerDigit * numDigits),
            static_cast<int>(numReplacementBits));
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

std::string UUIDGenerator::generateUUID() {
    auto& state = generator();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.seedNeeded) {
        reseed(state);
    }
    return generateHex(state.engine, 8) + "-" + generateHex(state.engine, 4) + "-" +
           generateHexWithReplacement(state.engine, 4, 0x40, 4) + "-" +
           generateHexWithReplacement(state.engine, 4, 0x80, 2) + "-" + generateHex(state.engine, 12);
}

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
