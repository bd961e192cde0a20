#include "oxad/splitbench/ServiceProtocol.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>

#include "oxad/splitbench/Logger.h"

namespace OxadSplitbench {
namespace {

constexpr const char *kDefaultBase0 = "oxad-splitbench.corvane.com/svc";
constexpr const char *kDefaultBase1 = "oxad-splitbench-gamma.corvane.com/svc";
constexpr const char *kDefaultMarketplace = "AVNTR0US00001";
constexpr const char *kHttpsScheme = "https://";
constexpr const char *kAssignmentsPath = "/assignments/v2";
constexpr const char *kHostApp = "OxadSplitbench";
constexpr const char *kCacheControl = "Cache-Control";

struct EndpointSettings {
    std::mutex mutex;
    std::string base0 = kDefaultBase0;
    std::string base1 = kDefaultBase1;
    std::string marketplace = kDefaultMarketplace;
    std::string caFile;
};

EndpointSettings &settings() {
    static EndpointSettings instance;
    return instance;
}

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

std::string jsonString(const cJSON *object, const char *key) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// One status line "HTTP/1.x code message"; false when the code is no number.
bool readStatusLine(const std::string &line, HttpResponse *response) {
    const size_t first = line.find(' ');
    if (first == std::string::npos) return true;
    const size_t second = line.find(' ', first + 1);
    const std::string code = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    try {
        response->mHttpCode = boost::lexical_cast<int>(code);
    } catch (const boost::bad_lexical_cast &) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:headersToMap:HTTP code lexical_cast failed");
        return false;
    }
    response->mHttpMessage = second == std::string::npos ? std::string() : line.substr(second + 1);
    return true;
}

}  // namespace

std::string ServiceEndpoints::base(int endpointType) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return endpointType == kEndpoint0 ? settings().base0 : settings().base1;
}

void ServiceEndpoints::setBase(int endpointType, const std::string &hostAndPrefix) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    (endpointType == kEndpoint0 ? settings().base0 : settings().base1) = hostAndPrefix;
}

std::string ServiceEndpoints::supportedMarketplace() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().marketplace;
}

void ServiceEndpoints::setSupportedMarketplace(const std::string &marketplaceId) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().marketplace = marketplaceId;
}

std::string ServiceEndpoints::caFile() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().caFile;
}

void ServiceEndpoints::setCaFile(const std::string &path) {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().caFile = path;
}

void ServiceEndpoints::reset() {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().base0 = kDefaultBase0;
    settings().base1 = kDefaultBase1;
    settings().marketplace = kDefaultMarketplace;
    settings().caFile.clear();
}

char CommonUtil::to_hex(char c) { return "0123456789ABCDEF"[c & 0x0F]; }

std::string CommonUtil::encodeURLParam(const std::string &text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\0') break;
        if (isUnreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += to_hex(char(c >> 4));
            out += to_hex(char(c));
        }
    }
    return out;
}

std::string CommonUtil::generateRandomSessionId() {
    static std::once_flag seeded;
    static std::mt19937 engine;
    std::call_once(seeded, [] { engine.seed(static_cast<std::mt19937::result_type>(std::time(nullptr))); });
    std::uniform_int_distribution<int> three(100, 999);
    std::uniform_int_distribution<int> seven(1000000, 9999999);
    const int a = three(engine);
    const int b = seven(engine);
    const int c = seven(engine);
    return std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(c);
}

std::string BaseURLProvider::getBaseURL(int endpointType, const std::string &marketplaceId) {
    const std::string supported = ServiceEndpoints::supportedMarketplace();
    if (marketplaceId != supported) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.BaseURLProvider:getBaseURL:currently, marketplaceId should be set %s",
                       supported.c_str());
        return "";
    }
    if (endpointType != kEndpoint0 && endpointType != kEndpoint1) return "";
    return kHttpsScheme + ServiceEndpoints::base(endpointType);
}

