// PNG images: files written whole or not at all, and PNG bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VelExport.h"

// Pixels top row first, four bytes (R, G, B, A) each.
struct VEL_EXPORT RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Writes the image as PNG through velfiles::FileReplacement (beside the path, synced, renamed
// over it), so that a failure leaves the old file whole and no partial one. False and a
// one-line reason naming the call and the system's reason in *error on failure.
VEL_EXPORT bool WritePngFile(const std::string& path, const RgbaImage& image, std::string* error);
// Reads a PNG into RGBA pixels; false and a reason on failure.
VEL_EXPORT bool ReadPngFile(const std::string& path, RgbaImage* image, std::string* error);
// The image as the bytes of a PNG file; false when the image has no pixels.
VEL_EXPORT bool EncodePng(const RgbaImage& image, std::vector<uint8_t>* png);
