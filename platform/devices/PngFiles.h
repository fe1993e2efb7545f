// PNG images: files written whole or not at all, and PNG bytes in memory; PNG and JPEG bytes read.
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
// Largest side of an image DecodeImage reads (what a texture may have).
constexpr int kMaxImageSide = 8192;
// Reads PNG or JPEG bytes into RGBA pixels. False and a reason (the format's, or the size when a
// side exceeds kMaxImageSide, checked before anything is decoded) on failure.
VEL_EXPORT bool DecodeImage(const uint8_t* bytes, size_t size, RgbaImage* image, std::string* error);
