// The media libraries' messages would go to the standard error of whatever
// runs the job; instead the last error line of the calling thread is kept, for
// the job's own message.
#pragma once

#include <string>

namespace tarvel {

// Routes the libraries' messages here (once per process; later calls do nothing).
void installAvMessages();
// The last error line the libraries gave on this thread; empty when none.
const std::string& lastAvError();
void clearAvError();
// The library's words for an error code.
std::string avErrorText(int err);

}  // namespace tarvel