bool HttpClient::verifyUrl(const std::string &url) {
    if (url.empty()) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:verifyUrl:URL is empty");
        return false;
    }
    if (url.size() > kMaxUrlLength) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:verifyUrl:URL is too long, size=%zu", url.size());
        return false;
    }
    if (url.compare(0, 8, kHttpsScheme) != 0) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:verifyUrl:URL should starts with https://");
        return false;
    }
    return true;
}

curl_slist *HttpClient::setupHttpHeaders(const std::map<std::string, std::string> &headers) {
    curl_slist *list = nullptr;
    for (const auto &header : headers) {
        curl_slist *next = curl_slist_append(list, (header.first + ": " + header.second).c_str());
        if (!next) break;
        list = next;
    }
    return list;
}

size_t HttpClient::writeToString(void *data, size_t size, size_t count, void *user) {
    if (!user) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:writeToString:data is null");
        return 0;
    }
    static_cast<HttpResponse *>(user)->mBody.append(static_cast<const char *>(data), size * count);
    return size * count;
}

size_t HttpClient::headersToMap(void *data, size_t size, size_t count, void *user) {
    if (!user) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:headersToMap:data is null");
        return 0;
    }
    HttpResponse *response = static_cast<HttpResponse *>(user);
    const std::string bytes(static_cast<const char *>(data), size * count);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        std::string piece = boost::algorithm::trim_copy(bytes.substr(start, end - start));
        start = bytes.find_first_not_of("\r\n", end);
        if (start == std::string::npos) start = bytes.size();
        if (piece.compare(0, 7, "HTTP/1.") == 0) {
            if (!readStatusLine(piece, response)) return 0;
            continue;
        }
        const size_t colon = piece.find(':');
        if (colon == std::string::npos) continue;
        response->mHeaders[boost::algorithm::trim_copy(piece.substr(0, colon))] =
            boost::algorithm::trim_copy(piece.substr(colon + 1));
    }
    return size * count;
}

int HttpClient::request(const std::string &url, const std::map<std::string, std::string> &headers, int method,
                        const std::string &payload, HttpResponse *response, long timeoutSeconds) {
    if (!response) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:request:response can't be NULL!");
        return kNoResponse;
    }
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:request:Failed to allocate curl handle");
        return kNoHandle;
    }
    if (!verifyUrl(url)) return kBadUrl;
    CURL *handle = curl.get();
    curl_easy_reset(handle);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(setupHttpHeaders(headers), curl_slist_free_all);
    CURLcode err = CURLE_OK;
#define SPLITBENCH_SETOPT(option, value, message)                                   \
    if ((err = curl_easy_setopt(handle, option, value)) != CURLE_OK) {              \
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:request:" message ", err=%d", int(err)); \
        return kOptionFail;                                                         \
    }
    SPLITBENCH_SETOPT(CURLOPT_URL, url.c_str(), "Failed to set URL");
    if (timeoutSeconds != 0) {
        SPLITBENCH_SETOPT(CURLOPT_TIMEOUT, timeoutSeconds, "Failed to set TIMEOUT");
        SPLITBENCH_SETOPT(CURLOPT_NOSIGNAL, 1L, "Failed to set CURLOPT_NOSIGNAL");
    }
    SPLITBENCH_SETOPT(CURLOPT_HTTPHEADER, list.get(), "Failed to set CURLOPT_HTTPHEADER");
    if (method == POST) SPLITBENCH_SETOPT(CURLOPT_POST, 1L, "Failed to set CURLOPT_POST");
    if (!payload.empty()) {
        if (method == GET) {
            SPLITBENCH_LOG(Warn, "OxadSplitbench.HttpClient:request:payload will be ignored as GET is used");
        } else {
            SPLITBENCH_SETOPT(CURLOPT_POSTFIELDS, payload.data(), "Failed to set CURLOPT_POSTFIELDS");
            SPLITBENCH_SETOPT(CURLOPT_POSTFIELDSIZE, long(payload.size()), "Failed to set CURLOPT_POSTFIELDSIZE");
        }
    }
    SPLITBENCH_SETOPT(CURLOPT_WRITEFUNCTION, &HttpClient::writeToString, "Failed to set CURLOPT_WRITEFUNCTION");
    SPLITBENCH_SETOPT(CURLOPT_WRITEDATA, response, "Failed to set  CURLOPT_WRITEDATA");
    SPLITBENCH_SETOPT(CURLOPT_HEADERFUNCTION, &HttpClient::headersToMap, "Failed to set CURLOPT_HEADERFUNCTION");
    SPLITBENCH_SETOPT(CURLOPT_HEADERDATA, response, "Failed to set CURLOPT_HEADERDATA");
    const std::string caFile = ServiceEndpoints::caFile();
    if (!caFile.empty()) SPLITBENCH_SETOPT(CURLOPT_CAINFO, caFile.c_str(), "Failed to set CURLOPT_CAINFO");
#undef SPLITBENCH_SETOPT
    if ((err = curl_easy_perform(handle)) != CURLE_OK) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.HttpClient:request:Failed to perfrom curl request, err=%d", int(err));
        return kRequestFail;
    }
    return kDone;
}

