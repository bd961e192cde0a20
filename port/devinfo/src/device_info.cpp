/*
 * Answers device-fact queries from a JSON table that is opened and parsed again on each call, so
 * an edit shows at the next query. Both entry points share one lookup and turn its failure into
 * the unknown code.
 */
#include "ujohal_device_info.h"

#include <rapidjson/document.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "port/json_depth.h"
#include "port/port_path.h"

namespace {

constexpr char TABLE[] = "/devinfo.json";
constexpr int UNKNOWN = -1;
constexpr int BAD_ARGUMENT = -2;

// The value of an entry, or false when the table or the entry is missing.
bool lookup(int entry, std::string *value) {
    std::ifstream in(port::path(TABLE));
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must come before the parse: RapidJSON's default parser recurses per nesting level, so deep
    // input could exhaust the stack.
    if (port::jsonTooDeep(text)) return false;
    rapidjson::Document table;
    table.Parse(text.c_str(), text.size());
    if (table.HasParseError() || !table.IsObject()) return false;
    const std::string key = std::to_string(entry);
    const auto member = table.FindMember(key.c_str());
    // A number or other non-string value counts as a missing entry.
    if (member == table.MemberEnd() || !member->value.IsString()) return false;
    value->assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

}  // namespace

extern "C" int ujoDeviceInfoDsHal_getEntry(ujohal_device_info_entry_t entry, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return BAD_ARGUMENT;
    std::string value;
    if (!lookup(entry, &value)) return UNKNOWN;
    // "en-US" needs 6 bytes; with a size of 4, "en-U" is copied without a terminator and 4 is
    // returned.
    const size_t copied = std::min(value.size() + 1, size);
    std::memcpy(buffer, value.c_str(), copied);
    return static_cast<int>(copied);
}

extern "C" int ujoDeviceInfoDsHal_getEntrySize(ujohal_device_info_entry_t entry) {
    std::string value;
    if (!lookup(entry, &value)) return UNKNOWN;
    return static_cast<int>(value.size() + 1);
}
