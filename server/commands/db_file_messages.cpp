/*
 * Frames and parses the messages between the server and the database child over a socket.
 * DbFileMessageWriter appends eight-byte numbers and length-prefixed texts after a five-byte
 * header whose length it fills in at Finish. DbFileMessageReader takes the same fields back in the
 * same order and throws MalformedDbFileMessage when bytes run short. DbFileMessageBuffer cuts
 * complete messages out of the bytes read so far. DbFileJobMessage and ReadDbFileJob walk the
 * job's fields in one order, so a field added to one needs the same place in the other.
 */
#include "server/commands/db_file_messages.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace ferro {

namespace {

// One kind byte plus a four-byte content length.
constexpr std::size_t kHeader = 5;

// The digests of a content's blocks: whether there are any, then its size,
// their count and each digest.
void WriteContent(DbFileMessageWriter& out, const BlockDigests* content) {
    out.Number(content != nullptr ? 1 : 0);
    if (content == nullptr)
        return;
    out.Number(static_cast<std::int64_t>(content->Size()))
        .Number(static_cast<std::int64_t>(content->Digests().size()));
    for (const std::uint64_t digest : content->Digests())
        out.Number(static_cast<std::int64_t>(digest));
}

std::shared_ptr<const BlockDigests> ReadContent(DbFileMessageReader& in) {
    if (in.Number() == 0)
        return nullptr;
    const std::int64_t size = in.Number();
    const std::int64_t count = in.Number();
    // A huge count passes this check, but each digest takes eight bytes, so the reader throws once
    // the content runs out.
    if (size < 0 || count < 0)
        throw MalformedDbFileMessage();
    std::vector<std::uint64_t> digests;
    for (std::int64_t i = 0; i < count; ++i)
        digests.push_back(static_cast<std::uint64_t>(in.Number()));
    // A size and digests that FromDigests rejects count as a malformed message.
    try {
        return std::make_shared<const BlockDigests>(
            BlockDigests::FromDigests(static_cast<std::uint64_t>(size), std::move(digests)));
    } catch (const std::invalid_argument&) {
        throw MalformedDbFileMessage();
    }
}

} // namespace

DbFileMessageWriter::DbFileMessageWriter(DbFileMessageKind kind) {
    // The length bytes stay zero until Finish writes them.
    text_.assign(kHeader, '\0');
    text_[0] = static_cast<char>(kind);
}

DbFileMessageWriter& DbFileMessageWriter::Number(std::int64_t value) {
    // The number's bytes go in the host's own order, which Number reads back with memcpy.
    text_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
}

DbFileMessageWriter& DbFileMessageWriter::Text(std::string_view text) {
    Number(static_cast<std::int64_t>(text.size()));
    text_.append(text);
    return *this;
}

DbFileMessageWriter& DbFileMessageWriter::Optional(const std::optional<std::string>& text) {
    Number(text ? 1 : 0);
    // An absent value still writes an empty text, so the reader always finds a text after the
    // flag.
    return Text(text.value_or(""));
}

const std::string& DbFileMessageWriter::Finish() {
    // The length leaves out the header: a message holding one Number gets 8.
    const auto length = static_cast<std::uint32_t>(text_.size() - kHeader);
    std::memcpy(text_.data() + 1, &length, sizeof length);
    return text_;
}

std::int64_t DbFileMessageReader::Number() {
    std::int64_t value = 0;
    Need(sizeof value);
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
    return value;
}

std::string_view DbFileMessageReader::Text() {
    const std::int64_t length = Number();
    if (length < 0)
        throw MalformedDbFileMessage();
    // Checked before substr, so a length beyond the content throws rather than giving a shorter
    // text.
    Need(static_cast<std::size_t>(length));
    const std::string_view text = rest_.substr(0, static_cast<std::size_t>(length));
    rest_.remove_prefix(text.size());
    return text;
}

std::optional<std::string> DbFileMessageReader::Optional() {
    const bool present = Number() != 0;
    // The text is read even when absent, to stay in step with the writer.
    std::string text(Text());
    return present ? std::optional<std::string>(std::move(text)) : std::nullopt;
}

void DbFileMessageReader::Need(std::size_t bytes) const {
    if (bytes > rest_.size())
        throw MalformedDbFileMessage();
}

bool DbFileMessageBuffer::Next(DbFileMessageKind& kind, std::string& content) {
    // Fewer than five waiting bytes means no whole header yet.
    if (bytes_.size() - start_ < kHeader)
        return false;
    std::uint32_t length = 0;
    std::memcpy(&length, bytes_.data() + start_ + 1, sizeof length);
    // Checked before the content arrives, so a huge length fails at once instead of being
    // buffered.
    if (length > kMaxDbFileMessage)
        throw MalformedDbFileMessage();
    if (bytes_.size() - start_ - kHeader < length)
        return false;
    kind = static_cast<DbFileMessageKind>(bytes_[start_]);
    content.assign(bytes_, start_ + kHeader, length);
    start_ += kHeader + length;
    // The consumed prefix is dropped when nothing is left, or once it passes 1 MiB, rather than
    // erasing after every message.
    if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    } else if (start_ > (std::size_t{1} << 20)) {
        bytes_.erase(0, start_);
        start_ = 0;
    }
    return true;
}

bool SendAllToSocket(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // A zero send or any other error means the other side is gone.
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::string DbFileJobMessage(const DbFileJob& job) {
    DbFileMessageWriter out(DbFileMessageKind::Job);
    out.Text(job.databasePath)
        .Text(job.codePageName)
        .Text(job.rowsPath)
        .Number(job.maxLength)
        .Number(job.memoryLimit)
        .Number(job.seconds)
        .Number(static_cast<std::int64_t>(job.steps.size()));
    // Each step's fields go in the order ReadDbFileJob reads them.
    for (const DbFileStep& step : job.steps) {
        out.Number(static_cast<std::int64_t>(step.kind))
            .Text(step.tablename)
            .Text(step.note)
            .Text(step.filePath)
            .Text(step.previousPath);
        WriteContent(out, step.previousContent.get());
        out.Text(step.previousChecksum)
            .Text(step.filename)
            .Optional(step.header)
            .Optional(step.delimiter)
            .Optional(step.deleteFlag);
    }
    return out.Finish();
}

DbFileJob ReadDbFileJob(std::string_view content) {
    DbFileMessageReader in(content);
    DbFileJob job;
    job.databasePath = in.Text();
    job.codePageName = in.Text();
    job.rowsPath = in.Text();
    job.maxLength = in.Number();
    job.memoryLimit = in.Number();
    // The eight-byte number is narrowed to int.
    job.seconds = static_cast<int>(in.Number());
    const std::int64_t count = in.Number();
    // A count of zero or below gives a job with no steps.
    for (std::int64_t i = 0; i < count; ++i) {
        DbFileStep step;
        step.kind = static_cast<DbFileStep::Kind>(in.Number());
        step.tablename = in.Text();
        step.note = in.Text();
        step.filePath = in.Text();
        step.previousPath = in.Text();
        step.previousContent = ReadContent(in);
        step.previousChecksum = in.Text();
        step.filename = in.Text();
        step.header = in.Optional();
        step.delimiter = in.Optional();
        step.deleteFlag = in.Optional();
        job.steps.push_back(std::move(step));
    }
    return job;
}

} // namespace ferro
