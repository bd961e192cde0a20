/* Key pairs and certificate signing requests of the authentication module,
 * on OpenSSL's libcrypto: an elliptic-curve key on P-256 or an RSA key
 * (exponent 65537), PEM texts of the keys, and a CSR signed with SHA-256
 * whose subject is the common name and the maker's five subject settings. */
#ifndef DREMLD_CSR_REQUEST_H
#define DREMLD_CSR_REQUEST_H

#include <memory>
#include <string>

#include "port/dreml/DremlTypes.h"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct X509_req_st X509_REQ;

namespace devicefw {
namespace dreml {

// A key pair, once generated.
struct KeyContext {
    KeyContext() = default;
    ~KeyContext();
    KeyContext(const KeyContext&) = delete;
    KeyContext& operator=(const KeyContext&) = delete;
    EVP_PKEY* key = nullptr;
};

// The request being written; signed when it is written out.
struct CsrWriter {
    CsrWriter() = default;
    ~CsrWriter();
    CsrWriter(const CsrWriter&) = delete;
    CsrWriter& operator=(const CsrWriter&) = delete;
    X509_REQ* request = nullptr;
    std::shared_ptr<KeyContext> key;
};

struct CsrSubject {
    std::string organization;
    std::string organizationalUnit;
    std::string locality;
    std::string state;
    std::string country;
};

// The maker's subject settings.
CsrSubject makerSubject();

class CsrRequest {
public:
    CsrRequest(::port::dreml::DremlEncryptionAlgorithm keyType, ::port::dreml::DremlCertEncodingFormat certType,
               std::shared_ptr<KeyContext> key, CsrSubject subject = makerSubject());
    // 0 valid, 1 invalid (logged).
    int validate() const;
    void setKey(std::shared_ptr<KeyContext> key) { mKey = std::move(key); }
    const std::shared_ptr<KeyContext>& getKey() const { return mKey; }
    const CsrSubject& getSubject() const { return mSubject; }
    // "CN=<name>" then ",O=", ",OU=", ",L=", ",ST=", ",C=" for each setting
    // that is not empty.
    std::string subjectText(const std::string& commonName) const;

private:
    int32_t mKeyType;
    int32_t mCertType;
    std::shared_ptr<KeyContext> mKey;
    CsrSubject mSubject;
};

// 0 on success, -1 for invalid arguments, else the library's error code.
int generateKeyPair(int32_t keyAlgorithm, int keySize, const std::shared_ptr<KeyContext>& key);
int getPubKey(const std::shared_ptr<KeyContext>& key, int32_t encoding, std::string& out);
int getPrivKey(const std::shared_ptr<KeyContext>& key, int32_t encoding, std::string& out);
int generateCsr(const std::string& commonName, const std::shared_ptr<CsrRequest>& request,
                const std::shared_ptr<CsrWriter>& writer);
int getCsr(const std::shared_ptr<CsrWriter>& writer, int32_t encoding, std::string& out);

}  // namespace dreml
}  // namespace devicefw

#endif
