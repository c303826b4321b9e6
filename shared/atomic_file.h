#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace ferro {

// Replaces the file at `path` with `bytes` so that readers see either the old
// or the new content, never a part: the bytes go to a temporary file in the
// same folder, are flushed to disk, and the temporary file is renamed over
// the target. A new file gets `mode`; an existing file keeps its mode (and,
// where the process may set it, its owner). A symbolic link at `path` stays
// and its target is replaced. On any failure the temporary file is removed,
// the old file is left as it was, and std::system_error is thrown naming the
// path.
void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);

} // namespace ferro
