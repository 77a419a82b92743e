// Helpers shared by the unit tests: readable UTF-16, and a fixture that
// installs a fresh simulated Windows for each case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/command_line_split.h"
#include "platform/sim/simulated_world.h"

// UTF-16 as printable ASCII, so a failing comparison shows what differed.
inline std::string Show(const char16_t* text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (; *text != 0; ++text) {
        const unsigned unit = *text;
        if (unit >= 0x20 && unit < 0x7F) {
            shown += static_cast<char>(unit);
        } else {
            shown += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) shown += hex[(unit >> shift) & 0xF];
        }
    }
    return shown;
}

inline std::string Show(const std::u16string& text)
{
    return Show(text.c_str());
}

// The launcher's own texts are stored as ASCII.
inline std::string Show(const char* text)
{
    return text;
}

// `line` split into arguments by the runtime's rules, as the installer's
// runtime splits its command line; empty when the line does not split.
inline std::vector<std::u16string> SplitArguments(const std::u16string& line)
{
    std::vector<char16_t> units(line.size() + 2);
    std::vector<const char16_t*> pointers(line.size() + 2);
    const int count = SplitCommandLine(line.c_str(), units.data(), static_cast<std::uint32_t>(units.size()),
                                       pointers.data(), static_cast<std::uint32_t>(pointers.size()));
    return std::vector<std::u16string>(pointers.data(), pointers.data() + (count < 0 ? 0 : count));
}

// The display line of the simulation's healthy Windows (64-bit Windows 7
// Ultimate, build 7600), as the console receives it.
inline const std::string HEALTHY_DISPLAY = "Microsoft Windows 7 Ultimate Edition (build 7600), 64-bit";
inline const std::string HEALTHY_DISPLAY_LINE = "\r\n" + HEALTHY_DISPLAY + "\r\n";

class SimulatedWindows : public testing::Test {
protected:
    void SetUp() override { sim::Install(&world); }
    void TearDown() override
    {
        EXPECT_FALSE(world.log.full) << "the call log overflowed";
        EXPECT_FALSE(world.log.outputFull) << "the output log overflowed";
        EXPECT_FALSE(world.log.screenFull) << "the console log overflowed";
        sim::Install(nullptr);
    }

    // The bytes written to standard output (WriteFile), and the units
    // written to it as a console (WriteConsoleW).
    std::string Output() const { return std::string(world.log.output, world.log.outputLength); }
    std::u16string Screen() const { return std::u16string(world.log.screen, world.log.screenLength); }

    std::vector<sim::Call> Calls() const
    {
        std::vector<sim::Call> calls;
        for (int index = 0; index < world.log.count; ++index) calls.push_back(world.log.calls[index].call);
        return calls;
    }

    int CountOf(sim::Call call) const
    {
        int count = 0;
        for (int index = 0; index < world.log.count; ++index) {
            count += world.log.calls[index].call == call ? 1 : 0;
        }
        return count;
    }

    const sim::CallRecord* FirstOf(sim::Call call) const
    {
        for (int index = 0; index < world.log.count; ++index) {
            if (world.log.calls[index].call == call) return &world.log.calls[index];
        }
        return nullptr;
    }

    void SetServicePack(const char16_t* text)
    {
        int index = 0;
        for (; text[index] != 0 && index < 127; ++index) world.facts.servicePack[index] = text[index];
        world.facts.servicePack[index] = 0;
    }

    // The command line that the installer was started with, as a text.
    std::string Started() const
    {
        return CountOf(sim::Call::CreateProcessW) == 0 ? "<nothing started>"
                                                       : Show(world.log.createProcess.commandLine);
    }

    sim::World world;
};

namespace sim {
inline std::ostream& operator<<(std::ostream& stream, Call call)
{
    return stream << CallName(call);
}
}  // namespace sim
