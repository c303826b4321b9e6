// libFuzzer target for the JSON reader: any input is parsed with small
// limits; a text that parses is written out, and the written text must parse
// again and write the same. Every member is also read as text, as the
// commands read them.

#include "server/http/json_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ferro;

namespace {

void ReadAll(const JsonValue& value) {
    (void)value.AsText();
    for (const JsonValue& element : value.elements())
        ReadAll(element);
    for (const JsonMember& member : value.members()) {
        std::string text;
        if (!FindMemberText(value, member.name, text))
            std::abort();
        ReadAll(member.value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JsonReaderLimits limits;
    limits.maxSize = 1 << 20;
    limits.maxDepth = 32;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonValue value;
    try {
        value = ParseJson(text, limits);
    } catch (const EJsonParseError&) {
        return 0;
    }
    ReadAll(value);
    const std::string written = value.ToJson();
    JsonValue again;
    try {
        again = ParseJson(written, limits);
    } catch (const EJsonParseError&) {
        std::abort();
    }
    if (again.ToJson() != written)
        std::abort();
    return 0;
}
