#include "clientsdk/Strings.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {

namespace string {

std::string stringToLowerCase(const std::string& text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool stringToInt(const std::string& text, int* out) {
    if (!out || text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

}  // namespace string

namespace {

constexpr char kBase64UrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kHexDigits[] = "0123456789abcdef";

std::string encodeBase64Url(const uint8_t* data, size_t size) {
    std::string text;
    text.reserve((size * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text += kBase64UrlAlphabet[(group >> 18) & 63];
        text += kBase64UrlAlphabet[(group >> 12) & 63];
        text += kBase64UrlAlphabet[(group >> 6) & 63];
        text += kBase64UrlAlphabet[group & 63];
    }
    if (size - i == 1) {
        const uint32_t group = data[i] << 16;
        text += kBase64UrlAlphabet[(group >> 18) & 63];
        text += kBase64UrlAlphabet[(group >> 12) & 63];
    } else if (size - i == 2) {
        const uint32_t group = (data[i] << 16) | (data[i + 1] << 8);
        text += kBase64UrlAlphabet[(group >> 18) & 63];
        text += kBase64UrlAlphabet[(group >> 12) & 63];
        text += kBase64UrlAlphabet[(group >> 6) & 63];
    }
    return text;
}

int base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string Base64Url::encode(const std::string& data) {
    return encodeBase64Url(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

std::string Base64Url::encode(const std::vector<uint8_t>& data) { return encodeBase64Url(data.data(), data.size()); }

bool Base64Url::decode(const std::string& text, std::vector<uint8_t>* out) {
    if (!out || text.size() % 4 == 1) return false;
    std::vector<uint8_t> bytes;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const int value = base64UrlValue(c);
        if (value < 0) return false;
        group = (group << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((group >> bits) & 0xff));
        }
    }
    out->swap(bytes);
    return true;
}

namespace codecUtils {

bool encodeHex(const std::vector<uint8_t>& bytes, std::string* out) {
    if (!out) return false;
    out->reserve(out->size() + bytes.size() * 2);
    for (uint8_t byte : bytes) {
        *out += kHexDigits[byte >> 4];
        *out += kHexDigits[byte & 15];
    }
    return true;
}

bool encodeHex(const std::vector<uint8_t>& bytes, std::string& out) { return encodeHex(bytes, &out); }

}  // namespace codecUtils

namespace uuidGeneration {

namespace {

constexpr size_t kUuidBytes = 16;
constexpr double kLowEntropyBits = 128.0;

struct Settings {
    std::mutex mutex;
    std::array<uint8_t, kUuidBytes> salt{};
    std::function<double()> entropyReader;
};

Settings& settings() {
    static Settings* s = new Settings();
    return *s;
}

bool randomBytes(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string generateUUID() {
    std::array<uint8_t, kUuidBytes> bytes{};
    if (!randomBytes(bytes.data(), bytes.size())) {
        logger::ocsdkError(logger::LogEntry("UUIDGeneration", "generateUUIDFailed").d("reason", "noRandomBytes"));
        return "";
    }
    std::function<double()> reader;
    {
        std::lock_guard<std::mutex> lock(settings().mutex);
        for (size_t i = 0; i < kUuidBytes; ++i) bytes[i] ^= settings().salt[i];
        reader = settings().entropyReader;
    }
    if (reader && reader() < kLowEntropyBits) {
        logger::ocsdkWarn(logger::LogEntry("UUIDGeneration", "lowEntropy"));
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < kUuidBytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 15];
    }
    return text;
}

void setSalt(const std::string& salt) {
    // The salt's digest spreads it over all bytes of an identifier.
    std::array<uint8_t, kUuidBytes> digest{};
    unsigned int length = 0;
    EVP_Digest(salt.data(), salt.size(), digest.data(), &length, EVP_md5(), nullptr);
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().salt = digest;
}

void setEntropyReader(std::function<double()> reader) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().entropyReader = std::move(reader);
}

}  // namespace uuidGeneration
}  // namespace utils
}  // namespace qvxCommon

namespace crypto {

namespace {

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class EvpDigest : public DigestInterface {
public:
    explicit EvpDigest(const EVP_MD* type) : m_type(type), m_context(EVP_MD_CTX_new()) {}
    bool valid() { return m_context && EVP_DigestInit_ex(m_context.get(), m_type, nullptr) == 1; }

    bool process(const std::vector<uint8_t>& data) override {
        return EVP_DigestUpdate(m_context.get(), data.data(), data.size()) == 1;
    }
    bool process(const std::string& data) override {
        return EVP_DigestUpdate(m_context.get(), data.data(), data.size()) == 1;
    }
    bool finalize(std::vector<uint8_t>& out) override {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) return false;
        out.insert(out.end(), digest, digest + length);
        return reset();
    }
    bool reset() override { return EVP_DigestInit_ex(m_context.get(), m_type, nullptr) == 1; }

private:
    const EVP_MD* m_type;
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> m_context;
};

class EvpCryptoFactory : public CryptoFactoryInterface {
public:
    std::unique_ptr<DigestInterface> createDigest(DigestType type) override {
        if (type != DigestType::MD5) return nullptr;
        auto digest = std::make_unique<EvpDigest>(EVP_md5());
        if (!digest->valid()) return nullptr;
        return digest;
    }
};

}  // namespace

std::shared_ptr<CryptoFactoryInterface> createCryptoFactory() { return std::make_shared<EvpCryptoFactory>(); }

}  // namespace crypto
}  // namespace orlinClientSDK
