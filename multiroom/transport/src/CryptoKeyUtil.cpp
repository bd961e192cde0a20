// OpenSSL 3 keeps the EC_KEY, RSA and pseudo-random calls these helpers are
// defined over as deprecated interfaces.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "oxad/CryptoKeyUtil.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <boost/algorithm/hex.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "oxad/Active.h"

namespace Oxad {
namespace {
constexpr const char *kTag = "CryptoKeyUtil";
constexpr int kLogFailure = 1;
constexpr int kLogDoubtful = 2;
constexpr int kLogNotable = 3;
constexpr int kLogProgress = 4;

constexpr int kRandomAttempts = 5;
constexpr auto kRandomRetryDelay = std::chrono::milliseconds(500);
constexpr int kSerialSourceBytes = 20;
constexpr int kRsaBits = 2048;
constexpr unsigned long kRsaExponent = 65537;
constexpr long kOneDaySeconds = 86400;
constexpr long kAccurateValiditySeconds = 7776000;    // 90 days
constexpr long kInaccurateValiditySeconds = 31536000;  // 365 days
constexpr time_t kExpiryMarginSeconds = 432000;        // 5 days
constexpr size_t kErrorTextSize = 256;
constexpr size_t kDateTextSize = 32;
constexpr const char *kDateFormat = "%h %d %H:%M:%S %Y";

// One line of the stream logger: the operation's name, then the text.
void logLine(int level, const char *operation, const std::string &text) {
    base::LogMessage(level, kTag).stream() << operation << text;
}

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Local midnight of the build date; the -1 lets mktime work out daylight saving itself.
time_t buildDate() {
    std::tm parts{};
    strptime(CryptoKeyUtil::kBuildDate, "%b %d %Y", &parts);
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// A v3 extension of a self-issued certificate; logged when it fails.
void addExtension(X509 *cert, int nid, const char *value, const char *confName, const char *addName) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value);
    if (!extension) {
        CryptoKeyUtil::logOpenSSLError("newSelfSignedCert", confName);
        return;
    }
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
    if (X509_add_ext(cert, extension, -1) != 1) CryptoKeyUtil::logOpenSSLError("newSelfSignedCert", addName);
    X509_EXTENSION_free(extension);
}

bool addNameEntry(X509_NAME *name, const char *field, const std::string &value) {
    // The first -1 measures the value up to its terminating zero, the second appends the entry,
    // and the 0 gives it a name component of its own.
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(value.c_str()),
                                      -1, -1, 0) == 1;
}

std::string dateText(const std::tm &parts, const char *operation, const char *overflow, const char *fallback) {
    char text[kDateTextSize];
    if (std::strftime(text, sizeof text, kDateFormat, &parts) == 0) {
        logLine(kLogFailure, operation, overflow);
        return fallback;
    }
    return text;
}
}  // namespace

// The earliest time that newSelfSignedCert accepts from a correct clock. The text has to keep the
// month, day, year form that buildDate parses.
const char *const CryptoKeyUtil::kBuildDate = "Mar  5 2023";

CryptoKeyData CryptoKeyUtil::newCryptoKeyData(unsigned index) {
    std::vector<unsigned char> key = newSymmetricKey(kStreamKeySize);
    std::vector<unsigned char> iv = newSymmetricKey(kStreamKeySize);
    return CryptoKeyData(key, iv, index);
}

// Tries the random generator up to 5 times and sleeps 500 ms after each failure, the last
// included, so a caller can block for 2.5 s before the fallback is tried. A size of 0 or less asks
// for an empty vector. Throws when the fallback fails too, so a vector that is returned has been
// filled.
std::vector<unsigned char> CryptoKeyUtil::newSymmetricKey(int size) {
    logLine(kLogProgress, "newSymmetricKey:started", "");
    std::vector<unsigned char> bytes(size_t(size > 0 ? size : 0));
    for (int retry = 0; retry < kRandomAttempts; ++retry) {
        if (RAND_bytes(bytes.data(), int(bytes.size())) == 1) {
            logLine(kLogProgress, "newSymmetricKey:finished", "");
            return bytes;
        }
        logLine(kLogFailure, "newSymmetricKey", "failedToGenerateRandomNumber,retryCount=" + std::to_string(retry));
        std::this_thread::sleep_for(kRandomRetryDelay);
    }
    // A result of 1 means the bytes count as cryptographically strong; 0 would mean weaker bytes,
    // and they are refused as well.
    const int result = RAND_pseudo_bytes(bytes.data(), int(bytes.size()));
    if (result != 1) {
        logLine(kLogFailure, "newSymmetricKey", "failedToGeneratePseudoRandomNumber,reason=" + std::to_string(result));
        throw std::runtime_error("randomNumberGenerationFailed");
    }
    logLine(kLogProgress, "newSymmetricKey:finished", "");
    return bytes;
}

