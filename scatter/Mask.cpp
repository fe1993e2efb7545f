/*
 * Turns an image file or an array of grey values into a mask, and samples it between pixels for a
 * place in the world. Load decodes to one channel and hands its copy to FromPixels, where the
 * array is checked against the size. At relies on that check: its clamps and indexes run to width
 * - 1 and height - 1, so both sides must be at least 1.
 */
#include "Mask.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_FAILURE
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wfloat-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace scatter {

namespace {
// A mask at this limit takes 16384 x 16384 = 268435456 bytes of grey.
constexpr int kLargestSide = 16384;
}

std::shared_ptr<Mask> Mask::Load(const std::string& path, std::string* error) {
    int width = 0, height = 0, channels = 0;
    // Refuse a huge image from its header before any pixel is decoded.
    if (!stbi_info(path.c_str(), &width, &height, &channels)) {
        *error = path + ": not an image that can be read (" + stbi_failure_reason() + ")";
        return nullptr;
    }
    if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) {
        *error = path + ": a mask must be 1 to " + std::to_string(kLargestSide) + " pixels a side";
        return nullptr;
    }
    // The last argument asks for one channel, so the buffer holds width x height bytes whatever
    // the file's own channel count.
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 1);
    if (!pixels) {
        *error = path + ": cannot decode the image (" + stbi_failure_reason() + ")";
        return nullptr;
    }
    std::vector<uint8_t> grey(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
    stbi_image_free(pixels);
    return FromPixels(width, height, std::move(grey));
}

std::shared_ptr<Mask> Mask::FromPixels(int width, int height, std::vector<uint8_t> grey) {
    // The sides are tested before the product: as size_t, -1 x -1 wraps to 1 and would match a
    // single pixel.
    if (width < 1 || height < 1 || grey.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        return nullptr;
    auto mask = std::make_shared<Mask>();
    mask->m_width = width;
    mask->m_height = height;
    mask->m_grey = std::move(grey);
    return mask;
}

float Mask::At(float x, float z, const Point2& low, const Point2& high) const {
    const float spanX = high.x - low.x, spanZ = high.z - low.z;
    // An extent without width or depth gives 0 instead of a division by zero.
    const float u = spanX > 0.0f ? (x - low.x) / spanX : 0.0f;
    const float v = spanZ > 0.0f ? (high.z - z) / spanZ : 0.0f;
    // Pixel centres at (i + 0.5) / width.
    const float px = std::clamp(u * static_cast<float>(m_width) - 0.5f, 0.0f, static_cast<float>(m_width - 1));
    const float py = std::clamp(v * static_cast<float>(m_height) - 0.5f, 0.0f, static_cast<float>(m_height - 1));
    // For 4 columns over x from 0 to 8, x = 4 gives px = 1.5: columns 1 and 2, half each.
    const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
    const int x1 = std::min(x0 + 1, m_width - 1), y1 = std::min(y0 + 1, m_height - 1);
    const float fx = px - static_cast<float>(x0), fy = py - static_cast<float>(y0);
    auto at = [&](int i, int j) {
        return static_cast<float>(
            m_grey[static_cast<size_t>(j) * static_cast<size_t>(m_width) + static_cast<size_t>(i)]);
    };
    const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return (top + (bottom - top) * fy) * (1.0f / 255.0f);
}

}  // namespace scatter
