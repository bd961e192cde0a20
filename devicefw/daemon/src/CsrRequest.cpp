#include "CsrRequest.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "DremlDGlobals.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int kFailed = -1;
constexpr size_t kKeyBuffer = 16000;
constexpr size_t kCsrBuffer = 4096;
constexpr size_t kErrorBuffer = 1024;
constexpr int32_t kEcc = ::port::dreml::DREML_ENCRYPTION_ECC;
constexpr int32_t kRsa = ::port::dreml::DREML_ENCRYPTION_RSA;
constexpr int32_t kPem = ::port::dreml::DREML_CERT_ENCODING_PEM;
constexpr int32_t kHighestEncoding = ::port::dreml::DREML_CERT_ENCODING_PKCS12;

const DremlLogger& log() { return gCsrRequestLogger; }

// The library's last error: its code (never 0 for a failure) and its text.
int lastError(std::string* text = nullptr) {
    const unsigned long code = ERR_peek_last_error();
    if (text != nullptr) {
        char buffer[kErrorBuffer] = {};
        ERR_error_string_n(code, buffer, sizeof(buffer));
        *text = buffer;
    }
    ERR_clear_error();
    const int reduced = static_cast<int>(code & 0x7fffffff);
    return reduced == 0 ? kFailed : -reduced;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// What the BIO holds, when it fits the buffer of its kind.
bool take(BIO* bio, size_t limit, std::string& out) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size <= 0 || static_cast<size_t>(size) >= limit) return false;
    out.assign(data, static_cast<size_t>(size));
    return true;
}

}  // namespace

KeyContext::~KeyContext() { EVP_PKEY_free(key); }

CsrWriter::~CsrWriter() { X509_REQ_free(request); }

CsrSubject makerSubject() { return {"Corvane Devices", "Connected Devices", "Seattle", "Washington", "US"}; }

CsrRequest::CsrRequest(::port::dreml::DremlEncryptionAlgorithm keyType,
                       ::port::dreml::DremlCertEncodingFormat certType, std::shared_ptr<KeyContext> key,
                       CsrSubject subject)
        : mKeyType(keyType), mCertType(certType), mKey(std::move(key)), mSubject(std::move(subject)) {}

int CsrRequest::validate() const {
    const char* fn = "validate";
    log().d("%s:msg=validateCsrCalled", fn);
    if (mKeyType != kEcc && mKeyType != kRsa) {
        log().e("%s:msg=validateFailed, invalid key type", fn);
        return 1;
    }
    const int wanted = mKeyType == kRsa ? EVP_PKEY_RSA : EVP_PKEY_EC;
    if (!mKey || mKey->key == nullptr || EVP_PKEY_get_base_id(mKey->key) != wanted) {
        log().e("%s:msg=validateFailed, invalid key", fn);
        return 1;
    }
    if (mCertType < 0 || mCertType > kHighestEncoding) {
        log().e("%s:msg=validateFailed, invalid cert type", fn);
        return 1;
    }
    const std::pair<const std::string*, const char*> fields[] = {
        {&mSubject.organization, "%s:msg=validateFailed, null organization"},
        {&mSubject.organizationalUnit, "%s:msg=validateFailed, null organizational unit"},
        {&mSubject.locality, "%s:msg=validateFailed, null locality"},
        {&mSubject.state, "%s:msg=validateFailed, null state"},
        {&mSubject.country, "%s:msg=validateFailed, null country"},
    };
    for (const auto& field : fields) {
        if (field.first->empty()) {
            log().e(field.second, fn);
            return 1;
        }
    }
    log().d("%s:msg=validateCsrSuccess", fn);
    return 0;
}

std::string CsrRequest::subjectText(const std::string& commonName) const {
    std::string text = "CN=" + commonName;
    const std::pair<const char*, const std::string*> parts[] = {{"O", &mSubject.organization},
                                                                {"OU", &mSubject.organizationalUnit},
                                                                {"L", &mSubject.locality},
                                                                {"ST", &mSubject.state},
                                                                {"C", &mSubject.country}};
    for (const auto& part : parts) {
        if (!part.second->empty()) {
            text += std::string(",") + part.first + "=" + *part.second;
        }
    }
    return text;
}

int generateKeyPair(int32_t keyAlgorithm, int keySize, const std::shared_ptr<KeyContext>& key) {
    const char* fn = "generateKeyPair";
    if (keySize < 0) {
        log().e("%s:msg=generateKeyPairFailed, reason=invalidKeySize", fn);
        return kFailed;
    }
    if (!key) {
        log().e("%s:msg=generateKeyPairFailed, reason=nullKey", fn);
        return kFailed;
    }
    if (keyAlgorithm == kRsa) {
        log().d("%s:msg=generateKeyPairCalled, type=RSA", fn);
    } else if (keyAlgorithm == kEcc) {
        log().d("%s:msg=generateKeyPairCalled, type=ECC", fn);
    } else {
        log().e("%s:msg=generateKeyPairFailed, type=unsupported", fn);
        return kFailed;
    }
    PkeyContext context(EVP_PKEY_CTX_new_id(keyAlgorithm == kRsa ? EVP_PKEY_RSA : EVP_PKEY_EC, nullptr),
                        EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    const bool ok = context && EVP_PKEY_keygen_init(context.get()) == 1 &&
                    (keyAlgorithm == kRsa ? EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), keySize) == 1
                                          : EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(),
                                                                                   NID_X9_62_prime256v1) == 1) &&
                    EVP_PKEY_keygen(context.get(), &made) == 1;
    if (!ok) {
        std::string text;
        const int error = lastError(&text);
        log().e(keyAlgorithm == kRsa ? "%s:msg=generateKeyPairFailed, reason=initializePkContextFailed, ret=%d"
                                     : "%s:msg=generateEcpKeyPairFailed, reason=initializePkContextFailed, ret=%d",
                fn, error);
        log().e("%s:msg=generateKeyPairFailed, error=%s", fn, text.c_str());
        return error;
    }
    EVP_PKEY_free(key->key);
    key->key = made;
    log().d("%s:msg=generateKeyPairSuccess", fn);
    return 0;
}

