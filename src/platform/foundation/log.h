// The application log: one line per call, to standard error, or to a sink a
// test installs to read the lines back.
//
// The application's log file: once the host starts it, everything the
// process writes to standard error or output (its own traces and those of
// FFmpeg, the audio library, the window system, ...) goes to that file
// instead, and the user's standard error carries only the notices the user
// must act on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

void appLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Replaces the output (nullptr restores standard error).
void setAppLogSink(std::function<void(const std::string &)> sink);

// From now on standard error and standard output go to the file at path
// (appended to, made private to the user when new). A file grown past capBytes is renamed to
// path + ".1" (replacing an older one) and a new file begun, so the two never
// hold much more than twice capBytes. False, with the reason in error and
// standard error left as it was, when the file cannot be opened.
bool startLogFile(const std::string &path, size_t capBytes, std::string &error);
// Standard error and output back to where they went before startLogFile.
void stopLogFile();
// The log file's path; empty while there is none.
std::string logFilePath();

// A line the user must act on: written to the standard error the process was
// given (and to the log file, when there is one), once: the same text again
// is not repeated. A trailing newline is added when missing.
void userNotice(const std::string &text);
// Forgets the notices given (tests).
void resetUserNotices();

// Says once that playback is silent because no audio output device opened.
void noteNoAudioDevice();

} // namespace platform
