#include "recorder/I420Picture.h"

#include <libyuv/scale.h>

#include "recorder/DisplayP3.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PILVAR_I420_SSSE3 1
#endif

namespace mnemix {

void I420Picture::resize(int newWidth, int newHeight) {
    width = newWidth;
    height = newHeight;
    const auto chroma = static_cast<std::size_t>(strideUV()) * static_cast<std::size_t>((newHeight + 1) / 2);
    y.resize(static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight));
    u.resize(chroma);
    v.resize(chroma);
}

namespace i420 {
namespace {

// BT.709 limited range in 8-bit fixed point (x 256); each chroma row sums to
// 0 so that greys keep 128.
constexpr int kYB = 16, kYG = 157, kYR = 47;
constexpr int kUB = 112, kUG = -86, kUR = -26;
constexpr int kVB = -10, kVG = -102, kVR = 112;

inline std::uint8_t luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>(((kYB * p[0] + kYG * p[1] + kYR * p[2] + 128) >> 8) + 16);
}

inline int mean(int a, int b) {
    return (a + b + 1) >> 1;
}

// Chroma of one block as the SIMD path rounds it: the rows averaged first,
// then the two columns.
inline void chroma(const std::uint8_t* top, const std::uint8_t* bottom, bool pair, std::uint8_t* u,
                   std::uint8_t* v) {
    int c[3];
    for (int k = 0; k < 3; ++k) {
        const int left = mean(top[k], bottom[k]);
        c[k] = pair ? mean(left, mean(top[4 + k], bottom[4 + k])) : left;
    }
    *u = static_cast<std::uint8_t>((kUB * c[0] + kUG * c[1] + kUR * c[2] + 32896) >> 8);
    *v = static_cast<std::uint8_t>((kVB * c[0] + kVG * c[1] + kVR * c[2] + 32896) >> 8);
}

// Blocks [firstBlock, end) of one row pair; `bottom` is `top` on an odd last row.
void rowPairScalar(const std::uint8_t* top, const std::uint8_t* bottom, bool twoRows, int width,
                   int firstBlock, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
    for (int x = 2 * firstBlock; x < width; x += 2) {
        const bool pair = x + 1 < width;
        y0[x] = luma(top + 4 * x);
        if (pair) y0[x + 1] = luma(top + 4 * x + 4);
        if (twoRows) {
            y1[x] = luma(bottom + 4 * x);
            if (pair) y1[x + 1] = luma(bottom + 4 * x + 4);
        }
        chroma(top + 4 * x, bottom + 4 * x, pair, u + x / 2, v + x / 2);
    }
}

#ifdef PILVAR_I420_SSSE3
#define PILVAR_SSSE3 __attribute__((target("ssse3")))

inline PILVAR_SSSE3 __m128i repeated(int b, int g, int r) {
    return _mm_setr_epi8(static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), 0,
                         static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), 0,
                         static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), 0,
                         static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), 0);
}

// Luma of 16 pixels by multiply-add of the pixels made signed (the
// coefficients do not fit a signed byte); 128 x their sum undoes the sign
// flip, 128 more rounds.
inline PILVAR_SSSE3 void lumaRow(const __m128i* p, std::uint8_t* out) {
    const __m128i coefficients = repeated(kYB, kYG, kYR);
    const __m128i signFlip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i bias = _mm_set1_epi16(static_cast<short>(128 * (kYB + kYG + kYR) + 128));
    __m128i s[4];
    for (int i = 0; i < 4; ++i) s[i] = _mm_maddubs_epi16(coefficients, _mm_xor_si128(p[i], signFlip));
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(s[0], s[1]), bias), 8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(s[2], s[3]), bias), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi8(_mm_packus_epi16(lo, hi), _mm_set1_epi8(16)));
}

// One chroma plane's 8 values from 8 block means (4 in each register).
inline PILVAR_SSSE3 void chromaRow(__m128i c01, __m128i c23, __m128i coefficients, std::uint8_t* out) {
    __m128i sum = _mm_hadd_epi16(_mm_maddubs_epi16(c01, coefficients), _mm_maddubs_epi16(c23, coefficients));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(static_cast<short>(32896))), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sum, sum));
}

