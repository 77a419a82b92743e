// Process creation refused for want of administrator rights (740): Windows
// is asked to start the same installer elevated, through ShellExecuteExW
// found at run time in the system's shell32.dll.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "test_support.h"

namespace {

using sim::Call;

const std::string NEEDS_ADMINISTRATOR =
    "CreateProcess failed (740).\r\n"
    "The driver installer needs administrator rights: start the launcher as an administrator.\r\n";

class Elevation : public SimulatedWindows {
protected:
    void SetUp() override
    {
        SimulatedWindows::SetUp();
        RequireElevation();
    }

    void RequireElevation()
    {
        world.faults.createProcessFails = true;
        world.faults.createProcessError = 740;  // ERROR_ELEVATION_REQUIRED
    }

    int Run(const std::vector<std::u16string>& arguments = {u"/q"})
    {
        std::vector<const char16_t*> vector = {u"drvsetup.exe"};
        for (const std::u16string& argument : arguments) vector.push_back(argument.c_str());
        return LauncherMain(static_cast<int>(vector.size()), vector.data());
    }

    // The calls from the failed process creation on.
    std::vector<Call> CallsFromCreateProcess() const
    {
        const std::vector<Call> calls = Calls();
        std::size_t start = 0;
        while (start < calls.size() && calls[start] != Call::CreateProcessW) ++start;
        return std::vector<Call>(calls.begin() + static_cast<long>(start), calls.end());
    }

    std::vector<std::string> Named(Call call, bool exportNames) const
    {
        std::vector<std::string> names;
        for (int index = 0; index < world.log.count; ++index) {
            const sim::CallRecord& record = world.log.calls[index];
            if (record.call == call) names.push_back(exportNames ? record.exportName : Show(record.path));
        }
        return names;
    }
};

TEST_F(Elevation, CallsInOrder)
{
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    const std::vector<Call> expected = {
        Call::CreateProcessW, Call::GetLastError,                                 // 740
        Call::GetSystemDirectoryW, Call::LoadLibraryW, Call::GetProcAddress,      // shell32
        Call::GetSystemDirectoryW, Call::LoadLibraryW, Call::GetProcAddress,      // ole32
        Call::GetProcAddress, Call::CoInitializeEx,
        Call::ShellExecuteExW, Call::CoUninitialize,
        Call::GetStandardOutput, Call::GetConsoleMode, Call::WriteFile,                                 // "Installing drivers..."
        Call::WaitForSingleObject, Call::GetExitCodeProcess, Call::CloseHandle};
    EXPECT_EQ(CallsFromCreateProcess(), expected);
    EXPECT_EQ(Named(Call::LoadLibraryW, false),
              (std::vector<std::string>{"C:\\Windows\\system32\\shell32.dll", "C:\\Windows\\system32\\ole32.dll"}));
    const std::vector<std::string> exports = Named(Call::GetProcAddress, true);
    ASSERT_GE(exports.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(exports.end() - 3, exports.end()),
              (std::vector<std::string>{"ShellExecuteExW", "CoInitializeEx", "CoUninitialize"}));
    EXPECT_EQ(FirstOf(Call::GetSystemDirectoryW)->capacity, 260u) << "MAX_PATH";
    const sim::CallRecord* wait = FirstOf(Call::WaitForSingleObject);
    EXPECT_EQ(wait->handle, sim::ELEVATED_PROCESS_HANDLE);
    EXPECT_EQ(wait->milliseconds, 0xFFFFFFFFu) << "INFINITE";
    EXPECT_EQ(wait[1].handle, sim::ELEVATED_PROCESS_HANDLE);
    EXPECT_EQ(wait[2].handle, sim::ELEVATED_PROCESS_HANDLE);
    EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "Installing drivers...");
}

TEST_F(Elevation, TheRecordAsWindowsDocumentsIt)
{
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    const sim::ShellExecuteRecord& seen = world.log.shellExecute;
    EXPECT_EQ(seen.cbSize, sizeof(os::SHELLEXECUTEINFOW));
    EXPECT_EQ(seen.fMask, 0x40u | 0x100u | 0x400u) << "NOCLOSEPROCESS | NOASYNC | FLAG_NO_UI";
    EXPECT_TRUE(seen.hwndNull);
    EXPECT_EQ(Show(seen.verb), "runas");
    EXPECT_EQ(Show(seen.file), "C:\\drivers\\dpinst64.exe") << "the same full path as for CreateProcessW";
    EXPECT_FALSE(seen.parametersNull);
    EXPECT_EQ(Show(seen.parameters), "/q ");
    EXPECT_EQ(Show(seen.directory), "C:\\drivers\\") << "the installer's folder, as for CreateProcessW";
    EXPECT_EQ(seen.nShow, 1) << "SW_SHOWNORMAL";
    EXPECT_TRUE(seen.otherFieldsZero);
    // COM as Microsoft asks for it, around the call and only around it.
    EXPECT_EQ(seen.comDepth, 1);
    EXPECT_EQ(seen.comFlags, 0x2u | 0x4u) << "COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE";
    EXPECT_TRUE(FirstOf(Call::CoInitializeEx)->reservedNull);
    EXPECT_EQ(world.comDepth, 0) << "balanced by CoUninitialize";
}