// Makes a key pair on the P-256 curve. The caller owns the result and has to release it with
// EC_KEY_free; null means that a step failed, with nothing left to free.
EC_KEY *CryptoKeyUtil::newECKey() {
    EC_KEY *key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    if (!key) {
        logLine(kLogFailure, "newECKey", "EC_KEY_new_by_curve_name failed");
        return nullptr;
    }
    if (EC_KEY_generate_key(key) != 1) {
        logLine(kLogFailure, "newECKey", "EC_KEY_generate_key failed");
        EC_KEY_free(key);
        return nullptr;
    }
    if (EC_KEY_check_key(key) != 1) {
        logLine(kLogFailure, "newECKey", "EC_KEY_check_key failed");
        EC_KEY_free(key);
        return nullptr;
    }
    // Without the named-curve flag the key is encoded with the curve's parameters spelled out, not
    // with its name, which a reader of the encoded key has to accept.
    EC_KEY_set_asn1_flag(key, 0);
    return key;
}

// Generates a 2048-bit RSA key and wraps it in an EVP_PKEY. The holders free whatever exists on an
// early return, so each failure ends in null without further cleanup.
std::shared_ptr<EVP_PKEY> CryptoKeyUtil::newRSAKey() {
    logLine(kLogProgress, "newRSAKey:started", "");
    std::shared_ptr<EVP_PKEY> key(EVP_PKEY_new(), EVP_PKEY_free);
    if (!key) {
        logOpenSSLError("newRSAKey", "EVP_PKEY_new");
        return nullptr;
    }
    std::unique_ptr<RSA, decltype(&RSA_free)> rsa(RSA_new(), RSA_free);
    if (!rsa) {
        logOpenSSLError("newRSAKey", "RSA_new");
        return nullptr;
    }
    std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), BN_free);
    if (!exponent) {
        logOpenSSLError("newRSAKey", "BN_new");
        return nullptr;
    }
    if (BN_set_word(exponent.get(), kRsaExponent) != 1) {
        logOpenSSLError("newRSAKey", "BN_set_word");
        return nullptr;
    }
    if (RSA_generate_key_ex(rsa.get(), kRsaBits, exponent.get(), nullptr) != 1) {
        logOpenSSLError("newRSAKey", "RSA_generate_key_ex");
        return nullptr;
    }
    // The key takes over the RSA object only on success. Until then the local holder must keep it,
    // and afterwards must let go, or it would be freed twice.
    if (EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1) {
        logOpenSSLError("newRSAKey", "EVP_PKEY_assign_RSA");
        return nullptr;
    }
    rsa.release();  // now the key's
    logLine(kLogProgress, "newRSAKey:finished", "");
    return key;
}