ServiceRequest::ServiceRequest(const SplitbenchClientAttributes *attributes, const CustomerSessionInfo *session)
    : mAttrs(attributes), mCsInfo(session) {}

ServiceRequest::~ServiceRequest() = default;

std::string ServiceRequest::appendParamToUrl(const std::string &base) {
    std::string url = base;
    url += "?session-id=" + CommonUtil::encodeURLParam(mCsInfo->getSessionId());
    url += "&directed-id=" + CommonUtil::encodeURLParam(mCsInfo->getDirectedId());
    url += "&marketplace-id=" + CommonUtil::encodeURLParam(mCsInfo->getMarketplaceId());
    url += std::string("&host-app=") + CommonUtil::encodeURLParam(kHostApp);
    url += "&app-id=" + CommonUtil::encodeURLParam(mAttrs->getAppName());
    url += "&app-version=" + CommonUtil::encodeURLParam(mAttrs->getAppVersion());
    url += "&os=" + CommonUtil::encodeURLParam(SplitbenchClientAttributes::getOSName());
    url += "&os-version=" + CommonUtil::encodeURLParam(mAttrs->getOSVersion());
    return url;
}

void ServiceRequest::getHttpHeaders(std::map<std::string, std::string> *headers) {
    if (!headers) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.ServiceRequest:getHttpHeaders:headers can't be NULL");
        return;
    }
    (*headers)["x-client-id"] = mAttrs->getAppName();
    (*headers)["Accept"] = "application/json";
    (*headers)["Cache-Control"] = "no-cache";
}

std::string AssignmentServiceRequest::appendParamToUrl(const std::string &base) {
    return ServiceRequest::appendParamToUrl(base + kAssignmentsPath);
}

void AssignmentServiceRequest::getHttpHeaders(std::map<std::string, std::string> *headers) {
    if (!headers) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.AssignmentServiceRequest:getHttpHeaders:headers can't be NULL");
        return;
    }
    ServiceRequest::getHttpHeaders(headers);
    (*headers)["content-type"] = "application/json";
}

