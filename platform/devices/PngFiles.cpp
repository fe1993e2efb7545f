/*
 * Converts between RgbaImage and encoded image bytes, on disk and in memory, with the stb encoder
 * and decoder compiled in here as static functions. Both writers check the pixel buffer, then give
 * the encoder a callback that receives its output: one passes the bytes to a FileReplacement, the
 * other appends them to a vector. Both readers have stb expand the source to four channels, copy
 * the result into the image and free stb's buffer.
 */
#include "PngFiles.h"

#include "FileReplacement.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {
// The encoder trusts the dimensions and reads width * height * 4 bytes, so the buffer must match
// exactly: 2x3 pixels need 24 bytes. Widening the width first keeps the product out of int
// arithmetic.
bool HasPixels(const RgbaImage& image) {
    return image.width >= 1 && image.height >= 1 &&
           image.pixels.size() == static_cast<size_t>(image.width) * image.height * 4;
}
}  // namespace

bool WritePngFile(const std::string& path, const RgbaImage& image, std::string* error) {
    if (!HasPixels(image)) {
        if (error) *error = "image has no pixels";
        return false;
    }
    velfiles::FileReplacement file;
    if (!file.Open(path, error)) return false;
    // The encoder's own file writer ignores write errors; through the callback every one is seen.
    auto write = [](void* context, void* data, int size) {
        // The callback returns nothing, so a failed Write cannot stop the encoder. The
        // FileReplacement remembers the first failure, refuses later writes and reports it from
        // Commit.
        static_cast<velfiles::FileReplacement*>(context)->Write(data, static_cast<size_t>(size));
    };
    // The last argument is the row stride in bytes; rows are packed without padding. Returning
    // early here skips Commit, and the destructor of file then removes the temporary.
    if (!stbi_write_png_to_func(write, &file, image.width, image.height, 4, image.pixels.data(), image.width * 4)) {
        if (error) *error = "cannot write " + path + ": the PNG encoder failed";
        return false;
    }
    return file.Commit(error);
}

bool ReadPngFile(const std::string& path, RgbaImage* image, std::string* error) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!data) {
        if (error) *error = "cannot read PNG " + path + ": " + stbi_failure_reason();
        return false;
    }
    image->width = width;
    image->height = height;
    image->pixels.assign(data, data + static_cast<size_t>(width) * height * 4);
    stbi_image_free(data);
    return true;
}

bool EncodePng(const RgbaImage& image, std::vector<uint8_t>* png) {
    if (!HasPixels(image)) return false;
    // The callback only appends, so bytes from an earlier use must go first.
    png->clear();
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    };
    return stbi_write_png_to_func(append, png, image.width, image.height, 4, image.pixels.data(), image.width * 4) != 0;
}

bool DecodeImage(const uint8_t* bytes, size_t size, RgbaImage* image, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // stb takes the length as an int, and 0x7FFFFFFF is the largest one, so the cast below loses
    // nothing.
    if (size > 0x7FFFFFFF) return fail("the image is too large");
    const int length = static_cast<int>(size);
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels))
        return fail(std::string("not a PNG or JPEG image (") + stbi_failure_reason() + ")");
    // The dimensions come from the header alone, so a small file claiming a huge picture is
    // refused before its pixels are allocated. A side of 8192 passes, 8193 does not.
    if (width > kMaxImageSide || height > kMaxImageSide)
        return fail("the image is " + std::to_string(width) + "x" + std::to_string(height) + ", larger than " +
                    std::to_string(kMaxImageSide) + " pixels a side");
    stbi_uc* data = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
    if (!data) return fail(std::string("the image cannot be decoded (") + stbi_failure_reason() + ")");
    // Failed decodes have returned by now, leaving the caller's image as it was.
    image->width = width;
    image->height = height;
    image->pixels.assign(data, data + static_cast<size_t>(width) * height * 4);
    stbi_image_free(data);
    return true;
}
