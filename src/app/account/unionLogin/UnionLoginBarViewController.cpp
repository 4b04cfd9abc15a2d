/*
 * Builds the strip of partner-login buttons and answers their taps. Without a list in the shared
 * store, the bar downloads the XML, and the parser callbacks gather partners in parsed_, from
 * which the usable ones go to the store and to unionElements_. buildLoginBarByArray then lays the
 * buttons out, tagging each with its partner's index in unionElements_. Icon updates and taps both
 * go through that tag, so the buttons and unionElements_ have to stay in the same order.
 */
#include "app/account/unionLogin/UnionLoginBarViewController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/account/unionLogin/UnionLoginViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(UnionLoginBarViewController, platform::ViewController)

using platform::Value;

namespace {

// The layout sums in buildLoginBarByArray write this side as a plain 40, so the two have to change
// together.
constexpr platform::CGFloat kUnionButtonSide = 40;

// The list's own text fields: element name → the partner's member.
std::string *unionFieldOf(UnionElement &e, const std::string &name) {
    // Names match exactly, case included. A name not listed here gives null, and
    // parser_didEndElement then drops that element's text.
    if (name == "title") return &e.title;
    if (name == "image_ios") return &e.image_ios;
    if (name == "mobile_support") return &e.mobile_support;
    if (name == "url") return &e.url;
    if (name == "redirect_key") return &e.redirect_key;
    if (name == "redirect_url") return &e.redirectUrl;
    if (name == "type") return &e.type;
    if (name == "version") return &e.version;
    if (name == "peerid") return &e.peerid;
    if (name == "mobile") return &e.mobile;
    return nullptr;
}

// Writes bytes to path through a temporary file renamed over it; false
// when it could not be written.
bool writeUnionListCopy(const std::string &path, const platform::Bytes &bytes) {
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take fewer bytes than it was given, so the loop goes on from where the last call
    // stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // The rename happens only after every byte was written, so a short write leaves the earlier
    // copy at path as it was. The temporary file lies in the same folder, which keeps the rename
    // within one file system.
    if (done != bytes.size() || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

UnionLoginBarViewController::UnionLoginBarViewController()
    : platform::ViewController(std::optional<std::string>("UnionLoginBarViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("iconScrollView", &UnionLoginBarViewController::iconScrollView_);
        c.add<UnionLoginBarViewController>("buttonClicked:", &UnionLoginBarViewController::buttonClicked);
        for (const char *sel : {"connection:didReceiveData:", "connectionDidFinishLoading:", "connection:didFailWithError:",
                                "parser:didStartElement:namespaceURI:qualifiedName:attributes:",
                                "parser:foundCharacters:", "parser:didEndElement:namespaceURI:qualifiedName:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
    unionElements_.reserve(4);
}

std::shared_ptr<UnionLoginBarViewController> UnionLoginBarViewController::initWithNibName(const std::string &nibName) {
    auto bar = std::make_shared<UnionLoginBarViewController>();
    bar->setNibName(nibName);
    return bar;
}

void UnionLoginBarViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    configureUnionLoginBar();
}

void UnionLoginBarViewController::configureUnionLoginBar() {
    const auto &store = UnionLoginGroupData::sharedUnionLoginGroupData();
    // A count of 0 also covers a list that was parsed but held no partner for mobile, so such a
    // list is asked for again by the next bar.
    if (store->count == 0) {
        requstUnionXMLFrom();
        return;
    }
    // The vector is the bar's own, but the partners in it are shared with the store, so an icon
    // set on one is seen by both.
    unionElements_ = store->elements;
    buildLoginBarByArray(unionElements_);
}

std::string UnionLoginBarViewController::listAddress() {
    return platform::serviceBaseAddress(platform::ServiceHostKind::AccountWebSite) + "/cv_login.xml";
}

std::string UnionLoginBarViewController::cachePath() {
    return platform::AppFolders::library() + "/Caches/tmp/union_login.xml";
}

void UnionLoginBarViewController::requstUnionXMLFrom() {
    xmlFileData_.clear();
    platform::URLRequest request(listAddress(), platform::URLRequestCachePolicy::UseProtocolCachePolicy, 60);
    // Made without starting, so that xmlRequestConnection_ is already set when the first callback
    // comes: the delegate methods compare against it and ignore any other connection.
    xmlRequestConnection_ = platform::URLConnection::connectionWithRequest(request, shared_from_this(), false);
    xmlRequestConnection_->start();
}

void UnionLoginBarViewController::connection_didReceiveData(platform::URLConnection &c, const platform::Bytes &data) {
    if (&c == xmlRequestConnection_.get()) xmlFileData_.insert(xmlFileData_.end(), data.begin(), data.end());
}

void UnionLoginBarViewController::connectionDidFinishLoading(platform::URLConnection &c) {
    // An earlier request's connection may still report after a new one took its place; its end
    // must not parse the new request's half-filled buffer.
    if (&c != xmlRequestConnection_.get()) return;
    // The copy is kept for whoever looks; the list is parsed whether or not
    // it could be written (the folder is made first: nothing else makes it).
    const std::string path = cachePath();
    ::mkdir((platform::AppFolders::library() + "/Caches").c_str(), 0755);
    ::mkdir(platform::deletingLastPathComponent(path).c_str(), 0755);
    writeUnionListCopy(path, xmlFileData_);
    paraseInfoFromXML();
}

void UnionLoginBarViewController::connection_didFailWithError(platform::URLConnection &c, const platform::Error &) {
    // A failed list leaves the bar empty; the next bar asks again.
    if (&c == xmlRequestConnection_.get()) xmlFileData_.clear();
}

void UnionLoginBarViewController::paraseInfoFromXML() {
    parsed_.clear();
    element_.reset();
    currentElementValue_.clear();
    auto parser = std::make_shared<platform::XMLParser>(xmlFileData_);
    parser->setDelegate(shared_from_this());
    // The parser_ methods below run inside this call and fill parsed_. Each partner is stored as
    // its obj element ends, so those completed before a break in the XML are still used.
    parser->parse();
    std::vector<UnionElementPtr> shown;
    shown.reserve(3);
    // Only a value of exactly "1", after trimming, lets a partner through; list order is kept.
    for (const UnionElementPtr &e : parsed_)
        if (e->mobile_support == "1") shown.push_back(e);
    parsed_.clear();
    element_.reset();
    unionElements_ = shown;
    const auto &store = UnionLoginGroupData::sharedUnionLoginGroupData();
    // The store gets the list before the buttons are built, because building requests icons and
    // iconDownloadEnded puts the pictures on the store's partners.
    store->elements = shown;
    store->count = static_cast<int>(shown.size());
    buildLoginBarByArray(unionElements_);
}

void UnionLoginBarViewController::parser_didStartElement(platform::XMLParser &, const std::string &name,
                                                         const std::map<std::string, std::string> &attributes) {
    if (name != "obj") return;
    // A fresh partner for each obj; without an id attribute its unionId stays empty.
    element_ = std::make_shared<UnionElement>();
    auto id = attributes.find("id");
    if (id != attributes.end()) element_->unionId = id->second;
}

void UnionLoginBarViewController::parser_foundCharacters(platform::XMLParser &, const std::string &text) {
    // The parser may hand over one element's text in several pieces, so they are joined here and
    // read at the element's end.
    currentElementValue_ += text;
}

void UnionLoginBarViewController::parser_didEndElement(platform::XMLParser &, const std::string &name) {
    if (name == "cvlogin") return;
    if (name == "obj") {
        if (element_) parsed_.push_back(element_);
    } else if (element_) {
        // Trimming also removes the line breaks and indentation gathered between the previous end
        // tag and this element: "\n  1" becomes "1". If a field comes twice in one obj, the later
        // value wins.
        if (std::string *field = unionFieldOf(*element_, name))
            *field = platform::trimming(currentElementValue_, platform::CharacterSet::WhitespaceAndNewline);
    }
    // Emptied at each end tag but the root's, so that one field's text does not run into the next.
    currentElementValue_.clear();
}

std::vector<std::shared_ptr<platform::Button>> UnionLoginBarViewController::buttons() const {
    std::vector<std::shared_ptr<platform::Button>> out;
    if (!iconScrollView_) return out;
    for (const auto &v : iconScrollView_->subviews())
        if (auto b = std::dynamic_pointer_cast<platform::Button>(v)) out.push_back(b);
    return out;
}

void UnionLoginBarViewController::buildLoginBarByArray(const std::vector<UnionElementPtr> &elements) {
    if (!iconScrollView_) return;
    const int n = static_cast<int>(elements.size());
    const platform::Rect frame = iconScrollView_->frame();
    const bool scrolling = n > 3;
    // Past three partners the content grows 70 wider than the frame for each one more: 4 partners
    // give the frame's width + 70, 5 give + 140.
    if (scrolling) iconScrollView_->setContentSize({frame.size.width + 70.0f * n - 210, frame.size.height});
    // Up to three buttons are centred in a width of 312 with equal gaps. For 3 the gap is (312 -
    // 120) / 4 = 48, which puts them at x = 48, 136 and 224 and leaves 48 on the right. The
    // division drops fractions: 2 buttons get 77. With no partners the divisor is 1 and the loop
    // below does not run.
    const int gap = scrolling ? 0 : (312 - 40 * n) / (n + 1);
    // The icon callbacks wait in the shared store, which outlives the bar; a strong pointer there
    // would keep a closed bar alive until its downloads ended.
    std::weak_ptr<UnionLoginBarViewController> weak =
        std::static_pointer_cast<UnionLoginBarViewController>(shared_from_this());
    for (int i = 0; i < n; ++i) {
        const UnionElementPtr &e = elements[static_cast<size_t>(i)];
        auto button = platform::Button::buttonWithType(platform::ButtonType::Custom);
        // In the scrolling strip the buttons stand 70 apart from x = 30: 30, 100, 170, 240.
        const platform::CGFloat x = scrolling ? 70.0f * i + 30 : static_cast<platform::CGFloat>(gap * (i + 1) + 40 * i);
        button->setFrame({x, 5, kUnionButtonSide, kUnionButtonSide});
        // The tag is the index into unionElements_ by which buttonClicked and
        // updateButtonImageWithUnionElement pair button and partner.
        button->setTag(i);
        if (scrolling) {
            button->setTitle(e->title, platform::kControlStateNormal);
            button->setTitle(e->title, platform::kControlStateHighlighted);
        }
        button->addTarget(shared_from_this(), platform::Selector("buttonClicked:"), platform::kControlEventTouchUpInside);
        if (e->iconImage) {
            button->setImage(e->iconImage, platform::kControlStateNormal);
        } else {
            if (!scrolling) {
                // Two partners have a bundled picture that stands in until the download ends, and
                // stays if it fails. The choice goes by the exact title in the list.
                if (e->title == "新浪微博") button->setImage(platform::Image::named("weiboios.png"), platform::kControlStateNormal);
                else if (e->title == "人人网")
                    button->setImage(platform::Image::named("renrenios.png"), platform::kControlStateNormal);
            }
            const std::string address = e->image_ios;
            if (!address.empty())
                UnionLoginGroupData::sharedUnionLoginGroupData()->requestIcon(
                    address, [weak, address](const platform::ImagePtr &image, const platform::Bytes &bytes) {
                        auto self = weak.lock();
                        if (!self) return;
                        // Partners are looked up again by address, since the bar's list may have
                        // been replaced during the download. Two bars that each parsed the list
                        // hold separate partner objects while the store has only the latest set,
                        // so the picture is put on this bar's own ones too.
                        for (const UnionElementPtr &mine : self->unionElements_) {
                            if (mine->image_ios != address) continue;
                            mine->iconImage = image;
                            mine->iconData = bytes;
                            self->updateButtonImageWithUnionElement(mine);
                        }
                    });
        }
        iconScrollView_->addSubview(button);
    }
}

void UnionLoginBarViewController::updateButtonImageWithUnionElement(const UnionElementPtr &element) {
    if (!element || !element->iconImage) return;
    // The button of the partner's place in the list (its tag): the centred
    // layout's buttons carry no title to find them by.
    for (size_t i = 0; i < unionElements_.size(); ++i) {
        // Compared by pointer, not by content, so two partners with equal fields are still told
        // apart.
        if (unionElements_[i] != element) continue;
        for (const auto &b : buttons())
            if (b->tag() == static_cast<int64_t>(i)) {
                b->setImage(element->iconImage, platform::kControlStateNormal);
                break;
            }
    }
}

std::string UnionLoginBarViewController::creatFinalUrlFromUnionElement(const UnionElement &element) {
    // "mobile" as a decimal integer: 0 when it is not one.
    char *end = nullptr;
    // Leading digits are enough: "12x" gives 12. When nothing could be read, end stays at the
    // start of the text and m becomes 0.
    const long mobile = std::strtol(element.mobile.c_str(), &end, 10);
    // The values go in as they are, because the joined address is escaped in one pass below. With
    // redirect_key "k", redirectUrl "r" and mobile "1", the tail is "&k=r?t=7&v=…&p=…&m=1&b=0".
    const std::string tail = platform::format(
        "&%@=%@?t=%d&v=%@&p=%@&m=%d&b=0",
        {Value(element.redirect_key), Value(element.redirectUrl), Value(7), Value(CVCommonKits::getAppVersion()),
         Value(CVCommonKits::getPeerid()), Value(static_cast<int>(end != element.mobile.c_str() ? mobile : 0))});
    // Escaped as a whole, all but the query's own punctuation.
    return platform::addingPercentEscapes(element.url + tail, "!*'();@+$,%#[]");
}

void UnionLoginBarViewController::buttonClicked(const Value &sender) {
    auto button = sender.objectAs<platform::View>();
    if (!button) return;
    const int64_t index = button->tag();
    // A tag outside the current list is ignored before it is used as an index.
    if (index < 0 || static_cast<size_t>(index) >= unionElements_.size()) return;
    const UnionElementPtr e = unionElements_[static_cast<size_t>(index)];
    ReportManager::sharedInstance()->reportClick(
        10, Value(platform::Array{Value("union_login"), Value("unionid_" + e->unionId)}), Value(),
        Value("unionlogin_button"));
    // Made through create(), not make_shared, since only create() sets up the observer that closes
    // the page after a login.
    auto page = UnionLoginViewController::create();
    // Set before view() is first asked for: loading the view runs viewDidLoad, which sends the
    // request for this address at once.
    page->setCurrentUrl(creatFinalUrlFromUnionElement(*e));
    platform::Rect f = page->view()->frame();
    f.origin = {0, 0};
    page->view()->setFrame(f);
    auto delegate = AppDelegate::shared();
    // Without a delegate or UI layer the page is dropped unseen; the click has been reported by
    // then.
    if (auto ui = delegate ? delegate->objUILayer() : nullptr) ui->presentModalFormSheetWith(page, true);
}
