#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// The resampler keeps 64-byte aligned vectors in these blocks and writes them end
// to end; several blocks live at once.
TEST(MapBlocks, HandsOutAlignedWritableBlocksThatLiveSideBySide) {
  constexpr std::size_t sizes[] = {BLOCK_BYTES, 3 * BLOCK_BYTES};
  void* blocks[2] = {};
  for (int i = 0; i < 2; ++i) {
    blocks[i] = map_blocks(sizes[i]);
    ASSERT_NE(blocks[i], nullptr);
    const auto address = reinterpret_cast<std::uintptr_t>(blocks[i]);
    EXPECT_EQ(address % 4096, 0u);
#if !defined(_WIN32)
    EXPECT_EQ(address % BLOCK_BYTES, 0u);
#endif
    std::memset(blocks[i], 0x40 + i, sizes[i]);
  }
  for (int i = 0; i < 2; ++i) {
    const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
    EXPECT_EQ(bytes[0], 0x40 + i);
    EXPECT_EQ(bytes[sizes[i] - 1], 0x40 + i);
    unmap_blocks(blocks[i], sizes[i]);
  }
}

}  // namespace
}  // namespace platform
