// Whole runs of the launcher on the simulated Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/exit_status.h"
#include "launcher/installer_path.h"
#include "launcher/installer_start.h"
#include "launcher/launcher_main.h"
#include "test_support.h"

namespace {

using sim::Call;

// Runs LauncherMain from start to finish on a simulated Windows and compares its exit status, its
// printed text and the platform calls it made. A test first changes world.facts or world.faults,
// then runs the launcher, then reads the results through Output, Started, Calls and world.log, so
// the order of these steps matters. Table tests assign a new world before a case, because output
// and calls pile up in the shared one. One test calls StartInstaller directly, to look at the
// buffer it hands over.
class LauncherTest : public SimulatedWindows {
protected:
    // Runs the launcher with these arguments after its own name.
    int Run(const std::vector<std::u16string>& arguments = {})
    {
        // The vector holds pointers into the caller's strings, which stay alive until LauncherMain
        // returns. The launcher's name counts as an argument: Run({x, y}) passes a count of 3.
        std::vector<const char16_t*> vector = {u"drvsetup.exe"};
        for (const std::u16string& argument : arguments) vector.push_back(argument.c_str());
        return LauncherMain(static_cast<int>(vector.size()), vector.data());
    }

    // Reads the recorded command line back the way a started program would split it, so that
    // quoting is judged by its effect and not just by its text.
    std::vector<std::u16string> InstallerArguments() const
    {
        std::vector<std::u16string> arguments = SplitArguments(world.log.createProcess.commandLine);
        // Nothing started leaves no first element, and erasing from an empty vector is undefined,
        // hence the check.
        if (!arguments.empty()) arguments.erase(arguments.begin());  // the installer's name
        return arguments;
    }
};

TEST_F(LauncherTest, TypicalRunOn64BitWindows7)
{
    world.facts.productInfoType = 1;
    EXPECT_EQ(Run({u"x", u"y"}), LAUNCH_COMPLETED);
    EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "Installing drivers...");
    EXPECT_EQ(Started(), "dpinst64.exe x y ");
}

TEST_F(LauncherTest, CommandLineLayout)
{
    struct Case {
        const char* name;
        std::vector<std::u16string> arguments;
        const char* started;
    };
    // The rows fix the exact text, which must also split back into the same arguments. An empty
    // argument is written as two quotes, since blanks alone would make it vanish; a"b becomes
    // "a\"b", since a bare quote would open a quoted part and be lost.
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
        // Both sides pass through Show, so a mismatch prints as readable text. The round trip
        // catches a quoting mistake even where the expected text in the table shares it.
        EXPECT_EQ(got, want) << "the installer must read back the launcher's arguments";
    }
}

TEST_F(LauncherTest, InstallerMatchesTheWordSize)
{
    // The other facts keep their defaults, under which the 64-bit installer is chosen, so this one
    // value accounts for the change of name.
    world.facts.nativeArchitecture = os::ARCHITECTURE_INTEL;
    EXPECT_EQ(Run({u"/q"}), LAUNCH_COMPLETED);
    EXPECT_EQ(Started(), "dpinst.exe /q ");
}

TEST_F(LauncherTest, CallsAndPrintsInOrder)
{
    EXPECT_EQ(Run({u"a"}), LAUNCH_COMPLETED);
    const std::vector<Call> calls = Calls();
    ASSERT_GE(calls.size(), 26u);
    EXPECT_EQ(calls[0], Call::GetModuleFileNameW) << "the launcher's own path, read once for the run";
    EXPECT_EQ(CountOf(Call::GetModuleFileNameW), 1);
    const std::vector<Call> tail(calls.end() - 26, calls.end());
    const std::vector<Call> expected = {
        Call::GetStandardOutput, Call::GetConsoleMode, Call::WriteFile,  // the display line
        Call::CreateFileW, Call::GetFileInformationByHandle,             // the launcher's file
        Call::CreateFileW, Call::GetFileInformationByHandle,             // the installer's: another size
        Call::CloseHandle, Call::CloseHandle,
        Call::FindResourceW, Call::LoadResource, Call::LockResource, Call::SizeofResource,  // its own record
        Call::VirtualQuery,                                               // mapped whole
        Call::LoadLibraryExW, Call::FindResourceW, Call::FreeLibrary,    // the installer's: none
        Call::SetEnvironmentVariableW,                                    // the mark the installer inherits
        Call::CreateProcessW,
        Call::GetStandardOutput, Call::GetConsoleMode, Call::WriteFile,  // "Installing drivers..."
        Call::WaitForSingleObject, Call::GetExitCodeProcess, Call::CloseHandle, Call::CloseHandle};
    EXPECT_EQ(tail, expected);
    const sim::CallRecord* wait = FirstOf(Call::WaitForSingleObject);
    EXPECT_EQ(wait->handle, sim::PROCESS_HANDLE);
    EXPECT_EQ(wait->milliseconds, 0xFFFFFFFFu) << "INFINITE";
    EXPECT_EQ(wait[1].handle, sim::PROCESS_HANDLE) << "the exit status of the installer's process";
    EXPECT_EQ(wait[2].handle, sim::PROCESS_HANDLE);
    EXPECT_EQ(wait[3].handle, sim::THREAD_HANDLE);
}

