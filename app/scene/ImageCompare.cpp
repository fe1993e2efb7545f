/*
 * Judges rendered frames from their raw bytes, four to a pixel: one pass counts the pixels in
 * which two images differ, another measures what share of a single image is sky-coloured or mostly
 * green.
 */
#include "ImageCompare.h"

#include <algorithm>
#include <cstdlib>

namespace scene {

ImageDifference CompareImages(const RgbaImage& a, const RgbaImage& b, int tolerance) {
    ImageDifference d;
    d.sameSize = a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size();
    if (!d.sameSize) return d;
    for (size_t p = 0; p + 3 < a.pixels.size(); p += 4) {
        int worst = 0;
        // The widest channel gap decides for the pixel, alpha included: gaps of 2, 7, 0, 0 under a
        // tolerance of 6 count one differing pixel, not two.
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a.pixels[p + c]) - int(b.pixels[p + c])));
        d.maxChannelDifference = std::max(d.maxChannelDifference, worst);
        if (worst > tolerance) ++d.differingPixels;
    }
    return d;
}

Coverage MeasureCoverage(const RgbaImage& image) {
    Coverage coverage;
    const size_t pixels = image.pixels.size() / 4;
    // An empty image keeps both shares at 0 instead of dividing by zero.
    if (pixels == 0) return coverage;
    size_t sky = 0, green = 0;
    for (size_t p = 0; p < pixels; ++p) {
        const int r = image.pixels[4 * p], g = image.pixels[4 * p + 1], b = image.pixels[4 * p + 2];
        // The clear colour is (150, 186, 224).
        if (std::abs(r - 150) <= 2 && std::abs(g - 186) <= 2 && std::abs(b - 224) <= 2)
            ++sky;
        else if (g > r + 8 && g > b + 8)
            ++green;
    }
    coverage.sky = static_cast<double>(sky) / pixels;
    coverage.green = static_cast<double>(green) / pixels;
    return coverage;
}

}  // namespace scene
