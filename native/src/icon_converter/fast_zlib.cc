// One-pass zlib coder with a fixed Huffman code, and the stored form.

#include "fast_zlib.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>

#include "icon_converter/limits.h"

namespace icon_converter::fast_zlib {
namespace {

constexpr size_t NUM_LITLEN = 286;
constexpr size_t NUM_DIST = 2;
constexpr size_t NUM_CLEN = 19;
constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned MAX_CLEN_BITS = 7;
constexpr size_t MAX_STORED_BLOCK = 65535;
constexpr size_t MAX_COPY = 258;
// Zero runs: the first zero is a literal; a remainder shorter than this is coded as
// zero literals too (a copy of 3 or 4 would cost about as much, and leaving those
// two length symbols out makes room for shorter codes elsewhere).
constexpr size_t MIN_COPY = 5;

// Literal/length code lengths. Literals are PNG-filtered bytes, which cluster around
// 0 read as signed: 0 (2 bits), 1 and 255 (3 bits), then longer as |byte as int8|
// grows (never shorter for a larger magnitude; +v and -v alike except at +-67,
// where the code had to split one length), up to 13 bits near 128.
// They come from a length-limited Huffman code over 80% the histogram of the
// filtered rows of about a thousand desktop-theme icons (16 to 512 pixels, smoothed
// and made non-increasing in |value|) and 20% a broad Laplacian model (scale 12) so
// that photographic content stays below 8 bits a byte when residuals are moderate.
// Symbol 256 ends the block; 257 and 258 (copies of 3 and 4) are never used (see
// MIN_COPY) and get no code; 285 (copy of 258, long zero runs of transparent areas)
// is the cheapest length at 5 bits.
constexpr uint8_t LITLEN_LENGTHS[NUM_LITLEN] = {
     2,  3,  5,  6,  6,  7,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,  // 0..15
     8,  8,  8,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9, 10, 10,  // 16..31
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11,  // 32..47
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,  // 48..63
    11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 64..79
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 80..95
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13,  // 96..111
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 112..127
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 128..143
    13, 13, 13, 13, 13, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 144..159
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 160..175
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 11, 11, 11,  // 176..191
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,  // 192..207
    11, 11, 11, 11, 11, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,  // 208..223
    10, 10, 10,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  8,  8,  // 224..239
     8,  8,  8,  8,  8,  8,  7,  7,  7,  7,  7,  7,  6,  6,  5,  3,  // 240..255
    13,  // 256 end of block
     0,  0,  8,  8,  8,  9, 10,  9,  9,  9,  8,  9,  8,  8,  8,  // 257..271 copy lengths
    10,  8,  8,  8,  8,  9,  9, 10, 10,  9,  9,  9,  8,  5,  // 272..285
};

// Two distance codes of one bit each, a complete code; only code 0 (distance 1) is
// ever used, since every copy repeats the zero just before it.
constexpr uint8_t DIST_LENGTHS[NUM_DIST] = {1, 1};

// Code-length code that carries the two tables above in the block header, indexed
// by code-length symbol 0..18 (16 repeats the previous length, 17 and 18 are zero
// runs); a Huffman code over the symbols that header actually uses.
constexpr uint8_t CLEN_LENGTHS[NUM_CLEN] = {6, 6, 6, 6, 0, 5, 5, 6, 3, 3, 4, 6, 6, 6, 0, 0, 1, 0, 0};
constexpr uint8_t CLEN_ORDER[NUM_CLEN] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// A complete prefix code fills the code space exactly (Kraft sum 1).
template <size_t N>
constexpr bool is_complete_code(const uint8_t (&lengths)[N], unsigned max_bits) {
  uint64_t space = 0;
  for (const uint8_t l : lengths) {
    if (l > max_bits) return false;
    if (l != 0) space += uint64_t{1} << (max_bits - l);
  }
  return space == uint64_t{1} << max_bits;
}
static_assert(is_complete_code(LITLEN_LENGTHS, MAX_CODE_BITS), "literal/length code must be complete");
static_assert(is_complete_code(DIST_LENGTHS, MAX_CODE_BITS), "distance code must be complete");
static_assert(is_complete_code(CLEN_LENGTHS, MAX_CLEN_BITS), "code-length code must be complete");

constexpr bool every_needed_symbol_has_a_code() {
  for (size_t s = 0; s <= 256; ++s) {
    if (LITLEN_LENGTHS[s] == 0) return false;  // every byte value and end of block
  }
  for (size_t s = 257 + 2; s < NUM_LITLEN; ++s) {
    if (LITLEN_LENGTHS[s] == 0) return false;  // every copy length from MIN_COPY up
  }
  return DIST_LENGTHS[0] != 0;
}
static_assert(every_needed_symbol_has_a_code());
static_assert(LENGTH_BASE[2] == MIN_COPY, "symbols 257 and 258 are the lengths below MIN_COPY");

// A code word ready for the LSB-first bit writer: deflate sends Huffman codes most
// significant bit first, so the canonical code is stored bit-reversed.
struct Code {
  uint32_t bits = 0;
  uint32_t len = 0;
};

template <size_t N>
constexpr std::array<Code, N> canonical_codes(const uint8_t (&lengths)[N]) {
  unsigned count[MAX_CODE_BITS + 1] = {};
  for (const uint8_t l : lengths) {
    if (l != 0) ++count[l];
  }
  unsigned next[MAX_CODE_BITS + 1] = {};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::array<Code, N> out{};
  for (size_t s = 0; s < N; ++s) {
    const unsigned l = lengths[s];
    if (l == 0) continue;
    const unsigned c = next[l]++;
    unsigned rev = 0;
    for (unsigned b = 0; b < l; ++b) rev |= ((c >> b) & 1u) << (l - 1 - b);
    out[s] = Code{rev, l};
  }
  return out;
}

constexpr std::array<Code, NUM_LITLEN> LITLEN_CODES = canonical_codes(LITLEN_LENGTHS);
constexpr std::array<Code, NUM_DIST> DIST_CODES = canonical_codes(DIST_LENGTHS);
constexpr std::array<Code, NUM_CLEN> CLEN_CODES = canonical_codes(CLEN_LENGTHS);

// Copy of `length` zeros at distance 1: length symbol, its extra bits and distance
// code 0, as one bit string. Lengths below MIN_COPY have no entry.
constexpr std::array<Code, MAX_COPY + 1> make_copy_codes() {
  std::array<Code, MAX_COPY + 1> out{};
  for (unsigned length = MIN_COPY; length <= MAX_COPY; ++length) {
    unsigned s = 0;
    while (s + 1 < 28 && LENGTH_BASE[s + 1] <= length) ++s;
    if (length == MAX_COPY) s = 28;  // 258 has its own symbol without extra bits
    const Code sym = LITLEN_CODES[257 + s];
    const Code dist = DIST_CODES[0];
    const uint32_t extra = length - LENGTH_BASE[s];
    out[length].bits = sym.bits | extra << sym.len | dist.bits << (sym.len + LENGTH_EXTRA[s]);
    out[length].len = sym.len + LENGTH_EXTRA[s] + dist.len;
  }
  return out;
}
constexpr std::array<Code, MAX_COPY + 1> COPY_CODES = make_copy_codes();

constexpr unsigned longest_literal() {
  unsigned m = 0;
  for (size_t s = 0; s < 256; ++s) m = std::max<unsigned>(m, LITLEN_LENGTHS[s]);
  return m;
}
constexpr unsigned MAX_LITERAL_BITS = longest_literal();

// A zero run never costs more bits than the same bytes as literals, so
// MAX_LITERAL_BITS per input byte bounds the whole stream (see fast_bound).
constexpr bool copies_never_cost_more_than_literals() {
  for (unsigned length = MIN_COPY; length <= MAX_COPY; ++length) {
    if (COPY_CODES[length].len > length * LITLEN_CODES[0].len) return false;
  }
  return LITLEN_CODES[256].len <= MAX_CODE_BITS;
}
static_assert(copies_never_cost_more_than_literals());

// The block header as a bit string: BFINAL, BTYPE, the table sizes, the
// code-length code, then both tables run-length coded with it.
struct HeaderBits {
  std::array<uint8_t, 128> bytes{};
  size_t bits = 0;

