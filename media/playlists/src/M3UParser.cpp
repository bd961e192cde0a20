/*
 * Turns an M3U or HLS playlist into entries and variants on a Playlist, one line at a time. Tag
 * lines leave what they learn in a per-call ParseState, and the next URI line consumes it: after a
 * stream-info tag the URI becomes a variant, otherwise it goes back to the PlaylistParser one
 * level deeper. Order in the file therefore matters, since a tag affects URIs below it, not above.
 * Key and sequence base last across URIs, while duration, headers, discontinuity and variant are
 * cleared after each one. The tag parsers keep no state and signal bad input through fallback
 * values, empty strings or false.
 */
#include "media/playlists/M3UParser.h"

#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

#include "media/common/AudioErrorUtil.h"
#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;
using Common::StringUtil;
using Common::URIUtil;

namespace {
const char *const kTag = "M3UParser";

const std::string kHeader = "#EXTM3U";
const std::string kInf = "#EXTINF:";
const std::string kStatus = "#STATUS:";
const std::string kExtX = "#EXT-X-";
const std::string kMediaSequence = "#EXT-X-MEDIA-SEQUENCE:";
const std::string kEndList = "#EXT-X-ENDLIST";
const std::string kPlaylistType = "#EXT-X-PLAYLIST-TYPE:";
const std::string kStreamInf = "#EXT-X-STREAM-INF:";
const std::string kTargetDuration = "#EXT-X-TARGETDURATION:";
const std::string kKey = "#EXT-X-KEY:";
const std::string kSessionKey = "#EXT-X-SESSION-KEY:";
const std::string kProgramDateTime = "#EXT-X-PROGRAM-DATE-TIME:";
const std::string kByteRange = "#EXT-X-BYTERANGE:";
const std::string kMap = "#EXT-X-MAP:";
const std::string kDiscontinuity = "#EXT-X-DISCONTINUITY";
const std::string kMedia = "#EXT-X-MEDIA:";
const std::string kBandwidth = "BANDWIDTH=";
const std::string kType = "TYPE=";
const std::string kMethod = "METHOD=";
const std::string kIv = "IV=";
const std::string kCodecs = "CODECS=\"";
const std::string kUri = "URI=\"";
const std::string kByteRangeAttribute = "BYTERANGE=\"";
const std::string kRangePrefix = "Range: bytes=";
const char *const kWhiteSpace = " \t\f\v\r";
constexpr unsigned long long kNoSequence = 4294967295ULL;

void log(Common::LogLevel level, const char *event, const char *reason) {
    Common::log(level, LogEntry(kTag, event).add("reason", reason));
}

// A line too short for the prefix simply compares unequal, so no length check is needed. `at` must
// not exceed line.size(), or compare throws std::out_of_range.
bool startsWithAt(const std::string &line, size_t at, const std::string &prefix) {
    return line.compare(at, prefix.size(), prefix) == 0;
}

// The text after the first ":" of a line, the whole line without one.
std::string afterColon(const std::string &line) {
    const size_t colon = line.find(':');
    return colon == std::string::npos ? line : line.substr(colon + 1);
}

// The text between `prefix` (which ends in a quotation mark) and the next
// quotation mark; false when the prefix is absent or the value unclosed.
enum class Quoted { Found, Missing, Unclosed };
// The prefix carries the opening quotation mark, so URI="a.key",IV=0x01 gives a.key. `value` is
// written only when the result is Found; otherwise it keeps what the caller passed in.
Quoted quotedValue(const std::string &line, const std::string &prefix, std::string &value) {
    const size_t start = line.find(prefix);
    if (start == std::string::npos) return Quoted::Missing;
    const size_t from = start + prefix.size();
    const size_t end = line.find('"', from);
    if (end == std::string::npos) return Quoted::Unclosed;
    value = line.substr(from, end - from);
    return Quoted::Found;
}

// Falls back to the path as written when no absolute URL can be built, so a failed resolution does
// not drop the entry.
std::string resolve(const std::string &baseUrl, const std::string &path) {
    std::string url;
    return URIUtil::getAbsoluteUrl(baseUrl, path, url) ? url : path;
}

// Everything one parse call knows between lines.
struct ParseState {
    // Names as they stand between #EXT-X- and the colon. onExtensionTag strikes them off as they
    // appear, and an empty set marks the playlist as segmented.
    std::set<std::string> requiredTags{"TARGETDURATION", "MEDIA-SEQUENCE"};
    unsigned long long sequenceBase = 1;
    double duration = 0.0;
    bool discontinuity = false;
    std::vector<std::string> headers;
    std::shared_ptr<EncryptionInfo> key;
    // Set when a key tag has no IV; segmentKey then computes one for each URI from its sequence
    // number.
    bool deriveIv = false;
    VariantInfo variant;
    unsigned variantCount = 0;
    // Records that a URI line was met, even if its nested parse failed, whereas `ok` needs at
    // least one success.
    bool uriSeen = false;
    bool ok = false;
    bool stop = false;
};

struct ParseContext {
    Playlist &playlist;
    const std::string &baseUrl;
    std::set<std::string> &visited;
    unsigned depth;
    PlaylistParseResult &result;
    const std::string &queryString;
    PlaylistParser &parser;
    ParseState state;

