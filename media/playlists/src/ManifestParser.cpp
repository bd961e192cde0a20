/*
 * Builds a tree of DASH nodes from an XML manifest and turns it into playlist variants. libxml2
 * reads the file in SAX style and calls plain functions, which convert its raw pointers to strings
 * and forward them to a ParserContext. That context keeps a stack of open elements, whose top is
 * the parent of the next element and the receiver of text. Once the file is read, the MPD root
 * yields the variants, the live flag and the refresh delay.
 */
#include "media/playlists/ManifestParser.h"

#include <libxml/parser.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"
#include "media/playlists/PlaylistHelper.h"
#include "media/playlists/PlaylistParser.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "ManifestParser";
const char *const kXmlTag = "LibXml2Parser";
constexpr size_t kMessageSize = 1024;
constexpr int kAttributeFields = 5;  // localname, prefix, URI, value start, value end

// The void pointer must have been made from a Context pointer, as parseFile does, for the cast
// back to be valid. Null is logged here and returned, so callers have to test for it.
XMLParserInterface::Context *contextOf(void *user, const char *event) {
    if (user == nullptr) {
        Common::log(Common::LOG_ERROR, LogEntry(kXmlTag, event).add("reason", "parserContextIsNULL"));
    }
    return static_cast<XMLParserInterface::Context *>(user);
}

void onStartElementNs(void *user, const xmlChar *localName, const xmlChar *, const xmlChar *, int, const xmlChar **,
                      int attributeCount, int, const xmlChar **attributes) {
    auto *context = contextOf(user, "onStartElement");
    if (context == nullptr) return;
    std::map<std::string, std::string> values;
    for (int i = 0; i < attributeCount; ++i) {
        // libxml2 passes a flat array with five pointers per attribute, so attribute 2 starts at
        // index 10.
        const xmlChar **attribute = attributes + i * kAttributeFields;
        const auto *start = reinterpret_cast<const char *>(attribute[3]);
        const auto *end = reinterpret_cast<const char *>(attribute[4]);
        // Values are not zero-terminated, so the string is built from the start and end pointers.
        // The key is the local name without its prefix; if two attributes share it, the later one
        // replaces the earlier.
        values[reinterpret_cast<const char *>(attribute[0])] = std::string(start, end);
    }
    context->onStartElement(reinterpret_cast<const char *>(localName), values);
}

void onEndElementNs(void *user, const xmlChar *localName, const xmlChar *, const xmlChar *) {
    auto *context = contextOf(user, "onEndElement");
    if (context != nullptr) context->onEndElement(reinterpret_cast<const char *>(localName));
}

void onCharacters(void *user, const xmlChar *text, int length) {
    auto *context = contextOf(user, "onCharacters");
    if (context == nullptr || length <= 0) return;
    const std::string chunk(reinterpret_cast<const char *>(text), static_cast<size_t>(length));
    // Pure white space, such as indentation between elements, is dropped. The loop variable is
    // unsigned because std::isspace is undefined for negative values, which UTF-8 bytes in a
    // signed char would give.
    for (unsigned char c : chunk) {
        if (!std::isspace(c)) {
            context->onText(chunk);
            return;
        }
    }
}

// Messages longer than 1023 characters are cut, as vsnprintf keeps the last byte for the
// terminator. The caller starts and ends the va_list.
void logMessage(const char *event, Common::LogLevel level, const char *format, va_list arguments) {
    char text[kMessageSize];
    std::vsnprintf(text, sizeof text, format, arguments);
    Common::log(level, LogEntry(kXmlTag, event).add("message", text));
}

void onWarning(void *, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logMessage("onWarning", Common::LOG_WARN, format, arguments);
    va_end(arguments);
}

void onError(void *, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    logMessage("onError", Common::LOG_ERROR, format, arguments);
    va_end(arguments);
}
}  // namespace

int LibXml2Parser::parseFile(const char *path, Context *context) {
    xmlSAXHandler handler = {};
    // libxml2 uses the namespace-aware callbacks only when this marker is set; without it the two
    // Ns handlers would not be called.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = &onStartElementNs;
    handler.endElementNs = &onEndElementNs;
    handler.characters = &onCharacters;
    handler.warning = &onWarning;
    handler.error = &onError;
    return xmlSAXUserParseFile(&handler, context, path) == 0 ? 0 : 1;
}

