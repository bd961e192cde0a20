/* The authentication module's storage, the database "AuthnDatabase": the
 * policy (the SetPolicy payload as received, its write time and version),
 * and the certificate (the SetCertificate payload) with its private key,
 * the key sealed under the device key. One row per table; a new one
 * replaces the old. No key, certificate or policy reaches a log line. */
#ifndef DREML_DREML_AUTHN_DATABASE_H
#define DREML_DREML_AUTHN_DATABASE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dreml/DremlDbManager.h"
#include "dremlauthn_export.h"
#include "port/dreml/AuthnV3Helper.h"
#include "port/dreml/DremlTypes.h"

namespace devicefw {
namespace dreml {

using AuthNPolicy = ::port::dreml::authentication::AuthNPolicy;

class DREMLAUTHN_EXPORT IAuthnCertificateDBHelper {
public:
    // A new store on the database, the caller's alone.
    static std::unique_ptr<IAuthnCertificateDBHelper> createAuthnCertificateDBHelper();

    virtual int32_t addOrUpdateCertificateAndPrivateKey(const std::string& certificate, const std::string& key,
                                                        ::port::dreml::DremlCertEncodingFormat encoding,
                                                        const std::string& payloadVersion) = 0;
    virtual int32_t deleteCertificateAndPrivateKey() = 0;
    virtual std::string getCertificate(::port::dreml::DremlCertEncodingFormat encoding) = 0;
    virtual std::string getPrivateKey(::port::dreml::DremlCertEncodingFormat encoding) = 0;
    virtual int64_t getCertificateFetchTime(::port::dreml::DremlCertEncodingFormat encoding) = 0;
    // Aliases are not kept here: 2, and 0 for the time.
    virtual int32_t addOrUpdateTZAlias(const std::string& alias, ::port::dreml::DremlCertEncodingFormat encoding) = 0;
    virtual int32_t deleteTZAlias() = 0;
    virtual int64_t getTZAliasFetchTime(::port::dreml::DremlCertEncodingFormat encoding) = 0;
    virtual int32_t initialize() = 0;
    virtual ~IAuthnCertificateDBHelper() = default;
};

class DREMLAUTHN_EXPORT DremlAuthnDatabase {
public:
    // The process's one instance; empty when it cannot be initialised (the
    // next call tries again).
    static std::shared_ptr<DremlAuthnDatabase> createAuthnDatabase();

    int32_t initialize();
    int32_t addOrUpdatePolicy(const std::string& policy, const std::string& payloadVersion);
    std::shared_ptr<AuthNPolicy> getPolicy();
    int64_t getPolicyFetchTime();
    int32_t deletePolicy();
    int32_t addOrUpdateCertificateAndPrivateKey(const std::string& certificate, const std::string& key,
                                                ::port::dreml::DremlCertEncodingFormat encoding,
                                                const std::string& payloadVersion);
    int32_t deleteCertificateAndPrivateKey();
    std::string getCertificate(::port::dreml::DremlCertEncodingFormat encoding);
    int64_t getCertificateFetchTime(::port::dreml::DremlCertEncodingFormat encoding);
    std::string getPrivateKey(::port::dreml::DremlCertEncodingFormat encoding);
    int32_t addOrUpdateTZAlias(const std::string& alias, ::port::dreml::DremlCertEncodingFormat encoding);
    int32_t deleteTZAlias();
    int64_t getTZAliasFetchTime(::port::dreml::DremlCertEncodingFormat encoding);
    std::shared_ptr<IDremlDbManager> getDatabaseMgr() const { return mDb; }

    DremlAuthnDatabase();

private:
    std::shared_ptr<IDremlDbManager> mDb;
    std::unique_ptr<IAuthnCertificateDBHelper> mStore;
};

}  // namespace dreml
}  // namespace devicefw

#endif
