#include <curl/curl.h>
#include <cutils/properties.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "statpush/Publishers.h"
#include "talkutil/Logger.h"

namespace qzmp {
namespace {

using commsPackage::Logger;

constexpr char kClientTag[] = "VeinalIngestionClient";
constexpr char kCurlTag[] = "VeinalCurlHTTPClient";
const std::string kEventsPath = "/events";
// Built-in origins; the properties below replace them (a test server, a
// staging service).
const char *const kProductionUrl = "https://ingest.veinal.net";
const char *const kBetaUrl = "https://beta.ingest.veinal.net";
const char *const kProductionUrlProperty = "persist.comms.veinal.prod_url";
const char *const kBetaUrlProperty = "persist.comms.veinal.beta_url";
// A CA bundle to trust instead of the system's (a private ingestion
// service, tests).
const char *const kCaFileProperty = "persist.comms.veinal.ca_file";
const unsigned long kRetryDelaysSeconds[] = {2, 8};
constexpr unsigned int kRetryDelayCount = 2;
constexpr int kAttempts = 3;
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

std::mutex g_sleeperMutex;
VeinalIngestionClient::Sleeper g_sleeper;

void sleepSeconds(unsigned long seconds) {
    VeinalIngestionClient::Sleeper sleeper;
    {
        std::lock_guard<std::mutex> lock(g_sleeperMutex);
        sleeper = g_sleeper;
    }
    if (sleeper) {
        sleeper(seconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

std::string property(const char *name) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(name, value, nullptr);
    return value;
}

std::once_flag g_curlGlobal;

}  // namespace

void setVeinalRetrySleeper(VeinalIngestionClient::Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(g_sleeperMutex);
    g_sleeper = std::move(sleeper);
}

std::string VeinalIngestionClient::baseUrlFor(Endpoint endpoint) {
    bool production = endpoint == PRODUCTION;
    std::string configured = property(production ? kProductionUrlProperty : kBetaUrlProperty);
    if (!configured.empty()) {
        return configured;
    }
    return production ? kProductionUrl : kBetaUrl;
}

VeinalIngestionClient::VeinalIngestionClient(Endpoint endpoint) : VeinalIngestionClient(endpoint, sleepSeconds) {}

VeinalIngestionClient::VeinalIngestionClient(Endpoint endpoint, Sleeper sleeper)
    : m_baseURL(baseUrlFor(endpoint)), m_backOff(kRetryDelaysSeconds, kRetryDelayCount, 0.0),
      m_sleeper(std::move(sleeper)) {
    Logger::logInfo("Creating VeinalIngestionClient.", kClientTag);
    m_httpClient = VeinalHTTPClient::createHTTPClient(m_baseURL);
}

VeinalIngestionClient::~VeinalIngestionClient() { Logger::logInfo("Destroying VeinalIngestionClient.", kClientTag); }

bool VeinalIngestionClient::uploadMetrics(const std::string &payload) {
    bool compress = true;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (attempt > 1) {
            unsigned long delay = m_backOff.getNextRetryTimeDelay();
            Logger::logInfo("Retrying in " + std::to_string(delay) + " seconds.", kClientTag);
            m_sleeper(delay);
        }
        int32_t result = m_httpClient->POST(kEventsPath, payload, compress);
        if (result == VeinalHTTPClient::OK) {
            Logger::logInfo("Successfully published metrics on attempt " + std::to_string(attempt) + ".", kClientTag);
            return true;
        }
        Logger::logError("Failed to publish metrics on attempt " + std::to_string(attempt) + " with error code " +
                             std::to_string(result) + ".",
                         kClientTag);
        if (attempt == 2 &&
            (result == VeinalHTTPClient::REJECTED || result == VeinalHTTPClient::COMPRESSION_FAILED)) {
            Logger::logWarn("Disabling compression for last attempt.", kClientTag);
            compress = false;
        }
    }
    Logger::logError("Failed to send metrics.", kClientTag);
    return false;
}

commsPackage::SharedPtr<VeinalHTTPClient> VeinalHTTPClient::createHTTPClient(const std::string &baseURL) {
    return commsPackage::SharedPtr<VeinalHTTPClient>(new VeinalCurlHTTPClient(baseURL));
}

VeinalCurlHTTPClient::VeinalCurlHTTPClient(const std::string &baseURL) : m_baseURL(baseURL) {
    std::call_once(g_curlGlobal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Logger::logInfo("Using VeinalCurlHTTPClient.", kCurlTag);
    if (!setupCurl()) {
        Logger::logError("Unable to set up curl handle in constructor.", kCurlTag);
    }
}

VeinalCurlHTTPClient::~VeinalCurlHTTPClient() {
    Logger::logInfo("Destroying VeinalCurlHTTPClient.", kCurlTag);
    Logger::logInfo("Cleaning up curl handle.", kCurlTag);
    if (m_curl != nullptr) {
        curl_easy_cleanup(m_curl);
    }
    Logger::logInfo("Cleaning up header lists.", kCurlTag);
    curl_slist_free_all(m_jsonHeaders);
    curl_slist_free_all(m_gzipJsonHeaders);
}

bool VeinalCurlHTTPClient::setupCurl() {
    Logger::logInfo("Attempting to obtain curl handle.", kCurlTag);
    m_curl = curl_easy_init();
    if (m_curl == nullptr) {
        Logger::logError("Failed to obtain curl handle.", kCurlTag);
        return false;
    }
    Logger::logInfo("Attempting to create JSON header list.", kCurlTag);
    curl_slist_free_all(m_jsonHeaders);
    m_jsonHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
    if (m_jsonHeaders == nullptr) {
        Logger::logError("Failed to create JSON header list.", kCurlTag);
        curl_easy_cleanup(std::exchange(m_curl, nullptr));
        return false;
    }
    Logger::logInfo("Attempting to create GZIP-encoded JSON header list.", kCurlTag);
    curl_slist_free_all(m_gzipJsonHeaders);
    m_gzipJsonHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_slist *withEncoding =
        m_gzipJsonHeaders == nullptr ? nullptr : curl_slist_append(m_gzipJsonHeaders, "Content-Encoding: gzip");
    if (withEncoding == nullptr) {
        Logger::logError("Failed to create GZIP-encoded JSON header list.", kCurlTag);
        curl_slist_free_all(std::exchange(m_gzipJsonHeaders, nullptr));
        curl_slist_free_all(std::exchange(m_jsonHeaders, nullptr));
        curl_easy_cleanup(std::exchange(m_curl, nullptr));
        return false;
    }
    m_gzipJsonHeaders = withEncoding;
    Logger::logInfo("Successfully set up curl.", kCurlTag);
    return true;
}

int32_t VeinalCurlHTTPClient::POST(const std::string &path, const std::string &body, bool compress) {
    if (body.empty()) {
        Logger::logError("Can't POST empty request body.", kCurlTag);
        return EMPTY_BODY;
    }
    if (m_curl == nullptr) {
        Logger::logInfo("Curl handle not set up yet.", kCurlTag);
        if (!setupCurl()) {
            return NO_HANDLE;
        }
    }
    std::string url = m_baseURL + path;
    std::string payload = body;
    const curl_slist *headers = m_jsonHeaders;
    if (compress) {
        Logger::logInfo("GZIP compressing request body.", kCurlTag);
        payload = gzipCompress(body);
        headers = m_gzipJsonHeaders;
        if (payload.empty()) {
            Logger::logError("Error compressing request body.", kCurlTag);
            return COMPRESSION_FAILED;
        }
    }
    Logger::logInfo("Attempting to configure curl handle.", kCurlTag);
    if (!configureCurl(url, payload, headers)) {
        Logger::logError("Failed to configure curl handle.", kCurlTag);
        return CONFIGURE_FAILED;
    }
    Logger::logInfo("Attempting to send request.", kCurlTag);
    if (!executeCurlRequest()) {
        Logger::logError("Failed to send request.", kCurlTag);
        return SEND_FAILED;
    }
    return parseCurlResponse();
}

bool VeinalCurlHTTPClient::configureCurl(std::string url, std::string body, const curl_slist *headers) {
    curl_easy_reset(m_curl);
    auto set = [](CURLcode code, const char *failure) {
        if (code != CURLE_OK) {
            Logger::logError(failure, "");
            return false;
        }
        return true;
    };
    Logger::logInfo("Setting url.", kCurlTag);
    if (!set(curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str()), "Failed to set CURLOPT_URL.")) {
        return false;
    }
    Logger::logInfo("Setting request body size to " + std::to_string(body.size()) + ".", kCurlTag);
    if (!set(curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())),
             "Failed to set CURLOPT_POSTFIELDSIZE.")) {
        return false;
    }
    Logger::logInfo("Setting request body.", kCurlTag);
    if (!set(curl_easy_setopt(m_curl, CURLOPT_COPYPOSTFIELDS, body.data()), "Failed to set CURLOPT_COPYPOSTFIELDS.")) {
        return false;
    }
    Logger::logInfo("Setting HTTP headers.", kCurlTag);
    if (!set(curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers), "Failed to set CURLOPT_HTTPHEADER.")) {
        return false;
    }
    Logger::logInfo("Setting timeout to " + std::to_string(kTimeoutMilliseconds) + " milliseconds.", kCurlTag);
    if (!set(curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, kTimeoutMilliseconds),
             "Failed to set CURLOPT_TIMEOUT_MS.")) {
        return false;
    }
    std::string caFile = property(kCaFileProperty);
    if (!caFile.empty() && !set(curl_easy_setopt(m_curl, CURLOPT_CAINFO, caFile.c_str()),
                                "Failed to set CURLOPT_CAINFO.")) {
        return false;
    }
    Logger::logInfo("Successfully configured curl.", kCurlTag);
    return true;
}

