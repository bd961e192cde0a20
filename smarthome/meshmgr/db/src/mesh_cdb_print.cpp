// The database's text written member by member, byte for byte as
// cJSON_Print prints the same document (its format is the file's), in place
// into one growing buffer: building a cJSON document and printing it took
// most of a save's time on a large home.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mesh_cdb_internal.h"

namespace meshcdb {
namespace {

constexpr double kWholeLimit = 1e15;
// The least a growing buffer adds.
constexpr size_t kGrowth = 4096;
// The longest a number's text can be ("%1.17g" of a double, with sign and
// exponent).
constexpr size_t kNumberRoom = 32;
// An escaped character's longest text ("\u00XX").
constexpr size_t kEscapeRoom = 6;
// Tabs copied at once (deeper text is indented tab by tab).
constexpr size_t kTabRun = 16;

}  // namespace

void JsonText::grow(size_t n) {
    out_.resize(std::max(2 * out_.size(), size_ + n + kGrowth));
}

// A run of tabs of a fixed length is copied whole (one store) and the text
// ends after the ones wanted; the rest is room, written over later.
void JsonText::tabs(size_t depth) {
    static const char kTabs[kTabRun] = {'\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t',
                                        '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'};
    if (depth <= kTabRun) {
        std::memcpy(room(kTabRun), kTabs, kTabRun);
    } else {
        std::memset(room(depth), '\t', depth);
    }
    size_ += depth;
}

void JsonText::beginObject() {
    element();
    put("{\n", 2);
    levels_.push_back(Level{false, true});
}

void JsonText::endObject() {
    const bool empty = levels_.back().first;
    levels_.pop_back();
    if (!empty) put('\n');
    tabs(levels_.size());
    put('}');
}

void JsonText::beginArray() {
    element();
    put('[');
    levels_.push_back(Level{true, true});
}

void JsonText::endArray() {
    levels_.pop_back();
    put(']');
}

void JsonText::key(const char *name) {
    Level &level = levels_.back();
    const bool first = level.first;
    level.first = false;
    if (!first) put(",\n", 2);
    tabs(levels_.size());
    const size_t length = std::strlen(name);
    if (!plain(name, length)) {
        quoted(name);
        put(":\t", 2);
        return;
    }
    // The quoted key and its colon and tab in one step.
    char *at = room(length + 4);
    at[0] = '"';
    std::memcpy(at + 1, name, length);
    at[length + 1] = '"';
    at[length + 2] = ':';
    at[length + 3] = '\t';
    size_ += length + 4;
}

void JsonText::member(Name name) {
    Level &level = levels_.back();
    const bool first = level.first;
    level.first = false;
    if (!first) put(",\n", 2);
    tabs(levels_.size());
    // The quoted name, its colon and tab in one step.
    char *at = room(name.length + 4);
    at[0] = '"';
    std::memcpy(at + 1, name.text, name.length);
    at[name.length + 1] = '"';
    at[name.length + 2] = ':';
    at[name.length + 3] = '\t';
    size_ += name.length + 4;
}

void JsonText::hex(const uint8_t *bytes, size_t length) {
    element();
    char *at = room(2 * length + 2);
    at[0] = '"';
    writeHex(bytes, length, at + 1);
    at[2 * length + 1] = '"';
    size_ += 2 * length + 2;
}

void JsonText::element() {
    if (levels_.empty() || !levels_.back().array) return;
    if (!levels_.back().first) put(", ", 2);
    levels_.back().first = false;
}

void JsonText::string(const char *text) {
    element();
    quoted(text);
}

// Every character looked at, without a branch per character: the loop
// vectorises, and the texts are short and almost always plain.
bool JsonText::plain(const char *text, size_t length) {
    unsigned escaped = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        escaped |= unsigned(c < 0x20) | unsigned(c == '"') | unsigned(c == '\\');
    }
    return escaped == 0;
}

// Runs of characters that need no escape are copied whole.
void JsonText::quoted(const char *given) {
    const char *text = given ? given : "";
    const size_t length = std::strlen(text);
    if (plain(text, length)) {
        char *at = room(length + 2);
        at[0] = '"';
        std::memcpy(at + 1, text, length);
        at[length + 1] = '"';
        size_ += length + 2;
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    put('"');
    const char *run = text;
    for (const char *p = run;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        put(run, static_cast<size_t>(p - run));
        if (c == 0) break;
        run = p + 1;
        char *at = room(kEscapeRoom);
        at[0] = '\\';
        size_t n = 2;
        switch (c) {
            case '"': at[1] = '"'; break;
            case '\\': at[1] = '\\'; break;
            case '\b': at[1] = 'b'; break;
            case '\f': at[1] = 'f'; break;
            case '\n': at[1] = 'n'; break;
            case '\r': at[1] = 'r'; break;
            case '\t': at[1] = 't'; break;
            default:
                std::memcpy(at + 1, "u00", 3);
                at[4] = kHex[c >> 4];
                at[5] = kHex[c & 0xf];
                n = kEscapeRoom;
        }
        size_ += n;
    }
    put('"');
}

// Fifteen significant digits, or seventeen when fifteen do not read back
// as the same value; whole numbers below 10^15 are their digits either way.
void JsonText::number(double value) {
    element();
    if (std::isnan(value) || std::isinf(value)) {
        put("null", 4);
        return;
    }
    if (std::fabs(value) < kWholeLimit && value == std::trunc(value)) {
        if (value == 0 && std::signbit(value)) {
            put("-0", 2);
            return;
        }
        char *at = room(kNumberRoom);
        size_ += static_cast<size_t>(std::to_chars(at, at + kNumberRoom, static_cast<long long>(value)).ptr - at);
        return;
    }
    char text[kNumberRoom];
    std::snprintf(text, sizeof text, "%1.15g", value);
    const double back = std::strtod(text, nullptr);
    if (std::fabs(back - value) > std::fmax(std::fabs(back), std::fabs(value)) * DBL_EPSILON)
        std::snprintf(text, sizeof text, "%1.17g", value);
    put(text, std::strlen(text));
}

void JsonText::boolean(bool value) {
    element();
    if (value) put("true", 4);
    else put("false", 5);
}

void JsonText::null() {
    element();
    put("null", 4);
}

}  // namespace meshcdb
