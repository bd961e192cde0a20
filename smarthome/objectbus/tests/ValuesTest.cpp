// Bus values (dictionaries, arrays), schemas, causes and the error object.
#include <gtest/gtest.h>

#include <cmath>

#include <limits>

#include "hearthbase/JSONUtil.h"
#include "palloxbus/ObjectDictionary.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/OutreachProtocol.h"
#include "palloxbus/PalloxSchema.h"
#include "port/testing/log_capture.h"

using namespace pallox::outreach;
using port::testing::LogCapture;

namespace {

// Checks how JSON text becomes dictionaries and arrays and turns back into text, and how schemas,
// causes and errors compare and copy. Expected results are often whole texts, obtained through
// toString or textOf, so member order counts as well as content. Where a call must refuse its
// input, the tests check both the false or null result and the line that LogCapture caught. Each
// test builds its own values, so they can run in any order.
std::string textOf(const JsonValue& value) {
    return smarthome::JSONUtil::getStringForJSON(value);
}

}  // namespace

TEST(ObjectDictionaryTest, RoundTripKeepsTextAndSortsNestedValuesIntoTables) {
    const std::string source = R"({"a":1,"b":{"c":[2,{"d":"x"}]},"e":null,"f":"s"})";
    auto dictionary = ObjectDictionary::fromSource(source, nullptr);
    ASSERT_TRUE(dictionary);
    // Equality of the whole text also proves that member order and the null member survive.
    EXPECT_EQ(dictionary->toString(), source);
    auto b = dictionary->getObjectDictionary("b");
    ASSERT_TRUE(b);
    auto c = b->getObjectArray("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getSize(), 2u);
    ASSERT_TRUE(c->getValue(0));
    // Entry 0 of c is the plain number 2 and entry 1 is the object {"d":"x"}. Each index answers
    // only to the getter of its own kind; the other getter gives null.
    EXPECT_EQ(c->getValue(0)->GetInt(), 2);
    EXPECT_TRUE(c->getObjectDictionary(1));
    EXPECT_FALSE(c->getObjectDictionary(0));  // a VALUE entry, no log
    EXPECT_FALSE(c->getValue(1));
}

// Numbers are read exactly, and not by RapidJSON's full-precision reader:
// it read "0e49" as 4.6e-187, and zeros with wide exponents or a hundred
// digits before an exponent ran into undefined behaviour in it. Integers
// keep RapidJSON's integer types by their values, the rest are the nearest
// doubles; texts are untouched.
TEST(ObjectDictionaryTest, NumbersReadAsTheNearestDoubleOrTheirInteger) {
    auto dictionary = ObjectDictionary::fromSource(
        R"({"a":0e49,"b":[-0.000E+300,0.1e1],"c":"0e49 \"0e49\"","d":1e2,"e":10e-1,"f":0.5e-2,)"
        R"("g":[0e-222,-0.000000000000000000000000000000,0.0e0,1e-400],"h":1.000000000000000000000000000001,)"
        R"("i":[0,-0,4294967295,4294967296,-2147483648,-2147483649,18446744073709551615,-9223372036854775808],)"
        R"("j":[18446744073709551616,-9223372036854775809,123456789012345678901234567890],)"
        R"("k":[2.2250738585072011e-308,0.1,9007199254740993.0,1.7976931348623157e308]})",
        nullptr);
    ASSERT_TRUE(dictionary);
    const JsonValue& value = dictionary->getJSONValue();
    // The exponent makes 0e49 a double, although its value is a whole number.
    EXPECT_TRUE(value["a"].IsDouble());
    EXPECT_EQ(value["a"].GetDouble(), 0.0);
    EXPECT_EQ(value["b"][0].GetDouble(), 0.0);
    // Comparing with 0.0 cannot tell -0.0 from 0.0, hence the separate look at the sign bit.
    EXPECT_TRUE(std::signbit(value["b"][0].GetDouble()));
    ASSERT_EQ(value["g"].Size(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_TRUE(value["g"][i].IsDouble()) << i;
        EXPECT_EQ(value["g"][i].GetDouble(), 0.0) << i;
        // Only entry 1 is written with a minus. Entry 3, 1e-400, is too small for a double and
        // becomes plain zero, whereas a number that is too large is refused.
        EXPECT_EQ(std::signbit(value["g"][i].GetDouble()), i == 1) << i;
    }
    EXPECT_EQ(value["h"].GetDouble(), 1.0);
    const JsonValue& i = value["i"];
    ASSERT_EQ(i.Size(), 8u);
    // RapidJSON marks an integer with every integer type that can hold it, so the checks below
    // pair the narrowest type that fits with one that must not.
    EXPECT_TRUE(i[0].IsInt() && i[0].IsUint() && i[0].GetInt() == 0);
    // Without fraction or exponent, -0 is an integer and loses its sign, unlike -0.000E+300 above.
    EXPECT_TRUE(i[1].IsInt() && !i[1].IsDouble() && i[1].GetInt() == 0);
    // 4294967295 is 2^32 - 1, the last value for 32 unsigned bits; the next entry, one higher,
    // needs 64.
    EXPECT_TRUE(i[2].IsUint() && !i[2].IsInt() && i[2].GetUint() == 4294967295u);
    EXPECT_TRUE(i[3].IsUint64() && !i[3].IsUint() && i[3].GetUint64() == 4294967296u);
    EXPECT_TRUE(i[4].IsInt() && i[4].GetInt() == std::numeric_limits<int32_t>::min());
    // One below the smallest 32-bit integer, so only the 64-bit signed type is left.
    EXPECT_TRUE(i[5].IsInt64() && !i[5].IsInt() && i[5].GetInt64() == -2147483649);
    EXPECT_TRUE(i[6].IsUint64() && !i[6].IsInt64() && i[6].GetUint64() == std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(i[7].IsInt64() && i[7].GetInt64() == std::numeric_limits<int64_t>::min());
    // The first two lie just outside the 64-bit ranges: 2^64 and -2^63 - 1. They are not refused
    // but become doubles, and the second rounds to -2^63.
    for (const JsonValue& beyond : value["j"].GetArray()) EXPECT_TRUE(beyond.IsDouble());
    EXPECT_EQ(value["j"][0].GetDouble(), 18446744073709551616.0);
    EXPECT_EQ(value["j"][1].GetDouble(), -9223372036854775808.0);
    EXPECT_EQ(value["j"][2].GetDouble(), 1.2345678901234568e29);
    // Just below the smallest normal double, so this value is subnormal and must not be flushed to
    // zero.
    EXPECT_EQ(value["k"][0].GetDouble(), 2.2250738585072011e-308);
    EXPECT_EQ(value["k"][1].GetDouble(), 0.1);
    // 9007199254740993 is 2^53 + 1, halfway between the doubles ending in 992 and 994.
    EXPECT_EQ(value["k"][2].GetDouble(), 9007199254740992.0);  // the tie rounds to even
    EXPECT_EQ(value["k"][3].GetDouble(), std::numeric_limits<double>::max());
    EXPECT_STREQ(value["c"].GetString(), "0e49 \"0e49\"");
    EXPECT_EQ(value["d"].GetDouble(), 100.0);
    EXPECT_EQ(value["e"].GetDouble(), 1.0);
    EXPECT_EQ(value["f"].GetDouble(), 0.005);
    // Still refused: malformed numbers, what follows a number ("0e0e-222"
    // is no zero with the exponent -222), and numbers beyond the doubles.
    const std::string hundredDigits(100, '5');
    for (const std::string& refused :
         {std::string(R"({"a":0e})"), std::string(R"({"a":0.})"), std::string(R"({"a":0e0e-222})"),
          R"({"a":)" + hundredDigits + "e301}", std::string(R"({"a":2e308})"), std::string(R"({"a":-1e400})")}) {
        LogCapture log;
        EXPECT_FALSE(ObjectDictionary::fromSource(refused, nullptr)) << refused;
        EXPECT_TRUE(log.contains("reason=failedToParse")) << refused << "\n" << log.dump();
    }
}

TEST(ObjectDictionaryTest, BadSourcesAreLoggedAndGiveNothing) {
    struct Case {
        const char* source;
        const char* logged;
    };
    // "[1,2]" is valid JSON and fails only at the check for an object; the other sources already
    // fail in the parser.
    const Case cases[] = {
            {"[1,2]", "fromJSONObject:reason=valueNullOrNotAnObject"},
            {"{", "fromSource:event=parserError,reason=failedToParse,action=invalid,parseError=Missing a name for "
                  "object member.,source={"},
            {"", "parseError=The document is empty."},
            {"{\"a\":1} x", "parseError=The document root must not be followed by other values."},
            {"{\"a\":1e400}", "parseError=Number too big to be stored in double."},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that a line logged by an earlier one cannot satisfy this
        // check.
        LogCapture log;
        EXPECT_FALSE(ObjectDictionary::fromSource(c.source, nullptr)) << c.source;
        EXPECT_TRUE(log.contains(c.logged)) << c.source << "\n" << log.dump();
    }
    LogCapture log;
    // The same check the other way round: "{}" parses, but its root is no array.
    EXPECT_FALSE(ObjectArray::fromSource("{}", nullptr));
    EXPECT_TRUE(log.contains("fromJSONArray:reason=valueNullOrNotAnArray"));
}

TEST(ObjectDictionaryTest, AddingAndRemovingNestedValues) {
    ObjectDictionary parent;
    auto nested = std::make_shared<ObjectDictionary>();
    auto other = std::make_shared<ObjectDictionary>();
    // Written straight into the JSON value, so the table of nested dictionaries knows nothing of
    // this key.
    parent.getJSONValue().AddMember("plain", 1, parent.getAllocator());
    EXPECT_TRUE(parent.addObjectDictionary("n", nested, parent.getAllocator()));
    {
        LogCapture log;
        // A taken key is refused, not overwritten: n stays bound to the first dictionary, as the
        // text below shows.
        EXPECT_FALSE(parent.addObjectDictionary("n", other, parent.getAllocator()));
        EXPECT_TRUE(log.contains("addObjectDictionary:reason=objectDictionaryAlreadyAdded,key=n"));
        EXPECT_FALSE(parent.addObjectDictionary("z", nullptr, parent.getAllocator()));
        EXPECT_TRUE(log.contains("addObjectDictionary:reason=nullObjectDictionary,key=z"));
        EXPECT_FALSE(parent.addObjectProxy("p", nullptr, parent.getAllocator()));
        EXPECT_TRUE(log.contains("addObjectProxy:reason=nullObjectProxy,key=p"));
    }
    EXPECT_EQ(parent.toString(), R"({"plain":1,"n":{}})");
    // A plain member does not block a nested one of the same name.
    EXPECT_TRUE(parent.addObjectDictionary("plain", other, parent.getAllocator()));
    EXPECT_EQ(parent.toString(), R"({"plain":1,"n":{},"plain":{}})");
    // The JSON form is a copy taken when added.
    nested->getJSONValue().AddMember("late", true, nested->getAllocator());
    // The getter returns the shared nested object with its late member, while the parent's text
    // still shows the state at the time of adding. Change a nested value before adding it if the
    // parent's text must include it.
    EXPECT_EQ(parent.getObjectDictionary("n")->toString(), R"({"late":true})");
    EXPECT_EQ(parent.toString(), R"({"plain":1,"n":{},"plain":{}})");
    {
        LogCapture log;
        // Removing an unknown key counts as success and is merely logged.
        EXPECT_TRUE(parent.removeObjectArray("never"));
        EXPECT_TRUE(log.contains("removeObjectArray:reason=objectArrayAlreadyRemoved,key=never"));
        // Lookups go by kind: n exists as a dictionary, so asking for a proxy of that name finds
        // nothing.
        EXPECT_FALSE(parent.getObjectProxy("n"));
        EXPECT_TRUE(log.contains("getObjectProxy:reason=objectProxyNotFound,key=n"));
    }
    auto a = std::make_shared<ObjectArray>();
    ObjectDictionary ordered;
    ordered.addObjectArray("a", a, ordered.getAllocator());
    ordered.getJSONValue().AddMember("b", 2, ordered.getAllocator());
    ordered.getJSONValue().AddMember("c", 3, ordered.getAllocator());
    EXPECT_TRUE(ordered.removeObjectArray("a"));
    // Removal moves the last member into the gap: from a, b, c the c takes the place of a, which
    // leaves c before b. Don't rely on member order after a removal.
    EXPECT_EQ(ordered.toString(), R"({"c":3,"b":2})");
}

TEST(ObjectArrayTest, IndexEdgesAndErase) {
    auto array = ObjectArray::fromSource("[1,2,3]", nullptr);
    ASSERT_TRUE(array);
    EXPECT_TRUE(array->erase(0));
    // Unlike removal from a dictionary, erasing from an array keeps the order of the remaining
    // entries.
    EXPECT_EQ(textOf(array->getJSONValue()), "[2,3]");
    {
        LogCapture log;
        // After the erase two entries remain, so 2 is the first index out of range.
        EXPECT_FALSE(array->getValue(2));
        EXPECT_FALSE(array->erase(2));
        // One line from getValue and one from erase. Both sizes in it are 2, which shows that the
        // JSON array and the object list shrank together.
        EXPECT_EQ(log.count("reason=indexOutOfBounds,index=2,mValueSize=2,mObjectListSize=2"), 2u) << log.dump();
        EXPECT_TRUE(log.contains("getValue:reason=indexOutOfBounds"));
        EXPECT_TRUE(log.contains("erase:reason=indexOutOfBounds"));
    }
    LogCapture log;
    EXPECT_FALSE(array->pushBackValue(nullptr, array->getAllocator()));
    EXPECT_TRUE(log.contains("pushBackValue:reason=nullValue"));
    array->clear();
    EXPECT_EQ(array->getSize(), 0u);
    EXPECT_EQ(textOf(array->getJSONValue()), "[]");
}

TEST(ObjectDictionaryTest, CopyFromSharesNothingAndReferencesStayPlainWithoutReviver) {
    auto source = ObjectDictionary::fromSource(R"({"x":{"$ref_BOR":"B:1:2"},"n":{"k":1}})", nullptr);
    ASSERT_TRUE(source);
    {
        LogCapture log;
        // With a null reviver the "$ref_BOR" object is not turned into a proxy; it remains an
        // ordinary nested dictionary with its text intact.
        EXPECT_FALSE(source->getObjectProxy("x"));
        EXPECT_TRUE(log.contains("objectProxyNotFound,key=x"));
    }
    ASSERT_TRUE(source->getObjectDictionary("x"));
    EXPECT_EQ(source->getObjectDictionary("x")->toString(), R"({"$ref_BOR":"B:1:2"})");
    ObjectDictionary copy;
    copy.copyFrom(*source, nullptr);
    EXPECT_EQ(copy.toString(), source->toString());
    // Changing the nested n of the copy must leave the source's n alone, which a copy of mere
    // pointers would not do.
    copy.getObjectDictionary("n")->getJSONValue().AddMember("m", 2, copy.getAllocator());
    EXPECT_EQ(source->getObjectDictionary("n")->toString(), R"({"k":1})");
    // A value JSON text cannot hold leaves the copy empty.
    ObjectDictionary odd;
    // JSON has no spelling for infinity, so the text of this dictionary cannot be produced and the
    // parser is left with an empty document.
    odd.getJSONValue().AddMember("inf", std::numeric_limits<double>::infinity(), odd.getAllocator());
    LogCapture log;
    // The copy still holds x and n here. A failed copy drops them too, so the old content is no
    // fallback.
    copy.copyFrom(odd, nullptr);
    EXPECT_EQ(copy.toString(), "{}");
    EXPECT_TRUE(log.contains("parseError=The document is empty."));
}

TEST(PalloxSchemaTest, ComparisonIsWholeTextEquality) {
    const std::string text = "container{capabilities:[()],name:#s}#r.rename{name:#s}{modified:#b}";
    EXPECT_TRUE(PalloxSchema(text) == PalloxSchema(text));
    EXPECT_TRUE(PalloxSchema(text) != PalloxSchema(text + " "));
    EXPECT_TRUE(PalloxSchema(text).isSubsetOf(text));
    // Despite its name, isSubsetOf compares whole texts: a longer schema that begins with this one
    // is not accepted.
    EXPECT_FALSE(PalloxSchema(text).isSubsetOf(text + "#r.x{}{}"));
    EXPECT_FALSE(PalloxSchema("").isSubsetOf(""));
    EXPECT_TRUE(PalloxSchema("") == PalloxSchema(""));
    EXPECT_FALSE(PalloxSchema("") != PalloxSchema(""));
    EXPECT_EQ(PalloxSchema(text).toString(), text);
}

TEST(CauseTest, SimpleCauseOnlyExtendsObjects) {
    JsonDocument cause;
    cause.SetObject();
    EXPECT_TRUE(Cause::simpleCause(cause, "nonexistent", cause.GetAllocator()));
    EXPECT_EQ(textOf(cause), R"({"reason":"nonexistent"})");
    JsonDocument array;
    array.SetArray();
    // A root that is no object cannot take a reason member; the call returns false and leaves the
    // array as it was.
    EXPECT_FALSE(Cause::simpleCause(array, "x", array.GetAllocator()));
    EXPECT_EQ(textOf(array), "[]");
    EXPECT_EQ(textOf(Cause::NO_CAUSE), "{}");
}

TEST(OutreachErrorTest, MetadataIsMovedCopiedAndCompared) {
    OutreachError plain("ReferenceError", "No such address");
    JsonValue out;
    JsonDocument holder;
    // The value is built with holder's allocator, so holder must live as long as out is read.
    // Metadata that was never given is written as null, not left out.
    plain.toJSONObject(out, holder.GetAllocator());
    EXPECT_EQ(textOf(out), R"({"name":"ReferenceError","message":"No such address","metadata":null})");
    EXPECT_TRUE(plain == OutreachError("ReferenceError", "No such address"));

    JsonDocument given;
    given.Parse(R"({"code":7})");
    JsonValue& metadata = given;
    OutreachError withData("E", "m", metadata);
    // The constructor takes the value over instead of copying it, so the caller's variable is null
    // afterwards and must not be used for the data.
    EXPECT_TRUE(metadata.IsNull());
    OutreachError copy(withData);
    EXPECT_EQ(textOf(copy.getMetadata()), R"({"code":7})");
    // Comparing after the copy also shows that copying, unlike construction, leaves the source its
    // metadata.
    EXPECT_TRUE(copy == withData);
    EXPECT_FALSE(copy == plain);
}
