// Counts every allocation of the program it is linked into (a test, the
// benchmarks), and fails one on request: the global operator new is
// replaced. Kept in a file of its own so that no caller inlines it.
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
std::atomic<long> failingAllocation{0};
}  // namespace

long allocationCount() { return allocations.load(); }

// The nth allocation from now (1 the next one) fails as memory running out
// does; 0 lets every allocation through again.
void failAllocationAt(long n) { failingAllocation = n == 0 ? 0 : allocations.load() + n; }

void* operator new(std::size_t size) {
  const long count = ++allocations;
  if (count == failingAllocation.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
