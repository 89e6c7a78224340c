/*
 * Captures fd 2 in an unnamed temporary file: the constructor saves the old descriptor and
 * redirects 2, the destructor restores it, and text reads the file from its start.
 */
#include "support/stderr_capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vesk::testing {

StderrCapture::StderrCapture() {
    char name[] = "/tmp/vesk-stderr-XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(file_);
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    std::string content;
    char buffer[4096];
    off_t offset = 0;
    while (true) {
        // pread leaves the offset shared with fd 2 alone, so later writes still append.
        const ssize_t got = ::pread(file_, buffer, sizeof buffer, offset);
        if (got <= 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return content;
}

}  // namespace vesk::testing