    // Shares `visited` and `result` with the nested parse and raises the depth by one, so
    // recursion can be tracked across nesting levels.
    bool descend(const PlaylistEntry &entry) {
        return parser.recursiveParsePlaylist(playlist, entry, visited, depth + 1, Playlist::PARSE_BY_EXTENSION, result,
                                             UNRESOLVED, queryString, {});
    }
};

double durationOf(const std::string &line) {
    const std::string text = line.substr(kInf.size(), line.find(',') == std::string::npos
                                                          ? std::string::npos
                                                          : line.find(',') - kInf.size());
    if (text.empty()) return 0.0;
    const double value = StringUtil::convertString<double>(text, 0.0);
    if (value == 0.0) Common::log(Common::LOG_WARN, LogEntry(kTag, "getDuration").add("reason", "conversionFailed").add("duration", text));
    return value;
}

// An HTTP status embedded in the playlist text is reported as a failed download. Reading continues
// afterwards, and a status that is not a number leaves the result untouched.
void onStatusLine(const std::string &line, PlaylistParseResult &result) {
    Common::log(Common::LOG_ERROR, LogEntry(kTag, "parse").add("reason", "httpErrorInPlaylist").add("line", line));
    std::string text = line.substr(kStatus.size());
    StringUtil::stripWhiteSpaceCharacters(text);
    const long status = StringUtil::convertString<long>(text, -1);
    if (status == -1) {
        Common::log(Common::LOG_WARN,
                    LogEntry(kTag, "getHttpResponseCode").add("reason", "conversionFailed").add("responseCode", text));
        return;
    }
    AudioDownloaderError error;
    error.httpResponseCode = status;
    PlayerUtil::AudioErrorUtil::getCloudErrorInfo(error, result.errorType, result.errorMessage);
    result.responseCode = static_cast<int32_t>(status);
    // Replaces the message that getCloudErrorInfo was given to fill, so this assignment has to
    // come after that call.
    result.errorMessage = "HTTP Error In M3U Playlist: HTTP " + StringUtil::toString(status);
    result.exitReason = PARSER_EXIT_DOWNLOAD_FAILED;
}

// Tries an audio rendition as a nested playlist. The first one that parses sets `ok` and ends the
// read loop; a failed one lets reading go on. Tags of another type, or without a URI, are passed
// over.
void onMediaTag(ParseContext &c, const std::string &line) {
    log(Common::LOG_INFO, "parse", "MediaTag Found");
    std::string type;
    std::string uri;
    if (!M3UParser::parseMediaTag(line, c.baseUrl, type, uri) || type != "AUDIO") return;
    const PlaylistEntry entry(URIUtil::appendQueryString(uri, c.queryString), c.state.duration, false, c.state.headers,
                              false);
    if (!c.descend(entry)) {
        Common::log(Common::LOG_INFO, LogEntry(kTag, "parse").addText("Media Tag Playlist NOT created"));
        return;
    }
    Common::log(Common::LOG_INFO, LogEntry(kTag, "parse").addText("Media Tag Playlist created"));
    c.state.ok = true;
    c.state.stop = true;
}

void onMediaSequence(ParseContext &c, const std::string &line) {
    unsigned long long base = kNoSequence;
    // kNoSequence is the fallback, so a failed conversion, or a tag carrying that very number,
    // makes numbering start at 1.
    if (!M3UParser::parseHLSTagIntegerValue<unsigned long long>(line, base, kNoSequence)) base = 1;
    c.state.sequenceBase = base;
    c.playlist.setBaseSequenceNumber(base);
}

void onExtensionTag(ParseContext &c, const std::string &line) {
    // #EXT-X-TARGETDURATION:10 has its colon at 21 and the prefix is 7 long, which leaves the 14
    // characters TARGETDURATION. Without a colon, everything after the prefix is the name.
    const std::string name = line.substr(kExtX.size(), line.find(':') == std::string::npos
                                                           ? std::string::npos
                                                           : line.find(':') - kExtX.size());
    c.state.requiredTags.erase(name);
    if (c.state.requiredTags.empty()) c.playlist.setStrategy(Playlist::SEGMENTED);
    if (Common::logging()) Common::log(Common::LOG_STATS, LogEntry(kTag, "parse").add("reason", "extXFound").add("hlsTag", line));
    ParseState &s = c.state;
    if (startsWithAt(line, 0, kMediaSequence)) {
        onMediaSequence(c, line);
    } else if (startsWithAt(line, 0, kEndList)) {
        c.playlist.setIsLive(false);
    } else if (startsWithAt(line, 0, kPlaylistType)) {
        std::string value;
        M3UParser::parseHLSTagStringValue(line, value);
        if (value.find("VOD") != std::string::npos) {
            Common::log(Common::LOG_INFO, LogEntry(kTag, "parse").add("reason", "vodSeen").add("isLive", "false"));
            c.playlist.setIsLive(false);
        }
    } else if (startsWithAt(line, 0, kStreamInf)) {
        // Held until the next URI line, which turns it into a variant. The post-increment numbers
        // variants from 0 in file order.
        s.variant = M3UParser::parseStreamInf(line, s.variantCount++);
    } else if (startsWithAt(line, 0, kTargetDuration)) {
        int seconds = -1;
        M3UParser::parseHLSTagIntegerValue<int>(line, seconds, -1);
        c.playlist.setRefreshDelay(seconds);
    } else if (startsWithAt(line, 0, kKey) || startsWithAt(line, 0, kSessionKey)) {
        s.key = M3UParser::parseHLSEncryptionLine(line, c.baseUrl, s.deriveIv);
    } else if (startsWithAt(line, 0, kProgramDateTime)) {
        const double time = M3UParser::parseProgramDateTime(line);
        // Zero means no time yet, so the first date that parses wins and later ones are ignored. A
        // failed parse returns 0.0 and leaves the slot open.
        if (c.playlist.getAbsoluteTime() == 0.0) c.playlist.setAbsoluteTime(time);
    } else if (startsWithAt(line, 0, kByteRange)) {
        s.headers.clear();
        s.headers.push_back(M3UParser::parseHLSByteRange(line));
    } else if (startsWithAt(line, 0, kMap)) {
        PlaylistEntry init;
        if (M3UParser::parseHLSMapLine(line, c.baseUrl, init)) {
            // The init section takes the key in force at this point, so a key tag has to precede
            // the map tag to apply to it.
            init.encryptionInfo = s.key;
            c.playlist.addPlaylistEntry(init);
        }
    } else if (startsWithAt(line, 0, kDiscontinuity)) {
        log(Common::LOG_INFO, "parse", "disContinuityFound");
        s.discontinuity = true;
    } else if (startsWithAt(line, 0, kMedia)) {
        onMediaTag(c, line);
    }
}

std::shared_ptr<EncryptionInfo> segmentKey(ParseContext &c) {
    ParseState &s = c.state;
    if (!s.deriveIv || !s.key) return s.key;
    // Earlier entries may share the current key object, so the IV goes into a fresh copy; writing
    // it in place would change the IV of entries already handed out. The copy becomes the current
    // key and deriveIv stays set, so the next URI repeats the step.
    auto copy = std::make_shared<EncryptionInfo>(s.key->type);
    copy->url = s.key->url;
    // With a sequence base of 100 and 3 entries in the playlist, the IV is derived from 103.
    // onUriLine therefore calls this before descend receives the playlist and can extend it.
    EncryptionInfo::getIVFromSequenceId(s.sequenceBase + c.playlist.playlistEntriesCount(), &copy->iv);
    s.key = copy;
    return copy;
}

void onUriLine(ParseContext &c, std::string line) {
    StringUtil::stripWhiteSpaceCharacters(line);
    if (Common::logging()) Common::log(Common::LOG_TRACE, LogEntry(kTag, "parse").add("reason", "urlFound"));
    const std::string url = URIUtil::appendQueryString(resolve(c.baseUrl, line), c.queryString);
    ParseState &s = c.state;
    PlaylistEntry entry(url, s.duration, false, s.headers, s.discontinuity);
    entry.encryptionInfo = segmentKey(c);
    if (!s.variant.isValid()) {
        // descend stands first so that it runs even when `ok` is already true; the other way
        // round, || would skip the URIs after the first success. One success is enough to keep
        // `ok` true.
        s.ok = c.descend(entry) || s.ok;
    } else {
        PlaylistVariant variant;
        variant.info = s.variant;
        variant.url = entry.url;
        c.playlist.addVariant(variant);
        s.ok = true;
    }
    // These values belong to one URI: without the reset, a byte range or duration would leak into
    // the next segment. The key is not cleared, as it covers the following URIs until another key
    // tag.
    s.variant = VariantInfo();
    s.uriSeen = true;
    s.discontinuity = false;
    s.duration = 0.0;
    s.headers.clear();
}

// Sorts a line by its first non-blank character: a letter, digit, dot or slash means a URI,
// anything else is matched against the tag prefixes. Unknown lines, ordinary comments included,
// are logged and skipped without failing the parse.
void onLine(ParseContext &c, const std::string &line) {
    const size_t at = line.find_first_not_of(kWhiteSpace);
    if (at == std::string::npos) return;
    const unsigned char first = static_cast<unsigned char>(line[at]);
    const bool alphanumeric = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (alphanumeric || first == '.' || first == '/') {
        onUriLine(c, line);
    } else if (startsWithAt(line, at, kExtX)) {
        onExtensionTag(c, line.substr(at));
    } else if (startsWithAt(line, at, kInf)) {
        c.state.duration = durationOf(line.substr(at));
    } else if (line.find(kHeader) != std::string::npos) {
        // The header is searched for anywhere in the line, so bytes in front of it, such as a
        // UTF-8 byte order mark, do not matter. Nothing here requires the header to be present.
        return;
    } else if (startsWithAt(line, at, kStatus)) {
        onStatusLine(line.substr(at), c.result);
    } else {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "parse").add("reason", "invalidLine").add("line", line));
    }
}
}  // namespace

