/*
 * Keeps one process-wide CA bundle path behind a mutex and puts it on a curl handle; with no path
 * set, the handle keeps libcurl's own default.
 */
#include "media/network/TrustStore.h"

#include <curl/curl.h>

#include <mutex>

namespace Media {
namespace Network {

namespace {
// Function-local statics are built on first use, so static initialisers elsewhere may already call
// setCaBundle().
std::mutex &bundleMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string &bundlePath() {
    static std::string path;
    return path;
}
}  // namespace

void TrustStore::setCaBundle(const std::string &path) {
    std::lock_guard<std::mutex> lock(bundleMutex());
    bundlePath() = path;
}

std::string TrustStore::caBundle() {
    std::lock_guard<std::mutex> lock(bundleMutex());
    return bundlePath();
}

int TrustStore::apply(void *curlHandle) {
    const std::string path = caBundle();
    if (path.empty()) return CURLE_OK;
    // libcurl copies the text, so the local string may go.
    return curl_easy_setopt(static_cast<CURL *>(curlHandle), CURLOPT_CAINFO, path.c_str());
}

}  // namespace Network
}  // namespace Media
