// Linked into the tests' copies of the tool and of the threaded-run tests,
// each built for one kernel: the whole program runs with that kernel, held
// before main begins, where the processor can run it.
#include "fast_path/plain_kernel_choice.h"

namespace {

[[maybe_unused]] const bool held = (hold_plain_kernel(ZORBEL_HELD_KERNEL), true);

}  // namespace
