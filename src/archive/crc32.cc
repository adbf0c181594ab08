#include "archive/crc32.h"

#include <libdeflate.h>

#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
// Windows is left out: its compilers do not keep the stack aligned for
// the wide registers that a spill may need.
#define WENDLE_CRC32_FOLD 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace wendle {

#ifdef WENDLE_CRC32_FOLD
namespace {

// The CRC is the remainder of the message, times x^32, divided by G, in
// the bit order of zip: the first bit of a byte is its lowest.  In that
// order a 128-bit register of the message holds its first bit, the highest
// power, in bit 0; a 32-bit multiplier k stands for the polynomial whose
// x^31 is bit 0.  Carry-less multiplication of a 64-bit half by such a
// multiplier gives the product times x^33, so folding a register forward
// by n bits multiplies its low half by x^(n+31) mod G and its high half by
// x^(n-33) mod G, and adds the register n bits on.
constexpr std::uint64_t kG = 0x104c11db7;  // G, x^32 its top bit

// x^n mod G, x^31 its top bit.
constexpr std::uint64_t XPowMod(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= kG;
  }
  return r;
}

// The lowest `bits` bits of v, the other way round.
constexpr std::uint64_t Reflect(std::uint64_t v, unsigned bits) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < bits; ++i)
    if ((v >> i) & 1) r |= std::uint64_t {1} << (bits - 1 - i);
  return r;
}

// The multiplier of x^n mod G.
constexpr long long Mult(unsigned n) { return static_cast<long long>(Reflect(XPowMod(n), 32)); }

// The multipliers that fold by n bits: for the low half, then the high.
struct Folding {
  long long low, high;
};
constexpr Folding FoldBy(unsigned n) { return {Mult(n + 31), Mult(n - 33)}; }
constexpr Folding k128 = FoldBy(128), k256 = FoldBy(256), k384 = FoldBy(384), k512 = FoldBy(512), k2048 = FoldBy(2048);

// floor(x^64 / G), x^32 its top bit.
constexpr std::uint64_t BarrettQuotient() {
  std::uint64_t q = 0, rem = 0;
  // Long division of x^64 by G, one bit of the dividend at a time.
  for (int bit = 64; bit >= 0; --bit) {
    rem = (rem << 1) | (bit == 64 ? 1 : 0);
    q <<= 1;
    if (rem >> 32) {
      rem ^= kG;
      q |= 1;
    }
  }
  return q;
}

// The last steps: 128 bits to 96, 96 to 64, and Barrett's reduction.
constexpr long long k95 = Mult(95), k63 = Mult(63);
constexpr std::uint64_t kMu = BarrettQuotient();
constexpr long long kBarrettMu = static_cast<long long>(Reflect(kMu, 33));
constexpr long long kBarrettG = static_cast<long long>(Reflect(kG, 33));
static_assert(XPowMod(32) == (kG & 0xffffffff));
static_assert(k128.low == 0xae689191 && k128.high == 0xccaa009e && kBarrettMu == 0x1f7011641);

#define WENDLE_CRC32_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1,ssse3")))

WENDLE_CRC32_TARGET inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Each of the four 128-bit lanes of a folded forward and added to next.
WENDLE_CRC32_TARGET inline __m512i Fold(__m512i a, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), next,
                                   0x96);
}

WENDLE_CRC32_TARGET inline __m128i Multipliers(Folding k) { return _mm_set_epi64x(k.high, k.low); }
WENDLE_CRC32_TARGET inline __m512i Lanes(Folding k) { return _mm512_broadcast_i32x4(Multipliers(k)); }

