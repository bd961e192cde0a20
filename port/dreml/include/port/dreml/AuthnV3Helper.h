/*
 * The authentication module's cloud messages, in documents of our own:
 * the RefreshPolicy and SignCertificate event payloads, and the SetPolicy
 * and SetCertificate directive payloads read into a policy record and a
 * certificate. A directive may come whole ({"directive":{"header",
 * "payload"}}) or as its payload alone.
 *
 * SetPolicy payload members (all optional; absent numbers are 0, absent
 * lists empty): versionCounter1, versionCounter2, keySize,
 * certRefreshFrequencyInSeconds, policyRefreshFrequencyInSeconds (integers);
 * authnEnablement ("ENABLED" or "DISABLED"); keyAlgorithm ("EC" or "RSA");
 * localDeviceId (text); subjectNames, rootCAPublicKeys, certRevocationList,
 * supportedCiphers (lists of texts). SetCertificate payload: format (a
 * name such as "PEM"; the caller decides what a name means) and
 * certificate (text), both non-empty.
 */
#ifndef PORT_DREML_AUTHNV3HELPER_H
#define PORT_DREML_AUTHNV3HELPER_H

#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "port/dreml/DremlTypes.h"

namespace port {
namespace dreml {

namespace authentication {

class DREMLTYPES_EXPORT AuthNPolicy {
public:
    int versionCounter1 = 0;
    int versionCounter2 = 0;
    DremlAuthnEnablement authnEnablement = DREML_AUTHN_ENABLED;
    std::string localDeviceId;
    std::vector<std::string> subjectNames;
    DremlEncryptionAlgorithm keyAlgorithm = DREML_ENCRYPTION_ECC;
    int keySize = 0;
    std::vector<std::string> rootCAPublicKeys;
    std::vector<std::string> certRevocationList;
    std::vector<std::string> supportedCiphers;
    int certRefreshFrequencyInSeconds = 0;
    int policyRefreshFrequencyInSeconds = 0;

    // For a debug line: the numbers, the key settings and the list sizes
    // (no key material, no device id).
    std::string getPolicyInformation() const;
};

}  // namespace authentication

class DREMLTYPES_EXPORT AuthnV3Helper {
public:
    // "Authn_" and the device serial number; empty when there is none.
    static std::string getEndpointId();
    // {"clientName", "correlationToken"}; a fresh token each time.
    static DremlStatus createRefreshPolicyPayload(const std::string& clientName, std::string& correlationToken,
                                                  rapidjson::Document& document);
    // {"clientName", "correlationToken", "csrEncoding", "csr"}.
    static DremlStatus createSignCertificatePayload(const std::string& clientName, std::string& correlationToken,
                                                    const std::string& csrEncoding, const std::string& csr,
                                                    rapidjson::Document& document);
    // DREML_STATUS_EBADDATA for a text that is no such payload (the policy
    // then untouched).
    static DremlStatus parseSetPolicyDirective(const std::string& payload, authentication::AuthNPolicy& policy);
    static DremlStatus parseSetCertificateDirective(const std::string& payload, std::string& format,
                                                    std::string& certificate);
};

}  // namespace dreml
}  // namespace port

#endif
