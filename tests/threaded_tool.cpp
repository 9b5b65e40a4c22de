// Linked into the tests' copy of the tool that converts a large file on
// several threads on any machine, one of two processors or of many: it
// counts four processors, whatever this one has, before main begins. The
// table it sets is filled in when the program is loaded, before any code
// of it runs.
#include "platform/posix_calls.h"

namespace {

[[maybe_unused]] const bool counted = (
    platform::system_calls().count_processors = [] { return 4; }, true);

}  // namespace
