#pragma once

#include "shared/platform/unique_fd.h"

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ferro {

// Writes a file so that readers see either the old or the new content, never
// a part: the bytes go to a temporary file in the same folder (a name that
// every listing skips, see temporary_file.h), and
// Commit flushes it to disk and renames it over the target. Without Commit
// (an error, an exception) the temporary file is removed and the old file is
// left as it was. A new file gets `mode`; an existing file keeps its mode
// (and, where the process may set it, its owner). A symbolic link at `path`
// stays and its target is replaced. Failures throw std::system_error naming
// the path.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::string& path, mode_t mode = 0644);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    void Write(std::string_view bytes);
    // The same file as a stream, for writers that produce their output
    // piecewise; a failed stream makes Commit throw.
    std::ostream& stream();
    void Commit();

private:
    class StreamBuffer;

    std::string path_;   // as the caller named it, for messages
    std::string target_; // the file that is replaced
    std::string folder_;
    std::string tempPath_;
    UniqueFd fd_;
    bool exists_ = false;
    mode_t mode_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::unique_ptr<StreamBuffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

// The whole file in one step.
void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);

} // namespace ferro