bool M3UParser::parse(Playlist &playlist, const char *path, const std::string &baseUrl,
                      std::set<std::string> &visited, unsigned depth, PlaylistParseResult &result,
                      const std::string &queryString, PlaylistParser &parser) {
    std::ifstream in(path == nullptr ? "" : path);
    ParseContext context{playlist, baseUrl, visited, depth, result, queryString, parser, ParseState()};
    std::string line;
    while (!context.state.stop && PlaylistParseUtil::getALine(in, line)) onLine(context, line);
    // URIs that were met but failed do not count as a format error; `result` then keeps what the
    // nested parses wrote.
    if (!context.state.uriSeen) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "parse").add("error", "noValidURLInPlaylistFile"));
        PlaylistParser::fillPlaylistErrorParseResult(result, "Invalid M3U Playlist Format", PARSER_EXIT_INVALID_FORMAT,
                                                     MEDIA_PLAYLIST_ERROR);
    }
    return context.state.ok;
}

// `value` is written in either case and holds the fallback on failure. Failure is detected by
// comparing with the fallback, so callers should pass one that no valid tag carries, such as -1
// for a number of seconds.
template <typename T>
bool M3UParser::parseHLSTagIntegerValue(const std::string &line, T &value, const T &fallback) {
    value = StringUtil::convertString<T>(afterColon(line), fallback);
    if (value == fallback) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kTag, "parseHLSTagIntegerValue").add("reason", "failedConversion").add("input", line));
        return false;
    }
    Common::log(Common::LOG_STATS, LogEntry(kTag, "parseHLSTagIntegerValue").add("hlsTag", line).add("value", value));
    return true;
}