int AssignmentServiceRequest::constructPayload(std::string *payload) {
    if (!payload) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.AssignmentServiceRequest:constructPayload:payload can't be NULL");
        return 1;
    }
    if (mAttrs->getSplitbenchs().empty()) {
        SPLITBENCH_LOG(Warn, "OxadSplitbench.AssignmentServiceRequest:constructPayload:no splitbench is found in mAttrs");
        return 2;
    }
    Json root(cJSON_CreateObject(), cJSON_Delete);
    if (!root) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.AssignmentServiceRequest:constructPayload:fails in cJSON_CreateObject, root=null");
        return 1;
    }
    cJSON *array = cJSON_AddArrayToObject(root.get(), "Splitbenchs");
    if (!array) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.AssignmentServiceRequest:constructPayload:fails in cJSON_AddArrayToObject, "
                       "array=null");
        return 1;
    }
    int added = 0;
    for (const auto &entry : mAttrs->getSplitbenchs()) {
        if (entry.second.status == SplitbenchClientAttributes::kLocked) continue;
        cJSON *name = cJSON_CreateString(entry.first.c_str());
        if (!name) {
            SPLITBENCH_LOG(Error,
                           "OxadSplitbench.AssignmentServiceRequest:constructPayload:fails in cJSON_CreateString, "
                           "splitbench=null");
            return 1;
        }
        cJSON_AddItemToArray(array, name);
        ++added;
    }
    if (added == 0) return 2;
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(root.get()), cJSON_free);
    if (!text) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.AssignmentServiceRequest:constructPayload:fails in cJSON_PrintUnformatted, "
                       "json=null");
        return 1;
    }
    *payload = text.get();
    return 0;
}

int ServiceResponse::extractSuggestedTTLSeconds() const {
    auto it = mHttpResponse.mHeaders.find(kCacheControl);
    if (it == mHttpResponse.mHeaders.end()) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.ServiceResponse:extractSuggestedTTLSeconds:%s is not found in mHeaders",
                       kCacheControl);
        return -1;
    }
    const size_t equals = it->second.find('=');
    if (equals == std::string::npos) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.ServiceResponse:extractSuggestedTTLSeconds:fails in parse value of %s",
                       kCacheControl);
        return -2;
    }
    try {
        return boost::lexical_cast<int>(it->second.substr(equals + 1));
    } catch (const boost::bad_lexical_cast &) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.ServiceResponse:extractSuggestedTTLSeconds:fails in lexical_cast to int, for %s",
                       it->second.c_str());
        return -2;
    }
}

int ServiceResponse::extractSplitbenchsTreatments(TreatmentMap *assignments) const {
    if (!assignments) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.ServiceResponse:extractSplitbenchsTreatments:treatmentAssignments can't be null");
        return 1;
    }
    if (mHttpResponse.mBody.empty()) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.ServiceResponse:extractSplitbenchsTreatments:mHttpResponse.mBody is empty");
        return 1;
    }
    int ttl = extractSuggestedTTLSeconds();
    if (ttl < 0) ttl = 0;
    Json root(cJSON_ParseWithLength(mHttpResponse.mBody.data(), mHttpResponse.mBody.size()), cJSON_Delete);
    if (!root) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.ServiceResponse:extractSplitbenchsTreatments:fails in cJSON_Parse, root=null");
        return 1;
    }
    // Members are named only inside objects: anything else has no
    // experiment names to read.
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(root.get(), "Assignments");
    if (!cJSON_IsObject(list)) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.ServiceResponse:extractSplitbenchsTreatments:fails in cJSON_GetObjectItem, "
                       "assignments=null");
        return 1;
    }
    for (const cJSON *item = list->child; item; item = item->next) {
        if (!item->string) continue;
        const std::string name = item->string;
        const std::string treatment = jsonString(item, "Treatment");
        const std::string allocation = jsonString(item, "AllocationVersion");
        const cJSON *mayTriggerItem = cJSON_GetObjectItemCaseSensitive(item, "MayTrigger");
        bool mayTrigger = true;
        if (cJSON_IsBool(mayTriggerItem)) {
            mayTrigger = cJSON_IsTrue(mayTriggerItem);
        } else {
            SPLITBENCH_LOG(Error,
                           "OxadSplitbench.ServiceResponse:extractSplitbenchsTreatments:MayTrigger not found in "
                           "splitbench %s",
                           name.c_str());
        }
        const int source = treatment.empty() ? TreatmentAssignment::StoppedSplitbench
                           : !allocation.empty() ? TreatmentAssignment::AllocatedByServer
                                                 : TreatmentAssignment::OverriddenByServer;
        (*assignments)[name] = TreatmentAssignment(name, treatment, allocation, mayTrigger, source, ttl);
    }
    const cJSON *invalids = cJSON_GetObjectItemCaseSensitive(root.get(), "InvalidSplitbenchs");
    if (!cJSON_IsObject(invalids)) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.ServiceResponse:extractSplitbenchsTreatments:fails in cJSON_GetObjectItem, "
                       "invalids=null");
        return 1;
    }
    for (const cJSON *item = invalids->child; item; item = item->next) {
        if (!item->string) continue;
        (*assignments)[item->string] =
            TreatmentAssignment(item->string, "", "", false, TreatmentAssignment::InvalidSplitbench, ttl);
    }
    return 0;
}