WENDLE_CRC32_TARGET inline __m512i Load512(const unsigned char* p) { return _mm512_loadu_si512(p); }
WENDLE_CRC32_TARGET inline __m128i Load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 16 bytes: 256 at a time in four registers of four lanes, then
// 64 and 16 at a time, the last few by shifting them into a whole block.
WENDLE_CRC32_TARGET std::uint32_t Crc32Wide(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  const __m128i by128 = Multipliers(k128);
  const __m128i init = _mm_cvtsi32_si128(static_cast<int>(~crc));
  __m128i x;
  if (n >= 64) {
    const __m512i by512 = Lanes(k512);
    __m512i a = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(init));
    p += 64;
    n -= 64;
    if (n >= 192) {
      const __m512i by2048 = Lanes(k2048);
      __m512i b = Load512(p), c = Load512(p + 64), d = Load512(p + 128);
      p += 192;
      n -= 192;
      for (; n >= 256; p += 256, n -= 256) {
        a = Fold(a, by2048, Load512(p));
        b = Fold(b, by2048, Load512(p + 64));
        c = Fold(c, by2048, Load512(p + 128));
        d = Fold(d, by2048, Load512(p + 192));
      }
      a = Fold(Fold(Fold(a, by512, b), by512, c), by512, d);
    }
    for (; n >= 64; p += 64, n -= 64) a = Fold(a, by512, Load512(p));
    // The four lanes into the last.
    x = _mm512_extracti32x4_epi32(a, 3);
    x = _mm_xor_si128(x, Fold(_mm512_extracti32x4_epi32(a, 0), Multipliers(k384)));
    x = _mm_xor_si128(x, Fold(_mm512_extracti32x4_epi32(a, 1), Multipliers(k256)));
    x = _mm_xor_si128(x, Fold(_mm512_extracti32x4_epi32(a, 2), by128));
  } else {
    x = _mm_xor_si128(Load128(p), init);
    p += 16;
    n -= 16;
  }
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(Fold(x, by128), Load128(p));
  if (n) {
    // The message so far times x^(8n), plus the last n bytes: the first n
    // bytes of x, moved to its end, are folded by 128 bits onto the block
    // of its other bytes followed by the last n.
    alignas(16) static const unsigned char kShift[48] = {
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
        0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    const __m128i up = Load128(kShift + n);         // byte k takes byte k - (16 - n), or none
    const __m128i down = Load128(kShift + 16 + n);  // byte k takes byte k + n, or none
    const __m128i last = Load128(p + n - 16);       // its last n bytes are the message's
    const __m128i block = _mm_blendv_epi8(last, _mm_shuffle_epi8(x, down), up);
    x = _mm_xor_si128(Fold(_mm_shuffle_epi8(x, up), by128), block);
  }
  // 128 bits to 96, times x^32; 96 to 64; then Barrett's reduction to 32.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i kf = _mm_set_epi64x(k63, k95);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, kf, 0x00));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, mask32), kf, 0x10));
  const __m128i kb = _mm_set_epi64x(kBarrettG, kBarrettMu);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), kb, 0x00);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), kb, 0x10);
  return ~static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// True where the processor multiplies carry-less in 512-bit registers and
// the system keeps their state.
bool Wide() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  constexpr unsigned kPclmul = 1u << 1, kSsse3 = 1u << 9, kSse41 = 1u << 19, kOsxsave = 1u << 27;
  if ((c & (kPclmul | kSsse3 | kSse41 | kOsxsave)) != (kPclmul | kSsse3 | kSse41 | kOsxsave)) return false;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // The SSE, AVX, opmask and both halves of the ZMM state.
  if ((lo & 0xe6) != 0xe6) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  constexpr unsigned kAvx512f = 1u << 16, kVpclmulqdq = 1u << 10;
  return (b & kAvx512f) && (c & kVpclmulqdq);
}

}  // namespace
#endif

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef WENDLE_CRC32_FOLD
  static const bool wide = Wide();
  if (wide && size >= 16) return Crc32Wide(crc, static_cast<const unsigned char*>(data), size);
#endif
  return static_cast<std::uint32_t>(libdeflate_crc32(crc, data, size));
}

}  // namespace wendle
