#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/file_read.hpp"
#include "base/fs.hpp"
#include "base/unique_fd.hpp"

namespace vesk {

namespace {

Status write_and_sync(UniqueFd& fd, std::string_view text) {
    Status written = write_all(fd.get(), text);
    if (written && ::fsync(fd.get()) != 0) written = fail(os_error_text(errno));
    if (auto closed = fd.close(); !closed && written) written = closed;
    return written;
}

void sync_folder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace

Result<AtomicFileReplacement> AtomicFileReplacement::write(const std::string& path, std::string_view text) {
    std::string temporary = path + ".tmp";
    auto fd = open_regular_file_for_writing(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return fail(fd.error());
    // From here on the temporary file is ours, and a failure removes it with the replacement.
    AtomicFileReplacement replacement(path, std::move(temporary));
    if (auto written = write_and_sync(*fd, text); !written) return fail(written.error());
    return replacement;
}

AtomicFileReplacement::AtomicFileReplacement(AtomicFileReplacement&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::exchange(other.temporary_, std::string())) {}

AtomicFileReplacement::~AtomicFileReplacement() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Status AtomicFileReplacement::commit() {
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) return fail(os_error_text(errno));
    temporary_.clear();
    sync_folder(filesystem_root(parent_of(path_)));
    return {};
}

}  // namespace vesk
