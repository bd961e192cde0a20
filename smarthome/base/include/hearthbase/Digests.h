/* SHA-256 and MD5 digests, name-based UUIDs and standard Base64 decoding. */
#ifndef HEARTHBASE_DIGESTS_H
#define HEARTHBASE_DIGESTS_H

#include <string>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT HashGenerator {
public:
    // 64 lower-case hexadecimal digits in hexDigest on success.
    static bool sha256(const std::string& input, std::string& hexDigest);
};

class HEARTHBASE_EXPORT Uuid {
public:
    // MD5 of the text alone with the version-3 and variant bits set, as
    // 8-4-4-4-12 lower-case text.
    static std::string nameUUIDFromString(const std::string& name);
    // The plain MD5 digest, 32 lower-case hexadecimal digits.
    static std::string computeMd5Hash(const std::string& text);
};

HEARTHBASE_EXPORT std::string uuid_generate_md5(const std::string& name);

}  // namespace smarthome

class HEARTHBASE_EXPORT Base64 {
public:
    // (6 x length) / 8 minus the "=" at the end; never below 0.
    static int DecodedLength(const std::string& in);
    // True when exactly DecodedLength(in) bytes were written; nothing is
    // written when outLength is smaller than that.
    static bool Decode(const std::string& in, unsigned char* out, unsigned int outLength);
    static unsigned char b64_lookup(unsigned char c);
    static void a4_to_a3(unsigned char* three, unsigned char* four);
};

#endif
