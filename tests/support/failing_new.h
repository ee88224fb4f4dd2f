// A heap that runs out on demand: the test program's own nothrow operator
// new and new[] (tests/support/failing_new.cpp, linked into the tests that
// use it), so that the kernel's fallbacks run without a hook in its code.
#ifndef KALVEX_TEST_FAILING_NEW_H
#define KALVEX_TEST_FAILING_NEW_H

namespace kxtest {

// The n-th nothrow allocation from now on (1: the next) returns null, once;
// 0 fails none.
void fail_nothrow_allocation(int n);

// Nothrow allocations left before the armed failure; 0 when none is armed or
// it has happened.
int nothrow_allocations_before_failure();

}  // namespace kxtest

#endif
