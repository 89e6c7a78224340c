#pragma once

#include <string>

namespace vesk::testing {

// Redirects file descriptor 2 into a temporary file for its lifetime; text() returns what was
// written so far. Log records and direct error lines both land there.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const;

private:
    int saved_ = -1;
    int file_ = -1;
};

}  // namespace vesk::testing
