// GLDevice's read-back: the target's and the window's pixels, and the driver's memory errors.
#include "GLDeviceInternal.h"

void GLDevice::Finish() {
    const Timer timer(*this);
    Flush();
    m_gl->MakeCurrent();
    glFinish();
}

bool GLDevice::TakeOutOfMemory() {
    Flush();
    m_gl->MakeCurrent();
    bool outOfMemory = false;
    // Each call returns and clears one held error; a context that is lost keeps returning its
    // own, so the number of calls is bounded.
    for (int i = 0; i < 64; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (e == GL_OUT_OF_MEMORY) outOfMemory = true;
    }
    return outOfMemory;
}

namespace {
// Reads the bound read framebuffer's width x height pixels, top row first, opaque.
RgbaImage ReadBoundPixels(int width, int height) {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    std::vector<uint8_t> bottomUp(image.pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) std::memcpy(&image.pixels[y * row], &bottomUp[(height - 1 - y) * row], row);
    // Blending leaves partial alpha in the target; the picture itself is opaque.
    for (size_t p = 3; p < image.pixels.size(); p += 4) image.pixels[p] = 255;
    return image;
}
}  // namespace

RgbaImage GLDevice::ReadPixels() {
    Flush();
    m_gl->MakeCurrent();
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_gl->framebuffer);
    return ReadBoundPixels(m_width, m_height);
}

RgbaImage GLDevice::ReadWindowPixels(int windowWidth, int windowHeight) {
    if (windowWidth < 1 || windowHeight < 1 || !m_gl->makeWindowCurrent) return {};
    Flush();
    m_gl->MakeCurrent();
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    return ReadBoundPixels(windowWidth, windowHeight);
}
