/*
 * Converts BGRA pictures to I420 planes in integer arithmetic, two rows at a time because a chroma
 * sample is built from a 2x2 block. convert() decides how much work a picture needs: none if the
 * planes already show it, the changed rows if those are counted from the picture in the planes,
 * otherwise all of it. A picture of another size is first scaled by libyuv and then converted
 * whole. bgraToI420Rows walks the row pairs and hands each to the AVX2 or the scalar routine.
 * converted_ must match what the planes hold, or a partial update would mix two pictures.
 */
#include "platform/Video/PixelConverter.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The AVX2 functions carry their own target attribute, so the rest of the file needs no AVX2
// compiler flag and the choice is made at run time.
#define KESTRUNE_HAVE_AVX2_PATH 1
#endif

namespace kestrune {

namespace {

// Full-range BT.709 in fixed point, scaled by 2^15. Pixels are B, G, R, A in memory.
//   Y  =  0.2126 R + 0.7152 G + 0.0722 B
//   Cb = -0.114572 R - 0.385428 G + 0.5 B + 128
//   Cr =  0.5 R - 0.454153 G - 0.045847 B + 128
// Each row of coefficients sums to exactly 2^15 (luma) or 0 (chroma), so grey stays grey.
constexpr int kYR = 6966, kYG = 23436, kYB = 2366;
constexpr int kUR = -3754, kUG = -12630, kUB = 16384;
constexpr int kVR = 16384, kVG = -14882, kVB = -1502;
// Half of 2^15, so the right shift by 15 rounds to nearest instead of down.
constexpr int kLumaRound = 1 << 14;
// Chroma is computed from the sum of a 2x2 block (4 pixels), so it carries two more fraction bits.
constexpr int kChromaOffset = (128 << 17) + (1 << 16);

inline std::uint8_t lumaOf(const std::uint8_t* p) {
    // No clamp is needed: the weights are positive and sum to 2^15, so white gives (255 * 32768 +
    // 16384) >> 15 = 255.
    return static_cast<std::uint8_t>((kYB * p[0] + kYG * p[1] + kYR * p[2] + kLumaRound) >> 15);
}

// Chroma can land one above the byte range: for pure blue the four-pixel sum is 1020, and (16384 *
// 1020 + kChromaOffset) >> 17 = 256, which would wrap to 0 without the clamp.
inline std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// Converts columns [from, width) of one pair of rows. s1 may equal s0 (odd last row); y1 may equal y0.
void rowPairScalar(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0, std::uint8_t* y1,
                   std::uint8_t* u, std::uint8_t* v, int from, int width) {
    for (int x = from; x < width; ++x) {
        y0[x] = lumaOf(s0 + 4 * x);
        y1[x] = lumaOf(s1 + 4 * x);
    }
    // `from` has to be even, or the first chroma block would start a column before it. Rounding
    // the end up gives an odd last column its own sample.
    for (int cx = from / 2; cx < (width + 1) / 2; ++cx) {
        const int left = 2 * cx;
        const int right = std::min(left + 1, width - 1);  // an odd last column pairs with itself
        const std::uint8_t* a = s0 + 4 * left;
        const std::uint8_t* b = s0 + 4 * right;
        const std::uint8_t* c = s1 + 4 * left;
        const std::uint8_t* d = s1 + 4 * right;
        const int sb = a[0] + b[0] + c[0] + d[0];
        const int sg = a[1] + b[1] + c[1] + d[1];
        const int sr = a[2] + b[2] + c[2] + d[2];
        u[cx] = clampByte((kUB * sb + kUG * sg + kUR * sr + kChromaOffset) >> 17);
        v[cx] = clampByte((kVB * sb + kVG * sg + kVR * sr + kChromaOffset) >> 17);
    }
}

#ifdef KESTRUNE_HAVE_AVX2_PATH

// Luma of 8 pixels (32 bytes) as eight 32-bit values, in pixel order.
__attribute__((target("avx2"))) inline __m256i luma8(__m256i pixels, __m256i k) {
    const __m256i zero = _mm256_setzero_si256();
    // unpacklo holds pixels 0,1 | 4,5 and unpackhi 2,3 | 6,7 as 16-bit B,G,R,A; the horizontal add
    // brings them back into order 0..3 | 4..7.
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), k);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), k);
    // Each multiply-add leaves two partial sums per pixel, B with G and R with the zero-weighted
    // alpha; the horizontal add joins them.
    const __m256i sum = _mm256_add_epi32(_mm256_hadd_epi32(lo, hi), _mm256_set1_epi32(kLumaRound));
    return _mm256_srai_epi32(sum, 15);
}

