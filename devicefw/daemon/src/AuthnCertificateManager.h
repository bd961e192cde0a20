/* The authentication module's certificate store: a fresh key pair and CSR
 * for every signing request, the new private key kept in memory until the
 * cloud's certificate arrives, then both stored and told to the listener;
 * reads of the certificate, key, fetch and expiry times. */
#ifndef DREMLD_AUTHN_CERTIFICATE_MANAGER_H
#define DREMLD_AUTHN_CERTIFICATE_MANAGER_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dreml/DremlAuthnDatabase.h"

namespace devicefw {
namespace dreml {

class IAuthnCertificateListener {
public:
    virtual ~IAuthnCertificateListener() = default;
    virtual void onCertificateUpdate(int32_t format, const std::string& certificate,
                                     const std::string& privateKey) = 0;
    virtual void onTZAliasUpdate(int32_t format, const std::string& alias) = 0;
};

class IAuthnCertificateManager {
public:
    // 0 on success, 1 on failure.
    virtual int generateCsrRequest(const std::string& commonName, int32_t keyAlgorithm, int32_t encoding, int keySize,
                                   std::string& csr) = 0;
    virtual int32_t saveCertificate(const std::string& payload, const std::string& payloadVersion) = 0;
    virtual std::string getCertificate(int32_t encoding) = 0;
    virtual int32_t deleteCertificateAndPrivateKey() = 0;
    virtual std::string getPrivateKey(int32_t encoding) = 0;
    virtual std::string getCertAsTZAlias(int32_t encoding) = 0;
    virtual int64_t getCertificateFetchTime(int32_t encoding) = 0;
    // Seconds since the epoch of notAfter; 0 when unavailable.
    virtual uint32_t getCertificateExpiryTime(int32_t encoding) = 0;
    virtual ~IAuthnCertificateManager() = default;
};

class AuthnCertificateManagerImpl : public IAuthnCertificateManager {
public:
    AuthnCertificateManagerImpl(std::shared_ptr<DremlAuthnDatabase> authnDb,
                                std::shared_ptr<IAuthnCertificateListener> listener);
    int generateCsrRequest(const std::string& commonName, int32_t keyAlgorithm, int32_t encoding, int keySize,
                           std::string& csr) override;
    int32_t saveCertificate(const std::string& payload, const std::string& payloadVersion) override;
    std::string getCertificate(int32_t encoding) override;
    int32_t deleteCertificateAndPrivateKey() override;
    std::string getPrivateKey(int32_t encoding) override;
    std::string getCertAsTZAlias(int32_t encoding) override;
    int64_t getCertificateFetchTime(int32_t encoding) override;
    uint32_t getCertificateExpiryTime(int32_t encoding) override;

private:
    std::mutex mManagerLock;
    std::string mPendingPrivateKey;
    std::shared_ptr<DremlAuthnDatabase> mAuthnDb;
    std::shared_ptr<IAuthnCertificateListener> mListener;
};

}  // namespace dreml
}  // namespace devicefw

#endif
