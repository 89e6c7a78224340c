#pragma once

#include "base/json.hpp"
#include "app/app_state.hpp"

namespace vesk {

// `compress_file` (also the method `compressFile`): the workspace file at `path`, guarded by
// resolve_in_workspace, compressed at `compression_level` (default 1, any integer but 1 and 2 is
// full), as {"compressed_chars", "compressed_text", "compression_rate", "original_chars"} with
// byte lengths. The language key is the file name's extension, case kept. Accounts the
// compressed bytes / 4 as tokens sent. Fails with "Missing 'path' parameter", the guard's errors,
// the operating system's read error or "stream did not contain valid UTF-8". A file larger than
// one reply line may hold (kMaxReplyLineBytes) is refused by its size before it is read, and a
// read that finds more than that fails with "File is larger than N bytes".
Result<Json> handle_compress_file(AppState& state, const Json& arguments);

}  // namespace vesk
