/* A certificate store stand-in for the daemon's authentication tests:
 * certificates, keys and aliases by encoding, fetch and expiry times and
 * the results of CSRs and saves, all set by the test. */
#ifndef DREMLD_TESTS_FAKE_CERTIFICATES_H
#define DREMLD_TESTS_FAKE_CERTIFICATES_H

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "AuthnCertificateManager.h"

namespace devicefw {
namespace dreml {
namespace fakes {

class FakeCertificates : public IAuthnCertificateManager {
public:
    int generateCsrRequest(const std::string& commonName, int32_t, int32_t, int, std::string& csr) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++csrs;
        csr = "CSR-" + commonName + "-" + std::to_string(csrs);
        return csrResult;
    }
    // Stores the payload itself as the PEM certificate, fetched now.
    int32_t saveCertificate(const std::string& payload, const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (saveResult != 0) return saveResult;
        certificates[0] = payload;
        keys[0] = "key";
        fetchTime = now ? now() : 1;
        return 0;
    }
    std::string getCertificate(int32_t encoding) override { return get(certificates, encoding); }
    int32_t deleteCertificateAndPrivateKey() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++deletions;
        certificates.clear();
        keys.clear();
        fetchTime = 0;
        return 0;
    }
    std::string getPrivateKey(int32_t encoding) override { return get(keys, encoding); }
    std::string getCertAsTZAlias(int32_t encoding) override { return get(aliases, encoding); }
    int64_t getCertificateFetchTime(int32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        return fetchTime;
    }
    uint32_t getCertificateExpiryTime(int32_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        return expiry;
    }

    std::string get(const std::map<int32_t, std::string>& from, int32_t encoding) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = from.find(encoding);
        return found == from.end() ? "" : found->second;
    }
    std::mutex mutex;
    std::map<int32_t, std::string> certificates;
    std::map<int32_t, std::string> keys;
    std::map<int32_t, std::string> aliases;
    int csrResult = 0;
    int saveResult = 0;
    int csrs = 0;
    int deletions = 0;
    int64_t fetchTime = 0;
    uint32_t expiry = 0;
    std::function<int64_t()> now;  // seconds since the epoch
};

}  // namespace fakes
}  // namespace dreml
}  // namespace devicefw

#endif
