// Test support for the file manager and file information tests: a temporary
// folder, a running frame (virtual clock) with the modules the work file
// needs, completions recorded on the frame thread and awaited by the test,
// and buffer nodes filled with a recognisable pattern.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "common/asyn_frame/device_handler.h"
#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/common/settings.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/file_manager.h"
#include "download_engine/tests/whole_file.h"

namespace file_test {

constexpr uint32_t U = 8192;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo_file_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern + "/";
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    // The folder, ending with "/".
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string &path) { return test_files::read_whole_file(path); }

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline uint64_t file_size(const std::string &path)
{
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Byte `offset` of unit `unit` in the test pattern.
inline char pattern(uint32_t unit, uint32_t offset, uint8_t seed = 1)
{
    return static_cast<char>((unit * 131u + offset * 7u + seed * 29u + (offset >> 8)) & 0xFF);
}

inline std::string pattern_bytes(uint32_t unit, uint32_t length, uint8_t seed = 1)
{
    std::string out(length, '\0');
    for (uint32_t i = 0; i < length; ++i)
        out[i] = pattern(unit + i / U, i % U, seed);
    return out;
}

// A pool buffer for units [index, index + num) holding the pattern, added to
// list; data_length 0 means num * U.
inline RANGE_DATA_BUFFER *add_node(LIST *list, uint32_t index, uint32_t num, uint32_t data_length = 0,
                                   uint8_t seed = 1)
{
    if (data_length == 0)
        data_length = num * U;
    uint32_t length = num * U;
    char *buffer = nullptr;
    if (dm_get_buffer_from_data_buffer(&length, &buffer) != SUCCESS)
        return nullptr;
    std::string bytes = pattern_bytes(index, data_length, seed);
    std::copy(bytes.begin(), bytes.end(), buffer);
    RANGE range{index, num};
    if (buffer_list_add(list, &range, buffer, data_length, length) != SUCCESS)
        return nullptr;
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next) {
        auto *node = static_cast<RANGE_DATA_BUFFER *>(n->data);
        if (node->data_ptr == buffer)
            return node;
    }
    return nullptr;
}

inline int32_t plenty_of_disk(const char *, uint64_t *free_kb)
{
    *free_kb = 1ull << 40;
    return SUCCESS;
}

// Completions recorded on the frame thread.
struct Event {
    std::string kind;  // "create", "close", "write", "read", "resize"
    int32_t result;
    uint32_t length;     // read: bytes read; write: nodes in the record
    bool buffers_back;   // write: every node's buffer was back in the pool
};

class Events {
public:
    void add(Event event)
    {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    // Waits (at most 5 s) until count events of the kind arrived.
    bool wait(const std::string &kind, size_t count = 1)
    {
        std::unique_lock guard(lock_);
        return cv_.wait_for(guard, std::chrono::seconds(5), [&] { return count_locked(kind) >= count; });
    }
    std::vector<Event> of(const std::string &kind)
    {
        std::lock_guard guard(lock_);
        std::vector<Event> out;
        for (const Event &e : events_)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
    size_t count(const std::string &kind)
    {
        std::lock_guard guard(lock_);
        return count_locked(kind);
    }

private:
    size_t count_locked(const std::string &kind) const
    {
        size_t n = 0;
        for (const Event &e : events_)
            n += e.kind == kind ? 1 : 0;
        return n;
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

inline int32_t on_create(TMP_FILE *, void *user, int32_t result)
{
    static_cast<Events *>(user)->add({"create", result, 0, false});
    return SUCCESS;
}

inline int32_t on_resize(TMP_FILE *, void *user, int32_t result)
{
    static_cast<Events *>(user)->add({"resize", result, 0, false});
    return SUCCESS;
}

inline int32_t on_close(TMP_FILE *, void *user, int32_t result)
{
    static_cast<Events *>(user)->add({"close", result, 0, false});
    return SUCCESS;
}

// The caller of a write frees the nodes of the record.
inline int32_t on_write(TMP_FILE *, void *user, LIST *record, int32_t result)
{
    bool back = true;
    for (LIST_NODE *n = record->sentinel.next; n != &record->sentinel; n = n->next)
        back = back && static_cast<RANGE_DATA_BUFFER *>(n->data)->data_ptr == nullptr;
    uint32_t nodes = list_size(record);
    drop_buffer_list_without_buffer(record);
    static_cast<Events *>(user)->add({"write", result, nodes, back});
    return SUCCESS;
}

inline int32_t on_read(TMP_FILE *, void *user, RANGE_DATA_BUFFER *, int32_t result, uint32_t length)
{
    static_cast<Events *>(user)->add({"read", result, length, false});
    return SUCCESS;
}

// The modules a work file needs, and a running frame on the virtual clock.
class FileFrameTest : public frame_test::FrameFixture {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_EQ(SUCCESS, settings_initialize());
        ASSERT_EQ(SUCCESS, init_range_module());
        ASSERT_EQ(SUCCESS, init_range_data_buffer_slab());
        ASSERT_EQ(SUCCESS, settings_set_int_item("data_buffer.max_alloc_buffer_size", 16 * 1048576));
        ASSERT_EQ(SUCCESS, dm_data_buffer_init());
        ASSERT_EQ(SUCCESS, init_file_manager_module());
        set_fs_free_disk_fn(plenty_of_disk);
        frame_test::FrameFixture::SetUp();
    }
    void TearDown() override
    {
        frame_test::FrameFixture::TearDown();
        set_fs_free_disk_fn(nullptr);
        EXPECT_EQ(0u, g_malloc_range_size);
        uninit_file_manager_module();
        dm_data_buffer_unint();
        destroy_range_data_buffer_slab();
        uninit_range_module();
        settings_uninitialize();
    }

    // Creates the work file name in the temporary folder and waits for the
    // open; null when it failed.
    TMP_FILE *create(const std::string &name, uint64_t size, uint32_t mode, uint32_t block_size = 0)
    {
        TMP_FILE *file = nullptr;
        int32_t rc = -1;
        size_t before = events_.count("create");
        EXPECT_TRUE(frame_test::on_frame([&] {
            rc = fm_create_file_struct(name.c_str(), dir_.path().c_str(), size, &events_, on_create, &file, mode);
            if (rc == SUCCESS && block_size != 0)
                fm_init_file_info(file, size, block_size);
        }));
        EXPECT_EQ(SUCCESS, rc);
        if (rc != SUCCESS || !events_.wait("create", before + 1))
            return nullptr;
        EXPECT_EQ(SUCCESS, events_.of("create").back().result);
        return file;
    }

    // Closes on the frame and waits for the close.
    int32_t close(TMP_FILE *file)
    {
        size_t before = events_.count("close");
        int32_t rc = -1;
        EXPECT_TRUE(frame_test::on_frame([&] { rc = fm_close(file, on_close, &events_); }));
        if (rc != SUCCESS)
            return rc;
        EXPECT_TRUE(events_.wait("close", before + 1));
        return events_.of("close").back().result;
    }

    // Writes the list on the frame and waits for its report.
    Event write(TMP_FILE *file, LIST *list)
    {
        size_t before = events_.count("write");
        int32_t rc = -1;
        EXPECT_TRUE(frame_test::on_frame([&] { rc = fm_file_write_buffer_list(file, list, on_write, &events_); }));
        EXPECT_EQ(SUCCESS, rc);
        if (rc != SUCCESS || !events_.wait("write", before + 1))
            return Event{"write", -100, 0, false};
        return events_.of("write").back();
    }

    TempDir dir_;
    Events events_;
};

}  // namespace file_test
