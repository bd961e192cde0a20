/* Text helpers of the smart-home code: byte strings, POSIX-locale classes. */
#ifndef HEARTHBASE_STRING_UTILS_H
#define HEARTHBASE_STRING_UTILS_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT StringUtils {
public:
    static std::string trim(std::string text);
    static std::string removeWhiteSpaces(std::string text);
    static void removeSpecialCharacters(std::string& text);
    static std::string toLowerCase(const std::string& text);
    static std::string toUpperCase(const std::string& text);
    static std::string camelMerge(const std::string& first, std::string second);
    static bool startsWith(const std::string& text, const std::string& prefix);
    static std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);
    static std::string concatenate(std::initializer_list<const char*> parts, const char* separator);

    static std::vector<std::string> split(std::string text, char delimiter);
    static std::vector<std::string> split(std::string text, char delimiter, int maxParts);
    static std::vector<std::string> split(const std::string& text, const std::string& delimiter);

    static bool stringToInt64(const char* text, long long* out, int base);
    static bool stringToUInt64(const char* text, unsigned long long* out, int base);
    static bool stringToInt(const char* text, int* out);
    static bool stringToInt32(const char* text, int* out);
    static bool stringToUInt32(const char* text, unsigned int* out);
    static bool stringToUInt16(const char* text, unsigned short* out, int base);
    static bool stringToDouble(const char* text, double* out);

    static std::pair<bool, int> toInt(std::string text);
    static std::pair<bool, long long> toInt64(std::string text);

    static std::vector<unsigned char> hexStringToByteVector(const std::string& hex);
    static void hexStringToByteArray(const std::string& hex, unsigned char* out);
    static std::string byteVectorToHexString(std::vector<unsigned char> bytes);
    static std::string uint64ToHexString(unsigned long long value);
    static std::string byteVectorToString(std::vector<unsigned char> bytes);
};

}  // namespace smarthome

#endif
