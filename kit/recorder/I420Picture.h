#pragma once

#include <cstdint>
#include <vector>

namespace mnemix {

// A picture as 8-bit 4:2:0 planes in BT.709 limited range, the encoders'
// input: chroma planes are (width + 1) / 2 by (height + 1) / 2.
struct I420Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> u;
    std::vector<std::uint8_t> v;

    int strideY() const { return width; }
    int strideUV() const { return (width + 1) / 2; }
    // Sizes the planes; their bytes are kept when the size stays.
    void resize(int newWidth, int newHeight);
};

namespace i420 {

// Converts `width` x `height` pixels of 4 bytes in B, G, R, X order into
// `out` (resized): luma per pixel, chroma from the mean of each 2x2 block.
// SIMD where the processor has it; every path gives the same bytes. With
// `displayP3` the pixels are re-expressed in Display P3 first, two rows at
// a time, so that no converted copy of the frame is made.
void fromBGRX(const std::uint8_t* src, int srcStride, int width, int height, I420Picture& out,
              bool displayP3 = false);

// Box-filtered scaling of every plane (libyuv) into planes of the given
// strides; `dstWidth` x `dstHeight` must be even or the exact size of `src`.
void scale(const I420Picture& src, std::uint8_t* dstY, int dstStrideY, std::uint8_t* dstU, int dstStrideU,
           std::uint8_t* dstV, int dstStrideV, int dstWidth, int dstHeight);

}  // namespace i420
}  // namespace mnemix
