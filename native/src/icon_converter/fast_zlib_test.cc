/*
 * Runs the zlib coder on inputs built to reach its different tokens and hands the streams to
 * zlib's own inflate, which has to give the input back. Header bytes, block type bits and length
 * bounds are compared as well, since a stream can inflate correctly and still break those
 * promises. Stored lengths are held against fixed numbers and the checksum against zlib's adler32.
 * The random inputs come from seeded generators, so a failure repeats.
 */
#include "fast_zlib.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace icon_converter::fast_zlib {
namespace {

using Bytes = std::vector<uint8_t>;

// zlib's own inflate is the judge of every stream.
::testing::AssertionResult inflates_to(const Bytes& stream, const Bytes& want) {
  // The spare byte gives an empty input a non-empty output buffer, and lets a result one byte too
  // long show up as a mismatch.
  Bytes out(want.size() + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return ::testing::AssertionFailure() << "inflateInit";
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The whole stream goes in with one call, so a truncated, damaged or far too long stream ends in
  // another code than Z_STREAM_END. inflate compares the Adler-32 too.
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  const uInt left = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return ::testing::AssertionFailure() << "inflate rc " << rc << " " << (z.msg ? z.msg : "");
  if (left != 0) return ::testing::AssertionFailure() << left << " bytes after the stream";
  out.resize(produced);
  if (out != want) return ::testing::AssertionFailure() << "inflated " << produced << " bytes, not the input";
  return ::testing::AssertionSuccess();
}

// The 7 and the 9 fence the run in: zero_run(2) is 7, 0, 0, 9.
Bytes zero_run(size_t run) {
  Bytes b{7};
  b.resize(1 + run, 0);
  b.push_back(9);
  return b;
}

// On average one byte in `zero_odds` is forced to zero, besides the zeros the second draw gives: 2
// makes about half of them zero, 256 stays close to plain noise.
Bytes random_bytes(size_t n, uint32_t seed, unsigned zero_odds) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = rng() % zero_odds == 0 ? 0 : static_cast<uint8_t>(rng());
  return b;
}

TEST(FastZlib, StreamsInflateToTheirInput) {
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"one zero", {0}},
      {"one 255", {255}},
      {"zeros only, 1 MiB", Bytes(1 << 20, 0)},
      {"random", random_bytes(100000, 1, 256)},
      {"random with many zeros", random_bytes(100000, 2, 2)},
      {"zeros at both ends", [] {
         // 300 zeros, a one, 299 zeros: the first run opens the data, and the last has no other
         // byte after it to close it.
         Bytes b(600, 0);
         b[300] = 1;
         return b;
       }()},
  };
  Bytes all_values;
  for (int v = 0; v < 256; ++v) all_values.push_back(static_cast<uint8_t>(v));
  cases.emplace_back("every byte value", all_values);
  // Every zero run up to three copies of 258 and a bit, between non-zero bytes: each
  // way a run can be cut (literal remainder 0 to 4, a short copy, full copies).
  for (size_t run = 1; run <= 3 * 258 + 10; ++run) cases.emplace_back("zero run " + std::to_string(run), zero_run(run));
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    const auto z = compress_fast(data);
    ASSERT_TRUE(z);
    ASSERT_GE(z->size(), 3u);
    EXPECT_EQ((*z)[0], 0x78);
    EXPECT_EQ((*z)[1], 0x01);
    // Deflate fills bytes from the low bit: bit 0 is the final-block flag, bits 1 and 2 the type,
    // so 1 + 2 * 2 = 5.
    EXPECT_EQ((*z)[2] & 7, 5) << "one final block with dynamic Huffman codes";
    EXPECT_LE(z->size(), *fast_bound(data.size()));
    EXPECT_TRUE(inflates_to(*z, data));
  }
}

TEST(FastZlib, ZeroRunsBecomeCopies) {
  // A megabyte of zeros: one literal and about 4000 copies of 258 at a few bits each.
  const auto z = compress_fast(Bytes(1 << 20, 0));
  ASSERT_TRUE(z);
  EXPECT_LT(z->size(), 4000u);
  // Small filtered residuals cost well under a byte each.
  Bytes small(65536);
  std::mt19937 rng(3);
  for (auto& v : small) v = static_cast<uint8_t>(rng() % 3 + 255);  // 255, 0, 1
  const auto zs = compress_fast(small);
  ASSERT_TRUE(zs);
  EXPECT_LT(zs->size(), small.size() / 2);
}

TEST(FastZlib, GivesUpWhenLongerThanAllowed) {
  const Bytes noise = random_bytes(5000, 4, 256);
  const auto full = compress_fast(noise);
  ASSERT_TRUE(full);
  // The limit is inclusive: one byte less gives nothing, the exact length gives the same stream.
  EXPECT_FALSE(compress_fast(noise, full->size() - 1));
  const auto exact = compress_fast(noise, full->size());
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, *full);
  // Header and checksum take 6 of the 10 bytes, and the code description that even an empty input
  // carries does not fit in the other 4.
  EXPECT_FALSE(compress_fast({}, 10));
}

TEST(FastZlib, StoredFormLengthsAndContent) {
  const struct {
    size_t n;
    size_t want;
  } cases[] = {
      {0, 11},          // one empty final block
      {1, 12},          {65534, 65545},
      {65535, 65546},   // one full block (the textbook formula says 11 here)
      {65536, 65552},   {131070, 131086}, {131071, 131092},
      {262400, 262431},  // the largest icon size: 256 rows of 1025 bytes, five blocks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(stored_size(c.n), c.want);
    const Bytes data = random_bytes(c.n, static_cast<uint32_t>(c.n), 256);
    const auto z = compress_stored(data);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->size(), c.want);
    EXPECT_EQ((*z)[0], 0x78);
    EXPECT_EQ((*z)[1], 0x01);
    EXPECT_TRUE(inflates_to(*z, data));
  }
  EXPECT_FALSE(stored_size(SIZE_MAX));
  EXPECT_FALSE(fast_bound(SIZE_MAX / 2));
}

TEST(FastZlib, Adler32MatchesZlib) {
  // 5552 is the most bytes zlib sums before it must reduce to stay within 32 bits; runs of 0xff
  // make those sums largest.
  for (const size_t n : {size_t{0}, size_t{1}, size_t{5551}, size_t{5552}, size_t{5553}, size_t{1} << 20}) {
    SCOPED_TRACE(n);
    const Bytes data = random_bytes(n, 9, 256);
    Bytes ff(n, 0xff);
    EXPECT_EQ(adler32(data), ::adler32(::adler32(0, nullptr, 0), data.data(), static_cast<uInt>(n)));
    EXPECT_EQ(adler32(ff), ::adler32(::adler32(0, nullptr, 0), ff.data(), static_cast<uInt>(n)));
  }
}

}  // namespace
}  // namespace icon_converter::fast_zlib