// An element with no node type is not pushed, so recognised children below it are offered to the
// nearest element still on the stack.
void ParserContext::onStartElement(const std::string &name, const std::map<std::string, std::string> &attributes) {
    const char *const event = "onStartElement";
    std::shared_ptr<mpd::Node> node = mpd::Node::createNode(name);
    if (!node) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, event).add("reason", "currentNodeIsNULL").add("name", name));
        return;
    }
    if (name == mpd::MPD::TAG_NAME) {
        if (!mNodeStack.empty()) {
            Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "multipleMPDTagsFound"));
            return;
        }
        mMpd = mpd::dynamic_ptr_cast<mpd::MPD>(node);
        node->processAttributes(attributes);
        mNodeStack.push_back(node);
        return;
    }
    if (mNodeStack.empty()) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "mMpdTagNotFound"));
        return;
    }
    auto parent = mpd::dynamic_ptr_cast<mpd::ContainerNode>(mNodeStack.back());
    if (!parent) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "parentIsNotContainerNode"));
        return;
    }
    // Attributes are processed before attaching, so the parent receives a child that is already
    // filled in.
    node->processAttributes(attributes);
    parent->attachChild(node);
    mNodeStack.push_back(node);
}

// Names are compared because unrecognised elements were never pushed: with MPD on top, the end of
// an unknown Foo does not match and pops nothing. A container gets its completion call once its
// children have been attached.
void ParserContext::onEndElement(const std::string &name) {
    if (mNodeStack.empty() || mNodeStack.back()->getName() != name) return;
    if (auto container = mpd::dynamic_ptr_cast<mpd::ContainerNode>(mNodeStack.back())) container->onProcessNodeComplete();
    mNodeStack.pop_back();
}

void ParserContext::onText(const std::string &text) {
    if (mNodeStack.empty()) return;
    auto node = mpd::dynamic_ptr_cast<mpd::TextNode>(mNodeStack.back());
    if (!node) return;
    std::string trimmed = text;
    Common::StringUtil::stripWhiteSpaceCharacters(trimmed);
    node->setText(trimmed);
}

// Broken XML and a manifest without variants give the same invalid-format result. Variants are
// gathered in a local list first, so a failure adds none to the playlist.
bool ManifestParser::parse(Playlist &playlist, const char *path, const std::string &baseUrl,
                           std::set<std::string> nonAllowedCodecs, std::set<long> allowedSamplingRates,
                           PlaylistParseResult &result, int64_t now) {
    std::vector<PlaylistVariant> variants;
    if (parse(playlist, baseUrl, path, std::move(nonAllowedCodecs), std::move(allowedSamplingRates), variants, now) &&
        !variants.empty()) {
        for (const auto &variant : variants) playlist.addVariant(variant);
        PlaylistParser::fillPlaylistErrorParseResult(result, "", PARSER_EXIT_SUCCESS, NONE);
        return true;
    }
    PlaylistParser::fillPlaylistErrorParseResult(result, "Failed to parse DASH Manifest", PARSER_EXIT_INVALID_FORMAT,
                                                 MEDIA_PLAYLIST_ERROR);
    return false;
}

// True means that the file was read, not that it held variants; the overload above checks for
// those.
bool ManifestParser::parse(Playlist &playlist, const std::string &url, const char *path,
                           std::set<std::string> nonAllowedCodecs, std::set<long> allowedSamplingRates,
                           std::vector<PlaylistVariant> &variants, int64_t now) {
    if (path == nullptr || url.empty()) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "parse").add("reason", "urlEmptyOrNullFilename"));
        return false;
    }
    LibXml2Parser parser;
    ParserContext context;
    if (parser.parseFile(path, &context) == 1) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "parse").add("reason", "failedToParseXML"));
        return false;
    }
    const auto manifest = context.getMPD();
    variants = PlaylistHelper::getPlaylistVariants(url, manifest, std::move(nonAllowedCodecs),
                                                   std::move(allowedSamplingRates), playlist.config().maxPlaylistEntries,
                                                   now);
    if (manifest) {
        playlist.setIsLive(manifest->isLiveManifest());
        // Truncated toward zero; a period beyond int's range is clamped, not undefined.
        const double period = manifest->getUpdatePeriod();
        const double limit = static_cast<double>(std::numeric_limits<int>::max());
        // An update period of 2.9 becomes a delay of 2, and 3000000000 becomes 2147483647.
        playlist.setRefreshDelay(period >= limit ? std::numeric_limits<int>::max()
                                 : period <= -limit ? -std::numeric_limits<int>::max()
                                                    : static_cast<int>(period));
    }
    return true;
}

}  // namespace Sourcer
}  // namespace Media
