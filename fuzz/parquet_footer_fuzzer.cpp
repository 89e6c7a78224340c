// Reads the input as a whole Parquet file: the footer reader only takes a path, so the bytes go
// to a temporary file first.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "indexer/documents/parquet_footer.hpp"

namespace {

std::string temporary_path() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vesk-parquet-fuzz-" +
           std::to_string(::getpid()) + ".parquet";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = temporary_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
    (void)vesk::read_parquet_metadata(path);
    ::unlink(path.c_str());
    return 0;
}
