// A poll in steady state allocates nothing: neither the back ends, nor the rings, nor the chip.
#include <atomic>
#include <cstdlib>
#include <new>

#include "SchanFixture.h"

namespace {
std::atomic<U64> allocations{0};
}  // namespace

// Counting replacements of the global allocation functions; the compiler cannot see that new and
// delete are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace SchanTest {
namespace {

template <class Ring>
class SteadyState : public ::testing::Test {};
using Rings = ::testing::Types<CmdRing, LiteRing>;
TYPED_TEST_SUITE(SteadyState, Rings);

TYPED_TEST(SteadyState, PollAllocatesNothing) {
  Kiv::activityManager()->manualClockIs(1000.0);
  SimSetup sim(twoRegisters(16));
  sim.chip->moduleIs(1, 2);
  // Small enough to cut every train into pieces.
  TypeParam ring(sim.chip, 400);
  ring.copIdToHverIs(1, 2);
  std::vector<PortReaders> ports;
  for (U32 port = 0; port < 16; ++port) ports.push_back(portReaders(*ring.backEnd, sim, 1, port));
  // Warm up with changing values too, so that every record the poll writes has been made once.
  for (int warmUp = 0; warmUp < 3; ++warmUp) {
    for (U32 port = 0; port < 16; ++port) sim.chip->count(1, 1, port, 3, 1);
    EXPECT_GT(runTrain(*ring.backEnd, ports), 1);
  }
  for (int train = 0; train < 3; ++train) {
    for (U32 port = 0; port < 16; ++port) sim.chip->count(1, 1, port, 3, 1000 + port);
    U64 const before = allocations.load();
    runTrain(*ring.backEnd, ports);
    EXPECT_EQ(allocations.load() - before, 0u) << "train " << train;
  }
  EXPECT_EQ(ports[5].readers[1]->getValByField(3), 3u + 3u * 1005);
}

}  // namespace
}  // namespace SchanTest