// The template body lives in this source file, so code elsewhere can link only against the types
// instantiated here; a new type needs its own line.
template LYRANT_MEDIA_EXPORT bool M3UParser::parseHLSTagIntegerValue<int>(const std::string &, int &, const int &);
template LYRANT_MEDIA_EXPORT bool M3UParser::parseHLSTagIntegerValue<unsigned long long>(const std::string &,
                                                                                         unsigned long long &,
                                                                                         const unsigned long long &);

void M3UParser::parseHLSTagStringValue(const std::string &line, std::string &value) {
    value = afterColon(line);
    StringUtil::stripWhiteSpaceCharacters(value);
}

// A missing bandwidth leaves the bitrate at its default and one that cannot be converted gives -1.
// onUriLine asks isValid whether the outcome is usable.
VariantInfo M3UParser::parseStreamInf(const std::string &line, unsigned index) {
    VariantInfo info;
    info.index = index;
    const size_t bandwidth = line.find(kBandwidth);
    if (bandwidth != std::string::npos) {
        const size_t from = bandwidth + kBandwidth.size();
        const size_t comma = line.find(',', from);
        info.bitrate = StringUtil::convertString<int32_t>(
            line.substr(from, comma == std::string::npos ? std::string::npos : comma - from), -1);
    }
    // Codec lists contain commas themselves, as in mp4a.40.2,avc1.4d401e, so the closing quotation
    // mark ends the value, not the next comma. Missing codecs pass silently and unclosed ones are
    // logged; both leave the string empty.
    std::string codecs;
    if (quotedValue(line, kCodecs, codecs) == Quoted::Unclosed) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, "parseStreamInf").add("reason", "closingQuotesNotFound").add("line", line));
    }
    info.codecs = codecs;
    return info;
}