TEST_F(Elevation, TheInstallerReadsTheSameArguments)
{
    // Windows starts the installer with its quoted path and the parameters
    // after it; its runtime must split that back into the launcher's
    // arguments, as it does the line given to CreateProcessW.
    struct Case {
        const char* name;
        std::vector<std::u16string> arguments;
        const char* parameters;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"plain", {u"/q", u"/se"}, "/q /se "},
        {"a space", {u"/path", u"C:\\My Drivers"}, "/path \"C:\\My Drivers\" "},
        {"empty", {u""}, "\"\" "},
        {"quotes and backslashes", {u"a\"b", u"C:\\dir\\", u"x y\\"}, "\"a\\\"b\" C:\\dir\\ \"x y\\\\\" "},
        {"a tab", {u"a\tb"}, "\"a\\u0009b\" "},
        {"outside ASCII", {u"\u00e9\u4e2d"}, "\\u00E9\\u4E2D "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        RequireElevation();
        world.facts.modulePath = u"C:\\My Drivers\\drvsetup.exe";
        EXPECT_EQ(Run(c.arguments), LAUNCH_COMPLETED);
        const sim::ShellExecuteRecord& seen = world.log.shellExecute;
        EXPECT_EQ(Show(seen.parameters), c.parameters);
        std::vector<std::u16string> split = SplitArguments(u"\"" + std::u16string(seen.file) + u"\" " + seen.parameters);
        ASSERT_FALSE(split.empty());
        EXPECT_EQ(Show(split[0]), "C:\\My Drivers\\dpinst64.exe");
        split.erase(split.begin());
        std::vector<std::string> got, want;
        for (const auto& argument : split) got.push_back(Show(argument));
        for (const auto& argument : c.arguments) want.push_back(Show(argument));
        EXPECT_EQ(got, want);
        // The same text that follows the name on the line CreateProcessW got.
        EXPECT_EQ(Show(world.log.createProcess.commandLine),
                  std::string("dpinst64.exe") + (c.arguments.empty() ? "" : " ") + c.parameters);
    }
}

TEST_F(Elevation, ParametersSurviveWhatProcessCreationWroteIntoItsLine)
{
    world.faults.createProcessWritesCommandLine = true;
    EXPECT_EQ(Run({u"/q", u"a b"}), LAUNCH_COMPLETED);
    EXPECT_EQ(Show(world.log.shellExecute.parameters), "/q \"a b\" ");
}

TEST_F(Elevation, FailuresSayWhatTheAttemptGave)
{
    struct Case {
        const char* name;
        void (*inject)(sim::World&);
        std::string line;
        bool executed;  // ShellExecuteExW was called
    };
    const Case cases[] = {
        {"consent declined", [](sim::World& w) { w.faults.shellExecuteFails = true; w.faults.shellExecuteError = 1223; },
         "Starting it as an administrator failed (1223).\r\n", true},
        {"no elevation to be had", [](sim::World& w) { w.faults.shellExecuteFails = true; w.faults.shellExecuteError = 5; },
         "Starting it as an administrator failed (5).\r\n", true},
        {"no process came back", [](sim::World& w) { w.faults.shellExecuteGivesNoProcess = true; },
         "Starting it as an administrator gave no process to wait for.\r\n", true},
        {"shell32.dll missing", [](sim::World& w) { w.faults.shell32Missing = true; },
         "Starting it as an administrator failed (126).\r\n", false},
        {"ShellExecuteExW not exported", [](sim::World& w) { w.faults.lacksShellExecuteExW = true; },
         "Starting it as an administrator failed (127).\r\n", false},
        {"the system folder unknown", [](sim::World& w) { w.faults.systemDirectoryFails = true; w.faults.systemDirectoryError = 8; },
         "Starting it as an administrator failed (8).\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        RequireElevation();
        c.inject(world);
        EXPECT_EQ(Run(), LAUNCH_START_FAILED);
        EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + NEEDS_ADMINISTRATOR + c.line);
        EXPECT_EQ(CountOf(Call::ShellExecuteExW), c.executed ? 1 : 0);
        EXPECT_EQ(CountOf(Call::WaitForSingleObject), 0);
        EXPECT_EQ(CountOf(Call::CreateProcessW), 1) << "nothing else is tried";
        EXPECT_EQ(world.comDepth, 0);
        if (c.executed) {
            // Its error is asked for at once, before COM is undone.
            const sim::CallRecord* execute = FirstOf(Call::ShellExecuteExW);
            const bool failed = world.faults.shellExecuteFails;
            EXPECT_EQ(execute[1].call, failed ? Call::GetLastError : Call::CoUninitialize);
        }
    }
}