namespace {

int writeKey(const std::shared_ptr<KeyContext>& key, int32_t encoding, std::string& out, bool isPrivate) {
    const char* fn = isPrivate ? "getPrivKey" : "getPubKey";
    out.clear();
    if (!key || key->key == nullptr) {
        log().e(isPrivate ? "%s:msg=getPrivKeyFailed, reason=nullKey" : "%s:msg=getPubKeyFailed, reason=nullKey", fn);
        return kFailed;
    }
    if (encoding < 0 || encoding > kHighestEncoding) {
        log().e("%s:msg=getPubkeyFailed, reason=invalidDremlCertEncodingFormat", fn);
        return 0;
    }
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    // Only PEM is written; the daemon never asks for another form.
    const bool written =
        bio && encoding == kPem &&
        (isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key->key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                   : PEM_write_bio_PUBKEY(bio.get(), key->key) == 1) &&
        take(bio.get(), kKeyBuffer, out);
    if (!written) {
        const int error = lastError();
        log().e(isPrivate ? "%s:msg=getPrivKeyFailed, reason=writePrivKeyFailed, ret=%d"
                          : "%s:msg=getPubKeyFailed, reason=writePubKeyFailed, ret=%d",
                fn, error);
        return error;
    }
    return 0;
}

}  // namespace

int getPubKey(const std::shared_ptr<KeyContext>& key, int32_t encoding, std::string& out) {
    return writeKey(key, encoding, out, false);
}

int getPrivKey(const std::shared_ptr<KeyContext>& key, int32_t encoding, std::string& out) {
    return writeKey(key, encoding, out, true);
}

int generateCsr(const std::string& commonName, const std::shared_ptr<CsrRequest>& request,
                const std::shared_ptr<CsrWriter>& writer) {
    const char* fn = "generateCsr";
    log().d("%s:msg=generateCsrCalled", fn);
    if (!request) {
        log().e("%s:msg=generateCsrFailed, reason=nullCsrRequest", fn);
        return kFailed;
    }
    if (request->validate() != 0) {
        log().e("%s:msg=generateCsrFailed, reason=validationFailed", fn);
        return kFailed;
    }
    if (!writer) {
        log().e("%s:msg=generateCsrFailed, reason=nullCsr", fn);
        return kFailed;
    }
    X509_REQ_free(writer->request);
    writer->request = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    const CsrSubject& subject = request->getSubject();
    const std::pair<const char*, const std::string*> parts[] = {{"CN", &commonName},
                                                                {"O", &subject.organization},
                                                                {"OU", &subject.organizationalUnit},
                                                                {"L", &subject.locality},
                                                                {"ST", &subject.state},
                                                                {"C", &subject.country}};
    bool ok = writer->request != nullptr && name != nullptr;
    for (const auto& part : parts) {
        if (ok && (part.second == &commonName || !part.second->empty())) {
            ok = X509_NAME_add_entry_by_txt(name, part.first, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(part.second->c_str()), -1, -1,
                                            0) == 1;
        }
    }
    ok = ok && X509_REQ_set_subject_name(writer->request, name) == 1;
    X509_NAME_free(name);
    if (!ok) {
        std::string text;
        const int error = lastError(&text);
        log().e("%s:msg=generateCsrFailed, reason=setCsrSubjectNameFailed, ret=%d", fn, error);
        log().e("%s:msg=generateCsrFailed, error=%s", fn, text.c_str());
        return error;
    }
    X509_REQ_set_version(writer->request, 0);
    if (X509_REQ_set_pubkey(writer->request, request->getKey()->key) != 1) {
        return lastError();
    }
    writer->key = request->getKey();
    log().d("%s:msg=generateCsrSuccess", fn);
    return 0;
}

int getCsr(const std::shared_ptr<CsrWriter>& writer, int32_t encoding, std::string& out) {
    const char* fn = "getCsr";
    out.clear();
    if (encoding < 0 || encoding > kHighestEncoding) {
        log().e("%s:msg=getCsrFailed, reason=invalidDremlCertEncodingFormat", fn);
        return kFailed;
    }
    if (!writer || writer->request == nullptr || !writer->key || writer->key->key == nullptr) {
        log().e("%s:msg=getCsrFailed, reason=seedingFailed, ret=%d", fn, kFailed);
        return kFailed;
    }
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    const bool written = bio && encoding == kPem && X509_REQ_sign(writer->request, writer->key->key, EVP_sha256()) > 0 &&
                         PEM_write_bio_X509_REQ(bio.get(), writer->request) == 1 && take(bio.get(), kCsrBuffer, out);
    if (!written) {
        const int error = lastError();
        log().e("%s:msg=getCsrFailed, reason=writeCsrFailed, ret=%d", fn, error);
        return error;
    }
    return 0;
}

}  // namespace dreml
}  // namespace devicefw
