/*
 * Tests how compact integer arrays are stored as size-prefixed FlatBuffers records in files and
 * streams. Arrays are written, their bytes inspected or altered, and then loaded again, with
 * messageOf() turning an expected exception into text to compare. Other tests cross-check the
 * format with flatc and Python, identify records by their four-character identifier, and pin the
 * numeric codes of the element types. Files live in a TempRoot made by each test that needs them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "compact/array/compact_integer_array.h"
#include "compact/serialization/transform.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "test_files.h"

namespace compact {
namespace {

using array::CompactIntegerArray;
using port::testing::runProgram;
using port::testing::TempRoot;
using testing::le32;
using testing::readFile;
using testing::writeBytes;

// Returns the text of the exception, or a fixed phrase when none is thrown, so a missing exception
// shows up as an ordinary mismatch. Exceptions not derived from std::exception pass through.
template <typename F>
std::string messageOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(StoredRecord, FramingIdentifierAndSameBytesOnPathAndStream) {
    TempRoot root("cmpx");
    const CompactIntegerArray<unsigned int> values(std::vector<unsigned>{1, 2, 3, 400000});
    const std::string path = root.path() + "/a.cpin";
    values.write(path);
    std::stringstream stream;
    values.write(stream);

    const std::string file = readFile(path);
    EXPECT_EQ(file, stream.str());
    // The checks below read up to byte 11, so a shorter file must stop the test here.
    ASSERT_GE(file.size(), 12u);
    // The length prefix does not count its own four bytes.
    EXPECT_EQ(le32(file, 0), file.size() - 4);
    EXPECT_EQ(file.substr(8, 4), "CPIN");
    EXPECT_EQ(file.size() % 8, 0u) << "finished buffers are padded to their largest alignment";

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking out 0660 leaves the execute bits and all access for others, which must be clear. The
    // exact mode is not compared because the umask may remove more.
    EXPECT_EQ(st.st_mode & 0777 & ~0660, 0u);

    // Overwriting replaces the whole content.
    CompactIntegerArray<unsigned int>(std::vector<unsigned int>{7}).write(path);
    const std::string shorter = readFile(path);
    EXPECT_LT(shorter.size(), file.size());
    EXPECT_EQ(le32(shorter, 0), shorter.size() - 4);
    EXPECT_EQ(CompactIntegerArray<unsigned int>(path).get(0), 7u);
}

TEST(StoredRecord, TwoRecordsOnOneStreamReadBackInOrder) {
    std::stringstream stream;
    CompactIntegerArray<unsigned int>(std::vector<unsigned>{5, 6}).write(stream);
    // The size after the first write is the offset at which the second record's length prefix
    // starts.
    const size_t first = stream.str().size();
    CompactIntegerArray<unsigned int>(std::vector<unsigned>{9, 10, 11}).write(stream);
    EXPECT_EQ(le32(stream.str(), first), stream.str().size() - first - 4) << "nothing between records";

    // Each constructor must consume exactly one record, leaving the stream at the start of the
    // next. The order of these two lines is the order of writing.
    const CompactIntegerArray<unsigned int> a(stream);
    const CompactIntegerArray<unsigned int> b(stream);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(a.get(1), 6u);
    EXPECT_EQ(b.get(2), 11u);
}

TEST(StoredRecord, DamagedStreamsAreRefused) {
    std::stringstream good;
    CompactIntegerArray<unsigned int>(std::vector<unsigned>{1, 2, 3}).write(good);
    const std::string bytes = good.str();
    // The type appears under its mangled name, so this text holds for compilers using the Itanium
    // C++ ABI, such as GCC and Clang.
    const std::string couldNot = "Could not load data of type N7compact13serialization23CompactIntegerArrayDataE from istream";

    std::string badRoot = bytes;
    // Byte 4 is the low byte of the root offset, which follows the length prefix.
    badRoot[4] = char(0xF0);
    std::string shortLength = bytes;
    // Overwrites the low byte of the length prefix. With the upper bytes zero it announces 3
    // bytes, fewer than the four-byte root offset needs.
    shortLength[0] = 3;
    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x40;

    // The first three inputs end too early, within or after the prefix, and fail while being read.
    // The last two deliver as many bytes as they announce and fail only in verification.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", couldNot},
        {bytes.substr(0, 3), couldNot},
        {bytes.substr(0, bytes.size() - 1), couldNot},  // ends before its announced length
        {badRoot, "Unable to verify stream"},
        {shortLength, "Unable to verify stream"},
    };
    for (const auto &c : cases) {
        std::stringstream in(c.first);
        EXPECT_EQ(messageOf([&] { CompactIntegerArray<unsigned int>{in}; }), c.second) << c.first.size();
    }
    // A flipped bit either fails verification or still reads in bounds.
    std::stringstream in(flipped);
    // Either outcome is accepted, and no value is compared because the flip may have changed an
    // entry. Reading every entry gives a bad access the chance to crash or trip a sanitizer.
    try {
        const CompactIntegerArray<unsigned int> maybe(in);
        for (uint32_t i = 0; i < maybe.size(); ++i) {
            (void)maybe.get(i);
        }
    } catch (const std::exception &) {
    }
}

// Files that cannot be mapped and files that map but hold no valid record give different messages,
// both naming the path.
TEST(StoredRecord, MissingEmptyAndForeignFiles) {
    TempRoot root("cmpx");
    const std::string missing = root.path() + "/missing";
    const std::string empty = root.path() + "/empty";
    writeBytes(empty, "");
    EXPECT_EQ(messageOf([&] { CompactIntegerArray<unsigned int>{missing}; }), "Unable to map file: " + missing);
    // A file of zero length cannot be mapped, so it gets the same message as a missing one.
    EXPECT_EQ(messageOf([&] { CompactIntegerArray<unsigned int>{empty}; }), "Unable to map file: " + empty);
    const std::string junk = root.path() + "/junk";
    // Read as a length prefix, the first four bytes give 0x7f7f7f7f, far more than the 64 bytes
    // present.
    writeBytes(junk, std::string(64, '\x7f'));
    EXPECT_EQ(messageOf([&] { CompactIntegerArray<unsigned int>{junk}; }), "Unable to verify " + junk);

    // Another record type that happens to verify still loads: the
    // identifier is not compared when loading a known type.
    std::stringstream stream;
    CompactIntegerArray<unsigned int>(std::vector<unsigned>{4, 5}).write(stream);
    std::string renamed = stream.str();
    // Only the four identifier bytes change, so the offsets and the data stay valid.
    renamed.replace(8, 4, "XXXX");
    const std::string other = root.path() + "/other";
    writeBytes(other, renamed);
    EXPECT_EQ(CompactIntegerArray<unsigned int>(other).get(1), 5u);
}

TEST(StoredRecord, LoadedArrayKeepsItsMappingAlive) {
    TempRoot root("cmpx");
    const std::string path = root.path() + "/keep.cpin";
    std::vector<unsigned int> values(1000);
    for (unsigned i = 0; i < values.size(); ++i) {
        // 7919 shares no factor with 1000, so the values are a permutation of 0 to 999 and an
        // entry read from the wrong place cannot match by chance.
        values[i] = i * 7919u % 1000u;
    }
    CompactIntegerArray<unsigned int>(values).write(path);
    std::unique_ptr<CompactIntegerArray<unsigned int>> loaded(new CompactIntegerArray<unsigned int>(path));
    // Removing the name leaves an existing mapping intact on POSIX systems, and rules out that
    // later reads reopen the path.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const CompactIntegerArray<unsigned int> copy = *loaded;
    // Destroys the object that opened the file, so the reads below work only if the copy holds a
    // share of the mapping.
    loaded.reset();
    for (unsigned i = 0; i < values.size(); ++i) {
        ASSERT_EQ(copy.get(i), values[i]);
    }
}

// flatc decodes what we write against the schema, independently of our code.
TEST(StoredRecord, FlatcDecodesWrittenRecords) {
    TempRoot root("cmpx");
    const std::string path = root.path() + "/offset.ciwo";
    array::CompactIntegerArrayWithOffset<unsigned long long>(std::vector<unsigned long long>{10, 12, 17}).write(path);
    // The root type is named explicitly because one schema describes several record types. flatc
    // derives the output name, offset.json, from the input file.
    const auto result = runProgram(CMPX_FLATC,
                                   {"--json", "--raw-binary", "--size-prefixed", "--strict-json", "--defaults-json",
                                    "--root-type", "compact.serialization.CompactIntegerArrayWithOffsetData", "-o",
                                    root.path(), CMPX_SCHEMA_PATH, "--", path},
                                   "", true);
    ASSERT_EQ(result.code, 0) << result.output;
    std::string json = readFile(root.path() + "/offset.json");
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return std::isspace(uint8_t(c)) != 0; }),
               json.end());
    EXPECT_NE(json.find("\"type\":\"UnsignedLong\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"size\":3"), std::string::npos) << json;
    EXPECT_NE(json.find("\"bits_per_entry\":4"), std::string::npos) << json;
    // Three entries of 4 bits take 12 bits, which fit in one 64-bit word.
    EXPECT_NE(json.find("\"num_bits\":12"), std::string::npos) << json;
    // Entries 0, 2, 7 at 4 bits each: 0x720 = 1824; offset 10 in 8
    // little-endian bytes.
    EXPECT_NE(json.find("\"words\":[1824]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"offset\":[10,0,0,0,0,0,0,0]"), std::string::npos) << json;
}

// A file built by Python's FlatBuffers module from flatc's Python code loads.
TEST(StoredRecord, FilesBuiltByPythonLoad) {
    TempRoot root("cmpx");
    // First flatc generates Python modules into the temporary directory; the script then receives
    // that directory and the output path. Both exit codes are asserted, since each step needs the
    // result of the one before.
    const auto gen = runProgram(CMPX_FLATC, {"--python", "-o", root.path(), CMPX_SCHEMA_PATH}, "", true);
    ASSERT_EQ(gen.code, 0) << gen.output;
    const std::string out = root.path() + "/py.cpin";
    const auto run = runProgram(CMPX_PYTHON, {std::string(CMPX_TEST_DIR) + "/build_records.py", root.path(), out}, "", true);
    ASSERT_EQ(run.code, 0) << run.output;
    const CompactIntegerArray<unsigned int> loaded(out);
    ASSERT_EQ(loaded.size(), 5u);
    // The largest value, 59, lies between 32 and 63 and so needs 6 bits.
    EXPECT_EQ(loaded.bitsPerEntry(), 6u);
    const unsigned expected[] = {3, 1, 4, 1, 59};
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(loaded.get(i), expected[i]);
    }
}

TEST(StoredRecord, IdentifierTellsTheTypeOfAFileOrStreamElement) {
    TempRoot root("cmpx");
    const std::string path = root.path() + "/a";
    array::CompactIntegerArrayWithOffset<int>(std::vector<int>{-3, 8}).write(path);
    // This loader reports the identifier without knowing the type, so the caller can choose the
    // record type before asking for a typed pointer.
    const auto fromFile = serialization::loadFileReturnFileId(path);
    EXPECT_EQ(fromFile.fileId, "CIWO");
    const auto *record =
        serialization::loadFileFromHolder<serialization::CompactIntegerArrayWithOffsetData>(fromFile.holder);
    // The record points into memory owned by fromFile.holder, which must stay alive while the
    // array is used.
    EXPECT_EQ(array::CompactIntegerArrayWithOffset<int>(record).get(0), -3);

    std::stringstream stream;
    CompactIntegerArray<unsigned int>(std::vector<unsigned>{1}).write(stream);
    const auto fromStream = serialization::loadStreamReturnFileId(stream);
    EXPECT_EQ(fromStream.fileId, "CPIN");
    std::stringstream empty;
    // The message has no type name after "type" because this loader is not given a type.
    EXPECT_EQ(messageOf([&] { serialization::loadStreamReturnFileId(empty); }),
              "loadStreamReturnFileId: Could not load data of type from istream");
    EXPECT_EQ(messageOf([&] { serialization::loadFileReturnFileId(root.path() + "/none"); }),
              "Unable to map file: " + root.path() + "/none");

    const std::string junk = root.path() + "/junk";
    writeBytes(junk, std::string(16, '\x01'));
    // Sixteen bytes of junk are accepted here; verification happens only when a typed record is
    // requested from the holder.
    const auto held = serialization::loadFileReturnFileId(junk);
    EXPECT_EQ(messageOf([&] { serialization::loadFileFromHolder<serialization::CompactIntegerArrayData>(held.holder); }),
              "loadFileFromHolder: Unable to verify N7compact13serialization23CompactIntegerArrayDataE");
}

TEST(StoredRecord, ElementTypeCodesAndNames) {
    using serialization::elementTypeCode;
    using serialization::ValueType;
    // Listed in the order of the numeric codes, so the position in this list is the expected code:
    // int is 3 and unsigned short is 9.
    const std::vector<std::pair<ValueType, ValueType>> codes = {
        {elementTypeCode<signed char>(), ValueType::Byte},
        {elementTypeCode<double>(), ValueType::Double},
        {elementTypeCode<float>(), ValueType::Float},
        {elementTypeCode<int>(), ValueType::Integer},
        {elementTypeCode<long long>(), ValueType::Long},
        {elementTypeCode<short>(), ValueType::Short},
        {elementTypeCode<unsigned char>(), ValueType::UnsignedByte},
        {elementTypeCode<unsigned int>(), ValueType::UnsignedInteger},
        {elementTypeCode<unsigned long long>(), ValueType::UnsignedLong},
        {elementTypeCode<unsigned short>(), ValueType::UnsignedShort},
    };
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(codes[i].first, codes[i].second) << i;
        // The numbers are pinned because they are part of stored records; renumbering the enum
        // would change the meaning of existing files.
        EXPECT_EQ(static_cast<size_t>(codes[i].first), i);
    }
    // Types outside the ten stored ones, also look-alikes of them.
    EXPECT_EQ(messageOf([] { elementTypeCode<long>(); }), std::string("Type ") + typeid(long).name() + " not recognized");
    EXPECT_EQ(messageOf([] { elementTypeCode<char>(); }), std::string("Type ") + typeid(char).name() + " not recognized");
    EXPECT_EQ(messageOf([] { elementTypeCode<bool>(); }), std::string("Type ") + typeid(bool).name() + " not recognized");
    EXPECT_EQ(serialization::valueTypeName(3), "Integer");
    EXPECT_EQ(serialization::valueTypeName(9), "UnsignedShort");
    // The codes run from 0 to 9, so 10 and -1 are the nearest values outside and yield an empty
    // name rather than an exception.
    EXPECT_EQ(serialization::valueTypeName(10), "");
    EXPECT_EQ(serialization::valueTypeName(-1), "");
}

}  // namespace
}  // namespace compact
