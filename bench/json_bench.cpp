// Memory of a parsed JSON text against the text's size, for texts of many
// small values (the worst case of any tree), of strings and of the "tables"
// objects of "dbFile", measured as the heap the parse adds (mallinfo2).
//
//   build/bench/json_bench [values]
//
// Goal: at most 8 times the text for every kind.
#include "server/http/json_reader.h"

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>

namespace {

std::size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    const struct {
        const char* name;
        const char* value;
    } kinds[] = {
        {"small objects", R"({"a":1,"b":"x"})"},
        {"numbers", "12"},
        {"short strings", R"("abcdef")"},
        {"table objects",
         R"({"type":"E","tablename":"orders","filename":"orders.csv","header":"1"})"},
    };
    for (const auto& kind : kinds) {
        std::string text = "[";
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                text += ',';
            text += kind.value;
        }
        text += ']';
        const std::size_t before = HeapInUse();
        const ferro::JsonValue value = ferro::ParseJson(text);
        const std::size_t parsed = HeapInUse() - before;
        std::printf("%-14s text %8.1f MB, parsed %8.1f MB: %4.1f times (goal <= 8)\n", kind.name,
                    text.size() / 1048576.0, parsed / 1048576.0,
                    static_cast<double>(parsed) / static_cast<double>(text.size()));
    }
    return 0;
}
