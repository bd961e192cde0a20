// Base64, small file-system operations, manifest date and duration texts,
// and random version-4 UUIDs: services the media library exports.
#ifndef MEDIA_COMMON_FILE_DATE_UTIL_H
#define MEDIA_COMMON_FILE_DATE_UTIL_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "lyrant_media_export.h"

namespace Media {
namespace Common {

class LYRANT_MEDIA_EXPORT Base64 {
public:
    static bool encode(const std::string &input, std::string *output);
    static bool decode(const std::string &input, std::string *output);
    static int encodedLength(const std::string &text);
    static int decodedLength(const std::string &text);
    static void a3ToA4(const unsigned char *in, unsigned char *out);
    static void a4ToA3(const unsigned char *in, unsigned char *out);
    static unsigned char b64Lookup(unsigned char c);
};

class LYRANT_MEDIA_EXPORT FileUtil {
public:
    static bool exists(const std::string &path);
    static bool makeDir(const std::string &path);
    static bool list(const std::string &dir, std::vector<std::string> *names);
    static bool removeDir(const std::string &dir);
    static void remove(const std::string &path);
    static bool asteriskWildcardOnlyRegexMatch(std::string name, std::string pattern);
    static int32_t size(const std::string &path);
    static bool write(const std::string &path, const std::string &data);
    static bool read(const std::string &path, std::string *data);
};

class LYRANT_MEDIA_EXPORT DateUtil {
public:
    static int64_t getDateInSeconds(const std::string &text);
    static std::tm *getCurrTime();
    // The calendar time `utc` in the seconds getDateInSeconds gives for its
    // text, so that the two may be compared (a live manifest's clock).
    static int64_t getSecondsOf(std::time_t utc);
    static double getDurationInSeconds(const std::string &text);
};

class LYRANT_MEDIA_EXPORT UUIDGenerator {
public:
    static constexpr size_t kMaxSeeds = 1024;
    static constexpr double kMinEntropy = 600.0;

    static void setSalt(const std::string &salt);
    static void addSeeds(const std::vector<uint32_t> &seeds);
    static std::string generateUUID();
    static bool convertUUIDStringToByteArray(std::string &uuid, std::vector<unsigned char> *bytes);

private:
    static std::string generateHexWithReplacement(unsigned digits, uint8_t replacement, unsigned bits);
};

}  // namespace Common
}  // namespace Media

#endif
