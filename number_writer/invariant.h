// What the code rests on, checked in the builds that run the tests: where
// one does not hold, the program stops at once rather than write bytes that
// may be wrong. Other builds check nothing.
#pragma once

#if defined(ZORBEL_CHECK_INVARIANTS)
#include <cstdio>
#include <cstdlib>
#define ZORBEL_INVARIANT(condition)                                                          \
  ((condition)                                                                               \
       ? (void)0                                                                             \
       : (std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition), \
          std::abort()))
#else
#define ZORBEL_INVARIANT(condition) ((void)0)
#endif
