#pragma once

// Large blocks of working memory straight from the system, for buffers that are
// written once and thrown away whole.

#include <cstddef>

namespace platform {

// The granularity of what map_blocks hands out: 2 MiB, the size of a huge page on
// x86-64.
inline constexpr std::size_t BLOCK_BYTES = std::size_t{2} << 20;

// `bytes` (a multiple of BLOCK_BYTES) of page-aligned memory, or nullptr when the
// system has none left. Where the system offers it, the memory is aligned to
// BLOCK_BYTES and advised for huge pages: the first touch of fresh memory otherwise
// costs a page fault per 4 KiB, which on virtual machines takes longer than the
// arithmetic done in that memory.
void* map_blocks(std::size_t bytes);

// Gives back what map_blocks(bytes) answered.
void unmap_blocks(void* base, std::size_t bytes);

}  // namespace platform
