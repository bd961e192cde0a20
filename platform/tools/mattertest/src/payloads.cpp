#include "payloads.h"

#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace mattertest {

namespace {

// A text field takes a 4-byte slot (the device's pointer width) holding the
// text's offset in the payload; the texts follow the record, each ended by
// a zero byte. A text "with its length" has a 4-byte length slot after it.
enum class Kind { kNumber, kText, kTextWithLength, kFixed };

struct Field {
    int size;  // 1, 2, 4 or 8 bytes
    bool isSigned;
    const char *prompt;
    const char *echo;  // null: not echoed
    Base base;
    Kind kind = Kind::kNumber;
    const char *lengthEcho = nullptr;  // of a text with its length
    uint64_t fixed = 0;                // the value of a fixed field
};

constexpr int kTextSlot = 4;

struct Payload {
    uint16_t cluster;
    uint16_t command;
    std::vector<Field> fields;
};

const Field kOptionMask{1, false, "> Enter option mask: ", "option_mask=%d\r\n", Base::kDecimal};
const Field kOptionOverride{1, false, "> Enter option override: ", "option_override=%d\r\n", Base::kDecimal};
const Field kLevel{1, false, "> Enter level: ", "level=%d\r\n", Base::kDecimal};
const Field kTransition{2, false, "> Enter transition time: ", "transition_time=%d\r\n", Base::kDecimal};
const Field kMoveMode{1, false, "> Enter move mode: ", "move_mode=%d\r\n", Base::kDecimal};
const Field kRate{1, false, "> Enter rate: ", "rate=%d\r\n", Base::kDecimal};
const Field kRate16{2, false, "> Enter rate: ", "rate=%d\r\n", Base::kDecimal};
const Field kStepMode{1, false, "> Enter step mode: ", "step_mode=%d\r\n", Base::kDecimal};
const Field kStepSize{1, false, "> Enter step size: ", "step_size=%d\r\n", Base::kDecimal};
const Field kStepSize16{2, false, "> Enter step size: ", "step_size=%d\r\n", Base::kDecimal};
const Field kHue{1, false, "> Enter hue: ", "hue=%d\r\n", Base::kDecimal};
const Field kDirection{1, false, "> Enter direction: ", "direction=%d\r\n", Base::kDecimal};
const Field kSaturation{1, false, "> Enter saturation: ", "saturation=%d\r\n", Base::kDecimal};
const Field kEnhancedHue{2, false, "> Enter enhanced hue: ", "enhanced_hue=%d\r\n", Base::kDecimal};
const Field kColorTemp{2, false, "> Enter color temp: ", "color_temp=%d\r\n", Base::kDecimal};
const Field kColorTempMin{2, false, "> Enter color temp min: ", "color_temp_min=%d\r\n", Base::kDecimal};
const Field kColorTempMax{2, false, "> Enter color temp max: ", "color_temp_max=%d\r\n", Base::kDecimal};
const Field kUserIndex{2, false, "> Enter User Index: ", "user index=%d\r\n", Base::kDecimal};
const Field kCredentialType{1, false, "> Enter Credential Type: ", "credential type=%d\r\n", Base::kDecimal};
const Field kCredentialIndex{2, false, "> Enter Credential Index: ", "credential index=%d\r\n", Base::kDecimal};

const Field kNetworkId{kTextSlot, false, "> Enter network id: ", "network_id=%s\r\n", Base::kDecimal, Kind::kText};
const Field kBreadcrumb{8, false, nullptr, "breadcrumb=%llu\r\n", Base::kDecimal, Kind::kFixed};
const Field kOperationType{1, false, "> Enter Operation Type: ", "operation type=%d\r\n", Base::kDecimal};
const Field kUserStatus{1, false, "> Enter User Status: ", "user status=%d\r\n", Base::kDecimal};
const Field kUserType{1, false, "> Enter User Type: ", "user type=%d\r\n", Base::kDecimal};

// The payloads; the level cluster's transition time echoes without an
// underscore in its first command.
const std::vector<Payload> &payloads() {
    static const std::vector<Payload> table = {
        {0x06, 0x40,
         {{1, false, "> Enter effect id: ", "effect_id=%d\r\n", Base::kDecimal},
          {1, false, "> Enter effect variant: ", "effect_variant=%d\r\n", Base::kDecimal}}},
        {0x06, 0x42,
         {{1, false, "> Enter on off control: ", "on_off_control=%d\r\n", Base::kDecimal},
          {2, false, "> Enter on time: ", "on_time=%d\r\n", Base::kDecimal},
          {2, false, "> Enter off wait time: ", "off_wait_time=%d\r\n", Base::kDecimal}}},
        {0x08, 0,
         {kLevel, {2, false, "> Enter transition time: ", "transition time=%d\r\n", Base::kDecimal}, kOptionMask,
          kOptionOverride}},
        {0x08, 1, {kMoveMode, kRate, kOptionMask, kOptionOverride}},
        {0x08, 2, {kStepMode, kStepSize, kTransition, kOptionMask, kOptionOverride}},
        {0x08, 3, {kOptionMask, kOptionOverride}},
        {0x08, 4, {kLevel, kTransition}},
        {0x08, 5, {kMoveMode, kRate}},
        {0x08, 6, {kStepMode, kStepSize, kTransition}},
        {0x2A, 0,
         {{8, false, "> Enter provider node id: ", "provider_node_id=%llu\r\n", Base::kDecimal},
          {2, false, "> Enter provider vendor id: ", "vendor_id=0x%x\r\n", Base::kHex},
          {1, false,
           "> Enter announcement reason (0 - simple, 1 - update available, 2- urgent update available: ",
           "announcement_reason=%d\r\n", Base::kDecimal},
          {kTextSlot, false, "> Enter metadata: ", "metadata=%s\r\n", Base::kDecimal, Kind::kText},
          {2, false, "> Enter provider endpoint id: ", "provider_endpoint_id=%hu\r\n", Base::kDecimal}}},
        {0x31, 0, {kNetworkId, kBreadcrumb}},
        {0x31, 4, {kNetworkId, kBreadcrumb}},
        {0x31, 8,
         {kNetworkId, {1, false, "> Enter network index: ", "network_index=%hhu\r\n", Base::kDecimal},
          kBreadcrumb}},
        {0x3C, 0,
         {{2, false, "> Enter commissioning timeout: ", "commissioningTimeout=%d\r\n", Base::kDecimal},
          {4, false, "> Enter iterations: ", "iterations=%d\r\n", Base::kDecimal},
          {kTextSlot, false, "> Enter salt: ", "salt=%s\r\n", Base::kDecimal, Kind::kText},
          {4, false, "> Enter setup pincode: ", nullptr, Base::kDecimal},
          {2, false, "> Enter discriminator: ", "discriminator=%d\r\n", Base::kDecimal}}},
        {0x101, 26,
         {kOperationType, kUserIndex,
          {kTextSlot, false, "> Enter User Name: ", "user name=%s\r\n", Base::kDecimal, Kind::kTextWithLength,
           "user name length=%d\r\n"},
          {4, false, "> Enter User Unique ID: ", "user unique id=%d\r\n", Base::kDecimal}, kUserStatus, kUserType,
          {1, false, "> Enter Credential Rule: ", "credential rule=%d\r\n", Base::kDecimal}}},
        {0x101, 34,
         {kOperationType, kCredentialType, kCredentialIndex,
          {kTextSlot, false, "> Enter Credential Data: ", nullptr, Base::kDecimal, Kind::kTextWithLength},
          kUserIndex, kUserStatus, kUserType}},
        {0x3C, 1,
         {{2, false, "> Enter commissioning timeout: ", "open_basic_comm_timeout=%d\r\n", Base::kDecimal}}},
        {0x101, 27, {kUserIndex}},
        {0x101, 29, {kUserIndex}},
        {0x101, 36, {kCredentialType, kCredentialIndex}},
        {0x102, 5,
         {{1, false, "> Enter Lift Percentage: ", "lift percentage=%d\r\n", Base::kDecimal},
          {2, false, "> Enter Lift Percent 100ths (0 if not applicable): ", "lift percent 100ths=%d\r\n",
           Base::kDecimal}}},
        {0x102, 8,
         {{1, false, "> Enter Tilt Percentage: ", "tilt percentage=%d\r\n", Base::kDecimal},
          {2, false, "> Enter Tilt Percent 100ths (0 if not applicable): ", "tilt percent 100ths=%d\r\n",
           Base::kDecimal}}},
        {0x201, 0,
         {{1, false, "> Enter Mode: ", "mode=%d\r\n", Base::kDecimal},
          {1, true, "> Enter Amount: ", "amount=%d\r\n", Base::kDecimal}}},
        {0x300, 0, {kHue, kDirection, kTransition, kOptionMask, kOptionOverride}},
        {0x300, 1, {kMoveMode, kRate, kOptionMask, kOptionOverride}},
        {0x300, 4, {kMoveMode, kRate, kOptionMask, kOptionOverride}},
        {0x300, 2, {kStepMode, kStepSize, {1, false, "> Enter transition time: ", "transition_time=%d\r\n", Base::kDecimal}, kOptionMask, kOptionOverride}},
        {0x300, 5, {kStepMode, kStepSize, {1, false, "> Enter transition time: ", "transition_time=%d\r\n", Base::kDecimal}, kOptionMask, kOptionOverride}},
        {0x300, 3, {kSaturation, kTransition, kOptionMask, kOptionOverride}},
        {0x300, 6, {kHue, kSaturation, kTransition, kOptionMask, kOptionOverride}},
        {0x300, 7,
         {{2, false, "> Enter color x: ", "color_x=%d\r\n", Base::kDecimal},
          {2, false, "> Enter color y: ", "color_y=%d\r\n", Base::kDecimal}, kTransition, kOptionMask,
          kOptionOverride}},
        {0x300, 8,
         {{2, true, "> Enter rate x: ", "rate_x=%d\r\n", Base::kDecimal},
          {2, true, "> Enter rate y: ", "rate_y=%d\r\n", Base::kDecimal}, kOptionMask, kOptionOverride}},
        {0x300, 9,
         {{2, true, "> Enter step x: ", "step_x=%d\r\n", Base::kDecimal},
          {2, true, "> Enter step y: ", "step_y=%d\r\n", Base::kDecimal}, kTransition, kOptionMask,
          kOptionOverride}},
        {0x300, 10, {kColorTemp, kTransition, kOptionMask, kOptionOverride}},
        {0x300, 0x40, {kEnhancedHue, kDirection, kTransition, kOptionMask, kOptionOverride}},
        {0x300, 0x41, {kMoveMode, kRate16, kOptionMask, kOptionOverride}},
        {0x300, 0x42, {kStepMode, kStepSize16, kTransition, kOptionMask, kOptionOverride}},
        {0x300, 0x43, {kEnhancedHue, kSaturation, kTransition, kOptionMask, kOptionOverride}},
        {0x300, 0x44,
         {{1, false, "> Enter update flags: ", "update_flags=%d\r\n", Base::kDecimal},
          {1, false, "> Enter action: ", "action=%d\r\n", Base::kDecimal}, kDirection,
          {2, false, "> Enter time: ", "time=%d\r\n", Base::kDecimal},
          {2, false, "> Enter start hue: ", "start_hue=%d\r\n", Base::kDecimal}, kOptionMask, kOptionOverride}},
        {0x300, 0x47, {kOptionMask, kOptionOverride}},
        {0x300, 0x4B, {kMoveMode, kRate16, kColorTempMin, kColorTempMax, kOptionMask, kOptionOverride}},
        {0x300, 0x4C,
         {kStepMode, kStepSize16, kTransition, kColorTempMin, kColorTempMax, kOptionMask, kOptionOverride}},
    };
    return table;
}

// Appends `value` little-endian at the next offset aligned to its size.
void put(std::vector<uint8_t> &out, uint64_t value, int size) {
    while (out.size() % static_cast<size_t>(size) != 0) out.push_back(0);
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void pad(std::vector<uint8_t> &out, int widest) {
    while (out.size() % static_cast<size_t>(widest) != 0) out.push_back(0);
}

void echoNumber(const Field &f, uint64_t value) {
    if (f.echo == nullptr) return;
    if (std::strstr(f.echo, "%ll"))
        std::fprintf(session().out, f.echo, static_cast<unsigned long long>(value));
    else
        std::fprintf(session().out, f.echo, static_cast<int>(value));
}

bool readSigned(Input &in, int word, const Field &f, uint64_t &value) {
    // Signed fields are given as a decimal number within the width.
    std::string text;
    if (!in.text(word, f.prompt, false, text)) return false;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    const long long limit = 1LL << (8 * f.size - 1);
    if (text.empty() || *end != '\0' || v < -limit || v >= limit) {
        std::fprintf(session().out, "Invalid argument: %s\r\n", text.c_str());
        return false;
    }
    value = static_cast<uint64_t>(v);
    if (f.echo) std::fprintf(session().out, f.echo, static_cast<int>(v));
    return true;
}

// The record being built and the texts that follow it.
struct Record {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, std::string>> texts;  // slot offset, text
    const char *givenText = nullptr;                     // used instead of the word
};

bool readField(Input &in, int &word, const Field &f, Record &record) {
    uint64_t value = f.fixed;
    if (f.kind == Kind::kFixed) {
        echoNumber(f, value);
    } else if (f.kind != Kind::kNumber) {
        std::string text;
        if (record.givenText != nullptr)
            text = record.givenText, ++word;
        else if (!in.text(word++, f.prompt, false, text))
            return false;
        if (f.echo) std::fprintf(session().out, f.echo, text.c_str());
        put(record.bytes, 0, kTextSlot);
        record.texts.emplace_back(record.bytes.size() - kTextSlot, text);
        if (f.kind == Kind::kTextWithLength) {
            if (f.lengthEcho) std::fprintf(session().out, f.lengthEcho, static_cast<int>(text.size()));
            put(record.bytes, text.size(), 4);
        }
        return true;
    } else if (f.isSigned) {
        if (!readSigned(in, word++, f, value)) return false;
        value &= f.size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * f.size)) - 1;
    } else {
        const uint64_t max = f.size == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * f.size)) - 1;
        if (!in.number(word++, f.prompt, f.base, max, value)) return false;
        echoNumber(f, value);
    }
    put(record.bytes, value, f.size);
    return true;
}

