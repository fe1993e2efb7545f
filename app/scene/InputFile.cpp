/*
 * Sorts out why a path cannot serve as an input file, then reads those that can whole, in binary
 * mode.
 */
#include "InputFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace scene {

std::string InputFileProblem(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_regular_file(status)) return "";
    if (std::filesystem::is_directory(status)) return "is a folder, not a file";
    if (!std::filesystem::exists(status)) return "no such file";
    return "is not a regular file";
}

bool ReadInputFile(const std::string& path, std::string* text, std::string* error) {
    std::string problem = InputFileProblem(path);
    if (problem.empty()) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        // The test is on the file stream: inserting an empty buffer sets the failbit of bytes, so
        // an empty file still succeeds, with empty text.
        if (file) {
            *text = bytes.str();
            return true;
        }
        problem = "cannot be read";
    }
    if (error) *error = path + ": " + problem;
    return false;
}

}  // namespace scene
