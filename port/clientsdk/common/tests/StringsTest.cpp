/*
 * Checks the digest, encoding, parsing and UUID helpers. MD5, Base64url and hex results are
 * compared with what md5sum, basenc and od print for the same samples, so the expected values come
 * from separate implementations. Lower-casing and integer parsing use fixed cases. UUIDs are
 * gathered from forked children through shared memory and from the parent, then checked together
 * for form and uniqueness.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "clientsdk/Strings.h"
#include "port/testing/child.h"

using namespace orlinClientSDK::qvxCommon::utils;
using port::testing::Child;
using port::testing::runProgram;

namespace {

std::string trimNewline(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Feeds the text in two halves, one as a string and one as bytes, so both process overloads must
// continue the same digest: "abc" goes in as "a" and then "bc". An empty text makes two empty
// calls.
std::string md5Hex(const std::string& text) {
    auto digest = orlinClientSDK::crypto::createCryptoFactory()->createDigest(orlinClientSDK::crypto::DigestType::MD5);
    EXPECT_TRUE(digest);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(digest->process(text.substr(0, text.size() / 2)));
    EXPECT_TRUE(digest->process(std::vector<uint8_t>(text.begin() + text.size() / 2, text.end())));
    EXPECT_TRUE(digest->finalize(bytes));
    std::string hex;
    EXPECT_TRUE(codecUtils::encodeHex(bytes, &hex));
    return hex;
}

// Lengths 0 to 3 reach every remainder of Base64's three-byte groups. The binary sample needs its
// explicit length of 8, since its leading zero byte would otherwise end the string at once.
const std::vector<std::string> kSamples = {"", "a", "ab", "abc", "example.com", std::string("\x00\xff\xfe\x80 bin", 8),
                                           "The quick brown fox jumps over the lazy dog\n"};

TEST(SdkStringsTest, Md5AgreesWithMd5sum) {
    for (const auto& sample : kSamples) {
        const auto result = runProgram("/usr/bin/md5sum", {"-"}, sample);
        ASSERT_EQ(result.code, 0);
        // md5sum prints the file name after the digest; the first 32 characters are the hex digits
        // alone.
        EXPECT_EQ(md5Hex(sample), result.output.substr(0, 32));
    }
    EXPECT_FALSE(orlinClientSDK::crypto::createCryptoFactory()->createDigest(
        static_cast<orlinClientSDK::crypto::DigestType>(9)));
}

TEST(SdkStringsTest, Base64UrlAgreesWithBasencWithoutPadding) {
    for (const auto& sample : kSamples) {
        // -w 0 turns off line wrapping. basenc still pads, so "a" comes back as "YQ==" and is cut
        // to "YQ" before the comparison.
        const auto result = runProgram("/usr/bin/basenc", {"--base64url", "-w", "0"}, sample);
        ASSERT_EQ(result.code, 0);
        std::string expected = trimNewline(result.output);
        while (!expected.empty() && expected.back() == '=') expected.pop_back();
        const std::string encoded = Base64Url::encode(sample);
        EXPECT_EQ(encoded, expected);
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(Base64Url::decode(encoded, &decoded));
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), sample);
    }
    std::vector<uint8_t> out;
    // '+' belongs to the standard Base64 alphabet; the URL form uses '-' in its place.
    EXPECT_FALSE(Base64Url::decode("ab+c", &out));
    // Five characters leave one beyond a group of four, and its 6 bits cannot make a byte.
    EXPECT_FALSE(Base64Url::decode("abcde", &out));
    EXPECT_FALSE(Base64Url::decode("abc", nullptr));
}

TEST(SdkStringsTest, HexAgreesWithOd) {
    for (const auto& sample : kSamples) {
        // -An drops the offsets, -v keeps repeated lines from being folded into "*", and -tx1
        // prints single bytes, so removing whitespace leaves plain hex.
        const auto result = runProgram("/usr/bin/od", {"-An", "-v", "-tx1"}, sample);
        ASSERT_EQ(result.code, 0);
        std::string expected;
        for (char c : result.output) {
            if (c != ' ' && c != '\n') expected += c;
        }
        // The reference overload appends to its output, so the text already there must survive.
        std::string hex = "keep:";
        EXPECT_TRUE(codecUtils::encodeHex(std::vector<uint8_t>(sample.begin(), sample.end()), hex));
        EXPECT_EQ(hex, "keep:" + expected);
    }
    EXPECT_FALSE(codecUtils::encodeHex({1}, nullptr));
}

TEST(SdkStringsTest, LowerCaseAndIntegerParsing) {
    // Only ASCII letters change; the two bytes of the UTF-8 letter at the end pass through
    // untouched.
    EXPECT_EQ(string::stringToLowerCase("AbC-XYZ_09\xC3\x84"), "abc-xyz_09\xC3\x84");
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Leading space and a sign are accepted, trailing characters are not. Both int limits parse,
    // and one past the maximum fails. The minimum is written as a subtraction because 2147483648
    // does not fit an int.
    const Case cases[] = {{"42", true, 42},         {"-17", true, -17},      {"+5", true, 5},
                          {" 8", true, 8},          {"2147483647", true, 2147483647},
                          {"-2147483648", true, -2147483647 - 1},
                          {"2147483648", false, 0}, {"", false, 0},          {"12a", false, 0},
                          {"a12", false, 0},        {"1 ", false, 0},        {"0x10", false, 0}};
    for (const auto& c : cases) {
        // 99 is a marker: a failed parse must leave the output as it was.
        int value = 99;
        EXPECT_EQ(string::stringToInt(c.text, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99) << c.text;
    }
    EXPECT_FALSE(string::stringToInt("1", nullptr));
}

constexpr int kProcesses = 4;
// A UUID's 36 characters and the terminating zero.
constexpr size_t kTextSize = 37;

TEST(SdkStringsTest, UuidsAreVersion4AndDifferAcrossForkedProcesses) {
    // The mapping has to be shared: with private memory, each child would write to its own copy
    // and the parent would see nothing.
    auto* texts = static_cast<char*>(
        mmap(nullptr, kProcesses * kTextSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(texts, MAP_FAILED);
    uuidGeneration::setSalt("SERIAL0001");
    // Children inherit this generator state, so any that merely continued it would all return the
    // same UUID.
    uuidGeneration::generateUUID();  // the parent's state before forking
    std::vector<Child> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.emplace_back([texts, p] {
            const std::string uuid = uuidGeneration::generateUUID();
            // The bound keeps an overlong result from spilling into the next child's slot.
            std::memcpy(texts + p * kTextSize, uuid.c_str(), std::min(uuid.size() + 1, kTextSize));
            return 0;
        });
    }
    // Every child must have finished before its slot is read.
    for (auto& child : children) ASSERT_EQ(child.wait(), 0);
    std::set<std::string> seen;
    // The third group starts with version digit 4, and the fourth with 8, 9, a or b for the
    // variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int p = 0; p < kProcesses; ++p) seen.insert(std::string(texts + p * kTextSize));
    for (int i = 0; i < 100; ++i) seen.insert(uuidGeneration::generateUUID());
    // A set drops duplicates, so a single repeat among the 4 + 100 values would bring the size
    // below 104.
    EXPECT_EQ(seen.size(), size_t{kProcesses + 100});
    for (const auto& uuid : seen) EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    munmap(texts, kProcesses * kTextSize);
    uuidGeneration::setSalt("");
}

}  // namespace
