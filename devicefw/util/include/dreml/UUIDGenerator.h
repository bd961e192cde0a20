/* Random version-4 UUIDs from a Mersenne Twister reseeded from the random
 * device while it reports too little entropy; and name-based UUIDs. */
#ifndef DREML_UUID_GENERATOR_H
#define DREML_UUID_GENERATOR_H

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include "dreml/DremlLogger.h"
#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

// Eight bits at a time from a 32-bit Mersenne Twister.
using UuidEngine = std::independent_bits_engine<std::mt19937, 8, uint16_t>;

/* One generator: its salt, seed flag, engine and entropy history, and where
 * its log lines go. UUIDGenerator below is the framework's one; a library
 * that must not share its seed state carries its own. */
class DREMLUTIL_EXPORT UuidGeneratorInstance {
public:
    // With operationPrefix, lines go through the framework's logger under
    // `tag` and start with the name of the operation and ":"; without, they
    // go to the platform log under `tag` itself, without that name.
    UuidGeneratorInstance(const std::string& tag, bool operationPrefix);
    void setSalt(const std::string& salt);
    std::string generateHexWithReplacement(UuidEngine& engine, unsigned int numDigits, uint8_t replacement,
                                           unsigned int numReplacementBits) const;
    std::string generateUUID();

private:
    // With m_mutex held.
    void reseed();
    // Level 3 (warning) or 4 (error); for the mode without prefix.
    void logBare(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    std::string m_tag;
    DremlLogger m_logger;
    bool m_operationPrefix;
    std::mutex m_mutex;
    std::string m_salt;
    bool m_seedNeeded = true;
    UuidEngine m_engine{std::mt19937::default_seed};
    double m_lastEstimate = 0.0;
    int m_repeatedEstimates = 0;
};

class DREMLUTIL_EXPORT UUIDGenerator {
public:
    // At most 99 characters kept; the next UUID reseeds.
    static void setSalt(const std::string& salt);
    static std::string generateHex(UuidEngine& engine, unsigned int numDigits);
    // The top numReplacementBits (at most 8) of the first byte replaced by
    // those of `replacement`; empty (and logged) when asked for more bits
    // than 8 or than the digits hold.
    static std::string generateHexWithReplacement(UuidEngine& engine, unsigned int numDigits, uint8_t replacement,
                                                  unsigned int numReplacementBits);
    // 8-4-4-4-12 lowercase digits, version 4, variant 10.
    static std::string generateUUID();
};

class DREMLUTIL_EXPORT Uuid {
public:
    // The same name always gives the same text (an MD5 name-based UUID in
    // the DNS namespace); empty on failure.
    static std::string nameUUIDFromString(const std::string& name);
};

}  // namespace dreml
}  // namespace devicefw

#endif
