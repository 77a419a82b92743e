// Whole runs of the launcher on the simulated Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/command_line_split.h"
#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "test_support.h"

namespace {

using sim::Call;

class LauncherTest : public SimulatedWindows {
protected:
    // Runs the launcher with these arguments after its own name.
    int Run(const std::vector<std::u16string>& arguments = {})
    {
        std::vector<const char16_t*> vector = {u"drvsetup.exe"};
        for (const std::u16string& argument : arguments) vector.push_back(argument.c_str());
        return LauncherMain(static_cast<int>(vector.size()), vector.data());
    }

    // The command line the installer was started with.
    std::string Started() const
    {
        const sim::CallRecord* call = FirstOf(Call::CreateProcessW);
        return call == nullptr ? "<nothing started>" : Show(call->text);
    }

    std::vector<std::u16string> InstallerArguments() const
    {
        const sim::CallRecord* call = FirstOf(Call::CreateProcessW);
        char16_t units[512];
        const char16_t* pointers[256];
        const int count = SplitCommandLine(call->text, units, 512, pointers, 256);
        return std::vector<std::u16string>(pointers + 1, pointers + count);
    }
};

TEST_F(LauncherTest, TypicalRunOn64BitWindows7)
{
    world.productInfoType = 1;
    EXPECT_EQ(Run({u"x", u"y"}), LAUNCH_COMPLETED);
    EXPECT_EQ(Output(),
              "\r\nMicrosoft Windows 7 Ultimate Edition (build 7600), 64-bit\r\n"
              "Installing drivers...");
    EXPECT_EQ(Started(), "dpinst64.exe x y ");
}

TEST_F(LauncherTest, CommandLineLayout)
{
    struct Case {
        const char* name;
        std::vector<std::u16string> arguments;
        const char* started;
    };
    const Case cases[] = {
        {"no arguments: no trailing space", {}, "dpinst64.exe"},
        {"each argument followed by a space", {u"/q", u"/path", u"C:\\drivers"},
         "dpinst64.exe /q /path C:\\drivers "},
        {"empty argument stays visible", {u""}, "dpinst64.exe \"\" "},
        {"argument with a space stays one", {u"C:\\My Drivers"}, "dpinst64.exe \"C:\\My Drivers\" "},
        {"a double quote stays one", {u"a\"b"}, "dpinst64.exe \"a\\\"b\" "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        EXPECT_EQ(Run(c.arguments), LAUNCH_COMPLETED);
        EXPECT_EQ(Started(), c.started);
        std::vector<std::string> got;
        for (const auto& argument : InstallerArguments()) got.push_back(Show(argument));
        std::vector<std::string> want;
        for (const auto& argument : c.arguments) want.push_back(Show(argument));
        EXPECT_EQ(got, want) << "the installer must read back the launcher's arguments";
    }
}

TEST_F(LauncherTest, InstallerMatchesTheWordSize)
{
    world.nativeArchitecture = 0;
    EXPECT_EQ(Run({u"/q"}), LAUNCH_COMPLETED);
    EXPECT_EQ(Started(), "dpinst.exe /q ");
}

TEST_F(LauncherTest, CallsAndPrintsInOrder)
{
    EXPECT_EQ(Run({u"a"}), LAUNCH_COMPLETED);
    const std::vector<Call> calls = Calls();
    const std::vector<Call> tail(calls.end() - 6, calls.end());
    const std::vector<Call> expected = {Call::WriteStandardOutput, Call::CreateProcessW,
                                        Call::WriteStandardOutput, Call::WaitForSingleObject,
                                        Call::CloseHandle,         Call::CloseHandle};
    EXPECT_EQ(tail, expected);
    const sim::CallRecord* wait = FirstOf(Call::WaitForSingleObject);
    EXPECT_EQ(wait->values[0], reinterpret_cast<std::uintptr_t>(sim::PROCESS_HANDLE));
    EXPECT_EQ(wait->values[1], 0xFFFFFFFFu) << "INFINITE";
    const sim::CallRecord* closes = wait + 1;
    EXPECT_EQ(closes[0].values[0], reinterpret_cast<std::uintptr_t>(sim::PROCESS_HANDLE));
    EXPECT_EQ(closes[1].values[0], reinterpret_cast<std::uintptr_t>(sim::THREAD_HANDLE));
}

TEST_F(LauncherTest, CreateProcessGetsTheLineItselfAndZeroedRecords)
{
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    const sim::CreateProcessRecord& seen = world.createProcess;
    EXPECT_TRUE(seen.applicationNameNull);
    EXPECT_TRUE(seen.processAttributesNull);
    EXPECT_TRUE(seen.threadAttributesNull);
    EXPECT_EQ(seen.inheritHandles, 0);
    EXPECT_EQ(seen.creationFlags, 0u);
    EXPECT_TRUE(seen.environmentNull);
    EXPECT_TRUE(seen.currentDirectoryNull);
    EXPECT_EQ(seen.startupSize, sizeof(os::STARTUPINFOW));
    EXPECT_TRUE(seen.startupOtherwiseZero);
    EXPECT_TRUE(seen.processRecordZero);
}

TEST_F(LauncherTest, FailedStartReportsTheErrorAndWaitsForNothing)
{
    struct Case {
        os::DWORD error;
        const char* message;
    };
    const Case cases[] = {
        {2, "CreateProcess failed (2).\r\n"},          // ERROR_FILE_NOT_FOUND
        {5, "CreateProcess failed (5).\r\n"},          // ERROR_ACCESS_DENIED
        {193, "CreateProcess failed (193).\r\n"},      // ERROR_BAD_EXE_FORMAT
        {0xC0000135u, "CreateProcess failed (-1073741515).\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        world = sim::World{};
        world.createProcessFails = true;
        world.createProcessError = c.error;
        EXPECT_EQ(Run({u"x"}), LAUNCH_START_FAILED);
        EXPECT_EQ(Output(), std::string("\r\nMicrosoft Windows 7 Ultimate Edition (build 7600), "
                                        "64-bit\r\n") + c.message);
        EXPECT_EQ(CountOf(Call::WaitForSingleObject), 0);
        EXPECT_EQ(CountOf(Call::CloseHandle), 0);
        EXPECT_EQ(Calls().back(), Call::WriteStandardOutput);
        EXPECT_EQ(world.calls[world.callCount - 2].call, Call::GetLastError);
    }
}

TEST_F(LauncherTest, FailedWaitOrCloseStillClosesBothAndCompletes)
{
    world.waitResult = 0xFFFFFFFFu;  // WAIT_FAILED
    world.closeHandleResult = 0;
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    EXPECT_EQ(CountOf(Call::CloseHandle), 2);
}

TEST_F(LauncherTest, RefusedPlatformPrintsOnlyTheRefusal)
{
    world.platformId = 1;
    EXPECT_EQ(Run({u"x"}), LAUNCH_UNSUPPORTED);
    EXPECT_EQ(Output(), "This program does not support this version of Windows.\r\n");
    EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
}

TEST_F(LauncherTest, UnknownVersionPrintsTheErrorOnly)
{
    world.versionQueryFails = true;
    world.versionQueryError = 87;
    EXPECT_EQ(Run(), LAUNCH_UNSUPPORTED);
    EXPECT_EQ(Output(), "Cannot identify this version of Windows (87).\r\n");
    EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
}

TEST_F(LauncherTest, NoInstallerSuitsTheSystem)
{
    struct Case {
        const char* name;
        os::DWORD major;
        os::DWORD minor;
        os::BYTE productType;
        os::WORD architecture;
        const char* display;
    };
    const Case cases[] = {
        {"Server 2003 x64", 5, 2, 3, 9, "Microsoft Windows Server 2003, Standard x64 Edition (build 7600)"},
        {"release 5.3", 5, 3, 1, 0, "Microsoft  (build 7600)"},
        {"Windows 7 on Itanium", 6, 1, 1, 6, "Microsoft Windows 7 Ultimate Edition (build 7600)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.majorVersion = c.major;
        world.minorVersion = c.minor;
        world.productType = c.productType;
        world.nativeArchitecture = c.architecture;
        EXPECT_EQ(Run({u"x"}), LAUNCH_NO_INSTALLER);
        EXPECT_EQ(Output(), std::string("\r\n") + c.display +
                                "\r\nNo driver installer suits this system.\r\n");
        EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
    }
}

TEST_F(LauncherTest, OverlongCommandLineStartsNothing)
{
    // The tail is " " + argument + " "; "dpinst64.exe" takes 12 of 255 units.
    struct Case {
        const char* name;
        std::vector<std::u16string> arguments;
        int status;
    };
    const std::u16string a241(241, u'a');
    const Case cases[] = {
        {"line of exactly 255 units", {a241}, LAUNCH_COMPLETED},
        {"line of 256 units", {a241 + u"a"}, LAUNCH_LINE_TOO_LONG},
        {"tail alone over 255 units", {std::u16string(254, u'a')}, LAUNCH_LINE_TOO_LONG},
        {"many short arguments", std::vector<std::u16string>(130, u"a"), LAUNCH_LINE_TOO_LONG},
        {"quoting makes it too long", {std::u16string(120, u'"')}, LAUNCH_LINE_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        EXPECT_EQ(Run(c.arguments), c.status);
        if (c.status == LAUNCH_COMPLETED) {
            EXPECT_EQ(Started().size(), 255u);
        } else {
            EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
            EXPECT_EQ(Output(),
                      "\r\nMicrosoft Windows 7 Ultimate Edition (build 7600), 64-bit\r\n"
                      "The command line is too long for the installer.\r\n");
        }
    }
}

TEST_F(LauncherTest, DisplayNameBytesFollowTheConsoleRules)
{
    const char16_t servicePack[] = {u'S', u'P', 0x00E9, 0x4E2D, 0};
    SetServicePack(servicePack);
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    EXPECT_EQ(Output(),
              "\r\nMicrosoft Windows 7 Ultimate Edition SP\xE9? (build 7600), 64-bit\r\n"
              "Installing drivers...");
}

}  // namespace
