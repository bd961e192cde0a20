// DASH manifests read through libxml2 into the model and the playlist
// builder: templates by number and by timeline, lists, bases, periods,
// grouping, live windows and malformed input.
#include "media/playlists/ManifestParser.h"

#include <gtest/gtest.h>

#include "media/playlists/PlaylistHelper.h"
#include "media/testing/Fixtures.h"
#include "media/testing/LogRecorder.h"
#include "port/testing/child.h"
#include "port/testing/deep_input.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;

namespace {
const std::string kUrl = "http://h/p/manifest.mpd";

// GoogleTest builds a new fixture for each test, so the playlist, the recorded log and the
// temporary directory start fresh every time. Within one test they are shared, which is why tests
// that parse several manifests make local playlists.
class DashManifestTest : public ::testing::Test {
protected:
    // The counter is raised before use, giving m1.mpd, m2.mpd and so on, so a second manifest in
    // the same test gets a path of its own instead of overwriting the first.
    std::string write(const std::string &xml) {
        const std::string path = root.path() + "/m" + std::to_string(++mCount) + ".mpd";
        Testing::writeFile(path, xml);
        return path;
    }
    // Fills the fixture's own playlist and result, which the helpers below then read. The two sets
    // work in opposite directions: codecs lists what to reject, while rates lists the only
    // sampling rates to accept. Left empty, neither filters anything out.
    bool parse(const std::string &xml, std::set<std::string> codecs = {}, std::set<long> rates = {}) {
        const std::string path = write(xml);
        return ManifestParser::parse(playlist, path.c_str(), kUrl, codecs, rates, result);
    }
    std::vector<VariantInfo> infos() { return playlist.getVariantManager().getAvailableBitrates(); }
    // Bitrate is the only key for this lookup, so the manifests give every representation in a
    // playlist a bandwidth of its own.
    PlaylistVariant variant(long bitrate) { return playlist.getVariantManager().getVariantFromBitrate(bitrate); }
    std::vector<std::string> urls(const PlaylistVariant &v) {
        std::vector<std::string> out;
        for (const auto &e : v.entries) out.push_back(e.url);
        return out;
    }

    // Members are built in this order and destroyed in reverse. The directory therefore outlives
    // everything declared after it, and config has to stay ahead of playlist, which is constructed
    // from it.
    port::testing::TempRoot root{"dash"};
    Common::MediaConfig config = Common::MediaConfigBuilder("5", "").build();
    Playlist playlist{config};
    PlaylistParseResult result;
    Testing::LogRecorder recorder;
    int mCount = 0;
};

// The XML declaration and its newline take exactly 22 characters, and the malformed cases cut them
// off with substr(22) to leave text that starts at the MPD element. Changing this prefix means
// changing those calls as well.
std::string manifestXml(const std::string &attributes, const std::string &body) {
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " + attributes + ">" + body + "</MPD>\n";
}
}  // namespace

