// The multipart reader on bodies as they arrive in pieces of every size,
// and on bodies it cannot frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clientsdk/cloud/Multipart.h"

using orlinClientSDK::acl::MultipartReader;

namespace {

// What the reader handed out, as text: "begin <content-type>", "data ...",
// "end", "malformed <reason>: <text>".
struct Parts {
    // The events must not depend on piece sizes, so data chunks gather in `data` and enter the
    // list as one joined entry when the part ends.
    std::vector<std::string> events;
    std::string data;
    // The lambdas hold `this`, so the object must stay in place and outlive the reader that is
    // given them.
    MultipartReader::Callbacks callbacks() {
        MultipartReader::Callbacks c;
        c.onPartBegin = [this](const MultipartReader::Headers& headers) {
            // The key is lower case while the bodies spell the name both ways, so the tests need
            // the reader to lower-case header names.
            auto it = headers.find("content-type");
            events.push_back("begin " + (it == headers.end() ? std::string() : it->second));
        };
        c.onPartData = [this](const char* bytes, size_t size) { data.append(bytes, size); };
        c.onPartEnd = [this] {
            events.push_back("part " + data);
            data.clear();
        };
        // `data` is left alone here, so bytes handed out from a part that never ends do not show
        // among the events.
        c.onMalformed = [this](const std::string& reason, const std::string& text) {
            events.push_back("malformed " + reason + ": " + text);
        };
        return c;
    }
};

std::vector<std::string> readInPieces(const std::string& body, size_t piece, bool finish = true) {
    Parts parts;
    MultipartReader reader("b0UND", parts.callbacks());
    // `piece` must not be zero, or the loop would never advance; the last feed is cut to what
    // remains.
    for (size_t at = 0; at < body.size(); at += piece) reader.feed(body.data() + at, std::min(piece, body.size() - at));
    if (finish) reader.finish();
    return parts.events;
}

TEST(MultipartReaderTest, PartsComeOutWholeWhateverTheirPieces) {
    // Text before the first delimiter and after the closing one is dropped. `--b0UNary` leaves the
    // boundary at its fifth character and so stays data; the last part is empty.
    const std::string body =
        "preamble\r\n--b0UND\r\nContent-Type: application/json\r\n\r\n{\"a\":1}\r\n--b0UND  \r\n"
        "Content-ID: <x>\r\n\r\nbin\r\n--b0UNary\r\n--b0UND\r\ncontent-type:  text/plain \r\n\r\n"
        "\r\n--b0UND--\r\nepilogue --b0UND\r\n";
    const std::vector<std::string> expected{"begin application/json",
                                            "part {\"a\":1}",
                                            "begin ",
                                            "part bin\r\n--b0UNary",
                                            "begin text/plain",
                                            "part "};
    // One-byte pieces split every delimiter; the last size feeds the body in one go.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{13}, body.size()}) {
        EXPECT_EQ(readInPieces(body, piece), expected) << "pieces of " << piece;
    }
}

TEST(MultipartReaderTest, PartsThatCannotBeFramedAreHandedOutAndReadingGoesOn) {
    // In the cut-short case "c" was already handed out as data. The eight bytes left, "ut short",
    // are one fewer than the nine of a line break, two dashes and the boundary, so they could
    // still have begun a delimiter.
    struct Case {
        std::string body;
        std::vector<std::string> expected;
    } cases[] = {
        {"--b0UND\r\nContent-Type: a\r\n{no blank line}\r\n--b0UND\r\n\r\nnext\r\n--b0UND--",
         {"malformed noHeaderEnd: Content-Type: a\r\n{no blank line}", "begin ", "part next"}},
        {"--b0UNDxy\r\n--b0UND\r\n\r\nafter\r\n--b0UND--",
         {"malformed badDelimiter: xy", "begin ", "part after"}},
        {"--b0UND\r\nContent-Type: a\r\n\r\ncut short", {"begin a", "malformed unterminatedPart: ut short"}},  // what was not yet handed out
        {"no parts at all", {"malformed noParts: no parts at all"}},
        {"--b0UND\r\n" + std::string(MultipartReader::MAX_HEADERS_SIZE + 10, 'h'),
         {"malformed headersTooLong: " + std::string(MultipartReader::MAX_HEADERS_SIZE, 'h')}},
    };
    // The message is cut to 40 characters because the last body is longer than a whole header
    // limit.
    for (const auto& c : cases) EXPECT_EQ(readInPieces(c.body, 5), c.expected) << c.body.substr(0, 40);
}

TEST(MultipartReaderTest, BoundaryOfAContentType) {
    struct Case {
        const char* type;
        // Empty text means no usable boundary: the parameter is missing or its quote is never
        // closed.
        const char* boundary;
    } cases[] = {
        {"multipart/related; boundary=abc; type=\"application/json\"", "abc"},
        {"multipart/form-data;BOUNDARY=\"q u o t e d\"", "q u o t e d"},
        {"multipart/related; boundary = spaced", "spaced"},
        {"application/json", ""},
        {"multipart/related; boundary=\"unclosed", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MultipartReader::boundaryFromContentType(c.type), c.boundary) << c.type;
}

}  // namespace