  constexpr void put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i, ++bits) {
      if ((value >> i) & 1u) bytes[bits / 8] = static_cast<uint8_t>(bytes[bits / 8] | (1u << (bits % 8)));
    }
  }
  constexpr void put_clen(unsigned symbol) {
    // Not a constant expression when the code-length code lacks a symbol it needs,
    // so a bad table fails the build.
    if (CLEN_CODES[symbol].len == 0) throw "code-length symbol without a code";
    put(CLEN_CODES[symbol].bits, CLEN_CODES[symbol].len);
  }
};

constexpr HeaderBits make_block_header() {
  HeaderBits h;
  h.put(1, 1);  // BFINAL: the only block
  h.put(2, 2);  // BTYPE 2: dynamic Huffman codes
  h.put(NUM_LITLEN - 257, 5);
  h.put(NUM_DIST - 1, 5);
  size_t hclen = NUM_CLEN;
  while (hclen > 4 && CLEN_LENGTHS[CLEN_ORDER[hclen - 1]] == 0) --hclen;
  h.put(static_cast<uint32_t>(hclen - 4), 4);
  for (size_t i = 0; i < hclen; ++i) h.put(CLEN_LENGTHS[CLEN_ORDER[i]], 3);

  // Both tables form one sequence of lengths, and runs may cross from one to the other.
  uint8_t seq[NUM_LITLEN + NUM_DIST] = {};
  for (size_t i = 0; i < NUM_LITLEN; ++i) seq[i] = LITLEN_LENGTHS[i];
  for (size_t i = 0; i < NUM_DIST; ++i) seq[NUM_LITLEN + i] = DIST_LENGTHS[i];
  constexpr size_t total = NUM_LITLEN + NUM_DIST;
  size_t i = 0;
  while (i < total) {
    const uint8_t v = seq[i];
    size_t run = 1;
    while (i + run < total && seq[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const size_t k = std::min<size_t>(run, 138);
        h.put_clen(18);
        h.put(static_cast<uint32_t>(k - 11), 7);
        run -= k;
      }
      if (run >= 3) {
        h.put_clen(17);
        h.put(static_cast<uint32_t>(run - 3), 3);
        run = 0;
      }
      for (; run > 0; --run) h.put_clen(0);
    } else {
      h.put_clen(v);
      --run;
      while (run >= 3) {
        const size_t k = std::min<size_t>(run, 6);
        h.put_clen(16);
        h.put(static_cast<uint32_t>(k - 3), 2);
        run -= k;
      }
      for (; run > 0; --run) h.put_clen(v);
    }
  }
  return h;
}
constexpr HeaderBits BLOCK_HEADER = make_block_header();

constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest
static_assert(((ZLIB_HEADER[0] << 8) | ZLIB_HEADER[1]) % 31 == 0, "zlib header check bits");

// LSB-first bit writer into a buffer of fixed capacity. A store that would pass the
// end writes nothing and marks the writer as overflowed, which the caller reads as
// "longer than allowed"; so the buffer can never be overrun.
class BitWriter {
 public:
  BitWriter(uint8_t* out, size_t capacity) : out_(out), cap_(capacity) {}

  // `bits` holds n <= 32 bits and nothing above them.
  void put(uint64_t bits, unsigned n) {
    assert(n <= 32 && (bits >> n) == 0);
    buf_ |= bits << nbits_;
    nbits_ += n;
    if (nbits_ >= 64) {
      store_word(buf_);
      nbits_ -= 64;
      buf_ = nbits_ != 0 ? bits >> (n - nbits_) : 0;
    }
  }
  void put(const Code& c) { put(c.bits, c.len); }

  // Pads with zero bits to a whole byte and writes out what is pending.
  void align() {
    while (nbits_ > 0) {
      store_byte(static_cast<uint8_t>(buf_));
      buf_ >>= 8;
      nbits_ = nbits_ > 8 ? nbits_ - 8 : 0;
    }
  }
  // Only once aligned.
  void put_byte(uint8_t b) {
    assert(nbits_ == 0);
    store_byte(b);
  }

  bool overflowed() const { return overflow_; }
  size_t size() const { return pos_; }

 private:
  void store_word(uint64_t v) {
    if (overflow_ || cap_ - pos_ < 8) {
      overflow_ = true;
      return;
    }
    for (unsigned i = 0; i < 8; ++i) out_[pos_ + i] = static_cast<uint8_t>(v >> (8 * i));
    pos_ += 8;
  }
  void store_byte(uint8_t b) {
    if (overflow_ || pos_ == cap_) {
      overflow_ = true;
      return;
    }
    out_[pos_++] = b;
  }

  uint8_t* out_;
  size_t cap_;
  size_t pos_ = 0;
  uint64_t buf_ = 0;
  unsigned nbits_ = 0;
  bool overflow_ = false;
};

void put_adler(BitWriter& w, uint32_t adler) {
  for (int shift = 24; shift >= 0; shift -= 8) w.put_byte(static_cast<uint8_t>(adler >> shift));
}

}  // namespace

