#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::testing {

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class TempWorkspace {
public:
    TempWorkspace();
    ~TempWorkspace();
    TempWorkspace(const TempWorkspace&) = delete;
    TempWorkspace& operator=(const TempWorkspace&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

    // Writes `content` to the relative path, creating folders as needed; returns the full path.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

}  // namespace vesk::testing
