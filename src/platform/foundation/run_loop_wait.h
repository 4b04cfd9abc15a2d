// A hook a loop runs each time a pass found nothing to do and it is about to
// sleep: the window draws there what the pass changed. One loop at a time has
// one; a null function removes it. Set and run on the loop's thread.
#pragma once
#include <functional>

#include "platform/foundation/run_loop.h"

namespace platform {

void setBeforeWait(RunLoop &loop, std::function<void()> fn);

} // namespace platform
