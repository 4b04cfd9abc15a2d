/*
 * Holds a failing thread in its run loop until the alert is dismissed, then lets the failure go
 * ahead; it also turns a slice of the call stack into text.
 */
#include "service/Base/LMUncaughtExceptionHandler.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "platform/foundation/run_loop.h"

PLATFORM_DEFINE_CLASS(LMUncaughtExceptionHandler, Object)

namespace {
constexpr int kSkippedFrames = 4;
constexpr int kReportedFrames = 5;
} // namespace

void LMUncaughtExceptionHandler::alertViewClickedButtonAtIndex(const platform::ObjectPtr &, long buttonIndex) {
    if (buttonIndex == 0) dismissed_ = true;
}

void LMUncaughtExceptionHandler::handleException(const LMException &exception) {
    validateAndSaveCriticalApplicationData();
    // The alert's click has to arrive while this loop turns, because only button 0 sets the flag
    // that ends it.
    platform::RunLoop &loop = platform::RunLoop::current();
    while (!dismissed_) loop.runOnce(std::chrono::milliseconds(1));

    // Defaults must be back before the failure is repeated, or an installed handler would receive
    // it again.
    std::set_terminate(nullptr);
    for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE}) signal(sig, SIG_DFL);

    if (exception.name == LMUncaughtExceptionHandlerSignalExceptionName) {
        const auto it = exception.userInfo.find(LMUncaughtExceptionHandlerSignalKey);
        // A missing signal entry gives 0, for which kill delivers nothing, and the method simply
        // returns.
        const int sig = it == exception.userInfo.end() ? 0 : static_cast<int>(it->second.intValue());
        kill(getpid(), sig);
        return;
    }
    throw exception;
}

std::vector<std::string> LMUncaughtExceptionHandler::backtraceOfFrames(void *const *frames, int count) {
    std::vector<std::string> out;
    // Four frames or fewer leave nothing to report; six give frames 4 and 5.
    if (count <= kSkippedFrames) return out;
    char **symbols = backtrace_symbols(frames, count);
    for (int i = kSkippedFrames; i < count && i < kSkippedFrames + kReportedFrames; ++i)
        out.emplace_back(symbols ? symbols[i] : "");
    // backtrace_symbols returns one allocated block, so a single free releases the array and its
    // texts, after they were copied.
    std::free(symbols);
    return out;
}

std::vector<std::string> LMUncaughtExceptionHandler::backtrace() {
    void *frames[128];
    const int count = ::backtrace(frames, 128);
    return backtraceOfFrames(frames, count);
}
