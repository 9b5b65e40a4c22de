// Linked into the tests' copies of the tool and of the threaded-run tests,
// each built for one kernel: the whole program runs with that kernel, held
// before main begins, where the processor can run it. Where it cannot, the
// threaded-run tests are skipped (and the tool's cases, by
// held_kernel_cases.sh), as they would only run another kernel again.
#include "fast_path/plain_kernel_choice.h"

#if defined(ZORBEL_HELD_KERNEL_TESTS)
#include <gtest/gtest.h>

#include <cstring>
#endif

namespace {

[[maybe_unused]] const bool held = (hold_plain_kernel(ZORBEL_HELD_KERNEL), true);

#if defined(ZORBEL_HELD_KERNEL_TESTS)
class held_kernel_runs : public ::testing::Environment {
  void SetUp() override {
    if (std::strcmp(chosen_plain_kernel().name, ZORBEL_HELD_KERNEL) != 0) {
      GTEST_SKIP() << "this processor cannot run the " ZORBEL_HELD_KERNEL " kernel";
    }
  }
};

[[maybe_unused]] ::testing::Environment* const check =
    ::testing::AddGlobalTestEnvironment(new held_kernel_runs);
#endif

}  // namespace
