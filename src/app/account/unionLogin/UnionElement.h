// The partner logins' list: one partner (UnionElement) and the store of the
// parsed list shared for the whole run (UnionLoginGroupData), with the
// partners' icon downloads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/gfx/image.h"

class UnionElement : public platform::Object {
    PLATFORM_DECLARE_CLASS(UnionElement)
public:
    std::string unionId, title, image_ios, mobile_support, url, redirect_key, redirectUrl, type, version, peerid,
        mobile;
    platform::ImagePtr iconImage;
    platform::Bytes iconData;
};

using UnionElementPtr = std::shared_ptr<UnionElement>;

class UnionLoginIconDownload;

// An icon download's end with a picture: the picture and its bytes.
using IconDone = std::function<void(const platform::ImagePtr &, const platform::Bytes &)>;

class UnionLoginGroupData : public platform::Object {
    PLATFORM_DECLARE_CLASS(UnionLoginGroupData)
public:
    // The one store of the run, made under a lock on first use.
    static const std::shared_ptr<UnionLoginGroupData> &sharedUnionLoginGroupData();

    // The number of shown partners (0 until a list was parsed) and those
    // partners in list order.
    int count = 0;
    std::vector<UnionElementPtr> elements;

    // The icon at address: one download per address for the run, its bytes
    // kept apart from every other download's. When it ends with a picture,
    // every stored partner of that address takes the picture and its bytes
    // and done runs with them for each caller (on the main thread).
    // A failed download lets a later caller ask again.
    void requestIcon(const std::string &address, IconDone done);
    void iconDownloadEnded(const std::string &address, const platform::Bytes *bytes);
    // Whether a download of address runs now.
    bool downloading(const std::string &address) const { return downloads_.count(address) != 0; }

    // Forgets the list and the downloads (tests).
    void resetForTesting();

private:
    struct Pending {
        std::shared_ptr<UnionLoginIconDownload> download;
        std::vector<IconDone> waiting;
    };
    std::map<std::string, Pending> downloads_;
};
