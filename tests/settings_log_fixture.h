// The fixture of the settings file and log cases: a run of the launcher on
// the simulated Windows, and what it wrote to the log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "launcher/run_log.h"
#include "test_support.h"


using sim::Call;

inline const std::string INSTALLING = "Installing drivers...";
inline const std::string RESTART_LINE =
    "The driver installer reported 0x40000001 (packages: 1 installed, 0 only added to the driver store, 0 not "
    "installed); restart Windows to finish. See DPINST.LOG in the Windows folder.";
// The start of every line of the simulation's run: its time, its computer
// and its process.
inline const std::string AT_START = "2026-12-14 21:36:30+01:00 PC01 #4321 ";
inline const std::string AT_END = "2026-12-14 21:36:39+01:00 PC01 #4321 ";  // 9 s later
inline const std::string BOM = "\xEF\xBB\xBF";
inline const std::string VERSION = DRVSETUP_VERSION;

class SettingsAndLog : public SimulatedWindows {
protected:
    int Run(const std::vector<std::u16string>& arguments = {})
    {
        std::vector<const char16_t*> vector = {u"drvsetup.exe"};
        for (const std::u16string& argument : arguments) vector.push_back(argument.c_str());
        return LauncherMain(static_cast<int>(vector.size()), vector.data());
    }

    void Settings(const std::u16string& text)
    {
        settings = text;
        world.facts.settingsText = settings.c_str();
    }

    std::string Log() const { return std::string(world.log.appended, world.log.appendedLength); }

    // Each write to the log, as written.
    std::vector<std::string> Writes() const
    {
        std::vector<std::string> writes;
        for (int index = 0; index < world.log.appendWrites; ++index) {
            const std::uint32_t end =
                index + 1 < world.log.appendWrites ? world.log.appendStarts[index + 1] : world.log.appendedLength;
            writes.emplace_back(world.log.appended + world.log.appendStarts[index],
                                world.log.appended + end);
        }
        return writes;
    }

    void TearDown() override
    {
        EXPECT_FALSE(world.log.appendedFull) << "the log's store overflowed";
        for (const sim::OpenFile& file : world.openFiles) EXPECT_FALSE(file.open) << "a file left open";
        EXPECT_FALSE(world.locked) << "the log's lock is still held";
        SimulatedWindows::TearDown();
    }

    std::u16string settings;
};
