#pragma once

// The PNG encoder's zlib coder: a one-pass "fastest" deflate with one fixed Huffman
// code, and the stored (uncompressed) form it falls back to. Internal to the engine.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace icon_converter::fast_zlib {

// Adler-32 of `data`, continuing from `adler` (1 for a fresh checksum).
uint32_t adler32(std::span<const uint8_t> data, uint32_t adler = 1);

// Exact length of the stored form of n bytes: the 2-byte header, ceil(n / 65535)
// blocks (at least one, so an empty input still has its final block) of at most
// 65535 bytes with a 5-byte header each, and the 4-byte checksum. nullopt when the
// length does not fit in size_t.
std::optional<size_t> stored_size(size_t n);

// Longest fast stream that n bytes can give (every byte a literal of the longest
// code), or nullopt when that does not fit in size_t.
std::optional<size_t> fast_bound(size_t n);

// The fast stream of `data`: header 0x78 0x01, one final deflate block with a
// dynamic-Huffman header that carries the same fixed code for every input, every
// byte a literal except zero runs (the first zero a literal, the rest copies at
// distance 1 of up to 258 bytes, a remainder below five as literals), end of block,
// padding, Adler-32 big-endian. nullopt when the stream would be longer than
// `max_bytes` (or than fast_bound(data.size()) cannot be represented); the coder
// never writes past the buffer it sized from those bounds.
std::optional<std::vector<uint8_t>> compress_fast(std::span<const uint8_t> data, size_t max_bytes = SIZE_MAX);

// The stored form of `data` (stored_size(data.size()) bytes), or nullopt when that
// length does not fit in size_t.
std::optional<std::vector<uint8_t>> compress_stored(std::span<const uint8_t> data);

}  // namespace icon_converter::fast_zlib