TEST_F(LauncherTest, TheInstallersStatusDecidesTheLaunchers)
{
    // After the announcement, on a line of its own, for any status but 0.
    struct Case {
        const char* name;
        os::DWORD installerStatus;
        int status;
        const char* line;  // after "Installing drivers...", or nullptr
    };
    // The low three bytes of an installer's result are counts: installed, added to the store, not
    // installed. So 0x80010100 reads as 0 installed, 1 added and 1 not installed. In the top byte
    // 0x80 marks a failure and 0x40 a needed restart. 0xC0000005 and 0x20000008 must be recognised
    // before this split, or they would be reported as 5 and 8 installed packages. The last row
    // shows that a count of packages not installed means failure even without the flag.
    const Case cases[] = {
        {"nothing to report", 0x00000000, LAUNCH_COMPLETED, nullptr},
        {"installed, no restart", 0x00000002, LAUNCH_COMPLETED,
         "The driver installer reported 0x00000002 (packages: 2 installed, 0 only added to the driver "
         "store, 0 not installed). See DPINST.LOG in the Windows folder."},
        {"installed, restart needed", 0x40000001, LAUNCH_RESTART_NEEDED,
         "The driver installer reported 0x40000001 (packages: 1 installed, 0 only added to the driver "
         "store, 0 not installed); restart Windows to finish. See DPINST.LOG in the Windows folder."},
        {"a package failed", 0x80010100, LAUNCH_INSTALL_FAILED,
         "The driver installer reported 0x80010100 (packages: 0 installed, 1 only added to the driver "
         "store, 1 not installed); a driver package could not be installed. "
         "See DPINST.LOG in the Windows folder."},
        {"a crashed installer", 0xC0000005, LAUNCH_INSTALL_FAILED,
         "The driver installer ended with 0xC0000005, not an installer's result: it may have crashed "
         "or been stopped."},
        {"a launcher in the installer's place, which started nothing", 0x20000008, LAUNCH_WOULD_START_ITSELF,
         "The driver installer ended with 0x20000008: it is a build of this launcher, which started "
         "nothing."},
        {"a package counted as not installed, no flag", 0x00010000, LAUNCH_INSTALL_FAILED,
         "The driver installer reported 0x00010000 (packages: 0 installed, 0 only added to the driver "
         "store, 1 not installed); a driver package could not be installed. "
         "See DPINST.LOG in the Windows folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.installerExitCode = c.installerStatus;
        EXPECT_EQ(Run({u"/q"}), c.status);
        // The announcement ends without a line break, so a report has to bring its own in front.
        // With status 0 nothing follows, and the output ends right after the dots.
        const std::string line = c.line == nullptr ? "" : std::string("\r\n") + c.line + "\r\n";
        EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "Installing drivers..." + line);
        EXPECT_EQ(CountOf(Call::CloseHandle), 4) << "two files, then the process and its thread";
    }
}

