// TextCopy, TextAppend and TextFormat against a plain model of their rules.
// Destinations and sources live in allocations of exactly the size the
// operation may touch, so the address sanitizer sees any access beyond.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/fixed_wide_text.h"

namespace {

constexpr char16_t GUARD = 0xBEEF;

void Require(bool condition)
{
    if (!condition) std::abort();
}

std::u16string UnitsWithoutZero(FuzzedDataProvider& input, std::size_t most)
{
    std::u16string text;
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, most);
    for (std::size_t index = 0; index < length; ++index) {
        char16_t unit = input.ConsumeIntegral<char16_t>();
        text += unit == 0 ? u'z' : unit;
    }
    return text;
}

// What the buffer must hold after writing `text` from `start` with room for
// `room` units (the terminator included): the status and the new contents.
TextStatus ModelWrite(std::vector<char16_t>& model, std::size_t start, std::size_t room,
                      const std::u16string& text)
{
    if (text.size() < room) {
        std::copy(text.begin(), text.end(), model.begin() + static_cast<std::ptrdiff_t>(start));
        model[start + text.size()] = 0;
        return TEXT_OK;
    }
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(room - 1),
              model.begin() + static_cast<std::ptrdiff_t>(start));
    model[start + room - 1] = 0;
    return TEXT_INSUFFICIENT_BUFFER;
}

void CheckCopy(FuzzedDataProvider& input)
{
    const std::uint32_t capacity = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
    const std::u16string source = UnitsWithoutZero(input, 320);
    std::vector<char16_t> destination(capacity + 1, GUARD);  // +1 for capacity 0
    std::vector<char16_t> model = destination;
    // The source, terminated, in an allocation of its own exact size; when
    // it is longer than the capacity only `capacity` units may be read.
    std::vector<char16_t> sourceUnits(source.begin(), source.end());
    if (source.size() < capacity || input.ConsumeBool()) {
        sourceUnits.push_back(0);
    }
    const TextStatus status = TextCopy(destination.data(), capacity, sourceUnits.data());
    const TextStatus expected =
        capacity == 0 ? TEXT_INVALID_PARAMETER : ModelWrite(model, 0, capacity, source);
    Require(status == expected);
    Require(destination == model);
}

void CheckAppend(FuzzedDataProvider& input)
{
    const std::uint32_t capacity = input.ConsumeIntegralInRange<std::uint32_t>(0, 300);
    std::vector<char16_t> destination(capacity + 1, GUARD);
    // Old text: anywhere from none to past the capacity (no terminator within).
    const std::u16string old = UnitsWithoutZero(input, 310);
    std::copy(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(old.size(), capacity + 1)),
              destination.begin());
    if (old.size() <= capacity) destination[old.size()] = 0;
    const std::u16string source = UnitsWithoutZero(input, 320);
    std::vector<char16_t> model = destination;
    std::vector<char16_t> sourceUnits(source.begin(), source.end());
    sourceUnits.push_back(0);

    const TextStatus status = TextAppend(destination.data(), capacity, sourceUnits.data());
    TextStatus expected = TEXT_INVALID_PARAMETER;
    if (old.size() < capacity) {
        expected = ModelWrite(model, old.size(), capacity - old.size(), source);
    }
    Require(status == expected);
    Require(destination == model);
}

void CheckFormat(FuzzedDataProvider& input)
{
    const std::uint32_t capacity = input.ConsumeIntegralInRange<std::uint32_t>(0, 100);
    std::u16string prefix = UnitsWithoutZero(input, 40);
    std::u16string suffix = UnitsWithoutZero(input, 40);
    for (char16_t& unit : prefix) unit = unit == u'%' ? u'p' : unit;
    for (char16_t& unit : suffix) unit = unit == u'%' ? u'p' : unit;
    const std::int32_t value = input.ConsumeIntegral<std::int32_t>();
    const std::u16string format = prefix + u"%d" + suffix;
    const std::u16string output = prefix + [value] {
        std::string digits = std::to_string(value);
        return std::u16string(digits.begin(), digits.end());
    }() + suffix;

    std::vector<char16_t> destination(capacity + 1, GUARD);
    std::vector<char16_t> model = destination;
    const TextStatus status = TextFormat(destination.data(), capacity, format.c_str(), value);
    const TextStatus expected =
        capacity == 0 ? TEXT_INVALID_PARAMETER : ModelWrite(model, 0, capacity, output);
    Require(status == expected);
    if (expected == TEXT_INSUFFICIENT_BUFFER) {
        // What lies between the cut text and the last unit is unspecified;
        // the kept text and the terminator are not.
        Require(std::equal(model.begin(), model.begin() + capacity, destination.begin()));
        Require(destination[capacity] == GUARD);
    } else {
        const std::size_t used = expected == TEXT_OK ? output.size() + 1 : 0;
        Require(std::equal(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(used),
                           destination.begin()));
        for (std::size_t index = used; index <= capacity; ++index) {
            Require(destination[index] == GUARD);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: CheckCopy(input); break;
    case 1: CheckAppend(input); break;
    default: CheckFormat(input); break;
    }
    return 0;
}
