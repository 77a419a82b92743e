// The log against a local user and a packager's typo: no file of someone
// else's written, no device or package file taken for the log, no install
// held up by its lock, a line cut by a full disk never glued to the next,
// and no line forged by a text the launcher is given.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "settings_log_fixture.h"

namespace {

// A run that installs, whose log is `log` (as written in the file).
class LogSafety : public SettingsAndLog {
protected:
    int RunWithLog(const std::u16string& log, const std::vector<std::u16string>& arguments = {u"x"})
    {
        Settings(u"[drvsetup]\narguments=/q\nlog=" + log + u"\n");
        return Run(arguments);
    }

    // The path the log was opened at, or "" when none was.
    std::string Opened() const
    {
        for (int index = 0; index < world.log.count; ++index) {
            const sim::CallRecord& call = world.log.calls[index];
            if (call.call == Call::CreateFileW && call.disposition == 4u) return Show(call.path);
        }
        return "";
    }

    const std::string run = HEALTHY_DISPLAY_LINE + INSTALLING;
};

TEST_F(LogSafety, OnlyAPlainFilesPathIsALog)
{
    // Refused before anything is opened: a device, a pipe (whose server
    // could take on the run's identity), a volume, a stream, a folder, a
    // namespace path, and the package's own files.
    const std::string NOT_A_FILE = "is not a file on a drive or a share: this run is not logged.";
    const std::string PACKAGE = "is one of the package's own files: this run is not logged.";
    struct Case {
        const char16_t* log;
        std::string verdict;  // "": used
        const char* opened;
    };
    const Case cases[] = {
        {u"C:\\Logs\\drvsetup.log", "", "C:\\Logs\\drvsetup.log"},
        {u"\\\\server\\logs\\drvsetup.log", "", "\\\\server\\logs\\drvsetup.log"},
        {u"C:\\Logs\\..\\Windows\\.\\drvsetup.log", "", "C:\\Windows\\drvsetup.log"},
        {u"C:\\Logs/sub/drvsetup.log", "", "C:\\Logs\\sub\\drvsetup.log"},
        {u"C:\\Logs\\COMMANDS.log", "", "C:\\Logs\\COMMANDS.log"},
        {u"\\\\.\\NUL", NOT_A_FILE, ""},
        {u"\\\\.\\COM1", NOT_A_FILE, ""},
        {u"\\\\.\\C:", NOT_A_FILE, ""},
        {u"\\\\.\\pipe\\x", NOT_A_FILE, ""},
        {u"\\\\?\\C:\\Logs\\drvsetup.log", NOT_A_FILE, ""},
        {u"\\\\server\\pipe\\x", NOT_A_FILE, ""},
        {u"\\\\localhost\\PIPE\\x", NOT_A_FILE, ""},
        {u"\\\\server\\mailslot\\x", NOT_A_FILE, ""},
        {u"\\\\server", NOT_A_FILE, ""},
        {u"\\\\server\\share", NOT_A_FILE, ""},
        {u"C:\\Logs\\COM1", NOT_A_FILE, ""},
        {u"C:\\Logs\\nul.log", NOT_A_FILE, ""},
        {u"C:\\Logs\\Con .txt", NOT_A_FILE, ""},
        {u"C:\\Logs\\LPT9.log", NOT_A_FILE, ""},
        {u"C:\\Logs\\COM\u00B9", NOT_A_FILE, ""},
        {u"C:\\Logs\\CONOUT$", NOT_A_FILE, ""},
        {u"C:\\Logs\\drvsetup.log:hidden", NOT_A_FILE, ""},
        {u"C:\\Logs\\", NOT_A_FILE, ""},
        {u"C:\\Logs\\*.log", NOT_A_FILE, ""},
        {u"C:\\drivers\\dpinst64.exe", PACKAGE, ""},
        {u"C:\\DRIVERS\\dpinst.exe", PACKAGE, ""},
        {u"C:\\drivers\\drvsetup.exe", PACKAGE, ""},
        {u"C:\\drivers\\.\\drvsetup.ini", PACKAGE, ""},
        {u"C:\\drivers\\sub\\..\\dpinst64.exe", PACKAGE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.log));
        world = sim::World{};
        EXPECT_EQ(RunWithLog(c.log), LAUNCH_COMPLETED);
        EXPECT_EQ(Started(), "dpinst64.exe /q x ") << "the install is the same either way";
        EXPECT_EQ(Opened(), c.opened);
        if (c.verdict.empty()) {
            EXPECT_EQ(Output(), run);
            EXPECT_GT(world.log.appendWrites, 0);
        } else {
            std::string written;  // as the screen, redirected, gets it: a byte a unit
            for (const char16_t* unit = c.log; *unit != 0; ++unit) written += static_cast<char>(*unit);
            EXPECT_EQ(Output(), "The log \"" + written + "\" " + c.verdict + "\r\n" + run);
            EXPECT_EQ(world.log.appendWrites, 0);
        }
    }
}

