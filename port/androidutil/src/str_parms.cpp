/*
 * Parses "key=value;key=value" text into a map and answers lookups on it through a C interface.
 * str_parms_create_str() cuts the text at each ';' and addPair() stores the pieces; the getters
 * all go through lookup(), which treats a null handle or key as absent. The caller owns the handle
 * and must end it with str_parms_destroy().
 */
#include "cutils/str_parms.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

struct str_parms {
    std::map<std::string, std::string> values;
};

namespace {

void addPair(str_parms *parms, const std::string &pair) {
    if (pair.empty()) return;
    // Only the first '=' splits, so "a==3" stores the value "=3".
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) {
        parms->values[pair] = "";
        return;
    }
    if (eq == 0) return;  // no key
    parms->values[pair.substr(0, eq)] = pair.substr(eq + 1);
}

const std::string *lookup(str_parms *parms, const char *key) {
    if (!parms || !key) return nullptr;
    auto found = parms->values.find(key);
    return found == parms->values.end() ? nullptr : &found->second;
}

}  // namespace

extern "C" str_parms *str_parms_create_str(const char *text) {
    if (!text) return nullptr;
    str_parms *parms = new (std::nothrow) str_parms;
    if (!parms) return nullptr;
    const std::string all(text);
    size_t start = 0;
    // A last piece without ';' sets end to the text's size, so start becomes size + 1 and the loop
    // stops.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        addPair(parms, all.substr(start, end - start));
        start = end + 1;
    }
    return parms;
}

extern "C" void str_parms_destroy(str_parms *parms) { delete parms; }

extern "C" int str_parms_has_key(str_parms *parms, const char *key) { return lookup(parms, key) != nullptr; }

extern "C" int str_parms_get_str(str_parms *parms, const char *key, char *out, int len) {
    const std::string *value = lookup(parms, key);
    if (!value) return -ENOENT;
    if (out && len > 0) {
        // One byte is kept for the terminator: "hdmi out" with len 5 copies 4 bytes, yet 8 is
        // returned, so a result of len or more means truncation.
        const size_t n = std::min(value->size(), static_cast<size_t>(len - 1));
        std::memcpy(out, value->data(), n);
        out[n] = '\0';
    }
    return static_cast<int>(value->size());
}

extern "C" int str_parms_get_int(str_parms *parms, const char *key, int *out) {
    const std::string *value = lookup(parms, key);
    if (!value) return -ENOENT;
    if (value->empty() || !out) return -EINVAL;
    // strtol sets errno only on failure, so an old ERANGE must be cleared first.
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(value->c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return -EINVAL;
    *out = static_cast<int>(parsed);
    return 0;
}
