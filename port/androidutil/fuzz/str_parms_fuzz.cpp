/*
 * Feeds fuzzer bytes to the str_parms parser and getters; c_str() makes the text end at the first
 * zero byte, so later bytes go unparsed.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "cutils/str_parms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    str_parms *parms = str_parms_create_str(text.c_str());
    if (!parms) return 0;
    int value = 0;
    char buffer[8];
    str_parms_get_int(parms, "a", &value);
    str_parms_get_str(parms, "b", buffer, sizeof(buffer));
    str_parms_has_key(parms, "");
    str_parms_destroy(parms);
    return 0;
}
