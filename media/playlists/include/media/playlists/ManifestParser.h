// Reads a DASH manifest (MPD) into the playlist model: libxml2's SAX2
// interface streams the file into the manifest model, the playlist builder
// turns that into variants. No tree of the document is built.
#ifndef MEDIA_PLAYLISTS_MANIFEST_PARSER_H
#define MEDIA_PLAYLISTS_MANIFEST_PARSER_H

#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/common/FileDateUtil.h"
#include "media/playlists/DashManifest.h"
#include "media/playlists/Playlist.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT XMLParserInterface {
public:
    class Context {
    public:
        virtual ~Context() = default;
        virtual void onStartElement(const std::string &name, const std::map<std::string, std::string> &attributes) = 0;
        virtual void onEndElement(const std::string &name) = 0;
        virtual void onText(const std::string &text) = 0;
    };

    virtual ~XMLParserInterface() = default;
    // 0 when the file was parsed, 1 when it was not.
    virtual int parseFile(const char *path, Context *context) = 0;
};

class LYRANT_MEDIA_EXPORT LibXml2Parser : public XMLParserInterface {
public:
    int parseFile(const char *path, Context *context) override;
};

// Builds the manifest model from parse events with a stack of open elements.
class LYRANT_MEDIA_EXPORT ParserContext : public XMLParserInterface::Context {
public:
    void onStartElement(const std::string &name, const std::map<std::string, std::string> &attributes) override;
    void onEndElement(const std::string &name) override;
    void onText(const std::string &text) override;
    std::shared_ptr<mpd::MPD> getMPD() const { return mMpd; }

private:
    std::shared_ptr<mpd::MPD> mMpd;
    std::deque<std::shared_ptr<mpd::Node>> mNodeStack;
};

// `now` is the time the manifest is read at (seconds as DateUtil gives
// them): a live template lists the segments of its window at that time.
class LYRANT_MEDIA_EXPORT ManifestParser {
public:
    static bool parse(Playlist &playlist, const char *path, const std::string &baseUrl,
                      std::set<std::string> nonAllowedCodecs, std::set<long> allowedSamplingRates,
                      PlaylistParseResult &result,
                      int64_t now = Common::DateUtil::getSecondsOf(std::time(nullptr)));
    static bool parse(Playlist &playlist, const std::string &url, const char *path,
                      std::set<std::string> nonAllowedCodecs, std::set<long> allowedSamplingRates,
                      std::vector<PlaylistVariant> &variants,
                      int64_t now = Common::DateUtil::getSecondsOf(std::time(nullptr)));
};

}  // namespace Sourcer
}  // namespace Media

#endif
