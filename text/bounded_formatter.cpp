#include "text/bounded_formatter.h"

namespace {

struct Output {
    char16_t* destination;
    std::uint32_t limit;
    std::uint32_t written;
    bool cut;
};

void Put(Output& output, char16_t unit)
{
    if (output.written < output.limit) {
        output.destination[output.written++] = unit;
    } else {
        output.cut = true;
    }
}

void PutDecimal(Output& output, std::int32_t value)
{
    // Work on the magnitude as unsigned so INT32_MIN needs no special case.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        Put(output, u'-');
        magnitude = 0u - magnitude;
    }
    // Ten digits hold the largest magnitude, 2147483648. They are produced last digit first, so 42
    // is stored as 2, 4 and then written out backwards.
    char16_t digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    while (count > 0) {
        Put(output, digits[--count]);
    }
}

// Eight hexadecimal digits, capitals, leading zeros kept: how Windows
// statuses are written (0xC0000005).
void PutHex8(Output& output, std::uint32_t value)
{
    for (int shift = 28; shift >= 0; shift -= 4) {
        Put(output, u"0123456789ABCDEF"[(value >> shift) & 0xFu]);
    }
}

bool StartsWith(const char16_t* text, const char16_t* prefix)
{
    for (; *prefix != 0; ++text, ++prefix) {
        // A text that ends early differs here at its zero unit, so nothing past its terminator is
        // read.
        if (*text != *prefix) return false;
    }
    return true;
}

}  // namespace

int FormatBounded(char16_t* destination, std::uint32_t size, const char16_t* format, std::va_list values)
{
    if (size == 0) {
        return -1;
    }
    Output output{destination, size - 1, 0, false};
    for (const char16_t* cursor = format; *cursor != 0; ++cursor) {
        if (*cursor != u'%') {
            Put(output, *cursor);
            continue;
        }
        ++cursor;
        if (*cursor == u'd') {
            PutDecimal(output, static_cast<std::int32_t>(va_arg(values, int)));
        } else if (*cursor == u's') {
            const char16_t* text = va_arg(values, const char16_t*);
            if (text == nullptr) {
                destination[0] = 0;
                return -1;
            }
            for (; *text != 0; ++text) {
                Put(output, *text);
            }
        } else if (*cursor == u'%') {
            Put(output, u'%');
        } else if (StartsWith(cursor, u"08X")) {
            PutHex8(output, static_cast<std::uint32_t>(va_arg(values, unsigned int)));
            cursor += 2;
        } else {
            destination[0] = 0;
            return -1;
        }
    }
    destination[output.written] = 0;
    return output.cut ? -1 : static_cast<int>(output.written);
}
