/*
 * Keeps the parsed partner list in one shared store and fetches the partners' icons for it.
 * requestIcon starts a UnionLoginIconDownload for an address or joins the one already running. The
 * download gathers its bytes and reports its end to iconDownloadEnded, which gives the picture to
 * the stored partners before it runs the waiting callbacks. downloads_ holds running downloads
 * alone; finished pictures live on the partners.
 */
#include "app/account/unionLogin/UnionElement.h"

#include "platform/net/url_connection.h"

PLATFORM_DEFINE_CLASS(UnionElement, platform::Object)
PLATFORM_DEFINE_CLASS(UnionLoginGroupData, platform::Object)

// One icon download: its own buffer, handed to the store at its end.
class UnionLoginIconDownload : public platform::Object, public platform::URLConnectionDelegate {
    PLATFORM_DECLARE_CLASS(UnionLoginIconDownload)
public:
    explicit UnionLoginIconDownload(std::string address) : address_(std::move(address)) {
        static const bool once = [] {
            for (const char *sel : {"connection:didReceiveData:", "connectionDidFinishLoading:",
                                    "connection:didFailWithError:"})
                staticClass().declare(sel);
            return true;
        }();
        (void)once;
    }
    void start() {
        connection_ = platform::URLConnection::connectionWithRequest(platform::URLRequest(address_),
                                                                     shared_from_this());
    }
    void connection_didReceiveData(platform::URLConnection &, const platform::Bytes &data) override {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    void connectionDidFinishLoading(platform::URLConnection &) override {
        // The store lets go of this download inside the call, while address_ and bytes_ are still
        // passed by reference, so it holds itself until the call is over.
        const auto keep = shared_from_this();
        UnionLoginGroupData::sharedUnionLoginGroupData()->iconDownloadEnded(address_, &bytes_);
    }
    void connection_didFailWithError(platform::URLConnection &, const platform::Error &) override {
        const auto keep = shared_from_this();
        // Null tells the store of a failure; bytes that came before it go away with the download.
        UnionLoginGroupData::sharedUnionLoginGroupData()->iconDownloadEnded(address_, nullptr);
    }
    void cancel() {
        if (connection_) connection_->cancel();
        connection_.reset();
    }

private:
    std::string address_;
    platform::Bytes bytes_;
    std::shared_ptr<platform::URLConnection> connection_;
};
PLATFORM_DEFINE_CLASS(UnionLoginIconDownload, platform::Object)

const std::shared_ptr<UnionLoginGroupData> &UnionLoginGroupData::sharedUnionLoginGroupData() {
    static std::mutex lock;
    static std::shared_ptr<UnionLoginGroupData> shared;
    std::lock_guard<std::mutex> guard(lock);
    if (!shared) {
        shared = std::make_shared<UnionLoginGroupData>();
        shared->elements.reserve(4);
    }
    return shared;
}

void UnionLoginGroupData::requestIcon(const std::string &address, IconDone done) {
    auto it = downloads_.find(address);
    if (it != downloads_.end()) {
        if (done) it->second.waiting.push_back(std::move(done));
        return;
    }
    // The entry is in the map before start(), so iconDownloadEnded finds it however early the end
    // comes.
    Pending &p = downloads_[address];
    p.download = std::make_shared<UnionLoginIconDownload>(address);
    if (done) p.waiting.push_back(std::move(done));
    p.download->start();
}

void UnionLoginGroupData::iconDownloadEnded(const std::string &address, const platform::Bytes *bytes) {
    auto it = downloads_.find(address);
    if (it == downloads_.end()) return;
    // Taken out of the map before any callback runs, so a callback may request the same address
    // again and get a new download. The local also keeps the download alive, and address may refer
    // into it.
    Pending ended = std::move(it->second);
    downloads_.erase(it);
    // With no bytes, or bytes that make no image, the waiting callbacks are dropped without being
    // called.
    platform::ImagePtr image = bytes && !bytes->empty() ? platform::Image::withData(*bytes) : nullptr;
    if (!image) return;
    for (const UnionElementPtr &e : elements) {
        if (e->image_ios != address) continue;
        e->iconImage = image;
        e->iconData = *bytes;
    }
    for (const auto &done : ended.waiting) done(image, *bytes);
}

void UnionLoginGroupData::resetForTesting() {
    for (auto &[address, p] : downloads_)
        if (p.download) p.download->cancel();
    downloads_.clear();
    elements.clear();
    count = 0;
}
