// Keeps the application alive after an uncaught exception (or a fatal
// signal turned into one) until the user dismisses the alert that tells of
// it, then lets the failure proceed with the default handling: the signal is
// sent again, or the exception thrown again. The application installs none.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

inline constexpr const char *LMUncaughtExceptionHandlerSignalExceptionName =
    "LMUncaughtExceptionHandlerSignalExceptionName";
inline constexpr const char *LMUncaughtExceptionHandlerSignalKey = "LMUncaughtExceptionHandlerSignalKey";

// An exception: its name, reason and user information.
struct LMException {
    std::string name;
    std::string reason;
    platform::Dictionary userInfo;
};

class LMUncaughtExceptionHandler : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMUncaughtExceptionHandler)
public:
    bool dismissed() const { return dismissed_; }
    // The alert's delegate: button 0 ends the wait.
    void alertViewClickedButtonAtIndex(const platform::ObjectPtr &alertView, long buttonIndex);
    // A place for saving data before the application ends; saves nothing.
    void validateAndSaveCriticalApplicationData() {}
    // Turns the current run loop in 0.001 s steps until dismissed, puts the
    // handling of SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS and SIGPIPE back
    // to the default, then sends the process the exception's signal (a
    // signal exception) or throws the exception again.
    void handleException(const LMException &exception);

    // Frames 4 to 8 of the current call stack as symbol texts.
    static std::vector<std::string> backtrace();
    // The same over captured return addresses.
    static std::vector<std::string> backtraceOfFrames(void *const *frames, int count);

private:
    bool dismissed_ = false;
};
