// The application bundle this build assembles, and the tool that draws its
// pictures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/environment.h"
#include "platform/foundation/plist.h"
#include "platform/gfx/image.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Runs make_artwork on a list; its exit status and what it printed. In the
// sanitizer build its leak checker is on: a leak fails the run.
int runArtwork(const fs::path &list, const fs::path &out, std::string &output) {
    const fs::path log = out.parent_path() / "artwork.log";
    const std::string cmd = std::string("LSAN_OPTIONS=print_suppressions=0 '") + MAKE_ARTWORK + "' '" + list.string() +
                            "' '" + out.string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(log);
    output.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BundleTest, TheAssembledBundle) {
    Bundle::main().setBundlePath("");
    const std::string path = Bundle::main().bundlePath();
    ASSERT_TRUE(fs::is_directory(path)) << path;
    // Information values come from its Info.plist.
    EXPECT_EQ(Bundle::main().infoValue("CFBundleIdentifier").stringValue(), "com.lumo.hd");
    EXPECT_EQ(Bundle::main().infoValue("CFBundleVersion").stringValue(), "1.0");
    // The settings bundle's switch defaults.
    const Dictionary root = readPropertyListDictionary(path + "/Settings.bundle/Root.plist");
    int switches = 0;
    for (const auto &entry : root.at("PreferenceSpecifiers").arrayValue())
        if (entry["Type"].stringValue() == "PSToggleSwitchSpecifier" && entry["DefaultValue"].isBool()) ++switches;
    EXPECT_EQ(switches, 3);
    // The sub-bundles and a drawn picture.
    EXPECT_TRUE(Bundle::named("CVResources.bundle"));
    EXPECT_TRUE(Bundle::named("LumoPlayer.bundle"));
    Image::clearNamedCache();
    auto back = Image::named("headbar_return_normal");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (Size{60, 60}));
}

TEST(BundleTest, ArtworkToolDrawsTheListAndRefusesBadLines) {
    const fs::path dir = fs::temp_directory_path() / ("artwork_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path list = dir / "artwork.list", out = dir / "out";
    std::ofstream(list) << "# comment\n\n"
                           "poster 250 350 #ff0000 海报 title\n"
                           "sub.bundle/dot 3 2 #00ff0080\n"
                           "spinner.gif 20 16 #808080 4\n"
                           "guide.jpg 64 48 #2050a0 欢迎\n";
    std::string output;
    ASSERT_EQ(runArtwork(list, out, output), 0) << output;
    auto poster = Image::withContentsOfFile((out / "poster.png").string());
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->size(), (Size{250, 350}));
    auto dot = Image::withContentsOfFile((out / "sub.bundle/dot.png").string());
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->size(), (Size{3, 2}));
    // An animated GIF: its first frame is a picture of the size, transparent
    // where no dot is.
    auto spinner = Image::withContentsOfFile((out / "spinner.gif").string());
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->size(), (Size{20, 16}));
    EXPECT_EQ(spinner->pixelAt(10, 8).a, 0);
    EXPECT_FALSE(fs::exists(out / "spinner.gif.png"));
    // A JPEG: the file starts with the format's marker and decodes to the
    // size, its colour (lossy: near it) away from the label.
    std::ifstream jpeg(out / "guide.jpg", std::ios::binary);
    unsigned char marker[3] = {};
    jpeg.read(reinterpret_cast<char *>(marker), 3);
    EXPECT_EQ(marker[0], 0xFF);
    EXPECT_EQ(marker[1], 0xD8);
    EXPECT_EQ(marker[2], 0xFF);
    auto guide = Image::withContentsOfFile((out / "guide.jpg").string());
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->size(), (Size{64, 48}));
    const Image::Pixel corner = guide->pixelAt(1, 1);
    EXPECT_NEAR(corner.r, 0x20, 6);
    EXPECT_NEAR(corner.g, 0x50, 6);
    EXPECT_NEAR(corner.b, 0xa0, 6);
    EXPECT_EQ(corner.a, 255);
    EXPECT_FALSE(fs::exists(out / "guide.jpg.png"));

    const char *bad[] = {
        "poster 250 #ff0000\n",      // a size missing
        "poster 0 10 #ff0000\n",     // an empty picture
        "poster 10 10 red\n",        // not a colour
        "../escape 10 10 #ff0000\n", // outside the bundle
        "/abs 10 10 #ff0000\n",
        "spin.gif 10 10 #ff0000\n",   // an animated GIF without its number of frames
        "spin.gif 10 10 #ff0000 1\n", // or with too few
    };
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        std::ofstream(list) << "ok 1 1 #000000\n" << line;
        EXPECT_EQ(runArtwork(list, out, output), 1);
        EXPECT_NE(output.find("artwork.list:2"), std::string::npos) << output;
        // A leak ends the run with the same status.
        EXPECT_EQ(output.find("LeakSanitizer"), std::string::npos) << output;
    }
    EXPECT_FALSE(fs::exists(dir / "escape.png"));
    fs::remove_all(dir);
}

} // namespace
