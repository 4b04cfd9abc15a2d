/*
 * Sends diagnostic lines to stderr, either at once or through a buffer owned by the calling
 * thread. While that thread holds no batch, each line goes straight out; inside a batch both line
 * makers append to the buffer, which is written when it reaches the block size and again when the
 * outermost batch ends. Since the counter and buffer are thread-local, no lock is taken, and a
 * batch must be destroyed on the thread that created it.
 */
#include "service/Basic/LMDebug.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/foundation/strings.h"

namespace {

// The calling thread's batches (nested ones count) and its lines not
// written yet.
thread_local int t_batches = 0;
thread_local std::string t_lines;
constexpr size_t kBatchBlock = 64 * 1024;

void writeLines() {
    std::fwrite(t_lines.data(), 1, t_lines.size(), stderr);
    t_lines.clear();
}

void added() {
    // Tested after a whole line is appended, so a block ends at a line's end and may exceed 65536
    // bytes by part of the last line.
    if (t_lines.size() >= kBatchBlock) writeLines();
}

} // namespace

void LMDebugLine(const char *file, int line, const char *function) {
    const char *slash = std::strrchr(file, '/');
    if (t_batches == 0) {
        std::fprintf(stderr, "<%s : %d> %s\n", slash ? slash + 1 : file, line, function);
        return;
    }
    t_lines += '<';
    t_lines += slash ? slash + 1 : file;
    t_lines += " : ";
    t_lines += std::to_string(line);
    t_lines += "> ";
    t_lines += function;
    t_lines += '\n';
    added();
}

void LMLog(std::string_view format, std::initializer_list<platform::Value> args) {
    const std::string text = platform::format(format, args) + "\n";
    if (t_batches == 0) {
        std::fputs(text.c_str(), stderr);
        return;
    }
    t_lines += text.c_str(); // as fputs writes it
    added();
}

LMLogBatch::LMLogBatch() { ++t_batches; }

LMLogBatch::~LMLogBatch() {
    // Only the drop from 1 to 0 writes; an inner batch ending at 2 to 1 leaves its lines gathered,
    // which keeps their order.
    if (--t_batches == 0) writeLines();
}