bool VeinalCurlHTTPClient::executeCurlRequest() {
    if (curl_easy_perform(m_curl) != CURLE_OK) {
        Logger::logError("Could not execute request.", kCurlTag);
        return false;
    }
    Logger::logInfo("Sucessfully executed request.", kCurlTag);
    return true;
}

int32_t VeinalCurlHTTPClient::parseCurlResponse() {
    long status = 0;
    if (curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        Logger::logError("Could not parse response code from server.", kCurlTag);
        return UNREADABLE_STATUS;
    }
    if (status == 200) {
        Logger::logInfo("Server successfully processed request.", kCurlTag);
        return OK;
    }
    if (status == 0) {
        Logger::logError("Did not receive response from server.", kCurlTag);
        return NO_RESPONSE;
    }
    Logger::logError("Server could not process request.", kCurlTag);
    return REJECTED;
}

// One deflate call into room for the whole text (zlib's bound for this
// input), written in place: no chunk copied out and appended.
std::string VeinalCurlHTTPClient::gzipCompress(const std::string &input) const {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        Logger::logError("Could not prepare z_stream for GZIP compression.", kCurlTag);
        return "";
    }
    std::string output(deflateBound(&stream, static_cast<uLong>(input.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(&output[0]);
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    std::string message = stream.msg != nullptr ? stream.msg : "";
    deflateEnd(&stream);
    if (result != Z_STREAM_END || output.empty()) {
        Logger::logError("Error during GZIP compression.", kCurlTag);
        Logger::logError("Exception: " + message + " (" + std::to_string(result) + ")", kCurlTag);
        return "";
    }
    if (Logger::isLoggable(commsPackage::LOG_LEVEL_INFO)) {
        std::ostringstream ratio;
        ratio << static_cast<float>(input.size()) / static_cast<float>(output.size());
        Logger::logInfo("GZIP Compression successful. Compression Ratio: " + ratio.str(), kCurlTag);
    }
    return output;
}

}  // namespace qzmp