TEST_F(Elevation, ComIsAskedForButNotRequired)
{
    // Starting an executable needs no shell extension: without COM the
    // attempt goes on, and only a successful CoInitializeEx is undone.
    struct Case {
        const char* name;
        void (*inject)(sim::World&);
        int initializations;
        int uninitializations;
        int depthAtCall;
    };
    const Case cases[] = {
        {"ole32.dll missing", [](sim::World& w) { w.faults.ole32Missing = true; }, 0, 0, 0},
        {"CoInitializeEx not exported", [](sim::World& w) { w.faults.lacksCoInitializeEx = true; }, 0, 0, 0},
        {"COM already in another mode (RPC_E_CHANGED_MODE)",
         [](sim::World& w) { w.faults.coInitializeResult = static_cast<os::HRESULT>(0x80010106u); }, 1, 0, 0},
        {"COM already started in this mode (S_FALSE)",
         [](sim::World& w) { w.faults.coInitializeResult = 1; }, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        RequireElevation();
        c.inject(world);
        EXPECT_EQ(Run(), LAUNCH_COMPLETED);
        EXPECT_EQ(CountOf(Call::CoInitializeEx), c.initializations);
        EXPECT_EQ(CountOf(Call::CoUninitialize), c.uninitializations);
        EXPECT_EQ(world.log.shellExecute.comDepth, c.depthAtCall);
        EXPECT_EQ(CountOf(Call::ShellExecuteExW), 1);
        EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "Installing drivers...");
    }
}

TEST_F(Elevation, ShellLoadsFromTheSystemFolderByItsFullPath)
{
    struct Case {
        const char* name;
        std::u16string folder;
        std::string shell32;  // the path loaded, or empty for none
        int status;
    };
    const std::u16string deep = u"C:\\" + std::u16string(244, u'w');    // 259 units with "\\shell32.dll"
    const std::u16string deeper = u"C:\\" + std::u16string(245, u'w');  // 260 with it
    const Case cases[] = {
        {"Windows 2000's folder", u"C:\\WINNT\\system32", "C:\\WINNT\\system32\\shell32.dll", LAUNCH_COMPLETED},
        {"another drive", u"D:\\Windows\\System32", "D:\\Windows\\System32\\shell32.dll", LAUNCH_COMPLETED},
        {"the longest that fits", deep, Show(deep) + "\\shell32.dll", LAUNCH_COMPLETED},
        {"too long with the name", deeper, "", LAUNCH_START_FAILED},
        {"too long for the buffer", u"C:\\" + std::u16string(290, u'w'), "", LAUNCH_START_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        RequireElevation();
        world.facts.systemDirectory = c.folder.c_str();
        EXPECT_EQ(Run(), c.status);
        const std::vector<std::string> loaded = Named(Call::LoadLibraryW, false);
        if (c.shell32.empty()) {
            EXPECT_TRUE(loaded.empty());
            EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + NEEDS_ADMINISTRATOR +
                                    "Starting it as an administrator failed (206).\r\n")
                << "ERROR_FILENAME_EXCED_RANGE";
        } else {
            ASSERT_FALSE(loaded.empty());
            EXPECT_EQ(loaded[0], c.shell32);
        }
    }
}

TEST_F(Elevation, NothingOfItWithoutError740)
{
    // shell32 and ole32 are never loaded on the other paths.
    struct Case {
        const char* name;
        bool fails;
        os::DWORD error;
    };
    for (const Case& c : {Case{"started", false, 0}, Case{"not found", true, 2}, Case{"access denied", true, 5},
                          Case{"not a valid program", true, 193}}) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.faults.createProcessFails = c.fails;
        world.faults.createProcessError = c.error;
        Run();
        EXPECT_EQ(CountOf(Call::GetSystemDirectoryW), 0);
        EXPECT_EQ(CountOf(Call::LoadLibraryW), 0);
        EXPECT_EQ(CountOf(Call::ShellExecuteExW), 0);
        EXPECT_EQ(CountOf(Call::CoInitializeEx), 0);
    }
}

}  // namespace
