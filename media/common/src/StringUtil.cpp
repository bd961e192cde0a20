/*
 * Byte-wise helpers that trim, compare, change case, replace, split and print text. Trimming,
 * upper-casing and replacing edit the caller's string in place, while toLowerCase returns a copy.
 * The entity and space encoders each hand a one-entry table to replaceCharacters, which runs
 * replaceAll once per entry. Characters go through unsigned char before a cctype call, because
 * those functions are undefined for negative values.
 */
#include "media/common/StringUtil.h"

#include <cctype>
#include <cstdio>

#include "media/common/Logger.h"

namespace Media {
namespace Common {

namespace {
const char *const kTag = "StringUtil";
const char *const kWhiteSpace = " \t\r\n";
constexpr unsigned kHexDigitsPerByte = 2;
}  // namespace

std::string StringUtil::toString(long value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

void StringUtil::stripWhiteSpaceCharacters(std::string &text) {
    if (text.empty()) return;
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        // Logged before the clear, so that the entry still carries the original text.
        log(LOG_STATS, LogEntry(kTag, "stripWhiteSpaceCharacters")
                           .add("error", "stringWithAllWhiteSpaces")
                           .add("string", text));
        text.clear();
        return;
    }
    // Both indexes are inclusive, hence the + 1 below: "  ab " gives first 2 and last 3, so two
    // characters are kept.
    const size_t last = text.find_last_not_of(kWhiteSpace);
    text = text.substr(first, last - first + 1);
}

// Line breaks pass but a tab does not; empty text counts as printable.
bool StringUtil::isPrintableText(const std::string &text) {
    for (unsigned char c : text) {
        if (!std::isprint(c) && c != '\r' && c != '\n') return false;
    }
    return true;
}

bool StringUtil::ignoreCaseCompare(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

void StringUtil::toUpperCase(std::string &text) {
    for (auto &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string StringUtil::toLowerCase(const std::string &text) {
    std::string out = text;
    for (auto &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool StringUtil::startswith(const std::string &text, const std::string &prefix) {
    // compare cuts its range to the text's length, so a text shorter than the prefix is unequal
    // rather than an error.
    return text.compare(0, prefix.size(), prefix) == 0 && text.size() >= prefix.size();
}

void StringUtil::replaceAll(std::string &text, const std::string &search, unsigned length,
                            const std::string &replacement) {
    if (search.empty() && replacement.empty()) return;  // would never end
    size_t position = 0;
    while (position <= text.size()) {
        const size_t found = text.find(search, position);
        if (found == std::string::npos) return;
        // length, not the size of search, sets how many characters are taken out;
        // replaceCharacters passes the key's size, so there the two agree.
        text.replace(found, length, replacement);
        // Going on behind the inserted text keeps a replacement from being scanned again:
        // "&#38;#38;" becomes "&#38;" and stays so.
        position = found + replacement.size();
        // Empty search matches at every position, so step over one original character: "ab" with
        // length 0 and "-" becomes "-a-b-".
        if (search.empty()) ++position;
    }
}

void StringUtil::replaceCharacters(std::string &text, const std::map<std::string, std::string> &table) {
    for (const auto &entry : table) replaceAll(text, entry.first, entry.first.size(), entry.second);
}

void StringUtil::replaceCharacterEntities(std::string &text) {
    static const std::map<std::string, std::string> kEntities{{"&#38;", "&"}};
    replaceCharacters(text, kEntities);
}

void StringUtil::replaceSpacesWithEncoding(std::string &text) {
    static const std::map<std::string, std::string> kSpaces{{" ", "%20"}};
    replaceCharacters(text, kSpaces);
}

bool StringUtil::convertHexToByteArray(const std::string &hex, std::vector<unsigned char> *bytes) {
    // The caller sizes the vector beforehand: 16 bytes need exactly 32 digits, and an odd number
    // of digits can never fit.
    if (!bytes || hex.size() != bytes->size() * kHexDigitsPerByte) {
        log(LOG_ERROR, LogEntry(kTag, "convertHexToByteArray").add("error", "IV length is not twice of vector size"));
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += kHexDigitsPerByte) {
        unsigned char byte = 0;
        const std::string pair = hex.substr(i, kHexDigitsPerByte);
        if (std::sscanf(pair.c_str(), "%2hhx", &byte) != 1) byte = 0;  // not hexadecimal: zero
        (*bytes)[i / kHexDigitsPerByte] = byte;
    }
    return true;
}

std::string StringUtil::toPrintableString(const char *data, unsigned length, unsigned maxLength) {
    std::string out;
    if (!data) return out;
    // maxLength limits the characters kept, not those read, since unprintable ones are dropped
    // without counting.
    for (unsigned i = 0; i < length && out.size() < maxLength; ++i) {
        if (std::isprint(static_cast<unsigned char>(data[i]))) out.push_back(data[i]);
    }
    return out;
}

std::vector<std::string> StringUtil::splitToString(const std::string &text, char delimiter) {
    std::vector<std::string> parts;
    // getline yields no part after a final delimiter: "a,,b," gives "a", "" and "b", and empty
    // text gives no parts.
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, delimiter)) parts.push_back(part);
    return parts;
}

std::vector<int> StringUtil::splitToInteger(const std::string &text, char delimiter) {
    return split<int>(text, delimiter);
}

}  // namespace Common
}  // namespace Media
