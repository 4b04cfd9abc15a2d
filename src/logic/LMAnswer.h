// The data pump's result codes as the logic modules read them.
#pragma once

// A request's result code: 0, or 304 when the copy kept from an earlier
// answer is still current, means that the answer can be read.
inline bool answerSucceeded(int result) { return result == 0 || result == 304; }
