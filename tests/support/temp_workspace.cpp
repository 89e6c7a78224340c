/*
 * Creates a uniquely named folder under the temporary directory and removes it on destruction;
 * write and read move whole files, in binary, at paths relative to it.
 */
#include "support/temp_workspace.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vesk::testing {

TempWorkspace::TempWorkspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside pattern's buffer, so pattern then holds the created path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempWorkspace::~TempWorkspace() {
    std::error_code ignored;
    // Gives the owner back full rights on the root, in case a test took them, so remove_all can
    // delete its contents; errors are ignored.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempWorkspace::write(std::string_view relative, std::string_view content) const {
    const auto full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return full;
}

std::string TempWorkspace::read(std::string_view relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vesk::testing
