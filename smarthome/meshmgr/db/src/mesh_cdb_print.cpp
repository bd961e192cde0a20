// The database's text written member by member, byte for byte as
// cJSON_Print prints the same document (its format is the file's), into one
// growing string: building a cJSON document and printing it took most of a
// save's time on a large home.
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

}  // namespace

void JsonText::beginObject() {
    element();
    out_ += "{\n";
    levels_.push_back(Level{false, true});
}

void JsonText::endObject() {
    const bool empty = levels_.back().first;
    levels_.pop_back();
    const size_t depth = levels_.size();
    char piece[kPieceRoom];
    if (depth + 2 > sizeof piece) {
        if (!empty) out_ += '\n';
        out_.append(depth, '\t');
        out_ += '}';
        return;
    }
    size_t at = 0;
    if (!empty) piece[at++] = '\n';
    std::memset(piece + at, '\t', depth);
    at += depth;
    piece[at++] = '}';
    out_.append(piece, at);
}

void JsonText::beginArray() {
    element();
    out_ += '[';
    levels_.push_back(Level{true, true});
}

void JsonText::endArray() {
    levels_.pop_back();
    out_ += ']';
}

void JsonText::key(const char *name) {
    Level &level = levels_.back();
    const bool first = level.first;
    level.first = false;
    // Separator, indentation and a key needing no escape in one piece.
    const size_t length = std::strlen(name);
    const size_t depth = levels_.size();
    char piece[kPieceRoom];
    if (depth + length + 6 <= sizeof piece && plain(name, length)) {
        size_t at = 0;
        if (!first) {
            piece[at++] = ',';
            piece[at++] = '\n';
        }
        std::memset(piece + at, '\t', depth);
        at += depth;
        piece[at++] = '"';
        std::memcpy(piece + at, name, length);
        at += length;
        piece[at++] = '"';
        piece[at++] = ':';
        piece[at++] = '\t';
        out_.append(piece, at);
        return;
    }
    if (!first) out_ += ",\n";
    out_.append(depth, '\t');
    quoted(name);
    out_ += ":\t";
}

void JsonText::element() {
    if (levels_.empty() || !levels_.back().array) return;
    if (!levels_.back().first) out_ += ", ";
    levels_.back().first = false;
}

void JsonText::string(const char *text) {
    element();
    quoted(text);
}

bool JsonText::plain(const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Runs of characters that need no escape are appended whole.
void JsonText::quoted(const char *text) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length + 2 <= kPieceRoom && plain(text, length)) {
        char piece[kPieceRoom];
        piece[0] = '"';
        std::memcpy(piece + 1, text, length);
        piece[length + 1] = '"';
        out_.append(piece, length + 2);
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    out_ += '"';
    const char *run = text ? text : "";
    for (const char *p = run;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(run, static_cast<size_t>(p - run));
        if (c == 0) break;
        run = p + 1;
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                out_ += "\\u00";
                out_ += kHex[c >> 4];
                out_ += kHex[c & 0xf];
        }
    }
    out_ += '"';
}

// Fifteen significant digits, or seventeen when fifteen do not read back
// as the same value; whole numbers below 10^15 are their digits either way.
void JsonText::number(double value) {
    element();
    if (std::isnan(value) || std::isinf(value)) {
        out_ += "null";
        return;
    }
    if (std::fabs(value) < kWholeLimit && value == std::trunc(value)) {
        if (value == 0 && std::signbit(value)) {
            out_ += "-0";
            return;
        }
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr;
        out_.append(digits, static_cast<size_t>(end - digits));
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%1.15g", value);
    const double back = std::strtod(text, nullptr);
    if (std::fabs(back - value) > std::fmax(std::fabs(back), std::fabs(value)) * DBL_EPSILON)
        std::snprintf(text, sizeof text, "%1.17g", value);
    out_ += text;
}

void JsonText::boolean(bool value) {
    element();
    out_ += value ? "true" : "false";
}

void JsonText::null() {
    element();
    out_ += "null";
}

}  // namespace meshcdb
