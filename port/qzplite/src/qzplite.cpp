#include "ujo_qzplite.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "port/json_depth.h"
#include "port/port_fs.h"
#include "port/port_path.h"

namespace {

constexpr char STATE_FILE[] = "/qzplite.json";
constexpr int NOTHING_STORED = -1;
constexpr int BAD_ARGUMENT = -2;
constexpr int TOO_SMALL = -3;

bool readState(rapidjson::Document *state) {
    std::ifstream in(port::path(STATE_FILE));
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (port::jsonTooDeep(text)) return false;  // broken: the parser would recurse past the stack
    state->Parse(text.c_str(), text.size());
    return !state->HasParseError() && state->IsObject();
}

int copyText(const char *key, char *buffer, uint32_t *length) {
    if (buffer == nullptr || length == nullptr) return BAD_ARGUMENT;
    rapidjson::Document state;
    if (!readState(&state)) return NOTHING_STORED;
    const auto member = state.FindMember(key);
    if (member == state.MemberEnd() || !member->value.IsString()) return NOTHING_STORED;
    const uint32_t size = member->value.GetStringLength();
    if (size + 1 > *length) {
        *length = size + 1;
        return TOO_SMALL;
    }
    std::memcpy(buffer, member->value.GetString(), size);
    buffer[size] = '\0';
    *length = size;
    return 0;
}

}  // namespace

extern "C" int ujoQzplite_init(void) {
    return 0;
}

extern "C" int ujoQzplite_deinit(void) {
    return 0;
}

extern "C" int ujoQzplite_getRegistrationState(void) {
    rapidjson::Document state;
    if (!readState(&state) || !state.HasMember("state") || !state["state"].IsInt()) {
        return UJO_QZPLITE_NOT_REGISTERED;
    }
    return state["state"].GetInt();
}

extern "C" int ujoQzplite_getAccount(char *buffer, uint32_t *length) {
    return copyText("account", buffer, length);
}

extern "C" int ujoQzplite_getDeviceName(char *buffer, uint32_t *length) {
    return copyText("deviceName", buffer, length);
}

extern "C" int ujoQzplite_getAccessToken(char *buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return BAD_ARGUMENT;
    rapidjson::Document state;
    if (!readState(&state)) return NOTHING_STORED;
    const auto error = state.FindMember("tokenError");
    if (error != state.MemberEnd() && error->value.IsInt() && error->value.GetInt() != 0) return error->value.GetInt();
    const auto token = state.FindMember("accessToken");
    if (token == state.MemberEnd() || !token->value.IsString()) return NOTHING_STORED;
    // A token of exactly `size` bytes goes without its NUL only when
    // scripted ("tokenUnterminated"): callers that grow their buffer on -3
    // rely on a terminated text otherwise.
    const auto unterminated = state.FindMember("tokenUnterminated");
    const bool mayFill = unterminated != state.MemberEnd() && unterminated->value.IsBool() && unterminated->value.GetBool();
    const uint32_t length = token->value.GetStringLength();
    if (length > size || (length == size && !mayFill)) return TOO_SMALL;
    std::memcpy(buffer, token->value.GetString(), length);
    if (length < size) buffer[length] = '\0';
    const auto overrun = state.FindMember("tokenOverrun");
    if (overrun != state.MemberEnd() && overrun->value.IsBool() && overrun->value.GetBool()) buffer[size] = 'x';
    return 0;
}

extern "C" int ujoQzplite_getTransferredDeviceCredentials(int) {
    constexpr int NOT_WRITTEN = -4;
    rapidjson::Document state;
    if (!readState(&state)) state.SetObject();
    auto &alloc = state.GetAllocator();
    const int64_t calls =
        state.HasMember("transferCalls") && state["transferCalls"].IsInt64() ? state["transferCalls"].GetInt64() : 0;
    int status = NOTHING_STORED;
    if (state.HasMember("transferOutcomes") && state["transferOutcomes"].IsArray() &&
        !state["transferOutcomes"].Empty()) {
        const auto &outcomes = state["transferOutcomes"];
        const auto &chosen = outcomes[rapidjson::SizeType(std::min<int64_t>(calls, int64_t(outcomes.Size()) - 1))];
        status = chosen.IsInt() ? chosen.GetInt() : NOTHING_STORED;
    }
    state.RemoveMember("transferCalls");
    rapidjson::Value counted(calls + 1);
    state.AddMember("transferCalls", counted, alloc);
    if (status == 0 && state.HasMember("transferredAccount") && state["transferredAccount"].IsString()) {
        rapidjson::Value account(state["transferredAccount"], alloc);
        state.RemoveMember("account");
        state.AddMember("account", account, alloc);
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    state.Accept(writer);
    if (port::replaceFile(port::path("/"), "qzplite.json", out.GetString(), out.GetSize(), 0600, false) != 0) {
        return NOT_WRITTEN;
    }
    return status;
}
