/*
 * Finds the next byte of a reply text that may need escaping, and appends texts in one of the
 * three JsonTextKind escapings, copying the runs between such bytes whole. FindJsonAttention tests
 * 16 bytes per step with SSE2 compares where they are available and uses kAttention, a table built
 * at compile time, for the rest. AppendJsonEscaped loops: find the next candidate, copy the run
 * before it, write either a backslash and the kind's letter or the byte itself, then resume just
 * after it.
 */
#include "server/http/json_escape.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferro {

namespace {

// For the bytes after the last whole block of 16, and machines without the
// vector instructions.
struct AttentionTable {
    std::array<std::array<bool, 256>, 2> stops{}; // [highBytes][byte]
    constexpr AttentionTable() {
        for (std::size_t high = 0; high < 2; ++high)
            for (std::size_t b = 0; b < 256; ++b)
                stops[high][b] =
                    b < 0x20 || b == '"' || b == '\\' || b == '/' || (high == 1 && b >= 0x80);
    }
};
constexpr AttentionTable kAttention;

} // namespace

const char* FindJsonAttention(const char* at, const char* end, bool highBytes) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // As signed bytes, those of 0x80 and more are below 0x20 too.
        const __m128i small = highBytes ? _mm_cmplt_epi8(bytes, space)
                                        : _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
        // Without highBytes, small holds bytes equal to min(byte, 0x1F), which are only those of
        // 0x1F or less unsigned; the three single-byte matches are ORed in.
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(small, _mm_cmpeq_epi8(bytes, quote)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, slash)));
        // movemask sets bit i for a hit at byte i, so the lowest set bit is the first hit: a quote
        // at byte 5 alone gives mask 0x20 and at + 5.
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return at + __builtin_ctz(static_cast<unsigned>(mask));
        at += 16;
    }
#endif
    const std::array<bool, 256>& stops = kAttention.stops[highBytes ? 1 : 0];
    while (at != end && !stops[static_cast<unsigned char>(*at)])
        ++at;
    return at;
}

void AppendJsonEscaped(std::string& out, std::string_view text, JsonTextKind kind) {
    const std::array<char, 256>& letters = kJsonEscapes.Of(kind);
    const char* const end = text.data() + text.size();
    const char* run = text.data();
    while (run != end) {
        const char* at = nullptr;
        // Plain escapes only the double quote, so memchr finds the next one without stopping at
        // slashes or control characters.
        if (kind == JsonTextKind::Plain) {
            const void* quote = std::memchr(run, '"', static_cast<std::size_t>(end - run));
            at = quote ? static_cast<const char*>(quote) : end;
        } else {
            at = FindJsonAttention(run, end, false);
        }
        out.append(run, static_cast<std::size_t>(at - run));
        if (at == end)
            break;
        // For String2, a tab stops the scan but has letter 0, so it is copied as it is; a slash
        // becomes a backslash and a slash.
        if (const char letter = letters[static_cast<unsigned char>(*at)]; letter != 0) {
            const char escape[2] = {'\\', letter};
            out.append(escape, 2);
        } else {
            out += *at; // a control character the kind leaves alone
        }
        run = at + 1;
    }
}

} // namespace ferro
