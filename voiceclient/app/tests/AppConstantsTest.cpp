#include <gtest/gtest.h>

#include <set>

#include "vantor/app/AppConstants.h"
#include "vantorutil/System.h"

using namespace corvane::vantorApp;

namespace {

TEST(AppConstantsTest, StreamingErrorTableLookups) {
    EXPECT_EQ(SPOTIFY_ERRORS.size(), 56u);
    for (int32_t missing : {0, 101, 19, 1021, -1}) EXPECT_EQ(SPOTIFY_ERRORS.count(missing), 0u) << missing;

    const auto& context = SPOTIFY_ERRORS.at(1006);
    EXPECT_EQ(context.name, "kSpErrorContextFailed");
    EXPECT_EQ(context.errorType, "OPERATION_REJECTED_NO_CONTEXT");
    EXPECT_EQ(context.errorCode, 1400);
    EXPECT_EQ(SPOTIFY_ERRORS.at(1).description, "The operation failed due to an unspecified issue.");

    // Every code but these is reported as an internal error.
    const std::map<int32_t, std::pair<std::string, int32_t>> special{
        {8, {"UNPLAYABLE_BY_AUTHORIZATION", 2000}},  {9, {"UNPLAYABLE_BY_SUBSCRIPTION", 2300}},
        {11, {"UNPLAYABLE_BY_AUTHORIZATION", 2000}}, {12, {"UNPLAYABLE_BY_AUTHORIZATION", 2000}},
        {13, {"OPERATION_UNSUPPORTED", 1000}},       {14, {"OPERATION_UNSUPPORTED", 1000}},
        {107, {"UNPLAYABLE_BY_AUTHORIZATION", 2000}}, {202, {"UNPLAYABLE_BY_AUTHORIZATION", 2000}},
        {203, {"UNPLAYABLE_BY_AUTHORIZATION", 2000}}, {401, {"UNPLAYABLE_BY_AUTHORIZATION", 2000}},
        {1006, {"OPERATION_REJECTED_NO_CONTEXT", 1400}}, {1013, {"OPERATION_UNSUPPORTED", 1000}},
        {1014, {"OPERATION_UNSUPPORTED", 1000}},     {1016, {"UNPLAYABLE_BY_AUTHORIZATION", 2000}}};
    std::set<std::string> names;
    for (const auto& entry : SPOTIFY_ERRORS) {
        const auto found = special.find(entry.first);
        const auto expected = found == special.end() ? std::make_pair(std::string("INTERNAL_ERROR"), 3000) : found->second;
        EXPECT_EQ(std::make_pair(entry.second.errorType, entry.second.errorCode), expected) << entry.first;
        EXPECT_FALSE(entry.second.description.empty()) << entry.first;
        EXPECT_EQ(entry.second.name.rfind("kSp", 0), 0u) << entry.first;
        names.insert(entry.second.name);
    }
    EXPECT_EQ(names.size(), 56u) << "names are distinct";
    EXPECT_EQ(SPOTIFY_ERRORS.at(1009).name, "kSpStorageReadError");
    EXPECT_EQ(SPOTIFY_ERRORS.at(1020).name, "kSpErrorInvalidRequest");
}

TEST(AppConstantsTest, PathsComeFromTheDeviceFolders) {
    EXPECT_EQ(ETC_FOLDER, corvane::util::System::etcFolder());
    EXPECT_EQ(ETC_FOLDER.back(), '/');
    EXPECT_EQ(RAVIX_ATTRIBUTES_PATH, corvane::util::System::tempFolder() + "ravixAttributes.json");
    EXPECT_EQ(std::string(MIC_STREAM_NAME), "vantor-micStream");
    EXPECT_EQ(MIC_STREAM_WORDS, 272000u);
}

}  // namespace
