/*
 * Counts update offers from a JSON file and records forced updates by appending lines to another,
 * both under the port root. A context must be created first; its address goes into a set guarded
 * by a mutex, and later calls look it up there, so an unknown handle is answered with a status and
 * never dereferenced. The offers file is read afresh on each query.
 */
#include "ujo_ota.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>

#include "port/json_depth.h"
#include "port/port_fs.h"
#include "port/port_path.h"

// Carries no state: a context is known by its address alone.
struct ujoOta_client {
    int unused;
};

namespace {

constexpr int kNullArgument = -9;
constexpr int kUnknownContext = -11;
constexpr int kUnreadable = -1;
constexpr const char *kOffers = "/ota/offers.json";
constexpr const char *kCalls = "/ota/calls";

std::mutex g_mutex;
// The set is never freed, so calls made during static destruction still find it. Callers must hold
// g_mutex.
std::set<ujoOta_client *> &live() {
    static std::set<ujoOta_client *> *contexts = new std::set<ujoOta_client *>;
    return *contexts;
}

// Takes g_mutex itself, so it must not be called with the lock held.
bool known(ujoOta_client *context) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return live().count(context) != 0;
}

}  // namespace

extern "C" {

int ujoOta_createClientContext(ujoOta_clientContext_t *context) {
    if (context == nullptr) return kNullArgument;
    auto *client = new ujoOta_client{0};
    std::lock_guard<std::mutex> lock(g_mutex);
    live().insert(client);
    *context = client;
    return 0;
}

int ujoOta_destroyClientContext(ujoOta_clientContext_t context) {
    if (context == nullptr) return kNullArgument;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Erasing decides ownership: of two concurrent destroys, only one removes the entry and goes
    // on to delete.
    if (live().erase(context) == 0) return kUnknownContext;
    delete context;
    return 0;
}

int ujoOta_countOffers(const char *text, size_t length) {
    if (text == nullptr || port::jsonTooDeep(text, length)) return kUnreadable;
    cJSON *doc = cJSON_ParseWithLength(text, length);
    const cJSON *offers = cJSON_IsObject(doc) ? cJSON_GetObjectItemCaseSensitive(doc, "offers") : doc;
    // Text that does not parse leaves doc null, which is not an array, so it ends as -1. The size
    // is taken before the delete because offers points into doc.
    const int count = cJSON_IsArray(offers) ? cJSON_GetArraySize(offers) : kUnreadable;
    cJSON_Delete(doc);
    return count;
}

int ujoOta_getAvailableUpdatesCount(ujoOta_clientContext_t context, uint32_t *count) {
    if (context == nullptr || count == nullptr) return kNullArgument;
    if (!known(context)) return kUnknownContext;
    std::ifstream in(port::path(kOffers));
    if (!in) {
        *count = 0;
        return 0;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int offers = ujoOta_countOffers(text.data(), text.size());
    // On failure *count is left as the caller had it.
    if (offers < 0) return kUnreadable;
    *count = uint32_t(offers);
    return 0;
}

int ujoOta_forceUpdate(ujoOta_clientContext_t context) {
    if (context == nullptr) return kNullArgument;
    if (!known(context)) return kUnknownContext;
    const std::string path = port::path(kCalls);
    if (!port::makeFolders(path.substr(0, path.rfind('/')))) return kUnreadable;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return kUnreadable;
    const char line[] = "forceUpdate\n";
    // Leaves out the terminating zero, so 12 bytes are written.
    const bool written = port::writeAll(fd, line, sizeof line - 1);
    ::close(fd);
    return written ? 0 : kUnreadable;
}

}  // extern "C"
