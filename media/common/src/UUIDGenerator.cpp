/*
 * Builds random UUID texts from one process-wide engine and turns UUID texts back into bytes.
 * setSalt and addSeeds only collect seed values and clear the seeded flag; the next generateUUID
 * does the actual seeding, then draws five groups of hex digits and joins them with dashes. The
 * mutex in the shared state covers the seeds, the flag and the engine, and generateUUID holds it
 * for its whole run.
 */
#include <linux/random.h>
#include <sys/ioctl.h>
#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>

#include "media/common/FileDateUtil.h"
#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Common {

namespace {
const char *const kTag = "LyrantUUIDGenerator";
const char *const kRandomDevice = "/dev/urandom";
constexpr uint32_t kModulus = 2147483647u;  // 2^31 - 1
// A multiple of 256 (256 * 8388607), so that each byte value comes from equally many accepted
// draws.
constexpr uint32_t kByteBlocks = kModulus - 255;  // 2^31 - 256
constexpr unsigned kBitsPerDigit = 4;
constexpr unsigned kMaxReplacementBits = 8;
// The kernel's random pool is fully initialised once getrandom answers
// without blocking; its entropy count then no longer means much (recent
// kernels report a fixed 256), so a ready pool counts as plenty.
constexpr double kReadyPoolEstimate = 4096.0;

struct GeneratorState {
    std::mutex mutex;
    std::vector<uint32_t> seeds;
    bool seeded = false;
    int64_t lastSeeding = 0;
    std::minstd_rand engine;
};

// Built on the first call, which the language makes safe between threads.
GeneratorState &state() {
    static GeneratorState sState;
    return sState;
}

double entropyEstimate() {
    unsigned char probe = 0;
    // With GRND_NONBLOCK the call fails instead of waiting while the pool is not ready; the count
    // is then asked of the device, and 0 stands for a failed open or ioctl.
    if (getrandom(&probe, 1, GRND_NONBLOCK) == 1) return kReadyPoolEstimate;
    FILE *device = std::fopen(kRandomDevice, "r");
    if (!device) return 0;
    int count = 0;
    if (ioctl(fileno(device), RNDGETENTCNT, &count) != 0) count = 0;
    std::fclose(device);
    return count;
}

uint8_t uniformByte(std::minstd_rand &engine) {
    for (;;) {
        // The engine yields 1 to 2^31 - 2, so u starts at 0. The few values from kByteBlocks
        // upwards are drawn again, as they would favour some bytes.
        const uint32_t u = static_cast<uint32_t>(engine()) - 1;
        if (u < kByteBlocks) return static_cast<uint8_t>(u & 0xff);
    }
}
}  // namespace

void UUIDGenerator::setSalt(const std::string &salt) {
    auto &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (size_t i = 0; i < salt.size() && i < kMaxSeeds; ++i) s.seeds.push_back(static_cast<unsigned char>(salt[i]));
    s.seeded = false;
}

void UUIDGenerator::addSeeds(const std::vector<uint32_t> &seeds) {
    auto &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (size_t i = 0; i < seeds.size() && i < kMaxSeeds; ++i) s.seeds.push_back(seeds[i]);
    s.seeded = false;
}

std::string UUIDGenerator::generateUUID() {
    auto &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.seeded) {
        std::random_device device(kRandomDevice);
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        // Zero means there was no earlier seeding, hence no interval to add.
        if (s.lastSeeding != 0) s.seeds.push_back(static_cast<uint32_t>(now - s.lastSeeding));
        s.lastSeeding = now;
        s.seeds.push_back(static_cast<uint32_t>(now));
        s.seeds.push_back(device());
        int local = 0;
        s.seeds.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&local)));
        if (s.seeds.size() > kMaxSeeds) s.seeds.resize(kMaxSeeds);
        std::seed_seq sequence(s.seeds.begin(), s.seeds.end());
        s.engine.seed(sequence);
        const double estimate = entropyEstimate();
        // With a low estimate a UUID is still returned, but seeded stays false, so the next call
        // seeds again.
        if (estimate <= kMinEntropy) {
            log(LOG_WARN, LogEntry(kTag, "generateUUID")
                              .addText("low entropy on call to generate UUID")
                              .add("current entropy", estimate));
        } else {
            s.seeded = true;
        }
    }
    // The third group starts with the version: 64 is 0x40, and its top 4 bits make the first digit
    // 4. The fourth starts with the variant: the top 2 bits of 128 are 10, which makes the first
    // digit 8, 9, a or b.
    return generateHexWithReplacement(8, 0, 0) + "-" + generateHexWithReplacement(4, 0, 0) + "-" +
           generateHexWithReplacement(4, 64, 4) + "-" + generateHexWithReplacement(4, 128, 2) + "-" +
           generateHexWithReplacement(12, 0, 0);
}

// Draws from the shared engine without locking: generateUUID already holds the mutex, which is not
// recursive, so locking here would deadlock.
std::string UUIDGenerator::generateHexWithReplacement(unsigned digits, uint8_t replacement, unsigned bits) {
    if (bits > kMaxReplacementBits) {
        log(LOG_ERROR, LogEntry(kTag, "generateHexWithReplacement")
                           .add("reason", "replacingMoreBitsThanProvided")
                           .add("numReplacementBitsLimit", kMaxReplacementBits)
                           .add("numReplacementBits", bits));
        return "";
    }
    if (bits > digits * kBitsPerDigit) {
        log(LOG_ERROR, LogEntry(kTag, "generateHexWithReplacement")
                           .add("reason", "replacingMoreBitsThanGenerated")
                           .add("numDigitsInBits", digits * kBitsPerDigit)
                           .add("numReplacementBits", bits));
        return "";
    }
    // Rounded up for an odd count: 3 digits take 2 bytes, and the fourth character is cut off at
    // the end.
    std::vector<uint8_t> bytes((digits + 1) / 2);
    for (auto &b : bytes) b = uniformByte(state().engine);
    if (!bytes.empty()) {
        // The top bits come from replacement, the rest stay random: with bits 4 and replacement
        // 0x40, 0xab becomes 0x4b. With bits 0 the byte is unchanged.
        bytes[0] = static_cast<uint8_t>((bytes[0] & (0xff >> bits)) | (replacement & (0xff << (kMaxReplacementBits - bits))));
    }
    std::string text;
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text.substr(0, digits);
}

// Rewrites uuid without dashes and braces, even if the conversion then fails. The vector must
// already have the final size, 16 for a full UUID.
bool UUIDGenerator::convertUUIDStringToByteArray(std::string &uuid, std::vector<unsigned char> *bytes) {
    std::string digits;
    for (char c : uuid) {
        if (c != '-' && c != '{' && c != '}') digits.push_back(c);
    }
    uuid = digits;
    return StringUtil::convertHexToByteArray(uuid, bytes);
}

}  // namespace Common
}  // namespace Media