uint32_t adler32(std::span<const uint8_t> data, uint32_t adler) {
  constexpr uint32_t MOD = 65521;
  // Largest count of bytes whose sums cannot overflow 32 bits before the reduction.
  constexpr size_t NMAX = 5552;
  uint32_t a = adler & 0xffff;
  uint32_t b = adler >> 16;
  size_t i = 0;
  while (i < data.size()) {
    const size_t end = i + std::min(NMAX, data.size() - i);
    for (; i < end; ++i) {
      a += data[i];
      b += a;
    }
    a %= MOD;
    b %= MOD;
  }
  return (b << 16) | a;
}

std::optional<size_t> stored_size(size_t n) {
  // ceil(n / 65535) blocks, and one (empty) block for empty data. This is the exact
  // length; the textbook ((n - 1) div 65535) * 65540 + (n mod 65535) + 11 is short
  // by 65535 whenever n is a positive multiple of 65535, where the last block is
  // full and n mod 65535 is 0.
  const uint64_t blocks = n == 0 ? 1 : (uint64_t{n} - 1) / MAX_STORED_BLOCK + 1;
  const uint64_t overhead = 2 + 4 + 5 * blocks;
  if (uint64_t{n} > UINT64_MAX - overhead || n + overhead > SIZE_MAX) return std::nullopt;
  return static_cast<size_t>(n + overhead);
}

std::optional<size_t> fast_bound(size_t n) {
  const auto literal_bits = mul_size(n, MAX_LITERAL_BITS);
  // zlib header, block header, end of block, up to 7 bits of padding, checksum.
  const uint64_t fixed_bits = 16 + BLOCK_HEADER.bits + LITLEN_CODES[256].len + 7 + 32;
  if (!literal_bits || *literal_bits > UINT64_MAX - fixed_bits) return std::nullopt;
  const uint64_t bytes = (*literal_bits + fixed_bits) / 8;
  if (bytes > SIZE_MAX) return std::nullopt;
  return static_cast<size_t>(bytes);
}

std::optional<std::vector<uint8_t>> compress_fast(std::span<const uint8_t> data, size_t max_bytes) {
  const auto bound = fast_bound(data.size());
  if (!bound) return std::nullopt;
  // Left uninitialised: the coder writes it front to back, and the pages of the
  // worst-case tail that a compressible image never reaches are then never touched
  // (first-touching fresh memory costs more than coding it).
  const size_t capacity = std::min(*bound, max_bytes);
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
  BitWriter w(out.get(), capacity);

  w.put(ZLIB_HEADER[0], 8);
  w.put(ZLIB_HEADER[1], 8);
  for (size_t i = 0; i < BLOCK_HEADER.bits / 8; ++i) w.put(BLOCK_HEADER.bytes[i], 8);
  if (const unsigned rest = BLOCK_HEADER.bits % 8; rest != 0) w.put(BLOCK_HEADER.bytes[BLOCK_HEADER.bits / 8], rest);

  const uint8_t* p = data.data();
  const size_t n = data.size();
  size_t i = 0;
  while (i < n && !w.overflowed()) {
    if (p[i] != 0) {
      w.put(LITLEN_CODES[p[i]]);
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < n && p[end] == 0) ++end;
    size_t rest = end - i - 1;
    i = end;
    w.put(LITLEN_CODES[0]);
    for (; rest >= MAX_COPY; rest -= MAX_COPY) w.put(COPY_CODES[MAX_COPY]);
    if (rest >= MIN_COPY) {
      w.put(COPY_CODES[rest]);
    } else {
      for (; rest > 0; --rest) w.put(LITLEN_CODES[0]);
    }
  }
  w.put(LITLEN_CODES[256]);
  w.align();
  put_adler(w, adler32(data));
  if (w.overflowed()) return std::nullopt;
  return std::vector<uint8_t>(out.get(), out.get() + w.size());
}

std::optional<std::vector<uint8_t>> compress_stored(std::span<const uint8_t> data) {
  const auto size = stored_size(data.size());
  if (!size) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(*size);
  out.insert(out.end(), ZLIB_HEADER, ZLIB_HEADER + 2);
  size_t pos = 0;
  do {
    const size_t len = std::min(MAX_STORED_BLOCK, data.size() - pos);
    const bool last = pos + len == data.size();
    out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 0, then padding to the byte
    out.push_back(static_cast<uint8_t>(len));
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(~len));
    out.push_back(static_cast<uint8_t>(~len >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < data.size());
  const uint32_t adler = adler32(data);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
  assert(out.size() == *size);
  return out;
}

}  // namespace icon_converter::fast_zlib
