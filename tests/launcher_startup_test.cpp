// The launcher's start-up: its own command line read, split and run.
#include <gtest/gtest.h>

#include <string>

#include "launcher/exit_status.h"
#include "platform/program_main.h"
#include "test_support.h"

namespace {

using sim::Call;

// Feeds raw command lines to ProgramMain on the simulated Windows and checks what is printed,
// returned and passed on to the installer. The table covers how a line is split, how its arguments
// are written back, and the lengths at which splitting or rebuilding is refused. A row's line goes
// into world.facts before the run; the expectations then read the output and the call log which
// that run left in the same world.
const std::string DISPLAY = HEALTHY_DISPLAY_LINE;
const std::string INSTALLING = "Installing drivers...";
// Both refusals end with LAUNCH_LINE_TOO_LONG, so the text is what tells a line that could not be
// split from one that could not be rebuilt.
const std::string OWN_LINE_TOO_LONG = "The launcher's own command line is too long to read.\r\n";
const std::string INSTALLER_LINE_TOO_LONG = "The command line is too long for the installer.\r\n";

std::u16string Repeat(const std::u16string& piece, std::size_t count)
{
    std::u16string text;
    for (std::size_t index = 0; index < count; ++index) text += piece;
    return text;
}

struct Case {
    const char* name;
    std::u16string commandLine;  // as GetCommandLineW gives it
    std::string output;
    int status;
    const char* started;  // the installer's command line, or nullptr
};

using LauncherStartup = SimulatedWindows;

TEST_F(LauncherStartup, SplitsItsOwnLineAndPassesTheArgumentsOn)
{
    const Case cases[] = {
        {"program name alone", u"drvsetup.exe", DISPLAY + INSTALLING, LAUNCH_COMPLETED,
         "dpinst64.exe"},
        {"an empty line passes nothing on", u"", DISPLAY + INSTALLING, LAUNCH_COMPLETED,
         "dpinst64.exe"},
        {"quoted program name and arguments", u"\"C:\\My Drivers\\drvsetup.exe\" /q \"C:\\My Drivers\"",
         DISPLAY + INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe /q \"C:\\My Drivers\" "},
        {"escaped quote and trailing backslash", u"drvsetup.exe a\\\"b C:\\dir\\",
         DISPLAY + INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe \"a\\\"b\" C:\\dir\\ "},
        {"blanks after the last argument add none", u"drvsetup.exe x \t ", DISPLAY + INSTALLING,
         LAUNCH_COMPLETED, "dpinst64.exe x "},
        {"a leading blank makes the program name empty", u" drvsetup.exe /q",
         DISPLAY + INSTALLING, LAUNCH_COMPLETED, "dpinst64.exe drvsetup.exe /q "},
        // Lines longer than Windows passes: only the simulation can hand them over.
        {"the longest argument the split holds", u"p " + Repeat(u"a", 32766),
         DISPLAY + INSTALLER_LINE_TOO_LONG, LAUNCH_LINE_TOO_LONG, nullptr},
        {"one unit more than the split holds", u"p " + Repeat(u"a", 32767), OWN_LINE_TOO_LONG,
         LAUNCH_LINE_TOO_LONG, nullptr},
        {"as many arguments as the vector holds", u"drvsetup.exe" + Repeat(u" \"\"", 16384),
         DISPLAY + INSTALLER_LINE_TOO_LONG, LAUNCH_LINE_TOO_LONG, nullptr},
        {"one argument more than the vector holds", u"drvsetup.exe" + Repeat(u" \"\"", 16385),
         OWN_LINE_TOO_LONG, LAUNCH_LINE_TOO_LONG, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh world drops the previous case's output and log; otherwise the count of one
        // GetCommandLineW call would fail from the second case on.
        world = sim::World{};
        world.facts.commandLine = c.commandLine.c_str();
        EXPECT_EQ(ProgramMain(), c.status);
        EXPECT_EQ(Output(), c.output);
        EXPECT_EQ(Started(), c.started == nullptr ? "<nothing started>" : c.started);
        EXPECT_EQ(CountOf(Call::GetCommandLineW), 1);
        if (c.output == OWN_LINE_TOO_LONG) {
            EXPECT_EQ(CountOf(Call::GetVersionExW), 0) << "nothing runs on a line it cannot read";
        }
    }
}

}  // namespace
