// Nothrow operator new and new[] that fail the allocation armed by
// kxtest::fail_nothrow_allocation and forward every other one.
#include "failing_new.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace {

std::atomic<int> countdown{0};  // allocations until the failing one, that one included

bool this_one_fails()
{
    int n = countdown.load();
    while (n > 0)
        if (countdown.compare_exchange_weak(n, n - 1))
            return n == 1;
    return false;
}

}  // namespace

namespace kxtest {

void fail_nothrow_allocation(int n)
{
    countdown.store(n > 0 ? n : 0);
}

int nothrow_allocations_before_failure()
{
    const int n = countdown.load();
    return n > 0 ? n - 1 : 0;
}

}  // namespace kxtest

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    if (this_one_fails())
        return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    if (this_one_fails())
        return nullptr;
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}
