#include "text/utf8.h"

std::uint32_t Utf8Bytes(const char16_t* units, const char16_t* end, char* bytes, std::uint32_t capacity)
{
    std::uint32_t count = 0;
    while (units < end) {
        std::uint32_t code = *units++;
        if ((code & 0xFC00u) == 0xD800u && units < end && (*units & 0xFC00u) == 0xDC00u) {
            code = 0x10000u + ((code - 0xD800u) << 10) + (*units++ - 0xDC00u);
        } else if ((code & 0xF800u) == 0xD800u) {
            code = 0xFFFD;  // a lone surrogate
        }
        const std::uint32_t size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (capacity - count < size) {
            break;
        }
        if (size == 1) {
            bytes[count++] = static_cast<char>(code);
            continue;
        }
        // The lead byte: as many high bits as bytes, then the top bits.
        const std::uint32_t lead = (0xF00u >> size) & 0xF0u;
        bytes[count++] = static_cast<char>(lead | (code >> (6 * (size - 1))));
        for (std::uint32_t index = size - 1; index > 0; --index) {
            bytes[count++] = static_cast<char>(0x80u | ((code >> (6 * (index - 1))) & 0x3Fu));
        }
    }
    return count;
}

namespace {

// How many bytes a sequence has by its lead byte, and the smallest value it
// may carry (a smaller one is an overlong form); 0: no lead byte.
struct Lead {
    std::uint32_t size;
    std::uint32_t smallest;
    std::uint32_t bits;
};

Lead LeadOf(std::uint32_t byte)
{
    if (byte < 0x80) return {1, 0, byte};
    if ((byte & 0xE0u) == 0xC0u) return {2, 0x80, byte & 0x1Fu};
    if ((byte & 0xF0u) == 0xE0u) return {3, 0x800, byte & 0x0Fu};
    if ((byte & 0xF8u) == 0xF0u) return {4, 0x10000, byte & 0x07u};
    return {0, 0, 0};
}

}  // namespace

bool Utf8Units(const char* bytes, std::uint32_t count, char16_t* units, std::uint32_t capacity,
               std::uint32_t& written)
{
    written = 0;
    for (std::uint32_t index = 0; index < count;) {
        const Lead lead = LeadOf(static_cast<unsigned char>(bytes[index]));
        if (lead.size == 0 || count - index < lead.size) {
            return false;
        }
        std::uint32_t code = lead.bits;
        for (std::uint32_t next = 1; next < lead.size; ++next) {
            const std::uint32_t byte = static_cast<unsigned char>(bytes[index + next]);
            if ((byte & 0xC0u) != 0x80u) {
                return false;
            }
            code = (code << 6) | (byte & 0x3Fu);
        }
        if (code < lead.smallest || code > 0x10FFFFu || (code & 0xFFFFF800u) == 0xD800u) {
            return false;
        }
        index += lead.size;
        const std::uint32_t needed = code < 0x10000u ? 1 : 2;
        if (capacity - written < needed) {
            return false;
        }
        if (needed == 1) {
            units[written++] = static_cast<char16_t>(code);
        } else {
            code -= 0x10000u;
            units[written++] = static_cast<char16_t>(0xD800u + (code >> 10));
            units[written++] = static_cast<char16_t>(0xDC00u + (code & 0x3FFu));
        }
    }
    return true;
}
