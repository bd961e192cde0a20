#include "oxad/CryptoKeyUtil.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>

#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr int kLogFailure = 1;
constexpr int kLogNullCertificate = 2;

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
}  // namespace

std::string CryptoKeyUtil::x509ToPEMString(std::shared_ptr<X509> certificate) {
    if (!certificate) return std::string();
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        OXAD_LOG(kLogFailure, "%s:%s", "x509ToPEMString", "Can't allocate memory to export cert");
        return std::string();
    }
    if (PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
        OXAD_LOG(kLogFailure, "%s:%s", "x509ToPEMString", "Call to PEM_write_bio_X509 failed");
        return std::string();
    }
    char *data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0 || !data) return std::string();
    return std::string(data, size_t(length));
}

std::string CryptoKeyUtil::x509GetSerialNumber(X509 *certificate) {
    if (!certificate) {
        OXAD_LOG(kLogNullCertificate, "%s:%s", "x509GetSerialNumber", "null cert");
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

}  // namespace Oxad
