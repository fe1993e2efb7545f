#include "InputFile.h"

#include <filesystem>

namespace scene {

std::string InputFileProblem(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_regular_file(status)) return "";
    if (std::filesystem::is_directory(status)) return "is a folder, not a file";
    if (!std::filesystem::exists(status)) return "no such file";
    return "is not a regular file";
}

}  // namespace scene