// The template sits on the adaptation set and is inherited by both representations, each filling
// in its own id. Ten seconds at two seconds a segment gives numbers 1 to 5, and %05d pads them
// with zeros, so 1 is written 00001.
TEST_F(DashManifestTest, NumberedTemplateWithFormattedNumbers) {
    ASSERT_TRUE(parse(manifestXml("type=\"static\" mediaPresentationDuration=\"PT10.0S\"",
                          "<Period><AdaptationSet contentType=\"audio\">"
                          "<SegmentTemplate timescale=\"1\" duration=\"2\" startNumber=\"1\" initialization=\"init-$RepresentationID$.m4s\""
                          " media=\"seg-$RepresentationID$-$Number%05d$.m4s\"/>"
                          "<Representation id=\"a1\" bandwidth=\"64000\" codecs=\"mp4a.40.2\" audioSamplingRate=\"44100\">"
                          "<BaseURL>media/</BaseURL></Representation>"
                          "<Representation id=\"a2\" bandwidth=\"128000\"><BaseURL>http://cdn/x/</BaseURL></Representation>"
                          "</AdaptationSet></Period>")));
    EXPECT_EQ(PARSER_EXIT_SUCCESS, result.exitReason);
    EXPECT_FALSE(playlist.isLive());
    // A static manifest never needs to be fetched again, and a delay of -1 stands for that.
    EXPECT_EQ(-1, playlist.refreshDelay());
    ASSERT_EQ(2u, infos().size());
    const PlaylistVariant low = variant(64000);
    ASSERT_EQ(6u, low.entries.size());  // init and numbers 1 to 5
    EXPECT_EQ("http://h/p/media/init-a1.m4s", low.entries[0].url);
    EXPECT_TRUE(low.entries[0].isMediaInitSection);
    EXPECT_EQ("http://h/p/media/seg-a1-00001.m4s", low.entries[1].url);
    EXPECT_EQ(2.0, low.entries[1].duration);
    EXPECT_EQ(64000, low.entries[1].bitrate);
    EXPECT_EQ(44100, low.info.samplingRate);
    EXPECT_EQ("STREAM_NAME_ABSENT", low.info.streamName);
    // An absolute BaseURL replaces the manifest's address altogether, where the relative one of a1
    // was appended to it. Looking at the last entry also confirms that a2 stops at number 5.
    EXPECT_EQ("http://cdn/x/seg-a2-00005.m4s", variant(128000).entries.back().url);
}