// Saturates two groups of eight 32-bit values to 16 bytes.
__attribute__((target("avx2"))) inline __m128i packBytes(__m256i a, __m256i b) {
    // The 256-bit pack works within each 128-bit half, hence the permutation before the halves are
    // split. The two saturating packs together clamp to 0..255, as clampByte does.
    __m256i words = _mm256_packus_epi32(a, b);         // a0-3 b0-3 | a4-7 b4-7
    words = _mm256_permute4x64_epi64(words, 0xD8);     // a0-3 a4-7 | b0-3 b4-7
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// One chroma component of 8 blocks of 2x2, from the vertical sums of 16 columns (16-bit B,G,R,A,
// unpacked as in luma8).
__attribute__((target("avx2"))) inline __m256i chroma8(__m256i loA, __m256i hiA, __m256i loB, __m256i hiB,
                                                       __m256i k) {
    const __m256i first = _mm256_hadd_epi32(_mm256_madd_epi16(loA, k), _mm256_madd_epi16(hiA, k));
    const __m256i second = _mm256_hadd_epi32(_mm256_madd_epi16(loB, k), _mm256_madd_epi16(hiB, k));
    __m256i blocks = _mm256_hadd_epi32(first, second);  // blocks 0,1,4,5 | 2,3,6,7
    // The horizontal adds also stay within their halves, so blocks 2,3 and 4,5 have to change
    // places to restore picture order.
    blocks = _mm256_permutevar8x32_epi32(blocks, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    return _mm256_srai_epi32(_mm256_add_epi32(blocks, _mm256_set1_epi32(kChromaOffset)), 17);
}

// Uses the same integer arithmetic and rounding as rowPairScalar, so the two can share a row
// without a visible seam. May run only where cpuHasAvx2() is true.
__attribute__((target("avx2"))) void rowPairAvx2(const std::uint8_t* s0, const std::uint8_t* s1,
                                                 std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
                                                 std::uint8_t* v, int width) {
    const __m256i kY = _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m256i kU = _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m256i kV = _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    // Steps of 16 columns read exactly 64 source bytes per row and never pass its end; a width of
    // 1366 leaves the last 6 columns to the scalar call below.
    for (; x + 16 <= width; x += 16) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 4 * x));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 4 * x + 32));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 4 * x));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 4 * x + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), packBytes(luma8(a0, kY), luma8(b0, kY)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), packBytes(luma8(a1, kY), luma8(b1, kY)));

        // Two bytes add up to at most 510, which fits the signed 16-bit inputs of the multiply-add
        // in chroma8.
        const __m256i loA = _mm256_add_epi16(_mm256_unpacklo_epi8(a0, zero), _mm256_unpacklo_epi8(a1, zero));
        const __m256i hiA = _mm256_add_epi16(_mm256_unpackhi_epi8(a0, zero), _mm256_unpackhi_epi8(a1, zero));
        const __m256i loB = _mm256_add_epi16(_mm256_unpacklo_epi8(b0, zero), _mm256_unpacklo_epi8(b1, zero));
        const __m256i hiB = _mm256_add_epi16(_mm256_unpackhi_epi8(b0, zero), _mm256_unpackhi_epi8(b1, zero));
        // One pack serves both components: U ends up in the low 8 bytes and V in the high 8, and
        // each store writes just 8 bytes.
        const __m128i uv = packBytes(chroma8(loA, hiA, loB, hiB, kU), chroma8(loA, hiA, loB, hiB, kV));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_srli_si128(uv, 8));
    }
    rowPairScalar(s0, s1, y0, y1, u, v, x, width);
}

