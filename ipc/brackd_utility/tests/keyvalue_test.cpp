// The option set: line format, round trips and errors.
#include "brackd/KeyValue.h"

#include "test_support.h"

#include <sstream>

using util::KeyValue;

namespace {

std::string dump(const KeyValue &kv, char sep = '=') {
    std::ostringstream out;
    kv.getAllOptions(out, sep);
    return out.str();
}

TEST(KeyValue, ParsesTheLineFormat) {
    const struct {
        std::string input;
        std::string options;  // written back with '='
    } cases[] = {
        {"a=1\nb=2\n", "a=1\nb=2\n"},
        {"b=2\na=1", "a=1\nb=2\n"},  // last line without newline; key order
        {"key=a=b\n", "key=a=b\n"},
        {"=v\n", "=v\n"},
        {"  # note=1\n", "  # note=1\n"},          // not a comment
        {"#comment\n\n   \nx=1\n", "x=1\n"},      // comment, blank, spaces only
        {"\t=tab\n", "\t=tab\n"},                  // a tab is content
        {"k=v\r\n", "k=v\r\n"},                    // the carriage return stays in the value
        {" k = v \n", " k = v \n"},                // nothing trimmed
        {"k=1\nk=2\n", "k=2\n"},                   // later values replace
        {"\n#only comments\n   \n", ""},
    };
    for (const auto &c : cases) {
        std::istringstream in(c.input);
        KeyValue kv(in, '=');
        EXPECT_EQ(dump(kv), c.options) << c.input;
    }
    std::istringstream colon("host:example:8080\nport:1\n");
    KeyValue kv(colon, ':');
    EXPECT_EQ(kv.getOption("host", ""), "example:8080");
    std::ostringstream out;
    kv.getAllOptions(out);  // the stored separator
    EXPECT_EQ(out.str(), "host:example:8080\nport:1\n");
}

TEST(KeyValue, ParseErrors) {
    brackdtest::LogCapture log;
    for (const char *text : {"", "a=1\nkey=\n", "a=1\nb=2\n\nkey\n"}) {
        std::istringstream in(text);
        try {
            KeyValue kv(in, '=');
            FAIL() << text;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), *text ? "Encountered a parse error - " : "Empty stream") << text;
        }
    }
    EXPECT_EQ(log.starting("W KeyValue:parseInputFailed:line=2:Parse error: value=").size(), 1u);
    EXPECT_EQ(log.starting("W KeyValue:parseInputFailed:line=4:Parse error: value=").size(), 1u);

    // Options of the lines before the error stay in the set.
    KeyValue kv;
    std::istringstream in("a=1\nb=2\nbad\nc=3\n");
    EXPECT_THROW(kv.parseInput(in, '='), std::runtime_error);
    EXPECT_EQ(dump(kv), "a=1\nb=2\n");

    EXPECT_THROW(KeyValue("/nonexistent/settings.conf", '='), std::runtime_error);
}

TEST(KeyValue, FileRoundTrip) {
    port::testing::TempRoot root("brackd");
    std::string path = root.at("/data/settings.conf");
    KeyValue kv;
    kv.setOption("volume", "7");
    kv.setOption("name", "kitchen speaker");
    kv.setOption("url", "http://x/?a=b");
    {
        std::ofstream out(path);
        kv.getAllOptions(out);
    }
    KeyValue back(path, '=');
    EXPECT_EQ(dump(back), dump(kv));
    EXPECT_EQ(back.getOptionCount(), 3u);

    // What cannot come back: an empty value fails, a key starting with '#'
    // reads as a comment.
    KeyValue odd;
    odd.setOption("#hidden", "1");
    odd.setOption("z", "2");
    std::istringstream hidden(dump(odd));
    EXPECT_EQ(dump(KeyValue(hidden, '=')), "z=2\n");
    odd.setOption("empty", "");
    EXPECT_EQ(dump(odd), "#hidden=1\nempty=\nz=2\n");
    std::istringstream broken(dump(odd));
    EXPECT_THROW(KeyValue(broken, '='), std::runtime_error);
}

TEST(KeyValue, Queries) {
    brackdtest::LogCapture log;
    KeyValue kv;
    kv.setOption("b", "2");
    kv.setOption("a", "1");
    std::string key, value;
    kv.getOptionAt(0, key, value);
    EXPECT_EQ(key + value, "a1");
    kv.getOptionAt(1, key, value);
    EXPECT_EQ(key + value, "b2");
    try {
        kv.getOptionAt(2, key, value);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Exceeds the bounds of known keys");
    }
    EXPECT_EQ(kv.getOption("c", "dflt"), "dflt");
    EXPECT_EQ(kv.getOptionRequired("a"), "1");
    try {
        kv.getOptionRequired("missing");
        FAIL();
    } catch (const KeyValue::RequiredOptionNotFound &e) {
        EXPECT_STREQ(e.what(), "No entry exists for option 'missing'.");
    }
    EXPECT_EQ(log.starting("E KeyValue:RequiredOptionNotFound:key=missing:No option found for key").size(), 1u);
    KeyValue::BadOptionType bad("volume");
    EXPECT_STREQ(bad.what(), "Cannot convert value for key 'volume' to expected type.");
    EXPECT_EQ(log.starting("E KeyValue:BadOptionType:key=volume:Cannot convert value for key to expected type").size(),
              1u);
    EXPECT_EQ(kv.eraseOption("zzz"), 0u);
    EXPECT_EQ(kv.eraseOption("a"), 1u);
    EXPECT_EQ(kv.getOptionCount(), 1u);
}

TEST(KeyValue, FurtherInputMergesAndEmptySourcesFail) {
    KeyValue kv;
    std::istringstream first("a=1\nb=2\n"), second("# more\nb=3\nc=4\n");
    kv.parseInput(first, '=');
    kv.parseInput(second, '=');
    std::ostringstream out;
    kv.getAllOptions(out);  // a set created empty writes with '='
    EXPECT_EQ(out.str(), "a=1\nb=3\nc=4\n");

    // Each parse needs at least one line, also when merging.
    std::istringstream nothing("");
    try {
        kv.parseInput(nothing, '=');
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Empty stream");
    }
    EXPECT_EQ(kv.getOptionCount(), 3u);

    // An empty file and a missing file read alike.
    port::testing::TempRoot root("brackd");
    std::string empty = root.at("/data/empty.conf");
    std::ofstream{empty};
    for (const std::string &path : {empty, root.path() + "/data/missing.conf"}) {
        try {
            KeyValue fromFile(path, '=');
            FAIL() << path;
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Empty stream") << path;
        }
    }

    // A line holding only a tab is content without a separator.
    std::istringstream tab("\t\n");
    EXPECT_THROW(KeyValue(tab, '='), std::runtime_error);
}

}  // namespace
