// The plug-in module file as built, and its bytes, for the resource suites.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string BuiltModulePath() {
    return std::string(VERDURE_PLUGIN_DIR) + "/5E7A1C40-2B96-4D83-9F12-6C0B3A8D4E71.so";
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
