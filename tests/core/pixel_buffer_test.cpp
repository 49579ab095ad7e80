#include "core/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lv {
namespace {

constexpr std::size_t kScreen = std::size_t(1920) * 1080 * 4;

std::uintptr_t address(const PixelBytes& b) { return reinterpret_cast<std::uintptr_t>(b.data()); }

TEST(PixelBytes, LargeBuffersAreHugePageAlignedAndKeepTheirBytesThroughGrowth) {
  PixelBytes b(1000, 7);  // below the mapping threshold: the ordinary heap
  b.resize(kScreen, 9);   // grows into its own mapping
  EXPECT_EQ(address(b) % PixelAllocator<std::uint8_t>::kHuge, 0u);
  EXPECT_EQ(b[999], 7);
  EXPECT_EQ(b[1000], 9);
  EXPECT_EQ(b[kScreen - 1], 9);
  PixelBytes copy = b;
  EXPECT_EQ(copy, b);
  b.assign(10, 1);
  b.shrink_to_fit();  // back to the heap, the mapping freed
  EXPECT_EQ(b, PixelBytes(10, 1));
}

TEST(PixelBytes, TheLastFreedMappingServesTheNextBufferOfItsSize) {
  std::uintptr_t first = 0;
  {
    PixelBytes a(kScreen, 1);
    first = address(a);
  }
  // Same size: the same memory, already faulted in; its new contents are what was asked for.
  PixelBytes b(kScreen, 2);
  EXPECT_EQ(address(b), first);
  EXPECT_EQ(b.front(), 2);
  EXPECT_EQ(b.back(), 2);
  // Meanwhile the next one of that size gets a mapping of its own.
  PixelBytes c(kScreen, 3);
  EXPECT_NE(address(c), first);
  EXPECT_EQ(b.back(), 2);
  // A different size never takes a kept mapping too small or too large for it.
  { PixelBytes gone(kScreen, 4); }
  PixelBytes four_k(kScreen * 4, 5);
  EXPECT_EQ(four_k[kScreen * 4 - 1], 5);
  EXPECT_EQ(address(four_k) % PixelAllocator<std::uint8_t>::kHuge, 0u);
}

// A buffer larger than a screen (a huge decoded image) is given back when freed, not kept
// resident for a next buffer of its size; the screen's own size still is.
TEST(PixelBytes, OnlyAScreensWorthIsKept) {
  keep_pixel_buffers_up_to(kScreen);
  { PixelBytes screen(kScreen, 1); }
  const std::size_t kept = kept_pixel_bytes();
  EXPECT_GE(kept, kScreen);
  { PixelBytes image(kScreen * 4, 2); }
  EXPECT_EQ(kept_pixel_bytes(), kept) << "the larger buffer replaced the screen's";
  // The screen got smaller: what no longer fits goes at once.
  keep_pixel_buffers_up_to(kScreen / 4);
  EXPECT_EQ(kept_pixel_bytes(), 0u);
  { PixelBytes screen(kScreen, 3); }
  EXPECT_EQ(kept_pixel_bytes(), 0u);
  // However large the screens claim to be, the cap holds.
  keep_pixel_buffers_up_to(std::size_t(1) << 40);
  {
    PixelBytes huge;
    huge.reserve(kMaxKeptPixelBytes + 1);  // mapped, never touched
  }
  EXPECT_EQ(kept_pixel_bytes(), 0u);
  keep_pixel_buffers_up_to(kDefaultKeptPixelBytes);
}

// A buffer made with a size is zeros, even in a kept mapping an earlier buffer dirtied; only
// one asked for unfilled keeps what the mapping held (its writer puts every byte itself).
TEST(PixelBytes, OnlyAnUnfilledBufferKeepsTheBytesOfAnEarlierOne) {
  { PixelBytes gone(kScreen, 6); }
  PixelBytes sized(kScreen);
  EXPECT_EQ(sized.front(), 0);
  EXPECT_EQ(sized.back(), 0);
  sized.assign(kScreen, 7);
  sized = PixelBytes();  // the dirty mapping is kept again
  PixelBytes grown;
  grown.resize(kScreen);
  EXPECT_EQ(grown.front(), 0);
  EXPECT_EQ(grown.back(), 0);
  grown.assign(kScreen, 8);
  const std::uintptr_t kept = address(grown);
  grown = PixelBytes();
  PixelBytes unfilled = unfilled_pixel_bytes(kScreen);
  ASSERT_EQ(unfilled.size(), kScreen);
  EXPECT_EQ(address(unfilled), kept);
  EXPECT_EQ(unfilled.front(), 8);
  EXPECT_EQ(unfilled.back(), 8);
  EXPECT_EQ(unfilled_pixel_bytes(0).size(), 0u);
}

// A buffer on lent memory holds exactly that memory and gives it back once, when the buffer
// holding it (moved or not) is freed; a copy of it is memory of its own, and a buffer grown
// past it gives it back too.
TEST(PixelBytes, LentMemoryGoesBackOnceWhenItsBufferIsFreed) {
  for (std::size_t n : {std::size_t(64), kScreen}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> memory(n, 7);
    int back = 0;
    {
      PixelBytes b = lent_pixel_bytes(memory.data(), n, [&] { ++back; });
      EXPECT_EQ(b.data(), memory.data());
      EXPECT_EQ(b.size(), n);
      EXPECT_EQ(b.back(), 7);  // left as it was
      PixelBytes copy = b;
      EXPECT_NE(copy.data(), memory.data());
      EXPECT_EQ(copy, b);
      copy = PixelBytes();
      EXPECT_EQ(back, 0) << "freeing a copy gave the lent memory back";
      PixelBytes moved = std::move(b);
      EXPECT_EQ(moved.data(), memory.data());
      EXPECT_EQ(back, 0);
    }
    EXPECT_EQ(back, 1);
    {
      PixelBytes grown = lent_pixel_bytes(memory.data(), n, [&] { ++back; });
      grown.resize(n * 2, 1);
      EXPECT_NE(grown.data(), memory.data());
      EXPECT_EQ(back, 2);
      EXPECT_EQ(grown[n - 1], 7);
    }
    EXPECT_EQ(back, 2);
    // Ordinary buffers of the same size are not taken for lent ones.
    PixelBytes plain(n, 3);
    EXPECT_NE(plain.data(), memory.data());
  }
}

}  // namespace
}  // namespace lv
