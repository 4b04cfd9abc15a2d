// The catalogue documents' parse speed: a generated episode list of 4096
// episodes (three parts each with three play addresses, about 2 MB) and a
// channel movie-list page of 10000 movies, parsed through the data pump's
// parseXML into the real detail session and channel tab callbacks, against
// xmlwf (the same expat parser, checking well-formedness only) on the same
// files in the same run. xmlwf's start-up is timed on an empty document so
// that it can be taken off its figures.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CChannel.h"
#include "logic/CDetail.h"
#include "platform/foundation/environment.h"

namespace {

namespace fs = std::filesystem;

// Owns the scratch folder: the destructor deletes the whole tree. The error_code overload keeps a
// failed delete from throwing out of a destructor at exit.
struct Files {
    ~Files() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root, episodes, page, empty;
};

// Built once, on the first call, and kept until the program exits. Callers take a reference, since
// every Files deletes its folder when destroyed and a second copy would take the documents away
// early.
const Files &files() {
    static const Files f = [] {
        Files out;
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string
        // rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "lumo_catalogue_bench_XXXXXX").string();
        out.root = mkdtemp(pattern.data());
        platform::AppFolders::setRoot(out.root);
        cv_init_resource_path();
        out.episodes = out.root + "/episode_list.xml";
        out.page = out.root + "/movie_list.xml";
        out.empty = out.root + "/empty.xml";
        std::ofstream e(out.episodes);
        e << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<episode_list>\n";
        for (int i = 0; i < 4096; ++i) {
            // Every 50th episode (i = 49, 99, ...) gets advance 1, the others 0. The year steps
            // every 365 episodes, so the last one, i = 4095, gets 2010 + 11 = 2021, while the
            // month cycles from 1 to 12.
            e << "<episode_info episode_index=\"" << i << "\" advance=\"" << (i % 50 == 49) << "\" year=\""
              << 2010 + i / 365 << "\" month=\"" << 1 + i % 12 << "\">\n<episode_title>第" << i + 1
              << "集</episode_title><play_length>2700</play_length><short_intro>第" << i + 1
              << "集</short_intro><trailertime>90</trailertime>\n<url_poster>http://c/e" << i
              << "</url_poster><url_poster_retina>http://c/r" << i << "</url_poster_retina>\n";
            for (int part = 0; part < 3; ++part) {
                // Ids run on without gaps or repeats: episode 0 has 0 to 2, episode 1 has 3 to 5,
                // and the last part of the last episode has 4095 * 3 + 2 = 12287.
                e << "<part_info sub_id=\"" << i * 3 + part << "\">\n";
                for (int level = 1; level <= 3; ++level)
                    e << "<url_play display_level=\"" << level << "\">http://c/" << i << "/" << part << "/" << level
                      << "</url_play>\n";
                e << "</part_info>\n";
            }
            e << "</episode_info>\n";
        }
        e << "</episode_list>\n";
        // Like e above, this stream stays open until the lambda returns, and only then is its last
        // buffer sure to be on disk. Nothing inside the lambda should read or measure these two
        // files.
        std::ofstream p(out.page);
        // total_count has to match the loop below and the 10000 checked in BM_MoviePageIntoTab, so
        // change the three together.
        p << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<movie_list total_count=\"10000\" total_page=\"1\" "
             "current_page=\"1\" pic_mode=\"1\">\n";
        for (int i = 0; i < 10000; ++i)
            p << "<movie_info movie_id=\"" << i << "\" movie_type=\"1\" is_finished=\"1\" action=\"0\"><title>影片" << i
              << "</title><version_info>HD</version_info><pay_type>0</pay_type><update_info>全集</update_info>"
                 "<single_intro>简介</single_intro><url_poster>http://cat.example/pic/"
              << i << ".jpg</url_poster><url_poster_retina>http://cat.example/pic/" << i
              << "_r.jpg</url_poster_retina><url_movie_detail>http://cat.example/detail/" << i
              << ".xml</url_movie_detail><director>导演</director><artist>演员</artist><year>2013</year>"
                 "<area>内地</area><score>8.5</score><play_time>01:30:00</play_time><version_tag>高清</version_tag>"
                 "<autoplay>0</autoplay></movie_info>\n";
        p << "</movie_list>\n";
        std::ofstream(out.empty) << "<a/>";
        // The result is dropped: the call is made here so that any work done on first use falls
        // outside the timed loops.
        CVWX::CDataProxy::getInstance();
        return out;
    }();
    return f;
}

void BM_EpisodeListIntoSession(benchmark::State &state) {
    const Files &f = files();
    // One session takes the parse of every iteration, while the request is new each time, so its
    // construction and destruction count in the measured time.
    DetailSession session(nullptr, "http://cat.example/detail/1.xml", 1);
    for (auto _ : state) {
        DetailReq req;
        req.kind = DETAIL_KIND_EPISODES;
        const int r = CVWX::CDataProxy::getInstance()->parseXML(
            f.episodes.c_str(), CVWX::XMLParams{DETAIL_KIND_EPISODES, &session, &req});
        if (r != 0) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(f.episodes)));
}

void BM_MoviePageIntoTab(benchmark::State &state) {
    const Files &f = files();
    ChannelTab tab(0);
    for (auto _ : state) {
        ChannelRefreshReq req;
        // The caller supplies the document that the parse fills. A new one each round means a
        // count of exactly 10000 comes from this pass alone; the return code by itself would not
        // show that the movies arrived.
        req.list = std::make_unique<ChannelPageDocument>();
        const int r = CVWX::CDataProxy::getInstance()->parseXML(
            f.page.c_str(), CVWX::XMLParams{CHANNEL_KIND_MOVIE_LIST, &tab, &req});
        if (r != 0 || req.list->movies.size() != 10000) state.SkipWithError("parse failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(f.page)));
}

// Each iteration starts a shell and a new process, so the time holds more than parsing. A command
// the shell cannot find also gives a nonzero status, hence the package named in the message.
void xmlwf(benchmark::State &state, const std::string &path) {
    const std::string command = "xmlwf " + path + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("xmlwf failed (package expat)");
    // The empty document is only 4 bytes, so a throughput for it would say nothing about parsing.
    if (path != files().empty)
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(path)));
}

// The argument is evaluated before xmlwf is entered, so generating the documents is never timed,
// even if this benchmark runs first.
void BM_XmlwfEpisodeList(benchmark::State &state) { xmlwf(state, files().episodes); }
void BM_XmlwfMoviePage(benchmark::State &state) { xmlwf(state, files().page); }
void BM_XmlwfStartup(benchmark::State &state) { xmlwf(state, files().empty); }

} // namespace

// Wall time is needed for the comparison: xmlwf works in a child process, whose CPU time would not
// show in this process's own figure.
BENCHMARK(BM_EpisodeListIntoSession)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmlwfEpisodeList)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoviePageIntoTab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmlwfMoviePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XmlwfStartup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