AssignmentGetterInterface::~AssignmentGetterInterface() = default;

AssignmentGetterByHttp::AssignmentGetterByHttp(const SplitbenchRuntimeConfiguration *configuration,
                                               const SplitbenchClientAttributes *attributes)
    : mConfig(configuration), mAttrs(attributes) {}

int AssignmentGetterByHttp::getSplitbenchsTreatments(CustomerSessionInfo session, TreatmentMap *assignments) {
    return makeRequest(session, assignments);
}

int AssignmentGetterByHttp::makeRequest(const CustomerSessionInfo &session, TreatmentMap *assignments) {
    AssignmentServiceRequest request(mAttrs, &session);
    const std::string base = BaseURLProvider::getBaseURL(mConfig->getEndpointType(), session.getMarketplaceId());
    if (base.empty()) {
        SPLITBENCH_LOG(Error, "OxadSplitbench.AssignmentGetterByHttp:makeRequest:fails because baseURL is empty");
        return kOtherFailure;
    }
    const std::string url = request.appendParamToUrl(base);
    std::map<std::string, std::string> headers;
    request.getHttpHeaders(&headers);
    std::string body;
    if (request.constructPayload(&body) != 0) {
        SPLITBENCH_LOG(Error,
                       "OxadSplitbench.AssignmentGetterByHttp:makeRequest:fails because asr.constructPayload() fails");
        return kOtherFailure;
    }
    for (int attempt = 0;; ++attempt) {
        if (attempt > mConfig->getMaxHttpRetries()) {
            SPLITBENCH_LOG(Error,
                           "OxadSplitbench.AssignmentGetterByHttp:makeRequest:fails because max http retries is "
                           "reached");
            return kNetworkFailure;
        }
        HttpResponse response;
        const int result = HttpClient::request(url, headers, HttpClient::POST, body, &response,
                                               mConfig->getHttpRequestTimeout());
        if (result == HttpClient::kRequestFail) {
            SPLITBENCH_LOG(Warn,
                           "OxadSplitbench.AssignmentGetterByHttp:makeRequest:httpClient.request() gets REQUST_FAIL, "
                           "network or server issue");
            continue;
        }
        if (result != HttpClient::kDone) {
            SPLITBENCH_LOG(Error,
                           "OxadSplitbench.AssignmentGetterByHttp:makeRequest:fails because httpClient.request() "
                           "fails");
            return kOtherFailure;
        }
        if (response.mHttpCode != 200) {
            SPLITBENCH_LOG(Warn, "OxadSplitbench.AssignmentGetterByHttp:makeRequest:receives HTTP code = %d",
                           response.mHttpCode);
            continue;
        }
        if (ServiceResponse(response).extractSplitbenchsTreatments(assignments) != 0) {
            SPLITBENCH_LOG(Error,
                           "OxadSplitbench.AssignmentGetterByHttp:makeRequest:fails because "
                           "response.extractSplitbenchsTreatments() fails");
            return kOtherFailure;
        }
        return kSuccess;
    }
}

}  // namespace OxadSplitbench
