// A local module played by the test: the local requests of the protocol
// centre replaced by methods answering from tables the test fills (lists by
// type, items, series folders) and recording every request they get, for
// the suites that need items of every type and state at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "local_world.h"

namespace local_test {

// Answers the protocol centre's local selectors out of one table of items, so a test decides what
// a screen or model gets to see. The constructor of ScriptedLogic registers one CentreMethod per
// selector; the handlers read or change the items under a mutex, and those that call note also
// leave a line in the request log. A test adds items, lets the code under test ask, then reads the
// log or alters an item through find. Answers made of several values are positional arrays, so
// their order must match what the asker reads.
struct ScriptedItem {
    int32_t type = 0, id = 0, episode = 0;
    std::string name, poster, path, cid;
    uint64_t total = 0, done = 0;
    int32_t status = 3;
    bool seen = false, folder = false;
    uint32_t task = 0;
    int32_t count = 0;
};

// The handlers hold a plain pointer to this object, so it must stay where it was built. methods_
// is declared last and therefore destroyed first, before the table, log and mutex its handlers
// use.
class ScriptedLogic {
public:
    ScriptedLogic() {
        auto me = this;
        methods_.push_back(std::make_unique<CentreMethod>("getLocalMovieList:", [me](const Value &a) {
            return me->list(static_cast<int32_t>(a.at(0).intValue()), static_cast<int32_t>(a.at(1).intValue()));
        }));
        methods_.push_back(std::make_unique<CentreMethod>("getLocalMovieInfo:", [me](const Value &a) {
            me->note("getLocalMovieInfo:", a);
            return me->info(a);
        }));
        methods_.push_back(std::make_unique<CentreMethod>("getLocalCVFolderInfo:", [me](const Value &a) {
            std::lock_guard<std::mutex> lock(me->mutex_);
            for (const auto &i : me->items)
                if (i.type == 3 && i.folder && i.id == a.intValue())
                    return Value(Array{Value(i.path), Value(i.name), Value(i.count), Value(i.status)});
            return Value(Array{Value(""), Value(""), Value(0), Value(0)});
        }));
        methods_.push_back(std::make_unique<CentreMethod>("changeLocalMovieStatus:", [me](const Value &a) {
            me->note("changeLocalMovieStatus:", a);
            const int64_t s = a.at(3).intValue();
            // 0 or 1 becomes 2 and anything else becomes 1, so a request (6, 70, 0, 2) is answered
            // (6, 70, 0, 1).
            const int32_t next = s == 0 || s == 1 ? 2 : 1;
            std::lock_guard<std::mutex> lock(me->mutex_);
            for (auto &i : me->items)
                if (i.type == a.at(0).intValue() && i.id == a.at(1).intValue() && !i.folder) i.status = next;
            return Value(Array{a.at(0), a.at(1), a.at(2), Value(next)});
        }));
        for (const char *sel : {"removeLocalMovie:", "removeLocalTransferFolder:", "removeLocalCVFolder:", "removeODVMovie:",
                                "openTransferFolder:", "leaveTransferFolder:", "returnFromLocalFolder:", "pauseAllTasks:",
                                "resumeAllTasks:", "synchronize_file:"}) {
            const std::string name = sel;
            methods_.push_back(std::make_unique<CentreMethod>(name, [me, name](const Value &a) {
                me->note(name, a);
                // The other selectors of this loop are only noted; removing a folder leaves its
                // entries in the table.
                if (name == "removeLocalMovie:") me->remove(a);
                return Value();
            }));
        }
        methods_.push_back(std::make_unique<CentreMethod>("reqIsBgDownloadEnabled", [me](const Value &) {
            return Value(me->bgDownload ? 1 : 0);
        }));
        methods_.push_back(std::make_unique<CentreMethod>("getLocalTaskFilesTotalSize:", [](const Value &) {
            return Value(static_cast<unsigned long long>(4096));
        }));
    }

    std::vector<ScriptedItem> items;
    bool bgDownload = false;

    void add(ScriptedItem i) {
        std::lock_guard<std::mutex> lock(mutex_);
        items.push_back(std::move(i));
    }
    // Ignores the episode and takes folders too; the first match wins. The pointer goes stale once
    // an item is added or removed, as the vector may move its elements.
    ScriptedItem *find(int32_t type, int32_t id) {
        for (auto &i : items)
            if (i.type == type && i.id == id) return &i;
        return nullptr;
    }
    // "selector argument" of every recorded request, in order.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // "removeLocalMovie: (6, 93, 0)" yields "(6, 93, 0)". The space after the selector is part of
    // the match, so a longer selector with the same beginning does not count.
    std::vector<std::string> requestsOf(const std::string &sel) {
        std::vector<std::string> out;
        for (const std::string &r : requests())
            if (r.rfind(sel + " ", 0) == 0) out.push_back(r.substr(sel.size() + 1));
        return out;
    }
    void clearRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }

private:
    // Takes the mutex itself, and a std::mutex cannot be locked twice by one thread, so handlers
    // call this before their own lock.
    void note(const std::string &sel, const Value &a) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(sel + " " + a.description());
    }
    // folderId matters for type 4 alone, where it picks the episodes of one series. Entries are
    // (episode, false) for type 4, (id, episode, false) for type 5 and (id, folder, cid) for the
    // rest, in the order the items were added.
    Value list(int32_t type, int32_t folderId) {
        std::lock_guard<std::mutex> lock(mutex_);
        Array out;
        for (const auto &i : items) {
            if (type == 4) {
                if (i.type == 4 && i.id == folderId) out.push_back(Value(Array{Value(i.episode), Value(false)}));
                continue;
            }
            if (i.type != type) continue;
            if (type == 5) out.push_back(Value(Array{Value(i.id), Value(i.episode), Value(false)}));
            else out.push_back(Value(Array{Value(i.id), Value(i.folder), Value(i.cid)}));
        }
        return Value(out);
    }
    // The episode has to match for types 4 and 5 only. Series folders are skipped, as
    // getLocalCVFolderInfo: answers for them, and without a match the answer is an empty value,
    // not an array.
    Value info(const Value &a) {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t type = a.at(0).intValue(), id = a.at(1).intValue(), episode = a.at(2).intValue();
        for (const auto &i : items)
            if (i.type == type && i.id == id && (type != 4 && type != 5 ? true : i.episode == episode) &&
                !(i.type == 3 && i.folder))
                return Value(Array{Value(i.poster), Value(i.name), Value(static_cast<unsigned long long>(i.total)),
                                   Value(static_cast<unsigned long long>(i.done)), Value(i.status), Value(i.seen),
                                   Value(i.task), Value(i.path), Value(false), Value(i.count)});
        return Value();
    }
    void remove(const Value &a) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->type == a.at(0).intValue() && it->id == a.at(1).intValue() && !it->folder) {
                items.erase(it);
                return;
            }
    }

    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::unique_ptr<CentreMethod>> methods_;
};

} // namespace local_test