// The returned pointer is never null: NONE, an unsupported method and a missing URI all give a
// default EncryptionInfo.
std::shared_ptr<EncryptionInfo> M3UParser::parseHLSEncryptionLine(const std::string &line, const std::string &baseUrl,
                                                                  bool &deriveIv) {
    const char *const event = "parseHLSEncryptionLine";
    const size_t method = line.find(kMethod);
    if (method == std::string::npos) {
        log(Common::LOG_ERROR, event, "noMethod");
        return std::make_shared<EncryptionInfo>();
    }
    const size_t at = method + kMethod.size();
    EncryptionInfo::Type type;
    if (startsWithAt(line, at, "NONE")) {
        log(Common::LOG_INFO, event, "notEncrypted");
        return std::make_shared<EncryptionInfo>();
    } else if (startsWithAt(line, at, "AES-128")) {
        type = EncryptionInfo::AES_128;
    } else if (startsWithAt(line, at, "SAMPLE-AES")) {
        type = EncryptionInfo::SAMPLE_AES;
    } else {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, event).add("reason", "unsupportedEncryption").add("line", line));
        return std::make_shared<EncryptionInfo>();
    }
    std::string uri;
    const Quoted found = quotedValue(line, kUri, uri);
    if (found != Quoted::Found) {
        log(Common::LOG_ERROR, event, found == Quoted::Missing ? "noEncryptedURI" : "closingQuotesNotFound");
        return std::make_shared<EncryptionInfo>();
    }
    const std::string keyUrl = resolve(baseUrl, uri);
    std::string ivText;
    const size_t iv = line.find(kIv);
    if (iv != std::string::npos) {
        log(Common::LOG_INFO, event, "foundEncryptedIV");
        // The IV is unquoted, so it runs to the next comma or the end of the line:
        // IV=0x0A,KEYFORMAT="identity" gives 0x0A.
        const size_t from = iv + kIv.size();
        const size_t comma = line.find(',', from);
        ivText = line.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    }
    // Without an IV the info carries just the URL and type, and deriveIv tells segmentKey to
    // supply the rest for each URI.
    if (ivText.empty()) {
        deriveIv = true;
        auto info = std::make_shared<EncryptionInfo>();
        info->url = keyUrl;
        info->type = type;
        return info;
    }
    deriveIv = false;
    auto info = std::make_shared<EncryptionInfo>(keyUrl, ivText, type);
    std::ostringstream text;
    text << *info;
    Common::log(Common::LOG_DETAIL, LogEntry(kTag, event).add("reason", "success").add("encryptionInfo", text.str()));
    return info;
}

// Returns milliseconds, or 0.0 on failure, which onExtensionTag reads as no time set. If the part
// before the dot converts to 1000 seconds and .250Z follows, the result is 1000 * 1000.0 + 250 =
// 1000250.
double M3UParser::parseProgramDateTime(const std::string &line) {
    const char *const event = "parseProgramDateTime";
    const size_t tag = line.find(kProgramDateTime);
    if (tag == std::string::npos) {
        log(Common::LOG_ERROR, event, "malformedProgramDateTime");
        return 0.0;
    }
    const size_t from = tag + kProgramDateTime.size();
    const size_t end = line.find_first_of(".+Z", from);
    const int32_t seconds = PlaylistParseUtil::toEpochTime(
        line.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (seconds == -1) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, event).add("reason", "failedToParse").add("line", line));
        return 0.0;
    }
    // The double factor keeps the product out of 32-bit integers, which present-day epoch seconds
    // times 1000 would overflow.
    double result = seconds * 1000.0;
    if (line.find('.') == std::string::npos) {
        Common::log(Common::LOG_INFO, LogEntry(kTag, event).add("reason", "noMilliseconds").add("line", line));
        return result;
    }
    const size_t digits = end == std::string::npos ? line.size() : end + 1;
    size_t stop = line.find('+', digits);
    if (stop == std::string::npos) stop = line.find('Z', digits);
    if (stop == std::string::npos) return result;
    const std::string milli = line.substr(digits, stop - digits);
    const int value = StringUtil::convertString<int>(milli, 0);
    if (value == 0) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, event).add("reason", "unableToParseMilliseconds").add("milliToAdd", milli));
    }
    return result + value;
}

