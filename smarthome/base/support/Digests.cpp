#include "hearthbase/Digests.h"

#include <openssl/evp.h>
#include <uuid/uuid.h>

#include <array>
#include <memory>

#include "hearthbase/SmartHomeLogger.h"
#include "hearthbase/StringUtils.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("HashGenerator");

constexpr unsigned char VERSION_MASK = 0x0f;
constexpr unsigned char VERSION_3 = 0x30;
constexpr unsigned char VARIANT_MASK = 0x3f;
constexpr unsigned char VARIANT_RFC4122 = 0x80;
constexpr size_t UUID_TEXT = 37;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::array<unsigned char, 16> md5(const std::string& text) {
    std::array<unsigned char, 16> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

}  // namespace

bool HashGenerator::sha256(const std::string& input, std::string& hexDigest) {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) {
        LOGGER.e("%s:ctx allocation failed", __func__);
        return false;
    }
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        LOGGER.e("%s:EVP_DigestInit_ex failed", __func__);
        return false;
    }
    if (EVP_DigestUpdate(context.get(), input.data(), input.size()) != 1) {
        LOGGER.e("%s:EVP_DigestUpdate failed", __func__);
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) == 0) {
        return false;
    }
    hexDigest = StringUtils::byteVectorToHexString(std::vector<unsigned char>(digest, digest + length));
    return true;
}

std::string uuid_generate_md5(const std::string& name) {
    auto bytes = md5(name);
    bytes[6] = static_cast<unsigned char>((bytes[6] & VERSION_MASK) | VERSION_3);
    bytes[8] = static_cast<unsigned char>((bytes[8] & VARIANT_MASK) | VARIANT_RFC4122);
    char text[UUID_TEXT];
    uuid_unparse_lower(bytes.data(), text);
    return text;
}

std::string Uuid::nameUUIDFromString(const std::string& name) {
    return uuid_generate_md5(name);
}

std::string Uuid::computeMd5Hash(const std::string& text) {
    const auto bytes = md5(text);
    return StringUtils::byteVectorToHexString(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

}  // namespace smarthome

namespace {
constexpr unsigned char INVALID = 255;
constexpr char PADDING = '=';
}  // namespace

int Base64::DecodedLength(const std::string& in) {
    int padding = 0;
    for (auto it = in.rbegin(); it != in.rend() && *it == PADDING; ++it) {
        ++padding;
    }
    const long long length = static_cast<long long>(in.size()) * 6 / 8 - padding;
    return length > 0 ? static_cast<int>(length) : 0;
}

unsigned char Base64::b64_lookup(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return INVALID;
}

void Base64::a4_to_a3(unsigned char* three, unsigned char* four) {
    three[0] = static_cast<unsigned char>((four[0] << 2) + ((four[1] & 0x30) >> 4));
    three[1] = static_cast<unsigned char>(((four[1] & 0x0f) << 4) + ((four[2] & 0x3c) >> 2));
    three[2] = static_cast<unsigned char>(((four[2] & 0x03) << 6) + four[3]);
}

bool Base64::Decode(const std::string& in, unsigned char* out, unsigned int outLength) {
    const int expected = DecodedLength(in);
    if (out == nullptr || outLength < static_cast<unsigned int>(expected)) {
        return false;
    }
    // Bytes produced are counted in full, but only those that fit are
    // written: extra padding makes the text yield more than it claims.
    unsigned int produced = 0;
    auto emit = [&](unsigned char byte) {
        if (produced < outLength) {
            out[produced] = byte;
        }
        ++produced;
    };
    unsigned char four[4];
    unsigned char three[3];
    int collected = 0;
    for (char c : in) {
        if (c == PADDING) {
            break;
        }
        four[collected++] = static_cast<unsigned char>(c);
        if (collected < 4) {
            continue;
        }
        for (auto& value : four) value = b64_lookup(value);
        a4_to_a3(three, four);
        for (unsigned char byte : three) emit(byte);
        collected = 0;
    }
    if (collected > 0) {
        for (int i = collected; i < 4; ++i) four[i] = 0;
        for (auto& value : four) value = b64_lookup(value);
        a4_to_a3(three, four);
        for (int i = 0; i < collected - 1; ++i) emit(three[i]);
    }
    return produced == static_cast<unsigned int>(expected);
}
