#include "hearthbase/HttpHelper.h"

#include <curl/curl.h>

#include <memory>

#include "hearthbase/SmartHomeLogger.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &LOGGER = *new SmartHomeLogger("HttpHelper");

constexpr long TIMEOUT_SECONDS = 5;
constexpr char JSON_HEADER[] = "Content-Type: application/json";
constexpr char SOAP_CONTENT_TYPE[] = "Content-Type: text/xml; charset=\"utf-8\"";
constexpr char SOAP_ACTION[] = "SOAPACTION: ";
constexpr char EMPTY_ACCEPT[] = "Accept: ";
constexpr char ENVELOPE_START[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
constexpr char ENVELOPE_END[] = "</s:Body></s:Envelope>";
constexpr size_t SCHEME_SEPARATOR = 3;  // "://"

using Transfer = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// curl_global_init is not thread-safe; run it once before any transfer.
void initialiseOnce() {
    static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)done;
}

Transfer newTransfer() {
    initialiseOnce();
    return Transfer(curl_easy_init(), &curl_easy_cleanup);
}

// The text behind "://", or false when the URL has no ":" or is too short.
bool afterScheme(const std::string& url, std::string* rest) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || url.size() < colon + SCHEME_SEPARATOR) {
        return false;
    }
    *rest = url.substr(colon + SCHEME_SEPARATOR);
    return true;
}

}  // namespace

HttpHelper::~HttpHelper() = default;

size_t HttpHelper::readResponse(const char* data, size_t size, size_t count, std::string* response) {
    response->append(data, size * count);
    return size * count;
}

std::string HttpHelper::getDescription(const std::string& locationUrl) {
    LOGGER.d("%s:locationUrl=%s", __func__, locationUrl.c_str());
    std::string description = request("GET", locationUrl, "");
    if (description.empty()) {
        LOGGER.e("%s:reason=UnableToGetDescription", __func__);
    }
    return description;
}

std::string HttpHelper::request(const std::string& method, const std::string& url, const std::string& body) {
    const bool sendsBody = method == "POST" || method == "PUT";
    if (sendsBody && body.empty()) {
        LOGGER.e("%s:reason=NullHTTPMsgBody", __func__);
        return "";
    }
    Transfer transfer = newTransfer();
    if (!transfer) {
        LOGGER.e("%s:reason=requestFailed,failedInitCurl", __func__);
        return "";
    }
    CURL* curl = transfer.get();
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    if (curl_easy_setopt(curl, CURLOPT_TIMEOUT, TIMEOUT_SECONDS) != CURLE_OK) {
        LOGGER.w("%s:reason=failedToSetTimeout", __func__);
    }
    if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
        LOGGER.e("%s:reason=failedToLimitProtocolToHTTP(S)", __func__);
        return "";
    }
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK) {
        LOGGER.e("%s:reason=failedToSetURL", __func__);
        return "";
    }
    if (method == "PUT" && curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT") != CURLE_OK) {
        LOGGER.w("%s:reason=failedToSetPutMethod", __func__);
    }
    if (sendsBody && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str()) != CURLE_OK) {
        LOGGER.e("%s:reason=failedToSetRequestBody", __func__);
        return "";
    }
    if (curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &readResponse) != CURLE_OK) {
        LOGGER.e("%s:reason=failedToSetCallback", __func__);
        return "";
    }
    std::string response;
    if (curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response) != CURLE_OK) {
        LOGGER.e("%s:reason=failedToSetResponseData", __func__);
        return "";
    }
    Headers headers(curl_slist_append(nullptr, JSON_HEADER), &curl_slist_free_all);
    if (!headers || curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK) {
        LOGGER.w("%s:reason=failedToSetHeaders", __func__);
    }
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        LOGGER.e("%s:reason=requestFailed,errorCode=%d", __func__, static_cast<int>(result));
    } else {
        LOGGER.i("%s:event=httpMessageSentSuccess", __func__);
    }
    return response;
}

std::string HttpHelper::postSoapMessage(const std::string& url, const std::string& soapAction,
                                        const std::string& body) {
    if (body.empty()) {
        LOGGER.e("%s:reason=NullHttpMsgBody", __func__);
        return "";
    }
    if (soapAction.empty()) {
        LOGGER.e("%s:reason=NullHttpSoapAction", __func__);
        return "";
    }
    Transfer transfer = newTransfer();
    if (!transfer) {
        LOGGER.e("%s:reason=requestFailed,failedInitCurl", __func__);
        return "";
    }
    CURL* curl = transfer.get();
    if (curl_easy_setopt(curl, CURLOPT_TIMEOUT, TIMEOUT_SECONDS) != CURLE_OK) {
        LOGGER.w("%s:reason=failedToSetTimeout", __func__);
    }
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK) {
        LOGGER.e("%s:reason=failedToSetURL", __func__);
        return "";
    }
    const std::string envelope = ENVELOPE_START + body + ENVELOPE_END;
    if (curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.c_str()) != CURLE_OK) {
        LOGGER.e("%s:reason=failedToSetRequestBody", __func__);
        return "";
    }
    if (curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &readResponse) != CURLE_OK) {
        LOGGER.e("%s:reason=failedToSetCallback", __func__);
        return "";
    }
    std::string response;
    if (curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response) != CURLE_OK) {
        LOGGER.e("%s:reason=failedToSetResponseData", __func__);
        return "";
    }
    const std::string action = SOAP_ACTION + soapAction;
    curl_slist* list = curl_slist_append(nullptr, SOAP_CONTENT_TYPE);
    curl_slist* grown = list != nullptr ? curl_slist_append(list, action.c_str()) : nullptr;
    grown = grown != nullptr ? curl_slist_append(grown, EMPTY_ACCEPT) : nullptr;
    Headers headers(grown != nullptr ? grown : list, &curl_slist_free_all);
    if (grown == nullptr || curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK) {
        LOGGER.w("%s:reason=failedToSetHeaders", __func__);
    }
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        LOGGER.e("%s:reason=requestFailed,curlErrorCode=%d", __func__, static_cast<int>(result));
    } else {
        LOGGER.i("%s:event=httpMessageSentSuccess", __func__);
    }
    return response;
}

std::string HttpHelper::getIpAddress(const std::string& url) {
    std::string rest;
    if (!afterScheme(url, &rest)) {
        return "";
    }
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        return "";
    }
    const std::string address = rest.substr(0, colon);
    LOGGER.i("%s:ipAddress=%s", __func__, LOGGER.obfuscateIp(address).c_str());
    return address;
}

std::string HttpHelper::getPort(const std::string& url) {
    std::string rest;
    if (!afterScheme(url, &rest)) {
        return "";
    }
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    if (colon == std::string::npos || slash == std::string::npos) {
        return "";
    }
    const std::string port = slash < colon ? rest.substr(colon + 1) : rest.substr(colon + 1, slash - colon - 1);
    LOGGER.i("%s:port=%s", __func__, port.c_str());
    return port;
}

}  // namespace smarthome
