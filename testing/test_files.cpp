/*
 * Whole-file helpers for tests. The reads copy whatever the binary stream yields, so a file that
 * cannot be opened reads as empty. The writes report failure twice: as a false result and as a
 * non-fatal gtest failure that names the path.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testkit {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    // Closing flushes before the stream is checked, so an error that only shows when the buffer is
    // written out still counts as failure.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
    return bool(out);
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return WriteText(path, std::string(bytes.begin(), bytes.end()));
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing; passing ec
    // keeps errors from throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> ListFolder(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    // Sorted by byte value, so "C" comes before "a", and the order does not depend on the order
    // the folder lists entries.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testkit