std::string M3UParser::parseHLSByteRange(const std::string &line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        Common::log(Common::LOG_ERROR, LogEntry(kTag, "parseHLSByteRange").add("reason", "invalidLine").add("line", line));
        return "";
    }
    return parseByteRangeHelper(line.substr(colon + 1));
}

// Turns length@offset into an HTTP header: 1000@2000 gives Range: bytes=2000-2999. The offset is
// mandatory here; a range without @ returns an empty string, as do numbers that fail the checks.
std::string M3UParser::parseByteRangeHelper(const std::string &range) {
    const char *const event = "parseByteRangeHelper";
    Common::log(Common::LOG_STATS, LogEntry(kTag, event).add("reason", "begin").add("byteRange", range));
    const size_t at = range.find('@');
    if (at == std::string::npos) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, event).add("reason", "no@Seen").add("range", range));
        return "";
    }
    const std::string lengthText = range.substr(0, at);
    const std::string offsetText = range.substr(at + 1);
    const long length = StringUtil::convertString<long>(lengthText, -1);
    const long offset = StringUtil::convertString<long>(offsetText, -1);
    // Negative or overflowing values would name bytes before the resource.
    if (length == -1 || offset == -1 || length <= 0 || offset < 0 || offset > LONG_MAX - length) {
        Common::log(Common::LOG_WARN, LogEntry(kTag, event)
                                          .add("reason", "conversionFailed")
                                          .add("atString", offsetText)
                                          .add("rangeString", lengthText));
        return "";
    }
    // The last byte is inclusive, hence the minus 1. The sum cannot overflow, because offset was
    // checked against LONG_MAX - length, which is evaluated only for a positive length.
    return kRangePrefix + offsetText + "-" + StringUtil::toString(offset + length - 1);
}

// A map without a URI is rejected before `entry` is touched. The byte range is optional: when it
// is absent or malformed, headers holds one empty string.
bool M3UParser::parseHLSMapLine(const std::string &line, const std::string &baseUrl, PlaylistEntry &entry) {
    const std::string uri = parseUriAttribute(line, baseUrl);
    if (uri.empty()) return false;
    std::string range;
    std::string header;
    if (quotedValue(line, kByteRangeAttribute, range) == Quoted::Found) header = parseByteRangeHelper(range);
    entry.url = uri;
    entry.headers = {header};
    entry.isMediaInitSection = true;
    entry.initSegmentSize = entry.getInitSegmentSize();
    return true;
}

// Both attributes must be present, and TYPE must be followed by a comma, so it cannot come last on
// the line. If the type fails, `uri` has already been written while `type` is unchanged.
bool M3UParser::parseMediaTag(const std::string &line, const std::string &baseUrl, std::string &type,
                              std::string &uri) {
    const char *const event = "parseMediaTag";
    uri = parseUriAttribute(line, baseUrl);
    if (uri.empty()) return false;
    const size_t at = line.find(kType);
    if (at == std::string::npos) {
        log(Common::LOG_ERROR, event, "noMediaType");
        return false;
    }
    const size_t from = at + kType.size();
    const size_t comma = line.find(',', from);
    if (comma == std::string::npos) {
        log(Common::LOG_ERROR, event, "noMediaType closing delimitter");
        return false;
    }
    type = line.substr(from, comma - from);
    Common::log(Common::LOG_INFO, LogEntry(kTag, event).add("type", type));
    return true;
}

std::string M3UParser::parseUriAttribute(const std::string &line, const std::string &baseUrl) {
    std::string uri;
    const Quoted found = quotedValue(line, kUri, uri);
    if (found != Quoted::Found) {
        log(Common::LOG_ERROR, "parseUriAttribute", found == Quoted::Missing ? "noURI" : "closingQuotesNotFound");
        return "";
    }
    return resolve(baseUrl, uri);
}

}  // namespace Sourcer
}  // namespace Media