TEST_F(LauncherTest, CreateProcessGetsZeroedRecordsAndNothingElse)
{
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    const sim::CreateProcessRecord& seen = world.log.createProcess;
    // The full path goes in the application name, so Windows does not search for the program by
    // the bare name that opens the command line.
    EXPECT_EQ(Show(seen.applicationName), "C:\\drivers\\dpinst64.exe");
    EXPECT_TRUE(seen.processAttributesNull);
    EXPECT_TRUE(seen.threadAttributesNull);
    // With no handle inheritance the installer gets none of the launcher's open handles; the null
    // environment below makes it inherit the launcher's variables, the mark among them.
    EXPECT_EQ(seen.inheritHandles, 0);
    EXPECT_EQ(seen.creationFlags, 0u);
    EXPECT_TRUE(seen.environmentNull);
    EXPECT_EQ(Show(seen.currentDirectory), "C:\\drivers\\") << "the installer's own folder";
    // Windows reads the record's size from its first field, and stray bytes in the other fields
    // could be taken for settings, so the rest must be zero.
    EXPECT_EQ(seen.startupSize, sizeof(os::STARTUPINFOW));
    EXPECT_TRUE(seen.startupOtherwiseZero);
    EXPECT_TRUE(seen.processRecordZero);
}

TEST_F(LauncherTest, StartInstallerHandsOverTheBufferItself)
{
    // Process creation may write into the command line, so it gets the
    // caller's buffer, not a copy.
    LauncherText CommandLine;
    TextCopy(CommandLine, u"dpinst.exe /q ");
    InstallerPathText path;
    TextCopy(path, u"C:\\drivers\\dpinst.exe");
    EXPECT_EQ(StartInstaller(Console{}, path, CommandLine, u"/q "), LAUNCH_COMPLETED);
    EXPECT_EQ(world.log.createProcess.commandLineBuffer, CommandLine);
    EXPECT_EQ(Started(), "dpinst.exe /q ");
    EXPECT_EQ(Output(), "Installing drivers...");
}

