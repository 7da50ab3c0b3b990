// The memory arena: CommitRegion's growth, shrink and empty thresholds on a real reserved
// region (committed pages must be usable, given-back pages must not be), initmem's region
// size, ReleaseArena and FreeFunctionBuffer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "engine/arena.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kTestRegion = 16 * kPage;

// True when the kernel can read the byte at p: a write(2) from an inaccessible address
// fails with EFAULT instead of faulting.
bool Accessible(const char* p) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  bool ok = write(fds[1], p, 1) == 1;
  close(fds[0]);
  close(fds[1]);
  return ok;
}

class CommitRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSize_ = gArena.regionSize;
    void* base = nullptr;
    ASSERT_EQ(platform::ReserveRegion(kTestRegion, &base), 0u);
    base_ = static_cast<char*>(base);
    gArena.regionSize = kTestRegion;
  }
  void TearDown() override {
    platform::ReleaseRegion(base_, kTestRegion);
    gArena.regionSize = savedSize_;
  }
  char* base_ = nullptr;
  uint32_t savedSize_ = 0;
};

struct CommitCase {
  const char* what;
  uint32_t committed;  // before
  uint32_t needed;
  uint32_t result;
  uint32_t after;
};

TEST_F(CommitRegionTest, GrowsShrinksAndEmptiesByWholePages) {
  const CommitCase cases[] = {
      {"needed equals committed", 4096, 4096, 0, 4096},
      {"first byte", 0, 1, 0, 4096},
      {"exactly one page needs two", 0, 4096, 0, 8192},
      {"one byte over a page", 4096, 4097, 0, 8192},
      {"shrink keeps the page holding needed", 12288, 5000, 0, 8192},
      {"needed zero from two pages", 8192, 0, 0, 0},
      {"one page of slack stays", 4096, 100, 0, 4096},
      {"emptying the last page", 4096, 0, 0, 0},
      {"growth up to the page below the last", 14 * kPage, 14 * kPage + 1, 0, 15 * kPage},
      {"growth reaching the last page", 14 * kPage, 15 * kPage, 8, 14 * kPage},
      {"growth from the page below the last", 15 * kPage, 15 * kPage + 1, 8, 15 * kPage},
      {"needed far beyond the region", 0, 0xFFFFFFF0u, 8, 0},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.committed > 0) {
      ASSERT_EQ(platform::CommitPages(base_, c.committed), 0u);
    }
    uint32_t committed = c.committed;
    EXPECT_EQ(CommitRegion(base_, c.needed, &committed), c.result);
    EXPECT_EQ(committed, c.after);
    if (committed > 0) {
      base_[committed - 1] = 'x';  // usable up to the last committed byte
      EXPECT_TRUE(Accessible(base_ + committed - 1));
    }
    uint32_t top = std::max(c.committed, c.after);
    for (uint32_t at = committed; at < top; at += kPage) {
      EXPECT_FALSE(Accessible(base_ + at)) << "page at " << at << " still accessible";
    }
    ASSERT_EQ(platform::DecommitPages(base_, kTestRegion), 0u);
  }
}

TEST(ArenaTest, InitmemSizesBothRegionsAndReleaseZeroesThem) {
  ASSERT_EQ(initmem(), 0u);
  uint64_t max = 0;
  ASSERT_EQ(platform::QueryMaxPrivateMemory(&max), 0u);
  EXPECT_LE(max, 0xFFFFFFFFu);
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &rl), 0);
  if (rl.rlim_cur != RLIM_INFINITY) {
    EXPECT_LE(max, rl.rlim_cur);
  }
  EXPECT_EQ(gArena.regionSize, static_cast<uint32_t>(max) / 24576 * 4096);
  EXPECT_NE(gArena.scriptRegion.base, nullptr);
  EXPECT_NE(gArena.functionBuffer.base, nullptr);
  EXPECT_NE(gArena.scriptRegion.base, gArena.functionBuffer.base);
  EXPECT_EQ(gArena.scriptRegion.committed, 0u);

  // FreeFunctionBuffer discards from p on and gives back the spare pages.
  RegionDescriptor& fb = gArena.functionBuffer;
  ASSERT_EQ(CommitRegion(fb.base, 3 * kPage + 10, &fb.committed), 0u);
  EXPECT_EQ(fb.committed, 4 * kPage);
  FreeFunctionBuffer(fb.base + 100);
  EXPECT_EQ(fb.first, 100u);
  EXPECT_EQ(fb.second, 101u);
  EXPECT_EQ(fb.committed, kPage);

  ReleaseArena();
  for (const RegionDescriptor* r : {&gArena.scriptRegion, &gArena.functionBuffer}) {
    EXPECT_EQ(r->base, nullptr);
    EXPECT_EQ(r->first, 0u);
    EXPECT_EQ(r->second, 0u);
    EXPECT_EQ(r->committed, 0u);
  }
  ReleaseArena();  // a second release does no harm
}

}  // namespace
