#include "AuthnCertificateManager.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

#include "CsrRequest.h"
#include "DremlDGlobals.h"
#include "dreml/STMetric.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int kFailure = 1;
constexpr size_t kExpiryErrorBuffer = 256;

const DremlLogger& log() { return gAuthnCertificateManagerImplLogger; }

::port::dreml::DremlCertEncodingFormat encodingOf(int32_t encoding) {
    return static_cast<::port::dreml::DremlCertEncodingFormat>(encoding);
}

}  // namespace

AuthnCertificateManagerImpl::AuthnCertificateManagerImpl(std::shared_ptr<DremlAuthnDatabase> authnDb,
                                                         std::shared_ptr<IAuthnCertificateListener> listener)
        : mAuthnDb(std::move(authnDb)), mListener(std::move(listener)) {}

int AuthnCertificateManagerImpl::generateCsrRequest(const std::string& commonName, int32_t keyAlgorithm,
                                                    int32_t encoding, int keySize, std::string& csr) {
    const char* fn = "generateCsrRequest";
    auto key = std::make_shared<KeyContext>();
    auto request = std::make_shared<CsrRequest>(static_cast<::port::dreml::DremlEncryptionAlgorithm>(keyAlgorithm),
                                                encodingOf(encoding), nullptr);
    auto writer = std::make_shared<CsrWriter>();
    auto fail = [&]() {
        log().e("%s:msg=generateCsrFailed,error=%d", fn, kFailure);
        return kFailure;
    };
    int result = generateKeyPair(keyAlgorithm, keySize, key);
    if (result != 0) {
        log().e("%s:msg=generateKeyPairFailed, ret=%d", fn, result);
        return fail();
    }
    log().d("%s:msg=calledGenerateKeyPair", fn);
    std::string publicKey;
    result = getPubKey(key, encoding, publicKey);
    if (result != 0) {
        log().e("%s:msg=getPubKeyFailed, ret=%d", fn, result);
        return fail();
    }
    log().d("%s:msg=calledGetPubKey, pubClientKey=%s", fn, publicKey.c_str());
    std::string privateKey;
    result = getPrivKey(key, encoding, privateKey);
    if (result != 0) {
        log().e("%s:msg=getPrivKeyFailed, ret=%d", fn, result);
        return fail();
    }
    request->setKey(key);
    result = generateCsr(commonName, request, writer);
    if (result != 0) {
        log().e("%s:msg=generateCsrFailed, ret=%d", fn, result);
        return fail();
    }
    log().d("%s:msg=calledGenerateCsr", fn);
    std::string written;
    result = getCsr(writer, encoding, written);
    if (result != 0) {
        log().e("%s:msg=getCsrFailed, ret=%d", fn, result);
        return fail();
    }
    log().d("%s:msg=calledGetCsr, outStr=%s", fn, written.c_str());
    csr = written;
    std::lock_guard<std::mutex> lock(mManagerLock);
    mPendingPrivateKey = privateKey;
    return 0;
}

int32_t AuthnCertificateManagerImpl::saveCertificate(const std::string& payload, const std::string& payloadVersion) {
    const char* fn = "saveCertificate";
    std::string encodingName;
    std::string certificate;
    const auto parsed = ::port::dreml::AuthnV3Helper::parseSetCertificateDirective(payload, encodingName, certificate);
    if (parsed != ::port::dreml::DREML_STATUS_OK) {
        DremlMetricsHelper::recordCounter("FailedToParseSetCertificateDirective", "Authentication");
        log().e("%s:msg=failedToParseSetCertificateDirective, error=%d", fn, parsed);
        return ::port::dreml::DREML_STATUS_EFATAL;
    }
    const int32_t encoding = encodingName == "PEM" ? 0 : 1;
    std::lock_guard<std::mutex> lock(mManagerLock);
    const int32_t status =
        mAuthnDb->addOrUpdateCertificateAndPrivateKey(payload, mPendingPrivateKey, encodingOf(encoding), payloadVersion);
    if (status != 0) {
        DremlMetricsHelper::recordCounter("FailedToStoreCertificateInDB", "Authentication");
        log().e("%s:msg=failedToStoreCertificateInDB error=%d", fn, status);
        return status;
    }
    if (mListener) {
        mListener->onCertificateUpdate(encoding, getCertificate(encoding), mPendingPrivateKey);
    }
    return 0;
}

std::string AuthnCertificateManagerImpl::getCertificate(int32_t encoding) {
    if (encoding != 0 && encoding != 1) {
        log().e("%s:unsupportedFormat=%d", "getCertificate", encoding);
        return "";
    }
    return mAuthnDb->getCertificate(encodingOf(encoding));
}

int32_t AuthnCertificateManagerImpl::deleteCertificateAndPrivateKey() {
    return mAuthnDb->deleteCertificateAndPrivateKey();
}

std::string AuthnCertificateManagerImpl::getPrivateKey(int32_t encoding) {
    return mAuthnDb->getPrivateKey(encodingOf(encoding));
}

std::string AuthnCertificateManagerImpl::getCertAsTZAlias(int32_t) { return ""; }

int64_t AuthnCertificateManagerImpl::getCertificateFetchTime(int32_t encoding) {
    return mAuthnDb->getCertificateFetchTime(encodingOf(encoding));
}

uint32_t AuthnCertificateManagerImpl::getCertificateExpiryTime(int32_t encoding) {
    const char* fn = "getCertificateExpiryTime";
    const std::string certificate = getCertificate(encoding);
    if (certificate.empty()) {
        return 0;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size())),
                                                  BIO_free);
    X509* parsed = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (parsed == nullptr) {
        char text[kExpiryErrorBuffer] = {};
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
        ERR_clear_error();
        log().e("%s:failedToParseCertificate, error=%s", fn, text);
        return 0;
    }
    std::tm notAfter{};
    const bool read = ASN1_TIME_to_tm(X509_get0_notAfter(parsed), &notAfter) == 1;
    X509_free(parsed);
    if (!read) {
        log().e("%s:failedToParseCertificate, error=%s", fn, "notAfter");
        return 0;
    }
    const time_t seconds = timegm(&notAfter);  // notAfter is UTC
    char rendered[32] = {};
    ctime_r(&seconds, rendered);
    log().d("%s:certExpiryTime=%s", fn, rendered);
    return static_cast<uint32_t>(seconds);
}

}  // namespace dreml
}  // namespace devicefw