// The means of pixel pairs 0-1, 2-3 of `l` and of `r`.
inline PILVAR_SSSE3 __m128i columnMeans(__m128i l, __m128i r) {
    const __m128 lf = _mm_castsi128_ps(l);
    const __m128 rf = _mm_castsi128_ps(r);
    return _mm_avg_epu8(_mm_castps_si128(_mm_shuffle_ps(lf, rf, _MM_SHUFFLE(2, 0, 2, 0))),
                        _mm_castps_si128(_mm_shuffle_ps(lf, rf, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Sixteen pixels a step; returns the blocks done.
PILVAR_SSSE3 int rowPairSSSE3(const std::uint8_t* top, const std::uint8_t* bottom, bool twoRows, int width,
                              std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v) {
    const __m128i uCoefficients = repeated(kUB, kUG, kUR);
    const __m128i vCoefficients = repeated(kVB, kVG, kVR);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i p[4], q[4], a[4];
        for (int i = 0; i < 4; ++i) {
            p[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 4 * x + 16 * i));
            q[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 4 * x + 16 * i));
            a[i] = _mm_avg_epu8(p[i], q[i]);
        }
        lumaRow(p, y0 + x);
        if (twoRows) lumaRow(q, y1 + x);
        const __m128i c01 = columnMeans(a[0], a[1]);
        const __m128i c23 = columnMeans(a[2], a[3]);
        chromaRow(c01, c23, uCoefficients, u + x / 2);
        chromaRow(c01, c23, vCoefficients, v + x / 2);
    }
    return x / 2;
}

bool hasSSSE3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

void fromBGRX(const std::uint8_t* src, int srcStride, int width, int height, I420Picture& out,
              bool displayP3) {
    out.resize(width, height);
    const int strideUV = out.strideUV();
    thread_local std::vector<std::uint8_t> p3Rows;
    const int rowBytes = width * 4;
    if (displayP3) p3Rows.resize(static_cast<std::size_t>(rowBytes) * 2);
    for (int row = 0; row < height; row += 2) {
        const bool twoRows = row + 1 < height;
        const std::uint8_t* top = src + static_cast<std::ptrdiff_t>(row) * srcStride;
        if (displayP3) {
            displayp3::convertBGRX(top, srcStride, p3Rows.data(), rowBytes, width, twoRows ? 2 : 1);
            top = p3Rows.data();
        }
        const std::uint8_t* bottom = !twoRows ? top : displayP3 ? top + rowBytes : top + srcStride;
        std::uint8_t* y0 = out.y.data() + static_cast<std::ptrdiff_t>(row) * width;
        std::uint8_t* y1 = twoRows ? y0 + width : y0;
        std::uint8_t* u = out.u.data() + static_cast<std::ptrdiff_t>(row / 2) * strideUV;
        std::uint8_t* v = out.v.data() + static_cast<std::ptrdiff_t>(row / 2) * strideUV;
        int done = 0;
#ifdef PILVAR_I420_SSSE3
        if (hasSSSE3()) done = rowPairSSSE3(top, bottom, twoRows, width, y0, y1, u, v);
#endif
        rowPairScalar(top, bottom, twoRows, width, done, y0, y1, u, v);
    }
}

void scale(const I420Picture& src, std::uint8_t* dstY, int dstStrideY, std::uint8_t* dstU, int dstStrideU,
           std::uint8_t* dstV, int dstStrideV, int dstWidth, int dstHeight) {
    libyuv::I420Scale(src.y.data(), src.strideY(), src.u.data(), src.strideUV(), src.v.data(), src.strideUV(),
                      src.width, src.height, dstY, dstStrideY, dstU, dstStrideU, dstV, dstStrideV, dstWidth,
                      dstHeight, libyuv::kFilterBox);
}

}  // namespace i420
}  // namespace mnemix