bool cpuHasAvx2() {
    // The processor is asked once; later calls read the stored answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

#endif

// Relies on integer division: alignUp(1366, 64) = 1429 / 64 * 64 = 1408.
int alignUp(int value, int alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

PixelConverter::PixelConverter(int width, int height) {
    if (width < 1 || height < 1) throw std::invalid_argument("PixelConverter: empty output size");
    planes_.width = width;
    planes_.height = height;
    planes_.strideY = alignUp(width, 64);
    planes_.strideUV = alignUp((width + 1) / 2, 64);
    const std::size_t ySize = static_cast<std::size_t>(planes_.strideY) * height;
    const std::size_t uvSize = static_cast<std::size_t>(planes_.strideUV) * ((height + 1) / 2);
    // One block holds Y, then U, then V. The plane pointers lead into it, so storage_ must not be
    // resized afterwards.
    storage_.assign(ySize + 2 * uvSize, 0);
    planes_.y = storage_.data();
    planes_.u = planes_.y + ySize;
    planes_.v = planes_.u + uvSize;
}

void PixelConverter::bgraToI420(const std::uint8_t* src, int srcStride, int width, int height,
                                const I420Planes& dst) {
    bgraToI420Rows(src, srcStride, width, height, 0, height, dst);
}

void PixelConverter::bgraToI420Rows(const std::uint8_t* src, int srcStride, int width, int height, int top,
                                    int bottom, const I420Planes& dst) {
#ifdef KESTRUNE_HAVE_AVX2_PATH
    const bool avx2 = cpuHasAvx2();
#endif
    // Chroma comes from pairs of rows: a changed row redoes its whole pair.
    const int first = std::max(0, top) & ~1;
    // Clips the range to the picture. With top 5 and bottom 7 the loop visits rows 4 and 6 and so
    // converts rows 4 to 7.
    const int end = std::min(height, bottom);
    for (int row = first; row < end; row += 2) {
        const bool single = row + 1 >= height;  // odd last row: its chroma comes from it alone
        const std::uint8_t* s0 = src + static_cast<std::ptrdiff_t>(row) * srcStride;
        const std::uint8_t* s1 = single ? s0 : s0 + srcStride;
        std::uint8_t* y0 = dst.y + static_cast<std::ptrdiff_t>(row) * dst.strideY;
        // For a single row both luma outputs are the same row, written twice with equal values,
        // which keeps the write inside the plane.
        std::uint8_t* y1 = single ? y0 : y0 + dst.strideY;
        std::uint8_t* u = dst.u + static_cast<std::ptrdiff_t>(row / 2) * dst.strideUV;
        std::uint8_t* v = dst.v + static_cast<std::ptrdiff_t>(row / 2) * dst.strideUV;
#ifdef KESTRUNE_HAVE_AVX2_PATH
        if (avx2) {
            rowPairAvx2(s0, s1, y0, y1, u, v, width);
            continue;
        }
#endif
        rowPairScalar(s0, s1, y0, y1, u, v, 0, width);
    }
}

bool PixelConverter::convert(const BgraPicture& picture) {
    // Compared in 64 bits so that a huge width times 4 cannot overflow. A rejected picture leaves
    // converted_ valid too.
    if (!picture.pixels || picture.width < 1 || picture.height < 1 ||
        static_cast<std::int64_t>(picture.stride) < static_cast<std::int64_t>(picture.width) * 4)
        return false;
    if (picture.width == planes_.width && picture.height == planes_.height) {
        const ChangedRows& changes = picture.changes;
        const bool known = changes.picture != 0 && converted_ != 0;
        if (known && changes.picture == converted_) return true;  // the same picture again
        // If a picture in between was never converted, `since` does not match and the whole
        // picture is redone, as its rows would miss the earlier changes.
        if (known && changes.since == converted_) {
            bgraToI420Rows(picture.pixels, picture.stride, planes_.width, planes_.height, changes.top,
                           changes.bottom, planes_);
        } else {
            bgraToI420(picture.pixels, picture.stride, planes_.width, planes_.height, planes_);
        }
        // An unnumbered picture stores 0 here, which forces a whole conversion next time.
        converted_ = changes.picture;
        return true;
    }
    // Scaled planes match no numbered picture at the output size, so the next one of that size
    // cannot take the partial path.
    converted_ = 0;
    const int scaledStride = planes_.width * 4;
    scaled_.resize(static_cast<std::size_t>(scaledStride) * planes_.height);
    // Shrinking in either direction selects the box filter, which averages the source pixels
    // covered; bilinear would skip some at strong reductions.
    const bool shrinking = picture.width > planes_.width || picture.height > planes_.height;
    const int status = libyuv::ARGBScale(picture.pixels, picture.stride, picture.width, picture.height,
                                         scaled_.data(), scaledStride, planes_.width, planes_.height,
                                         shrinking ? libyuv::kFilterBox : libyuv::kFilterBilinear);
    // libyuv reports success as 0. On failure the planes still hold the previous picture, since
    // only scaled_ was written.
    if (status != 0) return false;
    bgraToI420(scaled_.data(), scaledStride, planes_.width, planes_.height, planes_);
    return true;
}

}  // namespace kestrune