// A numbered on-demand template lists the segments that cover the
// duration, no more: a segment past the end would fail the whole fetch.
TEST_F(DashManifestTest, StaticNumberedTemplateCoversTheDurationOnce) {
    // Segments last two seconds and a partial one at the end still counts: 10 / 2 gives 5, 10.5 /
    // 2 = 5.25 rounds up to 6, and 1.9 / 2 rounds up to 1, which takes the start number 7. A zero
    // duration gives no media segments, yet the parse succeeds and still reports one variant.
    const struct {
        const char *duration;
        const char *startNumber;
        std::vector<std::string> numbers;
    } cases[] = {{"PT10S", "1", {"1", "2", "3", "4", "5"}},
                 {"PT10.5S", "1", {"1", "2", "3", "4", "5", "6"}},
                 {"PT1.9S", "7", {"7"}},
                 {"PT0S", "1", {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.duration);
        Playlist fresh{config};
        const std::string path = write(manifestXml(std::string("type=\"static\" mediaPresentationDuration=\"") + c.duration + "\"",
                                                   std::string("<Period><AdaptationSet><Representation id=\"r\" bandwidth=\"1\">"
                                                               "<SegmentTemplate timescale=\"1\" duration=\"2\" startNumber=\"") +
                                                       c.startNumber +
                                                       "\" initialization=\"i\" media=\"$Number$\"/></Representation>"
                                                       "</AdaptationSet></Period>"));
        std::vector<PlaylistVariant> variants;
        // This overload returns the variants in a vector and takes the manifest address before the
        // file path, the reverse of the order used by the fixture's parse helper.
        ASSERT_TRUE(ManifestParser::parse(fresh, kUrl, path.c_str(), {}, {}, variants));
        ASSERT_EQ(1u, variants.size());
        std::vector<std::string> numbers;
        for (const auto &e : variants[0].entries) {
            // The media template is the bare number, so whatever follows the last slash is the
            // number itself. The initialization entry has to be left out because its URL ends in
            // "i".
            if (!e.isMediaInitSection) numbers.push_back(e.url.substr(e.url.rfind('/') + 1));
        }
        EXPECT_EQ(c.numbers, numbers);
    }
}

// In a timeline, r counts repeats after the first segment, so r=2 yields three segments of 96000 /
// 48000 = 2 seconds. The second S adds one of 48000 / 48000 = 1 second. Starting from 5, the four
// segments are numbered 5 to 8.
TEST_F(DashManifestTest, TimelineTemplateAndPlainTokens) {
    ASSERT_TRUE(parse(manifestXml("type=\"static\"",
                          "<Period><AdaptationSet><Representation id=\"r\" bandwidth=\"96000\">"
                          "<SegmentTemplate timescale=\"48000\" startNumber=\"5\" initialization=\"i.mp4\" media=\"$Number$-$Time$.m4s\">"
                          "<SegmentTimeline><S t=\"0\" d=\"96000\" r=\"2\"/><S d=\"48000\"/></SegmentTimeline>"
                          "</SegmentTemplate></Representation></AdaptationSet></Period>")));
    const PlaylistVariant v = variant(96000);
    EXPECT_EQ((std::vector<std::string>{"http://h/p/i.mp4", "http://h/p/5-$Time$.m4s", "http://h/p/6-$Time$.m4s",
                                        "http://h/p/7-$Time$.m4s", "http://h/p/8-$Time$.m4s"}),
              urls(v));
    std::vector<double> durations;
    for (const auto &e : v.entries) durations.push_back(e.duration);
    // Five durations for four segments: the first belongs to the initialization entry, which
    // carries the same 2.0 as the first media segment.
    EXPECT_EQ((std::vector<double>{2.0, 2.0, 2.0, 2.0, 1.0}), durations);
    // An attribute the model does not take is logged and passed over; it does not fail the parse.
    EXPECT_TRUE(recorder.has("SNode:setAttribute", "unexpectedAttribute:=t"));
}

// Two ways of naming segments without a template. BaseURL comes after SegmentBase in the first
// representation and must still take effect, so URLs cannot be settled until the whole element has
// been read.
TEST_F(DashManifestTest, SegmentListAndSegmentBase) {
    ASSERT_TRUE(parse(manifestXml("",
                          "<Period><AdaptationSet>"
                          "<Representation bandwidth=\"1\"><SegmentBase indexRange=\"0-862\"><Initialization range=\"0-599\" sourceURL=\"init.mp4\"/></SegmentBase>"
                          "<BaseURL>whole.mp4</BaseURL></Representation>"
                          "<Representation bandwidth=\"2\"><SegmentList duration=\"90000\" timescale=\"48000\">"
                          "<Initialization sourceURL=\"li.mp4\"/><SegmentURL media=\"a.m4s\" mediaRange=\"10-19\"/><SegmentURL media=\"b.m4s\"/>"
                          "</SegmentList></Representation></AdaptationSet></Period>")));
    const PlaylistVariant base = variant(1);
    ASSERT_EQ(2u, base.entries.size());
    EXPECT_EQ("http://h/p/init.mp4", base.entries[0].url);
    EXPECT_EQ(std::vector<std::string>{"Range: bytes=0-599"}, base.entries[0].headers);
    // Byte ranges include both ends, so 0-599 is 600 bytes and not 599.
    EXPECT_EQ(600, base.entries[0].initSegmentSize);
    EXPECT_EQ("http://h/p/whole.mp4", base.entries[1].url);
    EXPECT_EQ(std::vector<std::string>{"Range: bytes=0-862"}, base.entries[1].headers);
    const PlaylistVariant list = variant(2);
    ASSERT_EQ(3u, list.entries.size());
    // 90000 / 48000 is 1.875, which a double holds exactly, so comparing with EXPECT_EQ is sound
    // here.
    EXPECT_EQ(1.875, list.entries[1].duration);
    EXPECT_EQ(std::vector<std::string>{"Range: bytes=10-19"}, list.entries[1].headers);
    // The second SegmentURL has no mediaRange, so no Range header may be made up for it or carried
    // over from the segment before.
    EXPECT_TRUE(list.entries[2].headers.empty());
}

// Both periods hold the same three sets: one whose codec is on the reject list, one playable, and
// one video set that must not add a variant. The two playable choices differ in bitrate, which
// tells the test which set each period picked.
TEST_F(DashManifestTest, MultiPeriodAndCodecFiltering) {
    const std::string sets =
        "<AdaptationSet id=\"1\"><Representation bandwidth=\"384000\" codecs=\"ec-3\"><SegmentList duration=\"4\">"
        "<SegmentURL media=\"e.m4s\"/></SegmentList></Representation></AdaptationSet>"
        "<AdaptationSet id=\"2\"><Representation bandwidth=\"64000\" codecs=\"mp4a.40.2\" audioSamplingRate=\"48000\">"
        "<SegmentList duration=\"4\"><SegmentURL media=\"m.m4s\"/></SegmentList></Representation></AdaptationSet>"
        "<AdaptationSet contentType=\"video\"><Representation bandwidth=\"9\"/></AdaptationSet>";
    ASSERT_TRUE(parse(manifestXml("", "<Period>" + sets + "</Period><Period>" + sets + "</Period>"), {"ec-3"}));
    const auto all = infos();
    // Period 1 falls back to its second set; once a playable variant is
    // listed, period 2 contributes its first set whatever its codecs.
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(0u, variant(64000).info.index);
    EXPECT_EQ(1u, variant(384000).info.index);

    // A separate playlist is needed because a variant already listed changes how later periods are
    // filtered. Here ec-3 is rejected by codec, and the mp4a set is rejected because its 48000 is
    // not among the accepted rates. Nothing remains, so the whole parse fails.
    Playlist rates(config);
    const std::string path = write(manifestXml("", "<Period>" + sets + "</Period>"));
    EXPECT_FALSE(ManifestParser::parse(rates, path.c_str(), kUrl, {"ec-3"}, {44100}, result));
    EXPECT_EQ("Failed to parse DASH Manifest", result.errorMessage);
}

// The first set declares itself switchable with sets 2 and 9. Set 2 exists, so its representation
// is offered next to that of set 1 although both lie in one period. Each representation keeps the
// priority of the set it came from.
TEST_F(DashManifestTest, SwitchableSetsAreMerged) {
    ASSERT_TRUE(parse(manifestXml("",
                          "<Period><AdaptationSet id=\"1\" selectionPriority=\"1\">"
                          "<SupplementalProperty schemeIdUri=\"urn:mpeg:dash:adaptation-set-switching:2016\" value=\"2,9\"/>"
                          "<Representation bandwidth=\"10\"><SegmentList><SegmentURL media=\"a\"/></SegmentList></Representation></AdaptationSet>"
                          "<AdaptationSet id=\"2\" selectionPriority=\"2\">"
                          "<Representation bandwidth=\"20\"><SegmentList><SegmentURL media=\"b\"/></SegmentList></Representation></AdaptationSet>"
                          "</Period>")));
    const auto all = infos();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(1, variant(10).info.selectionPriority);
    EXPECT_EQ(2, variant(20).info.selectionPriority);
    // Id 9 matches no set. It is logged and skipped, and the rest of the grouping goes ahead.
    EXPECT_TRUE(recorder.has("AdaptationSetGrouper:groupAdaptationSets", "reason=indexForIdNotFound"));
    EXPECT_TRUE(recorder.has("AdaptationSetGrouper:groupAdaptationSets", "switchableIndex=0"));
}

// The window depends on the current time, so the test cannot name exact segments. It checks a
// lower bound for the first number and the distance from there to the last.
TEST_F(DashManifestTest, LiveWindowAndRefreshDelay) {
    ASSERT_TRUE(parse(manifestXml("type=\"dynamic\" profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" minimumUpdatePeriod=\"PT8.9S\""
                          " availabilityStartTime=\"2020-01-01T00:00:00Z\" timeShiftBufferDepth=\"PT30S\"",
                          "<Period><AdaptationSet><Representation id=\"l\" bandwidth=\"5\">"
                          "<SegmentTemplate duration=\"4\" initialization=\"i\" media=\"$Number$.m4s\"/>"
                          "</Representation></AdaptationSet></Period>")));
    EXPECT_TRUE(playlist.isLive());
    // The update period of 8.9 seconds is cut down to whole seconds, not rounded to 9.
    EXPECT_EQ(8, playlist.refreshDelay());
    const PlaylistVariant live = variant(5);
    ASSERT_EQ(4u, live.entries.size());  // init and edge .. edge + 2
    // std::stoll stops at the first character that is not a digit, so the ".m4s" ending needs no
    // trimming.
    const long long first = std::stoll(live.entries[1].url.substr(live.entries[1].url.rfind('/') + 1));
    // Numbers count four-second segments since availabilityStartTime. The bound is the number
    // reached 100,000,000 seconds after it, a little over three years, so it holds on a machine
    // whose clock is set correctly. A number counted from zero or from the start of the window
    // would fail it.
    EXPECT_GT(first, 100000000 / 4);
    EXPECT_EQ(std::to_string(first + 2) + ".m4s", live.entries[3].url.substr(live.entries[3].url.rfind('/') + 1));
}

// A 1 KB manifest claiming 2,000,000 hours of one-second segments (or a
// timeline repeating a segment as often): each representation keeps the
// configured number of entries, the initialization entry included, and
// plays up to there.
TEST_F(DashManifestTest, ClaimedDurationsAreBoundedByTheEntryLimit) {
    // 2,000,000 hours is 7,200,000,000 segments of one second, more than 32 bits can hold, so the
    // limit has to work before any narrowing of the count.
    const std::string numbered =
        manifestXml("type=\"static\" mediaPresentationDuration=\"PT2000000H\"",
                    "<Period><AdaptationSet contentType=\"audio\"><SegmentTemplate timescale=\"1\" duration=\"1\""
                    " startNumber=\"1\" initialization=\"init.m4s\" media=\"seg-$Number$.m4s\"/>"
                    "<Representation id=\"a\" bandwidth=\"64000\"/></AdaptationSet></Period>");
    // The same count reached through the repeat attribute. It has no startNumber, and the shared
    // checks below expect its numbering to begin at 1 as well.
    const std::string repeated =
        manifestXml("type=\"static\"",
                    "<Period><AdaptationSet contentType=\"audio\"><SegmentTemplate timescale=\"1\""
                    " initialization=\"init.m4s\" media=\"seg-$Number$.m4s\"><SegmentTimeline>"
                    "<S t=\"0\" d=\"1\" r=\"7200000000\"/></SegmentTimeline></SegmentTemplate>"
                    "<Representation id=\"a\" bandwidth=\"64000\"/></AdaptationSet></Period>");
    for (const std::string &xml : {numbered, repeated}) {
        ASSERT_LT(xml.size(), 1024u);
        // The configured limit shows that the default takes effect; 50 shows that the value is
        // read from the configuration handed to the playlist and is not fixed in the parser.
        for (const uint32_t limit : {config.maxPlaylistEntries, 50u}) {
            SCOPED_TRACE(limit);
            auto limited = config;
            limited.maxPlaylistEntries = limit;
            Playlist bounded(limited);
            PlaylistParseResult outcome;
            const std::string path = write(xml);
            ASSERT_TRUE(ManifestParser::parse(bounded, path.c_str(), kUrl, {}, {}, outcome));
            const PlaylistVariant only = bounded.getVariantManager().getVariantFromBitrate(64000);
            ASSERT_EQ(limit, only.entries.size());
            EXPECT_TRUE(only.entries[0].isMediaInitSection);
            // The initialization entry uses up one place, so numbering from 1 ends at limit - 1.
            // With a limit of 50 the last URL is seg-49.m4s.
            EXPECT_EQ("http://h/p/seg-" + std::to_string(limit - 1) + ".m4s", only.entries.back().url);
            ASSERT_TRUE(bounded.selectVariant(64000, false));
            EXPECT_EQ(limit, bounded.playlistEntriesCount());
        }
    }
    EXPECT_TRUE(recorder.has("PlaylistHelper:addToPlaylistEntries", "reason=tooManySegments"));
}

TEST_F(DashManifestTest, MalformedManifestsFailClearly) {
    // The field ok is the expected return value and log is a text the recorder must hold. Some
    // damaged input is accepted with only a log line: an MPD inside another root, an S nested in
    // an S, a timescale of zero. Where a manifest is embedded or follows a DOCTYPE, its XML
    // declaration is cut off, since XML allows one only at the very start and the case would
    // otherwise fail for that reason.
    struct Case {
        std::string xml;
        bool ok;
        const char *log;
    } cases[] = {
        {"<?xml version=\"1.0\"?><MPD><Period><AdaptationSet", false, "reason=failedToParseXML"},
        {"<?xml version=\"1.0\"?><Other><Period/></Other>", false, "reason=mMpdTagNotFound"},
        {"", false, "reason=failedToParseXML"},
        {"<Wrap>" + manifestXml("", "<Period><AdaptationSet><Representation bandwidth=\"7\"><SegmentList duration=\"1\">"
                            "<SegmentURL media=\"x\"/></SegmentList></Representation></AdaptationSet></Period>").substr(22) + "</Wrap>",
         true, "reason=currentNodeIsNULL"},
        {manifestXml("", "<Period><AdaptationSet><Representation bandwidth=\"99999999999999\">"
                 "<SegmentTemplate timescale=\"1\" duration=\"1\" media=\"$Number$\"><SegmentTimeline>"
                 "<S d=\"1\" r=\"9223372036854775807\"><S d=\"2\"/></S></SegmentTimeline></SegmentTemplate>"
                 "</Representation></AdaptationSet></Period>"),
         true, "reason=parentIsNotContainerNode"},
        {manifestXml("", "<Period><AdaptationSet><Representation><SegmentTemplate timescale=\"0\" duration=\"1\"/>"
                 "</Representation></AdaptationSet></Period>"),
         true, "Invalid Timescale"},
        {"<!DOCTYPE MPD [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + manifestXml("", "<Period><BaseURL>&x;</BaseURL></Period>").substr(22),
         false, "reason=unexpectedChildType"},
        // Nested far past libxml2's depth limit (256 levels): refused by the parser.
        {manifestXml("", port::testing::nestedXml(port::testing::kHostileDepth, "Period")), false,
         "reason=failedToParseXML"},
    };
    for (const auto &c : cases) {
        // Without this, a reason logged by an earlier case could satisfy the search for a later
        // one; several cases expect the same text.
        recorder.clear();
        Playlist one(config);
        PlaylistParseResult outcome;
        const std::string path = write(c.xml);
        EXPECT_EQ(c.ok, ManifestParser::parse(one, path.c_str(), kUrl, {}, {}, outcome)) << c.xml;
        EXPECT_TRUE(recorder.dump().find(c.log) != std::string::npos) << c.log << "\n" << recorder.dump();
        if (!c.ok) {
            EXPECT_EQ(PARSER_EXIT_INVALID_FORMAT, outcome.exitReason);
        }
    }
    // A null file name is turned down with a logged reason before any file is read.
    EXPECT_FALSE(ManifestParser::parse(playlist, nullptr, kUrl, {}, {}, result));
    EXPECT_TRUE(recorder.has("ManifestParser:parse", "reason=urlEmptyOrNullFilename"));
}

// Exercises the model classes directly, without XML. Element names are matched by case, and a name
// with no class gives a null node, which callers must check for.
TEST_F(DashManifestTest, ModelDetails) {
    EXPECT_TRUE(mpd::dynamic_ptr_cast<mpd::SNode>(mpd::Node::createNode("S")));
    EXPECT_FALSE(mpd::Node::createNode("mpd"));
    EXPECT_FALSE(mpd::Node::createNode(""));
    EXPECT_FALSE(mpd::Node::createNode("ContentComponent"));
    mpd::AdaptationSet video;
    video.setAttribute("contentType", "Audio");
    // The value of contentType is compared by case too, so "Audio" does not make an audio set.
    EXPECT_FALSE(video.isAudio());
    mpd::SegmentTemplate segmentTemplate;
    segmentTemplate.setAttribute("startNumber", "abc");
    segmentTemplate.setAttribute("timescale", "abc");
    // Text that is not a number reads as 0 and raises no error. For the timescale this means a
    // zero can reach code that divides by it, which has to handle that value.
    EXPECT_EQ(0, segmentTemplate.getStartNumber());
    EXPECT_EQ(0, segmentTemplate.getTimescale());
    auto own = std::make_shared<mpd::Representation>();
    own->attachChild(std::make_shared<mpd::SegmentTemplate>());
    mpd::AdaptationSet set;
    set.setAttribute("selectionPriority", "3");
    set.attachChild(std::make_shared<mpd::SegmentTemplate>());
    set.attachChild(own);
    // The priority was set only on the adaptation set; once this call has run, the representation
    // must report it too. The set and the representation each hold a template, and a single
    // setSegmentTemplate log line is expected across the attaching and this step.
    set.onProcessNodeComplete();
    EXPECT_EQ(3, own->getSelectionPriority());
    EXPECT_EQ(1u, recorder.count("Representation:setSegmentTemplate"));
    std::vector<std::shared_ptr<mpd::SNode>> nodes{std::make_shared<mpd::SNode>(), std::make_shared<mpd::SNode>()};
    nodes[0]->setAttribute("r", "-1");
    nodes[1]->setAttribute("r", "2");
    // The expected 3 agrees with counting r + 1 segments for each node: -1 gives 0 and 2 gives 3.
    // A negative repeat must not lower the total.
    EXPECT_EQ(3, PlaylistHelper::getFinalSegmentNumber(nodes));
}

// The same manifest file read by xmllint and by the reader: the reader must
// see every Representation that the XML says the audio set holds.
TEST_F(DashManifestTest, FfmpegManifestAgreesWithXmllint) {
    const std::string source = Testing::makeFixture(root.path(), "tone.m4a", Testing::FixtureKind::AacMp4, 2.0);
    ASSERT_FALSE(source.empty());
    // The same audio is mapped twice and encoded at 64k and 128k, so one adaptation set holds two
    // representations that can be told apart by bitrate.
    const auto made = port::testing::runProgram(
        "/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-i", source, "-map", "0:a", "-map", "0:a",
                            "-c:a", "aac", "-b:a:0", "64k", "-b:a:1", "128k", "-seg_duration", "1", "-adaptation_sets", "id=0,streams=a", "-f", "dash",
                            root.path() + "/out.mpd"},
        "", true);
    ASSERT_EQ(0, made.code) << made.output;
    // The elements belong to the DASH namespace, where a plain name in XPath would match nothing,
    // so the expression compares local names.
    const auto count = port::testing::runProgram(
        "/usr/bin/xmllint", {"--xpath", "count(//*[local-name()='Representation'])", root.path() + "/out.mpd"}, "", false);
    ASSERT_EQ(0, count.code);
    ASSERT_TRUE(ManifestParser::parse(playlist, (root.path() + "/out.mpd").c_str(), kUrl, {}, {}, result));
    EXPECT_EQ(std::stoul(count.output), infos().size());
    for (const auto &info : infos()) {
        const PlaylistVariant v = variant(info.bitrate);
        // Two seconds of audio cut at one second gives two media segments plus the initialization
        // entry. The check is a minimum because encoding may leave a short extra segment at the
        // end.
        ASSERT_GE(v.entries.size(), 3u);
        EXPECT_TRUE(v.entries[0].isMediaInitSection);
        // The init-stream name comes from ffmpeg's default template, and the address in front must
        // be the one passed to the parser, not the directory the manifest was read from.
        EXPECT_EQ(0u, v.entries[0].url.find("http://h/p/init-stream"));
    }
}
