// One fetch of the experiment client: an HTTPS POST to the experiment
// service over libcurl, retried on failure, and the reading of its answer.
#ifndef OXADSPLITBENCH_SERVICEPROTOCOL_H
#define OXADSPLITBENCH_SERVICEPROTOCOL_H

#include <cstddef>
#include <map>
#include <string>

#include "oxad/splitbench/SplitbenchTypes.h"
#include "oxaengine_export.h"

struct curl_slist;

namespace OxadSplitbench {

// Where the service is. The bases ("host/prefix") and the supported
// marketplace are settings with the device's defaults; a CA file replaces
// the system's trust store when set (tests serve on loopback with their own
// certificate authority).
class OXA_EXPORT ServiceEndpoints {
public:
    static std::string base(int endpointType);
    static void setBase(int endpointType, const std::string &hostAndPrefix);
    static std::string supportedMarketplace();
    static void setSupportedMarketplace(const std::string &marketplaceId);
    static std::string caFile();
    static void setCaFile(const std::string &path);
    // Back to the defaults.
    static void reset();
};

class OXA_EXPORT CommonUtil {
public:
    static std::string encodeURLParam(const std::string &text);
    static char to_hex(char c);
    // "ddd-ddddddd-ddddddd" from a process-wide generator seeded once.
    static std::string generateRandomSessionId();
};

class OXA_EXPORT BaseURLProvider {
public:
    // "https://" and the endpoint's base, or empty for another marketplace
    // or an unknown type.
    static std::string getBaseURL(int endpointType, const std::string &marketplaceId);
};

struct OXA_EXPORT HttpResponse {
    int mHttpCode = 0;
    std::string mHttpMessage;
    std::string mBody;
    std::map<std::string, std::string> mHeaders;
};

class OXA_EXPORT HttpClient {
public:
    enum HttpMethod { POST = 0, GET = 1 };
    enum Result { kDone = 0, kRequestFail = 1, kOptionFail = 2, kNoHandle = 3, kBadUrl = 4, kNoResponse = 5 };
    static constexpr size_t kMaxUrlLength = 2000;

    static int request(const std::string &url, const std::map<std::string, std::string> &headers, int method,
                       const std::string &payload, HttpResponse *response, long timeoutSeconds);
    static bool verifyUrl(const std::string &url);
    static curl_slist *setupHttpHeaders(const std::map<std::string, std::string> &headers);
    static size_t writeToString(void *data, size_t size, size_t count, void *user);
    static size_t headersToMap(void *data, size_t size, size_t count, void *user);
};

class OXA_EXPORT ServiceRequest {
public:
    ServiceRequest(const SplitbenchClientAttributes *attributes, const CustomerSessionInfo *session);
    virtual ~ServiceRequest();
    virtual std::string appendParamToUrl(const std::string &base);
    virtual void getHttpHeaders(std::map<std::string, std::string> *headers);
    // 0 written, 1 error, 2 nothing to ask for.
    virtual int constructPayload(std::string *payload) = 0;

protected:
    const SplitbenchClientAttributes *mAttrs;
    const CustomerSessionInfo *mCsInfo;
};

class OXA_EXPORT AssignmentServiceRequest : public ServiceRequest {
public:
    using ServiceRequest::ServiceRequest;
    std::string appendParamToUrl(const std::string &base) override;
    void getHttpHeaders(std::map<std::string, std::string> *headers) override;
    int constructPayload(std::string *payload) override;
};

class OXA_EXPORT ServiceResponse {
public:
    explicit ServiceResponse(const HttpResponse &response) : mHttpResponse(response) {}
    int getHttpCode() const { return mHttpResponse.mHttpCode; }
    // Seconds, or -1 without the header, -2 when it cannot be read.
    int extractSuggestedTTLSeconds() const;
    // 0 success, 1 failure.
    int extractSplitbenchsTreatments(TreatmentMap *assignments) const;

private:
    HttpResponse mHttpResponse;
};

class OXA_EXPORT AssignmentGetterInterface {
public:
    enum Result { kSuccess = 0, kNetworkFailure = 1, kOtherFailure = 2 };
    virtual ~AssignmentGetterInterface();
    virtual int getSplitbenchsTreatments(CustomerSessionInfo session, TreatmentMap *assignments) = 0;
};

class OXA_EXPORT AssignmentGetterByHttp : public AssignmentGetterInterface {
public:
    AssignmentGetterByHttp(const SplitbenchRuntimeConfiguration *configuration,
                           const SplitbenchClientAttributes *attributes);
    int getSplitbenchsTreatments(CustomerSessionInfo session, TreatmentMap *assignments) override;
    int makeRequest(const CustomerSessionInfo &session, TreatmentMap *assignments);

private:
    const SplitbenchRuntimeConfiguration *mConfig;
    const SplitbenchClientAttributes *mAttrs;
};

}  // namespace OxadSplitbench

#endif
