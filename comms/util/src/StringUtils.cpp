#include <cctype>

#include "talkutil/Logger.h"
#include "talkutil/Platform.h"

namespace commsPackage {
namespace {

constexpr char kTag[] = "StringUtils";

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string StringUtils::trim(const std::string &text) {
    size_t first = 0;
    while (first < text.size() && isSpace(text[first])) {
        ++first;
    }
    size_t last = text.size();
    while (last > first && isSpace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

std::string StringUtils::extract(const std::string &text, const std::string &start, const std::string &end) {
    size_t begin = text.find(start);
    if (begin == std::string::npos) {
        Logger::logError("extract:CannotFindStartPattern:" + start, kTag);
        return "";
    }
    begin += start.size();
    size_t finish = text.find(end, begin);
    if (finish == std::string::npos) {
        Logger::logError("extract:CannotFindEndPattern" + end, kTag);
        return "";
    }
    return text.substr(begin, finish - begin);
}

std::vector<std::string> StringUtils::split(const std::string &text, const std::string &delimiters) {
    std::vector<std::string> tokens;
    size_t begin = text.find_first_not_of(delimiters);
    while (begin != std::string::npos) {
        size_t end = text.find_first_of(delimiters, begin);
        tokens.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        begin = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return tokens;
}

bool StringUtils::startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0 && text.size() >= prefix.size();
}

std::string StringUtils::joinOn(const std::vector<std::string> &parts, const char *separator) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0 && separator != nullptr) {
            joined += separator;
        }
        joined += parts[i];
    }
    return joined;
}

bool StringUtils::equalsIgnoreCase(const std::string &first, const std::string &second) {
    if (first.size() != second.size()) {
        return false;
    }
    for (size_t i = 0; i < first.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(first[i])) != std::tolower(static_cast<unsigned char>(second[i]))) {
            return false;
        }
    }
    return true;
}

void StringUtils::replaceSubString(std::string &text, const std::string &from, const std::string &to) {
    if (from.empty()) {
        return;
    }
    size_t at = text.find(from);
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        at = text.find(from, at + to.size());
    }
}

int Base64Decoder::inverseTable[256] = {
#define TALKUTIL_M1_16 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1
    TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16,
    TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16,
    TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16, TALKUTIL_M1_16,
#undef TALKUTIL_M1_16
};
bool Base64Decoder::inverseTableInitialized = false;

void Base64Decoder::initInverseTable() {
    if (inverseTableInitialized) {
        return;
    }
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (int value = 0; value < 64; ++value) {
        inverseTable[static_cast<unsigned char>(kAlphabet[value])] = value;
    }
    inverseTableInitialized = true;
}

std::string Base64Decoder::base64UrlDecode(const std::string &input) {
    initInverseTable();
    std::string output;
    uint32_t accumulator = 0;
    int bits = -8;
    for (unsigned char byte : input) {
        int value = inverseTable[byte];
        if (value < 0) {
            return "";
        }
        accumulator = (accumulator << 6) + static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 0) {
            output.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return output;
}

namespace {

struct ProviderName {
    const char *codeName;
    const char *displayName;
};

// The voice service's own calling, another company's calling service, five
// carriers and one more provider.
const ProviderName kProviders[] = {
    {"ORLIN_CALLING", "Orlin Call"}, {"VESPERA", "Vespera Call"}, {"TELMARA_US", "Telmara"},
    {"NORTHLINE", "Northline"},      {"Ostravox", "Ostravox"},    {"QUILLTEL", "Quilltel"},
    {"BRAVANET", "Bravanet"},        {"ZPX_VOICE", "ZPX"},
};

}  // namespace

std::string CallProviderType::codeNameToDisplayName(const std::string &codeName) {
    for (const ProviderName &provider : kProviders) {
        if (codeName == provider.codeName) {
            return provider.displayName;
        }
    }
    return "Unknown";
}

}  // namespace commsPackage