TEST_F(LauncherTest, InstallerIsStartedFromTheLaunchersOwnFolder)
{
    // The running module's path decides; the name the launcher was started
    // by (here always a different folder) and the current folder do not.
    struct Case {
        const char* name;
        std::u16string modulePath;
        os::WORD architecture;
        std::u16string applicationName;
    };
    const std::u16string folder255(254, u'd');  // with its backslash, 255 units
    // MAX_PATH is 260 with the terminator, which leaves 259 units. In the 64-bit row 246 + 1 + 12
    // gives 259 for both the launcher's path and the installer's. In the 32-bit row the launcher's
    // path has 248 + 1 + 5 = 254 units, while the installer's, with a name of 10, reaches 259.
    const Case cases[] = {
        {"a plain folder", u"C:\\drivers\\drvsetup.exe", os::ARCHITECTURE_AMD64,
         u"C:\\drivers\\dpinst64.exe"},
        {"32-bit", u"C:\\drivers\\drvsetup.exe", os::ARCHITECTURE_INTEL, u"C:\\drivers\\dpinst.exe"},
        {"spaces and letters outside ASCII", u"C:\\Mes pilotes \u00e9\u4e2d\\x y\\drvsetup.exe",
         os::ARCHITECTURE_AMD64, u"C:\\Mes pilotes \u00e9\u4e2d\\x y\\dpinst64.exe"},
        {"a network share", u"\\\\server\\share\\drvsetup.exe", os::ARCHITECTURE_AMD64,
         u"\\\\server\\share\\dpinst64.exe"},
        {"a renamed launcher", u"C:\\d\\setup.exe", os::ARCHITECTURE_AMD64, u"C:\\d\\dpinst64.exe"},
        // Folder and installer name together fill 259 units.
        {"the longest module path, 259 units", std::u16string(246, u'd') + u"\\drvsetup.exe",
         os::ARCHITECTURE_AMD64, std::u16string(246, u'd') + u"\\dpinst64.exe"},
        {"a short name, the longest 32-bit path", std::u16string(248, u'd') + u"\\a.exe",
         os::ARCHITECTURE_INTEL, std::u16string(248, u'd') + u"\\dpinst.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.modulePath = c.modulePath.c_str();
        world.facts.nativeArchitecture = c.architecture;
        const char16_t* arguments[] = {u"D:\\elsewhere\\drvsetup.exe", u"/q"};
        EXPECT_EQ(LauncherMain(2, arguments), LAUNCH_COMPLETED);
        EXPECT_EQ(Show(world.log.createProcess.applicationName), Show(c.applicationName));
        EXPECT_EQ(Started(), c.architecture == os::ARCHITECTURE_INTEL ? "dpinst.exe /q " : "dpinst64.exe /q ");
        const sim::CallRecord* path = FirstOf(Call::GetModuleFileNameW);
        // The record is dereferenced below, so a run that never asked for the module path has to
        // stop here.
        ASSERT_NE(path, nullptr);
        EXPECT_TRUE(path->moduleNull) << "the launcher's own executable";
        EXPECT_EQ(path->capacity, 260u) << "MAX_PATH";
    }
}

TEST_F(LauncherTest, AFolderThatCannotHoldTheInstallerStartsNothing)
{
    const std::string TOO_LONG = "The launcher's path is too long to start the installer from.\r\n";
    struct Case {
        const char* name;
        std::u16string modulePath;
        os::WORD architecture;
        std::string message;
    };
    // Two limits are tested. The launcher's path may fit while the installer's does not: 247 + 1 +
    // 5 is 253, but 248 + 12 is 260 and leaves no room for the terminator. Or the launcher's own
    // path is cut by the platform. A cut path is refused even when its folder is short, as with
    // C:\d\, where the installer's path would have fitted.
    const Case cases[] = {
        // A short name fits where the installer's does not: 248 + 12 units.
        {"a short name, one unit too many for dpinst64.exe", std::u16string(247, u'd') + u"\\a.exe",
         os::ARCHITECTURE_AMD64, TOO_LONG},
        {"a short name, one unit too many for dpinst.exe", std::u16string(249, u'd') + u"\\a.exe",
         os::ARCHITECTURE_INTEL, TOO_LONG},
        {"a module path of 260 units, cut by the platform", std::u16string(247, u'd') + u"\\drvsetup.exe",
         os::ARCHITECTURE_AMD64, TOO_LONG},
        {"a long name cut by the platform, its folder short", u"C:\\d\\" + std::u16string(300, u'n') + u".exe",
         os::ARCHITECTURE_AMD64, TOO_LONG},
        {"a much longer module path", std::u16string(300, u'd') + u"\\drvsetup.exe",
         os::ARCHITECTURE_AMD64, TOO_LONG},
        {"a path without a folder", u"drvsetup.exe", os::ARCHITECTURE_AMD64,
         "The launcher's own path names no folder.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.modulePath = c.modulePath.c_str();
        world.facts.nativeArchitecture = c.architecture;
        EXPECT_EQ(Run({u"x"}), LAUNCH_NO_INSTALLER_PATH);
        const std::string word = c.architecture == os::ARCHITECTURE_INTEL ? "32-bit" : "64-bit";
        // The system is named before the installer's path is worked out, so the display line comes
        // before the refusal. It is built here because the word size changes with the row.
        EXPECT_EQ(Output(), "\r\nMicrosoft Windows 7 Ultimate Edition (build 7600), " + word + "\r\n" + c.message);
        EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
    }
}

TEST_F(LauncherTest, ACutModulePathReadsNoSettingsFile)
{
    // Cut by the platform (and on old releases unterminated), the path names
    // no folder the launcher could trust: no settings file is looked for
    // beside it, and the installer's path says why the run ends.
    for (const std::u16string& modulePath :
         {std::u16string(247, u'd') + u"\\drvsetup.exe", u"C:\\d\\" + std::u16string(300, u'n') + u".exe"}) {
        SCOPED_TRACE(modulePath.size());
        world = sim::World{};
        world.facts.modulePath = modulePath.c_str();
        world.facts.settingsText = u"[drvsetup]\nnot a setting\n";
        EXPECT_EQ(Run({u"x"}), LAUNCH_NO_INSTALLER_PATH);
        EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "The launcher's path is too long to start the installer from.\r\n");
        EXPECT_EQ(CountOf(Call::CreateFileW), 0) << "neither a settings file nor a log";
    }
}

TEST_F(LauncherTest, RefusedPlatformPrintsOnlyTheRefusal)
{
    world.facts.platformId = 1;
    EXPECT_EQ(Run({u"x"}), LAUNCH_UNSUPPORTED);
    // The text starts without the line break that opens a display line: the platform is refused
    // before any system name is printed.
    EXPECT_EQ(Output(), "This program does not support this version of Windows.\r\n");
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
    // A known name is not enough to get an installer: Server 2003 x64 is named in full and still
    // refused, although its processor is the one dpinst64.exe serves elsewhere. Release 5.3 has no
    // name, which leaves two blanks after "Microsoft". These display lines end after the build
    // number, without a word size.
    const Case cases[] = {
        {"Server 2003 x64", 5, 2, os::PRODUCT_TYPE_SERVER, os::ARCHITECTURE_AMD64,
         "Microsoft Windows Server 2003, Standard x64 Edition (build 7600)"},
        {"release 5.3", 5, 3, os::PRODUCT_TYPE_WORKSTATION, os::ARCHITECTURE_INTEL,
         "Microsoft  (build 7600)"},
        {"Windows 7 on Itanium", 6, 1, os::PRODUCT_TYPE_WORKSTATION, os::ARCHITECTURE_IA64,
         "Microsoft Windows 7 Ultimate Edition (build 7600)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.majorVersion = c.major;
        world.facts.minorVersion = c.minor;
        world.facts.productType = c.productType;
        world.facts.nativeArchitecture = c.architecture;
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
    // 12 + 1 + 241 + 1 is exactly 255, and one more letter makes 256. The tail alone overflows
    // with 254 + 2 = 256 units, or with 130 short arguments, 1 + 130 * 2 = 261. The 120 quotes
    // double to 240 when escaped; with the outer quotes, the two blanks and the name that is 256,
    // though unescaped they would fit easily.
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
            // The full length shows that the longest line was passed on whole and not cut to fit.
            EXPECT_EQ(Started().size(), 255u);
        } else {
            EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
            EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "The command line is too long for the installer.\r\n");
        }
    }
}

