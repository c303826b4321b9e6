#pragma once

#include "server/commands/db_file_work.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro {

// The messages between the server and the child that works on a received
// database, over a socket. Each one: its kind (one byte), the length of its
// content (four bytes) and the content, made of numbers (eight bytes) and
// texts (a length, then the bytes).
enum class DbFileMessageKind : char {
    Job = 'J',   // server: the job
    Grow = 'G',  // child: wants this many more bytes
    Grant = 'g', // server: the bytes given (0: none)
    Log = 'L',   // child: a line for the log
    Rows = 'R',  // child: step, where in the rows file, how many bytes
    Error = 'E', // child: failed (memory or not), the text
    Done = 'D',  // child: done, the database committed and closed
};

// The longest content a message may have.
inline constexpr std::size_t kMaxDbFileMessage = std::size_t{64} << 20;

// A message that breaks the form above (cut short, too long).
class MalformedDbFileMessage : public std::runtime_error {
public:
    MalformedDbFileMessage() : std::runtime_error("A message of the database work is malformed.") {}
};

class DbFileMessageWriter {
public:
    explicit DbFileMessageWriter(DbFileMessageKind kind);
    DbFileMessageWriter& Number(std::int64_t value);
    DbFileMessageWriter& Text(std::string_view text);
    DbFileMessageWriter& Optional(const std::optional<std::string>& text);
    // The message with its length filled in.
    const std::string& Finish();

private:
    std::string text_;
};

// Reads the content of a message; throws MalformedDbFileMessage when it is
// cut short.
class DbFileMessageReader {
public:
    explicit DbFileMessageReader(std::string_view content) : rest_(content) {}
    std::int64_t Number();
    std::string_view Text();
    std::optional<std::string> Optional();

private:
    void Need(std::size_t bytes) const;
    std::string_view rest_;
};

// Complete messages out of the bytes read so far.
class DbFileMessageBuffer {
public:
    void Add(std::string_view bytes) { bytes_.append(bytes); }
    // The next complete message, if any; throws MalformedDbFileMessage for
    // a length beyond kMaxDbFileMessage.
    bool Next(DbFileMessageKind& kind, std::string& content);

private:
    std::string bytes_;
    std::size_t start_ = 0;
};

// Writes all of `bytes` to the blocking socket `fd`; false when the other
// side is gone.
bool SendAllToSocket(int fd, std::string_view bytes);

// The job as a message, and back.
std::string DbFileJobMessage(const DbFileJob& job);
DbFileJob ReadDbFileJob(std::string_view content);

} // namespace ferro
