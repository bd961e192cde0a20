#include "oxad/CryptoKeyUtil.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr int kLogFailure = 1;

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

}  // namespace Oxad