TEST_F(LogSafety, AShortNameOfAPackageFileIsThatFile)
{
    world.facts.shortPath = u"C:\\drivers\\DPINST~1.EXE";
    world.facts.longPath = u"C:\\drivers\\dpinst64.exe";
    EXPECT_EQ(RunWithLog(u"C:\\drivers\\DPINST~1.EXE"), LAUNCH_COMPLETED);
    EXPECT_EQ(Output(), "The log \"C:\\drivers\\DPINST~1.EXE\" is one of the package's own files: this run is not "
                        "logged.\r\n" + run);
    EXPECT_EQ(Opened(), "");
}

TEST_F(LogSafety, ALinkIsOpenedAsItselfAndRefused)
{
    // Another user's hard link to a file of theirs (hosts, say), a symbolic
    // link or a junction, a device or a folder where the log should be:
    // never written to. The link is opened as itself, so that no file is
    // created where it points.
    struct Case {
        const char* name;
        std::function<void(sim::File&)> make;
        bool used;
    };
    const Case cases[] = {
        {"a plain file", [](sim::File&) {}, true},
        {"a hard link: a second name", [](sim::File& f) { f.links = 2; }, false},
        {"a symbolic link or a junction", [](sim::File& f) { f.isLink = true; }, false},
        {"a reparse point of another kind", [](sim::File& f) { f.attributes = 0x420; }, false},
        {"a folder", [](sim::File& f) { f.attributes = 0x10; }, false},
        {"a character device", [](sim::File& f) { f.fileType = 2; }, false},
        {"a pipe", [](sim::File& f) { f.fileType = 3; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.files[0].path = u"C:\\Windows\\drvsetup.log";
        c.make(world.facts.files[0]);
        EXPECT_EQ(RunWithLog(u"%SystemRoot%\\drvsetup.log"), LAUNCH_COMPLETED);
        EXPECT_EQ(Started(), "dpinst64.exe /q x ");
        const sim::CallRecord* open = nullptr;
        for (int index = 0; index < world.log.count; ++index) {
            if (world.log.calls[index].call == Call::CreateFileW && world.log.calls[index].disposition == 4u) {
                open = &world.log.calls[index];
            }
        }
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->flags, 0x00200080u) << "FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL";
        if (c.used) {
            EXPECT_EQ(Output(), run);
            EXPECT_GT(world.log.appendWrites, 0);
        } else {
            EXPECT_EQ(Output(), "The log \"C:\\Windows\\drvsetup.log\" is not a plain file (a link, a folder or a "
                                "device): this run is not logged.\r\n" + run);
            EXPECT_EQ(world.log.appendWrites, 0) << "nothing written to it";
        }
    }
    // What cannot be asked of it is not trusted either.
    world = sim::World{};
    world.facts.files[0].path = u"C:\\Windows\\drvsetup.log";
    world.facts.files[0].informationFails = true;
    EXPECT_EQ(RunWithLog(u"%SystemRoot%\\drvsetup.log"), LAUNCH_COMPLETED);
    EXPECT_EQ(Output(), "The log \"C:\\Windows\\drvsetup.log\" cannot be opened (1): this run is not logged.\r\n" + run);
    EXPECT_EQ(world.log.appendWrites, 0);
}

TEST_F(LogSafety, AHeldLockHoldsTheInstallUpOnlyBriefly)
{
    // Anyone who can read the log can take its lock. A run asks for it a
    // bounded number of times, never waiting on it, then stops logging.
    struct Case {
        const char* name;
        int heldFor;  // the lock's requests that find it held
        bool logged;
    };
    const Case cases[] = {
        {"free", 0, true},
        {"held by another run for a while", 99, true},
        {"held for good", 1000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.faults.lockHeldElsewhereFor = c.heldFor;
        EXPECT_EQ(RunWithLog(u"C:\\l.log"), LAUNCH_COMPLETED);
        EXPECT_EQ(Started(), "dpinst64.exe /q x ");
        int slept = 0;
        for (int index = 0; index < world.log.count; ++index) {
            if (world.log.calls[index].call == Call::Sleep) slept += static_cast<int>(world.log.calls[index].milliseconds);
        }
        EXPECT_LE(slept, 5000) << "held up for at most 5 s";
        if (c.logged) {
            EXPECT_EQ(Output(), run);
            EXPECT_EQ(world.log.appendWrites, 7);
        } else {
            EXPECT_EQ(Output(), "Another program holds the log locked: the rest of this run is not logged.\r\n" + run);
            EXPECT_EQ(world.log.appendWrites, 0);
            EXPECT_EQ(slept, 99 * 50);
        }
    }
}

TEST_F(LogSafety, AFullDiskMidLineIsSaidAsSuch)
{
    // A write that takes part of the line is no success; the error Windows
    // has is not this write's, so none is named.
    world.faults.appendWriteFails = true;
    world.faults.appendWritesBeforeFailing = 2;
    world.faults.appendWriteTakes = 20;
    world.lastError = 6;  // left over from an earlier call
    EXPECT_EQ(RunWithLog(u"C:\\l.log"), LAUNCH_COMPLETED);
    const std::string line = AT_START + "| " + HEALTHY_DISPLAY + "\r\n";
    EXPECT_EQ(Output(), "\r\n" + HEALTHY_DISPLAY + "\r\nWriting to the log stopped after 20 of " +
                            std::to_string(line.size()) + " bytes: the rest of this run is not logged.\r\n" +
                            INSTALLING);
    EXPECT_EQ(world.log.appendWrites, 3) << "nothing written after it";
    int closed = 0;
    for (int index = 0; index < world.log.count; ++index) {
        closed += world.log.calls[index].call == Call::CloseHandle && world.log.calls[index].handle != sim::PROCESS_HANDLE &&
                  world.log.calls[index].handle != sim::THREAD_HANDLE;
    }
    EXPECT_EQ(closed, 4) << "the settings file's, the launcher's, the installer's and the log's: once each";
}

TEST_F(LogSafety, ARunStartsOnALineOfItsOwn)
{
    // A run cut short by a full disk left its last line open; the next run's
    // first line must not be glued to it.
    struct Case {
        const char* name;
        os::DWORD size;
        const char* tail;
        std::string before;  // what comes before the first line's stamp
    };
    const Case cases[] = {
        {"a new log", 0, "", BOM},
        {"a log whose last line ended", 120, "\r\n", ""},
        {"a log whose last line ended with LF alone", 120, "\n", ""},
        {"a log whose last line was cut", 120, "(build 76", "\r\n"},
        {"a log of one byte", 1, "x", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.appendedFileSize = c.size;
        world.facts.appendedFileTail = c.tail;
        EXPECT_EQ(RunWithLog(u"C:\\l.log"), LAUNCH_COMPLETED);
        const std::vector<std::string> writes = Writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes[0].substr(0, c.before.size() + AT_START.size()), c.before + AT_START);
        for (std::size_t index = 1; index < writes.size(); ++index) {
            EXPECT_EQ(writes[index].substr(0, 11), "2026-12-14 ") << "only the first";
        }
    }
    const sim::CallRecord* read = FirstOf(Call::ReadFileAt);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->offsetLow, 0u);
    EXPECT_EQ(read->bytesAsked, 1u) << "a log of one byte";
}

TEST_F(LogSafety, NoTextCanForgeALine)
{
    // A caller's argument, or an account name a parent set, holding a line
    // break: written so that it stays inside its own line. The screen shows
    // what it always did.
    const std::u16string forged = u"x\r\n2027-01-03 09:00:00+00:00 VM #999 drvsetup.exe ended with status 0: ok\u2028y";
    world.facts.environment[2] = u"USERNAME=eve\nPC01 #1 forged";
    EXPECT_EQ(RunWithLog(u"C:\\l.log", {forged}), LAUNCH_COMPLETED);
    const std::vector<std::string> writes = Writes();
    ASSERT_EQ(writes.size(), 7u) << Log();
    EXPECT_EQ(writes[0], BOM + AT_START + "drvsetup.exe " + VERSION +
                             " started by CONTOSO\\eve\\x0APC01 #1 forged on PC01 in C:\\drivers\\\r\n");
    EXPECT_EQ(writes[3], AT_START + "Starting C:\\drivers\\dpinst64.exe with the command line: dpinst64.exe /q "
                                    "\"x\\x0D\\x0A2027-01-03 09:00:00+00:00 VM #999 drvsetup.exe ended with status 0: "
                                    "ok\\u2028y\" \r\n");
    for (const std::string& write : writes) {
        EXPECT_EQ(write.find('\r'), write.size() - 2) << "one line a write: " << write;
    }
    // Tabs and the C1 controls too, and DEL; other letters are kept.
    world = sim::World{};
    EXPECT_EQ(RunWithLog(u"C:\\l.log", {u"a\tb\u007F\u0085\u00A0\u4E2D"}), LAUNCH_COMPLETED);
    ASSERT_EQ(Writes().size(), 7u);
    EXPECT_EQ(Writes()[3], AT_START + "Starting C:\\drivers\\dpinst64.exe with the command line: dpinst64.exe /q "
                                      "\"a\\x09b\\x7F\\x85\xC2\xA0\xE4\xB8\xAD\" \r\n");
}

TEST_F(LogSafety, EachLineCarriesItsOffsetFromUtc)
{
    struct Case {
        const char* name;
        int offset;
        bool zoneFails;
        const char* stamp;
    };
    const Case cases[] = {
        {"east of UTC", 60, false, "2026-12-14 21:36:30+01:00 "},
        {"UTC", 0, false, "2026-12-14 21:36:30+00:00 "},
        {"west, by half hours", -(9 * 60 + 30), false, "2026-12-14 21:36:30-09:30 "},
        {"east, past midnight in UTC's day", 14 * 60, false, "2026-12-14 21:36:30+14:00 "},
        {"west, into UTC's next day", -12 * 60, false, "2026-12-14 21:36:30-12:00 "},
        {"no zone to be had: UTC", 60, true, "2026-12-14 20:36:30Z "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.utcOffsetMinutes = c.offset;
        world.faults.localTimeFails = c.zoneFails;
        EXPECT_EQ(RunWithLog(u"C:\\l.log"), LAUNCH_COMPLETED);
        ASSERT_FALSE(Writes().empty());
        EXPECT_EQ(Writes()[1].substr(0, std::string(c.stamp).size()), c.stamp);
    }
    // Across a month's and a year's end.
    world = sim::World{};
    world.facts.localTime = {2027, 1, 5, 1, 0, 30, 0, 0};
    world.facts.utcOffsetMinutes = 90;
    EXPECT_EQ(RunWithLog(u"C:\\l.log"), LAUNCH_COMPLETED);
    EXPECT_EQ(Writes()[1].substr(0, 26), "2027-01-01 00:30:00+01:30 ");
}

TEST_F(LogSafety, TheAccountAndTheComputerAsFarAsTheyGo)
{
    // `%USERDOMAIN%\%USERNAME%` may be set by a parent to anything: up to
    // 255 units it is shown whole; longer, as "?", never cut or garbled.
    for (const std::size_t units : {253u, 254u, 255u, 256u, 300u}) {
        SCOPED_TRACE(units);
        world = sim::World{};
        const std::u16string user = u"USERNAME=" + std::u16string(units - 8, u'u');  // "CONTOSO\" is 8
        world.facts.environment[2] = user.c_str();
        EXPECT_EQ(RunWithLog(u"C:\\l.log"), LAUNCH_COMPLETED);
        ASSERT_FALSE(Writes().empty());
        const std::string account = units <= 255 ? "CONTOSO\\" + std::string(units - 8, 'u') : "?";
        EXPECT_EQ(Writes()[0], BOM + AT_START + "drvsetup.exe " + VERSION + " started by " + account +
                                   " on PC01 in C:\\drivers\\\r\n");
    }
    // No computer's name to be had: "?".
    world = sim::World{};
    world.faults.computerNameFails = true;
    EXPECT_EQ(RunWithLog(u"C:\\l.log"), LAUNCH_COMPLETED);
    ASSERT_FALSE(Writes().empty());
    EXPECT_EQ(Writes()[0], BOM + "2026-12-14 21:36:30+01:00 ? #4321 drvsetup.exe " + VERSION +
                               " started by CONTOSO\\alice on ? in C:\\drivers\\\r\n");
}

TEST_F(LogSafety, TheLongestLineIsWhole)
{
    // A 240-unit CJK folder and a 240-unit CJK argument, three bytes a unit:
    // the note of the installer's start is the longest line there is.
    const std::u16string folder = u"C:\\" + std::u16string(240, u'\u4E2D');
    const std::u16string launcher = folder + u"\\drvsetup.exe";
    world.facts.modulePath = launcher.c_str();
    const std::u16string argument(240, u'\u6587');
    Settings(u"[drvsetup]\nlog=C:\\l.log\n");
    EXPECT_EQ(Run({argument}), LAUNCH_COMPLETED);
    const std::vector<std::string> writes = Writes();
    ASSERT_GE(writes.size(), 4u);
    std::string utf8Folder = "C:\\";
    for (int index = 0; index < 240; ++index) utf8Folder += "\xE4\xB8\xAD";
    std::string utf8Argument;
    for (int index = 0; index < 240; ++index) utf8Argument += "\xE6\x96\x87";
    const std::string expected = AT_START + "Starting " + utf8Folder + "\\dpinst64.exe with the command line: "
                                 "dpinst64.exe " + utf8Argument + " \r\n";
    EXPECT_EQ(writes[3], expected);
    EXPECT_GT(expected.size(), 1534u);
}

TEST_F(LogSafety, TheExpansionOfTheLogsPathIsExact)
{
    // Windows writes what fits of an expansion too long for its buffer;
    // such a path is refused whole, never used cut.
    struct Case {
        const char* name;
        std::u16string value;  // of LONG
        bool used;
    };
    const std::u16string log = u"%LONG%\\l.log";  // 6 units after LONG
    const Case cases[] = {
        {"259 units expanded", u"C:\\" + std::u16string(250, u'a'), true},
        {"260", u"C:\\" + std::u16string(251, u'a'), false},
        {"a value that shrinks: 300 units written as 12", u"C:\\" + std::u16string(10, u'a'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        const std::u16string variable = u"LONG=" + c.value;
        world.facts.environment[4] = variable.c_str();
        EXPECT_EQ(RunWithLog(log), LAUNCH_COMPLETED);
        if (c.used) {
            EXPECT_EQ(Opened(), Show(c.value + u"\\l.log"));
        } else {
            EXPECT_EQ(Opened(), "");
            EXPECT_EQ(Output(), "The log's path in the settings file is longer than 259 characters: this run is not "
                                "logged.\r\n" + run);
        }
    }
    // The longest value written: 259 units, variables in it or not.
    world = sim::World{};
    const std::u16string written = u"%SystemRoot%\\" + std::u16string(259 - 13, u'l');
    EXPECT_EQ(RunWithLog(written), LAUNCH_COMPLETED);
    EXPECT_EQ(Opened(), "C:\\Windows\\" + std::string(259 - 13, 'l'));
    world = sim::World{};
    EXPECT_EQ(RunWithLog(written + u"l"), LAUNCH_COMPLETED);
    EXPECT_EQ(Opened(), "") << "260 units as written, however short once expanded";
}

}  // namespace
