// Reads a media fetcher to its end on a thread of its own; on the way out
// (also after a failed assertion) it stops the fetcher and joins the thread.
#ifndef MEDIA_TESTING_BACKGROUND_READER_H
#define MEDIA_TESTING_BACKGROUND_READER_H

#include <memory>
#include <string>
#include <thread>

#include "media/sources/MediaFetcher.h"

namespace Media {
namespace Testing {

class BackgroundReader {
public:
    BackgroundReader(std::shared_ptr<Sourcer::MediaFetcherInterface> fetcher, std::string &out);
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader &) = delete;
    BackgroundReader &operator=(const BackgroundReader &) = delete;

    void join();
    // Every byte up to the first end of data.
    static std::string readAll(Sourcer::MediaFetcherInterface &fetcher);

private:
    std::shared_ptr<Sourcer::MediaFetcherInterface> mFetcher;
    std::thread mThread;
};

}  // namespace Testing
}  // namespace Media

#endif
