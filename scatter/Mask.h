// Mask: a greyscale image stretched over an x/z extent, read with bilinear filtering.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ScatterRules.h"
#include "VelExport.h"

namespace scatter {

class VEL_EXPORT Mask {
public:
    // Reads a PNG, JPEG, BMP, TGA or PGM image (turned to grey). Null and *error set when the
    // file cannot be read or is not an image of 1 to 16384 pixels a side.
    static std::shared_ptr<Mask> Load(const std::string& path, std::string* error);
    // A mask from grey values (0 to 255), rows from the top; for hosts that make their own.
    static std::shared_ptr<Mask> FromPixels(int width, int height, std::vector<uint8_t> grey);

    // 0 to 1 at (x, z) over the extent low .. high: the image's left column lies at low.x, its
    // top row at high.z. Places outside the extent take the nearest edge pixel.
    float At(float x, float z, const Point2& low, const Point2& high) const;
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_grey;
};

}  // namespace scatter