// Builds an X.509 v3 certificate that the given key signs for itself. Null comes back only when
// the certificate cannot be allocated; a later OpenSSL failure is logged and building goes on, so
// a result that is not null does not prove that each step worked. A failed random draw for the
// serial number throws out of here.
std::shared_ptr<X509> CryptoKeyUtil::newSelfSignedCert(std::shared_ptr<EVP_PKEY> key, const std::string &address,
                                                       bool systemClockAccurate) {
    std::shared_ptr<X509> cert(X509_new(), X509_free);
    if (!cert) {
        logLine(kLogFailure, "newSelfSignedCert", "Unable to allocate X509 object");
        logOpenSSLError("newSelfSignedCert", "unspecifiedOpensslFunction");
        return nullptr;
    }
    // Version numbers count from zero: 2 is v3, which extensions need.
    X509_set_version(cert.get(), 2);

    const std::vector<unsigned char> random = newSymmetricKey(kSerialSourceBytes);
    const uint32_t word = uint32_t(random[0]) | uint32_t(random[1]) << 8 | uint32_t(random[2]) << 16 |
                          uint32_t(random[3]) << 24;
    // Dropping the lowest bit leaves 31 bits, so the serial stays positive even where long has 32
    // bits: bytes 01 02 03 84 make the word 0x84030201 and the serial 0x42018100.
    const long serial = long(word >> 1);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);

    const time_t built = buildDate();
    const time_t now = time(nullptr);
    bool accurate = systemClockAccurate;
    // A clock that reads earlier than the build cannot be right, whatever the caller says about
    // it.
    if (now < built) {
        logLine(kLogDoubtful, "newSelfSignedCert", "system clock is inaccurate");
        accurate = false;
    }
    logLine(kLogNotable, "newSelfSignedCert",
            std::string(" build date: ") + kBuildDate + " current date: " + std::string(ctime(&now)));

    if (accurate) {
        // Starting a day back lets peers whose clocks run up to a day behind accept the
        // certificate at once.
        if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kOneDaySeconds))
            logOpenSSLError("newSelfSignedCert", "X509_gmtime_adj(X509_get_notBefore)");
        if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), kAccurateValiditySeconds))
            logOpenSSLError("newSelfSignedCert", "X509_gmtime_adj(X509_get_notAfter)");
    } else {
        // With a doubtful clock the later of the two dates is the base and the validity is longer.
        // In a UTC zone, a clock at 1970 gives a certificate valid from 4 March 2023 to 4 March
        // 2024, that is 365 days from 5 March over a leap day.
        time_t base = now > built ? now : built;
        if (!X509_time_adj(X509_getm_notBefore(cert.get()), -kOneDaySeconds, &base))
            logOpenSSLError("newSelfSignedCert", "X509_gmtime_adj(X509_get_notBefore)");
        if (!X509_time_adj(X509_getm_notAfter(cert.get()), kInaccurateValiditySeconds, &base))
            logOpenSSLError("newSelfSignedCert", "X509_gmtime_adj(X509_get_notAfter)");
    }

    if (X509_set_pubkey(cert.get(), key.get()) != 1) logOpenSSLError("newSelfSignedCert", "X509_set_pubkey");
    // This points into the certificate, so the entries below change its subject directly and the
    // name must not be freed.
    X509_NAME *name = X509_get_subject_name(cert.get());
    if (!name) {
        logOpenSSLError("newSelfSignedCert", "X509_get_subject_name");
    } else {
        if (!addNameEntry(name, "O", "KELVORA")) logOpenSSLError("newSelfSignedCert", "X509_NAME_add_entry_by_txt(O)");
        char unit[24];
        std::snprintf(unit, sizeof unit, "%#lx", serial);
        if (!addNameEntry(name, "OU", unit)) logOpenSSLError("newSelfSignedCert", "X509_NAME_add_entry_by_txt(OU)");
        if (address.empty()) {
            logLine(kLogDoubtful, "newSelfSignedCert", "empty address, not setting Subject CN");
        } else if (!addNameEntry(name, "CN", address)) {
            logOpenSSLError("newSelfSignedCert", "X509_NAME_add_entry_by_txt");
        }
    }
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE", "X509V3_EXT_conf_nid(caConstraint)",
                 "X509_add_ext(caConstraint)");
    addExtension(cert.get(), NID_key_usage,
                 "critical,digitalSignature,keyCertSign,keyEncipherment,dataEncipherment,keyAgreement",
                 "X509V3_EXT_conf_nid(keyUsage)", "X509_add_ext(keyUsage)");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth", "X509V3_EXT_conf_nid(extendedKeyUsage)",
                 "X509_add_ext(extendedKeyUsage)");
    // The issuer is a copy of the subject, so it is taken after the last entry has been added.
    if (name && X509_set_issuer_name(cert.get(), name) != 1) logOpenSSLError("newSelfSignedCert", "X509_set_issuer_name");
    // Signing comes last because the signature covers the fields set above. X509_sign returns the
    // signature's size, hence the test for 0 or less.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) logOpenSSLError("newSelfSignedCert", "X509_sign");
    return cert;
}

std::string CryptoKeyUtil::x509ToPEMString(std::shared_ptr<X509> certificate) {
    if (!certificate) return std::string();
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        logLine(kLogFailure, "x509ToPEMString", "Can't allocate memory to export cert");
        return std::string();
    }
    if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
        logLine(kLogFailure, "x509ToPEMString", "Call to PEM_write_bio_X509 failed");
        return std::string();
    }
    char *data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || !data) return std::string();
    // The bytes belong to the BIO and carry no terminating zero, so they are copied by length
    // before the BIO is freed.
    return std::string(data, size_t(length));
}

// Reads the first certificate in the text; null for empty or undecodable text. The result frees
// itself with its last owner.
std::shared_ptr<X509> CryptoKeyUtil::PEMStringToX509(const std::string &pem) {
    if (pem.empty()) return nullptr;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        logLine(kLogFailure, "PEMStringToX509", "Can't allocate memory to import cert");
        return nullptr;
    }
    const int written = BIO_puts(bio.get(), pem.c_str());
    if (written < int(pem.size())) {
        logLine(kLogDoubtful, "PEMStringToX509",
                "Only read :" + std::to_string(written) + " of " + std::to_string(pem.size()) +
                    " bytes of the certificate");
    }
    X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) {
        logLine(kLogDoubtful, "PEMStringToX509", "Unable to decode certificate");
        return nullptr;
    }
    return std::shared_ptr<X509>(cert, X509_free);
}