TEST_F(LauncherTest, DisplayNameBytesFollowTheConsoleRules)
{
    // The text needs its own terminator. In byte output U+00E9 fits in one byte and is written as
    // 0xE9, while U+4E2D does not fit and becomes '?'.
    const char16_t servicePack[] = {u'S', u'P', 0x00E9, 0x4E2D, 0};
    SetServicePack(servicePack);
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    EXPECT_EQ(Output(),
              "\r\nMicrosoft Windows 7 Ultimate Edition SP\xE9? (build 7600), 64-bit\r\n"
              "Installing drivers...");
}

TEST_F(LauncherTest, AMissingInstallersPathIsReadableOnAConsole)
{
    // A folder named in Cyrillic, Latin-1 and CJK letters (U+0418 U+0432 U+0430 U+043D, U+00E9, U+4E2D).
    const std::u16string folder = u"C:\\\u0418\u0432\u0430\u043D \u00E9\u4E2D";
    const std::u16string launcher = folder + u"\\drvsetup.exe";
    const std::string lines = "CreateProcess failed (2).\r\nThe driver installer was not found: ";
    const std::string extract =
        "\r\nExtract the whole driver package to a folder and start the launcher from there.\r\n";
    // The same failure is run twice because the text takes two routes. A console receives UTF-16
    // units, collected by Screen(); redirected output receives bytes, collected by Output(). In
    // either run the other collector must stay empty, or text would have been written twice.
    for (const bool console : {true, false}) {
        SCOPED_TRACE(console ? "on a console" : "redirected");
        world = sim::World{};
        world.facts.modulePath = launcher.c_str();
        world.facts.outputIsConsole = console;
        world.faults.createProcessFails = true;
        // Error 2 is "file not found", which brings up the lines with the missing path and the
        // advice to extract the package.
        world.faults.createProcessError = 2;
        EXPECT_EQ(Run({u"x"}), LAUNCH_START_FAILED);
        if (console) {
            // Widening char by char is correct just for ASCII, so the folder, which holds other
            // letters, is joined on as UTF-16.
            const std::string ascii = HEALTHY_DISPLAY_LINE + lines;
            const std::u16string expected = std::u16string(ascii.begin(), ascii.end()) + folder +
                                            u"\\dpinst64.exe" + std::u16string(extract.begin(), extract.end());
            EXPECT_EQ(Show(Screen()), Show(expected));
            EXPECT_EQ(Output(), "");
        } else {
            // Today's bytes: U+00E9 as its byte, every unit above 255 as '?'.
            EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + lines + "C:\\???? \xE9?\\dpinst64.exe" + extract);
            EXPECT_EQ(Show(Screen()), "");
        }
    }
}

}  // namespace