// Appends the texts after the record and writes each one's offset into its
// slot.
void appendTexts(Record &record) {
    for (const auto &[slot, text] : record.texts) {
        const size_t offset = record.bytes.size();
        for (int i = 0; i < kTextSlot; ++i) record.bytes[slot + i] = static_cast<uint8_t>(offset >> (8 * i));
        record.bytes.insert(record.bytes.end(), text.begin(), text.end());
        record.bytes.push_back(0);
    }
}

}  // namespace

bool readPayload(Input &in, int word, uint16_t cluster, uint16_t command, std::vector<uint8_t> &payload) {
    payload.clear();
    constexpr uint16_t kGroupKeyManagement = 0x3E;  // operational credentials
    if (cluster == kGroupKeyManagement && command == 9) {
        const char *label = "NEW_LABEL";
        payload.assign(label, label + std::strlen(label));
        return true;
    }
    if (cluster == kGroupKeyManagement && command == 10) {
        payload.push_back(1);  // fabric index
        return true;
    }
    constexpr uint16_t kDoorLock = 0x101;
    if (cluster == kDoorLock && (command == 0 || command == 1)) {
        // Lock and unlock carry the PIN code itself.
        std::string pin;
        if (!in.text(word, "> Enter Pincode: ", false, pin)) return false;
        std::fprintf(session().out, "pincode length=%d\r\n", static_cast<int>(pin.size()));
        payload.assign(pin.begin(), pin.end());
        return true;
    }
    for (const Payload &p : payloads()) {
        if (p.cluster != cluster || p.command != command) continue;
        Record record;
        // The network commands' id is word 9; the first one given with
        // other than 10 words uses "dummy".
        constexpr uint16_t kNetworkCommissioning = 0x31;
        constexpr int kNetworkWords = 10;
        if (cluster == kNetworkCommissioning && command == 0 && !in.interactive() && in.words() != kNetworkWords)
            record.givenText = "dummy";
        int widest = 1;
        for (const Field &f : p.fields) {
            if (!readField(in, word, f, record)) return false;
            widest = std::max(widest, f.size);
        }
        pad(record.bytes, widest);
        appendTexts(record);
        payload = std::move(record.bytes);
        return true;
    }
    return true;
}

}  // namespace mattertest
