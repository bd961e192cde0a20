/*
 * Encrypts secrets for storage with AES-256-GCM under one random key kept in a file. A sealed text
 * is a marker followed by the base64 of nonce, ciphertext and tag, so unseal() finds the parts by
 * their fixed sizes. Both directions get the key from deviceKey(), which makes one when the file
 * is missing; texts sealed under a lost key can no longer be opened.
 */
#include "port/dreml/SecretSealer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "port/port_fs.h"
#include "port/port_path.h"

namespace port {
namespace dreml {

namespace {

constexpr char kKeyFile[] = "/data/securestore/dreml.key";
constexpr char kMarker[] = "sealed1:";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Cipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Fails on a missing or short file, and O_NOFOLLOW refuses a path whose last part is a symbolic
// link.
bool readKey(const std::string& path, std::vector<unsigned char>& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    key.assign(kKeySize, 0);
    const ssize_t got = ::read(fd, key.data(), kKeySize);
    ::close(fd);
    return got == static_cast<ssize_t>(kKeySize);
}

// The device key, made at first use.
bool deviceKey(std::vector<unsigned char>& key) {
    // Keeps threads of this process from making the key at the same time; between processes O_EXCL
    // below does that.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const std::string path = port::path(kKeyFile);
    if (readKey(path, key)) return true;
    key.assign(kKeySize, 0);
    if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1) return false;
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!port::makeFolders(folder, 0700)) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // Another process made it first: use that one.
        return readKey(path, key);
    }
    // Synced before success is reported, so that no secret is sealed under a key that has not been
    // flushed to storage.
    const bool written = port::writeAll(fd, key.data(), kKeySize) && ::fsync(fd) == 0;
    ::close(fd);
    return written;
}

std::string base64(const std::vector<unsigned char>& bytes) {
    // Four characters for every three bytes begun, plus the zero EVP_EncodeBlock appends: 28 bytes
    // need 4 * 10 + 1 = 41, cut to 40 afterwards.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes.data(),
                                       static_cast<int>(bytes.size()));
    out.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return out;
}

bool unbase64(const std::string& text, std::vector<unsigned char>& bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    bytes.assign(3 * text.size() / 4, 0);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes. The 40 characters for 28 bytes end in
    // two '=' and decode to 30, so two are taken off.
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
    bytes.resize(static_cast<size_t>(length) - padding);
    return true;
}

}  // namespace

bool SecretSealer::isSealed(const std::string& stored) { return stored.compare(0, sizeof(kMarker) - 1, kMarker) == 0; }

bool SecretSealer::seal(const std::string& plain, std::string& sealed) {
    std::vector<unsigned char> key;
    if (!deviceKey(key)) return false;
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    // GCM must not see the same nonce twice under one key, so each call draws a new one; sealing
    // the same text again gives a different result.
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return false;
    Cipher cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int final = 0;
    // GCM output is as long as its input, so the tag's place is known beforehand. A secret of 5
    // bytes gives 12 + 5 + 16 = 33 bytes, 44 characters in base64 and 52 with the marker.
    if (!cipher || EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(cipher.get(), out.data() + kNonceSize, &length,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(cipher.get(), out.data() + kNonceSize + length, &final) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + plain.size()) != 1) {
        return false;
    }
    sealed = kMarker + base64(out);
    return true;
}

bool SecretSealer::unseal(const std::string& stored, std::string& plain) {
    // Text without the marker is handed back as it is, with success, and needs no key.
    if (!isSealed(stored)) {
        plain = stored;
        return true;
    }
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> key;
    // The least length, 28 bytes, is an empty secret; anything shorter would make the subtraction
    // below wrap. The key comes last, so malformed text does not cause one to be made.
    if (!unbase64(stored.substr(sizeof(kMarker) - 1), bytes) || bytes.size() < kNonceSize + kTagSize ||
        !deviceKey(key)) {
        return false;
    }
    const size_t size = bytes.size() - kNonceSize - kTagSize;
    std::string out(size, '\0');
    Cipher cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int final = 0;
    // An empty secret has no buffer to write into, and a null output would tell OpenSSL that the
    // input is associated data, so `none` takes its place.
    unsigned char* text = reinterpret_cast<unsigned char*>(size > 0 ? &out[0] : nullptr);
    unsigned char none = 0;
    if (!cipher || EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes.data()) != 1 ||
        EVP_DecryptUpdate(cipher.get(), text ? text : &none, &length, bytes.data() + kNonceSize,
                          static_cast<int>(size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            bytes.data() + kNonceSize + size) != 1 ||
        EVP_DecryptFinal_ex(cipher.get(), (text ? text : &none) + length, &final) != 1) {
        return false;
    }
    // Assigned only after the final step has checked the tag: altered text or another key leaves
    // the caller's string untouched.
    plain = out;
    return true;
}

}  // namespace dreml
}  // namespace port