// Borrows the certificate. A serial of 0x100000005 reads "0x5" where long has 64 bits, and null
// gives the same text as a serial of 0.
std::string CryptoKeyUtil::x509GetSerialNumber(X509 *certificate) {
    if (!certificate) {
        logLine(kLogDoubtful, "x509GetSerialNumber", "null cert");
        return "0x0";
    }
    // The device's long is 32 bits: keep the low 32 bits of the value.
    const uint32_t serial = uint32_t(ASN1_INTEGER_get(X509_get_serialNumber(certificate)));
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", unsigned(serial));
    return text;
}

std::string CryptoKeyUtil::x509GetSerialNumber(std::shared_ptr<X509> certificate) {
    return x509GetSerialNumber(certificate.get());
}

std::string CryptoKeyUtil::keyToHex(const std::vector<unsigned char> &key) {
    std::string text;
    boost::algorithm::hex(key.begin(), key.end(), std::back_inserter(text));
    return text;
}

// Undoes keyToHex and takes lowercase digits too; an odd length or a character that is not a hex
// digit throws.
std::vector<unsigned char> CryptoKeyUtil::hexToKey(const std::string &hex) {
    std::vector<unsigned char> bytes;
    boost::algorithm::unhex(hex.begin(), hex.end(), std::back_inserter(bytes));
    return bytes;
}

// Answers true also when the date cannot be judged: no certificate, or an end date that is not
// UTCTime. The parsed and formatted dates serve the log alone; the verdict comes from
// X509_cmp_time on the certificate's own field.
bool CryptoKeyUtil::checkCertExpired(std::shared_ptr<X509> certificate) {
    if (!certificate) {
        logLine(kLogDoubtful, "checkCertExpired", "null cert");
        return true;
    }
    const ASN1_TIME *notAfter = X509_get0_notAfter(certificate.get());
    // UTCTime has a two-digit year and ends with 2049, so a certificate running into 2050 or later
    // counts as expired.
    if (ASN1_STRING_type(notAfter) != V_ASN1_UTCTIME) {
        logLine(kLogDoubtful, "checkCertExpired", "didn't get UTC time, assuming cert expired");
        return true;
    }
    const std::string text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(notAfter)),
                           size_t(ASN1_STRING_length(notAfter)));
    std::tm certParts{};
    strptime(text.c_str(), "%y%m%d%H%M%SZ", &certParts);
    const std::string certDate = dateText(certParts, "checkCertExpired",
                                          "buffer overflow on getting cert date string,", "buffer overflowed");
    const time_t now = time(nullptr);
    std::tm localParts{};
    localtime_r(&now, &localParts);
    const std::string localDate =
        dateText(localParts, "checkCertExpired", "buffer overflow on getting current local time date string,", "");
    logLine(kLogNotable, "checkCertExpired",
            "certExpDate: " + certDate + ", localTime: " + localDate + ", buildDate: " + kBuildDate);
    certParts.tm_isdst = -1;
    logLine(kLogProgress, "checkCertExpired",
            "certEpochTime=" + std::to_string(long(mktime(&certParts))) + " currentTime=" + std::to_string(long(now)));
    // The margin makes a certificate count as expired early, which leaves time to replace it: with
    // 4 days left it is expired, with 6 it is valid.
    time_t limit = now + kExpiryMarginSeconds;
    if (X509_cmp_time(notAfter, &limit) < 0) {
        logLine(kLogNotable, "checkCertExpired", "certificate expired");
        return true;
    }
    logLine(kLogNotable, "checkCertExpired", "certificate still valid");
    return false;
}

// Space-separated OpenSSL names, AES-256 before AES-128; each uses an ephemeral key exchange and
// an authenticated cipher.
std::string CryptoKeyUtil::supportedCiphers() {
    return "ECDHE-ECDSA-AES256-GCM-SHA384 ECDHE-RSA-AES256-GCM-SHA384 ECDHE-ECDSA-AES128-GCM-SHA256 "
           "ECDHE-RSA-AES128-GCM-SHA256";
}

void CryptoKeyUtil::logOpenSSLError(const char *context, const char *function) {
    const unsigned long code = ERR_get_error();
    char text[kErrorTextSize] = {0};
    ERR_error_string_n(code, text, sizeof text);
    logLine(kLogFailure, "logOpenSSLError:",
            std::string(function) + ",err=" + std::to_string(code) + ",errStr=" + text);
}

void CryptoKeyUtil::logOpenSSLError(const char *context) { logOpenSSLError(context, "unspecifiedOpensslFunction"); }

}  // namespace Oxad
