// The settings file beside the launcher and the log it writes, on the
// simulated Windows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "settings_log_fixture.h"

namespace {

// The baseline for the tests below: no settings are given, so the launcher looks for the file,
// finds none and goes on with the caller's arguments alone. The count of three opens here is the
// one that the tests of an unused log compare with.
TEST_F(SettingsAndLog, WithoutTheFileTheRunIsAsItAlwaysWas)
{
    EXPECT_EQ(Run({u"x"}), LAUNCH_COMPLETED);
    EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + INSTALLING);
    EXPECT_EQ(Started(), "dpinst64.exe x ");
    const sim::CallRecord* looked = FirstOf(Call::CreateFileW);
    ASSERT_NE(looked, nullptr);
    EXPECT_EQ(Show(looked->path), "C:\\drivers\\drvsetup.ini") << "by its full path, beside the launcher";
    // FirstOf points into the list of recorded calls, so index 1 is the call made right after the
    // open. Finding GetLastError there shows that the reason for the failed open is asked at once,
    // before another call can replace it.
    EXPECT_EQ(looked[1].call, Call::GetLastError);
    EXPECT_EQ(CountOf(Call::CreateFileW), 3) << "the settings file (none), the launcher's and the installer's: no log";
    EXPECT_EQ(world.log.appendWrites, 0);
}

// Runs each settings text through both ways of starting the installer: CreateProcess, and the
// shell's elevated start after CreateProcess fails with 740. The defaults must come first in both,
// with the caller's arguments after them and quoted where they hold a space.
TEST_F(SettingsAndLog, TheDefaultArgumentsGoBeforeTheCallers)
{
    struct Case {
        const char* name;
        std::u16string settings;
        std::vector<std::u16string> arguments;
        const char* started;
        // The same text as started without the leading "dpinst64.exe ", since the shell takes the
        // program and its parameters apart. The trailing space stays: "dpinst64.exe x " becomes "x
        // ".
        const char* parameters;  // what an elevated start gets
    };
    const Case cases[] = {
        {"the package's and the caller's", u"[drvsetup]\r\narguments=/q /se\r\n", {u"/path", u"C:\\My Drivers"},
         "dpinst64.exe /q /se /path \"C:\\My Drivers\" ", "/q /se /path \"C:\\My Drivers\" "},
        {"the package's alone", u"[drvsetup]\narguments = /q /se \n", {}, "dpinst64.exe /q /se ", "/q /se "},
        {"a quoted path, as written", u"[DRVSETUP]\nArguments=/path \"C:\\A B\"\n", {u"/q"},
         "dpinst64.exe /path \"C:\\A B\" /q ", "/path \"C:\\A B\" /q "},
        {"empty: the caller's alone", u"[drvsetup]\narguments=\n", {u"x"}, "dpinst64.exe x ", "x "},
        {"no arguments key: a log only", u"[drvsetup]\nlog=\n", {u"x"}, "dpinst64.exe x ", "x "},
        {"other sections are left alone", u"[other]\nkey=1\n[drvsetup]\narguments=/q\n", {u"x"},
         "dpinst64.exe /q x ", "/q x "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool elevated : {false, true}) {
            // Clears the recorded calls and the faults of the pass before. It has to come before
            // Settings, which stores its pointer inside world and would otherwise be undone.
            world = sim::World{};
            Settings(c.settings);
            world.faults.createProcessFails = elevated;
            world.faults.createProcessError = 740;  // ERROR_ELEVATION_REQUIRED
            EXPECT_EQ(Run(c.arguments), LAUNCH_COMPLETED);
            EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + INSTALLING) << "a settings file adds no line";
            // Expected in both passes: when CreateProcess is made to fail, Started still gives the
            // command line it was called with, so the refused attempt and the elevated one can
            // each be compared.
            EXPECT_EQ(Started(), c.started);
            if (elevated) {
                EXPECT_EQ(Show(world.log.shellExecute.parameters), c.parameters);
            }
            const sim::CallRecord* read = FirstOf(Call::CreateFileW);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(Show(read->path), "C:\\drivers\\drvsetup.ini");
            EXPECT_EQ(read->access, 0x80000000u) << "GENERIC_READ";
            EXPECT_EQ(read->share, 7u) << "shared with anyone";
            EXPECT_EQ(read->disposition, 3u) << "OPEN_EXISTING";
        }
    }
}

// Each case gives a file that is refused with status 5 and one line on the screen, before the
// installer or even the Windows version is looked at. The logged flag separates the files whose
// log could still be made out from those where it could not.
TEST_F(SettingsAndLog, AFileThatCannotBeUsedStartsNothing)
{
    // The package's arguments would be missing, and with them perhaps its
    // quiet mode: an unattended install must not run without them. Where
    // the file names a log that can be used, the refusal is logged there
    // too: for a startup script, the log is the only record.
    struct Case {
        const char* name;
        std::u16string settings;
        // Zero means that the step succeeds. Another value is the error code given for opening or,
        // in the next field, for reading the file, and it comes back in brackets in the message,
        // as 5 does in "cannot be read (5)."
        os::DWORD openError;
        os::DWORD readError;
        std::string message;  // after the file's path
        // False where no single log can be taken from the file: it could not be read, it is too
        // large, it has no usable section or it sets the log twice.
        bool logged;
    };
    const std::u16string logLine = u"log=C:\\l.log\n";
    // Far longer than the message will show. The expected text has the first 64 letters, then
    // three dots for the cut and a fourth that ends the sentence.
    const std::u16string longKey(300, u'k');
    std::u16string manyLogs = u"[drvsetup]\n";
    for (int index = 0; index < 61; ++index) manyLogs += logLine;
    manyLogs += u"argument=/q\n";
    const Case cases[] = {
        {"unreadable", u"", 5, 0, " cannot be read (5).", false},
        {"held open by another program, with no sharing", u"", 32, 0, " cannot be read (32).", false},
        {"a read that fails", u"[drvsetup]\n" + logLine, 0, 23, " cannot be read (23).", false},
        {"empty", u"", 0, 0, " sets nothing in a [drvsetup] section.", false},
        {"a misspelt section", u"[drvsetp]\narguments=/q\n", 0, 0, " sets nothing in a [drvsetup] section.", false},
        {"a section of comments alone", u"[drvsetup]\n; arguments=/q\n", 0, 0,
         " sets nothing in a [drvsetup] section.", false},
        {"not an INI file", u"MZ\x90\x03 garbage\n\x01\x02", 0, 0, " sets nothing in a [drvsetup] section.", false},
        {"a misspelt key", u"[drvsetup]\n" + logLine + u"argument=/q\n", 0, 0,
         " has a setting drvsetup.exe does not know: argument.", true},
        {"a key's '=' forgotten", u"[drvsetup]\n" + logLine + u"arguments /q /se\n", 0, 0,
         " has a line that is not a setting in its [drvsetup] section: line 3.", true},
        {"a value without its key", u"[drvsetup]\n" + logLine + u"=/q\n", 0, 0,
         " has a line that is not a setting in its [drvsetup] section: line 3.", true},
        {"a control character in a setting", u"[drvsetup]\n" + logLine + u"arguments=/q\x01\n", 0, 0,
         " has a line that is not a setting in its [drvsetup] section: line 3.", true},
        {"a second [drvsetup] section", u"[drvsetup]\n" + logLine + u"[other]\n[DrvSetup]\narguments=/second\n", 0, 0,
         " has a second [drvsetup] section: line 4.", true},
        {"a key set twice", u"[drvsetup]\n" + logLine + u"arguments=/a\r\nArguments=/b\r\n", 0, 0,
         " sets Arguments twice: line 4.", true},
        {"the log set twice: neither is used", u"[drvsetup]\n" + logLine + u"log=C:\\other.log\n", 0, 0,
         " sets log twice: line 3.", false},
        {"61 logs and a misspelt key", manyLogs, 0, 0, " sets log twice: line 3.", false},
        {"an unknown key too long to show whole", u"[drvsetup]\n" + logLine + longKey + u"=1\n", 0, 0,
         " has a setting drvsetup.exe does not know: " + std::string(64, 'k') + "....", true},
        {"larger than a settings file may be", u"[drvsetup]\n" + logLine + u";" + std::u16string(4096, u'c'), 0, 0,
         " is larger than a settings file may be (8192 bytes).", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        Settings(c.settings);
        world.faults.settingsOpenError = c.openError;
        world.faults.settingsReadError = c.readError;
        EXPECT_EQ(Run({u"x"}), LAUNCH_NO_INSTALLER_PATH);
        const std::string line = "The settings file \"C:\\drivers\\drvsetup.ini\"" + c.message;
        EXPECT_EQ(Output(), line + "\r\n");
        EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
        // The settings are judged before the system is examined, so the screen holds the refusal
        // alone, without the display line that a normal run begins with.
        EXPECT_EQ(CountOf(Call::GetVersionExW), 0) << "nothing else is asked";
        if (!c.logged) {
            EXPECT_EQ(world.log.appendWrites, 0);
            continue;
        }
        const std::vector<std::string> writes = Writes();
        // An assertion that stops the test, because the lines below index three entries and would
        // read past the end of a shorter list. The three are the opening line, the refusal as
        // shown on the screen and the closing status.
        ASSERT_EQ(writes.size(), 3u) << Log();
        // 13 is the length of "drvsetup.exe " with its space. Only this beginning is compared;
        // EachRunsEntry checks the whole opening line, with its version, user and folder.
        EXPECT_EQ(writes[0].substr(0, BOM.size() + AT_START.size() + 13), BOM + AT_START + "drvsetup.exe ");
        // The bar marks a line that was also shown on the screen; lines without it are the log's
        // own notes. The time is still that of the start, since no installer has run to let the
        // clock move.
        EXPECT_EQ(writes[1], AT_START + "| " + line + "\r\n");
        EXPECT_EQ(writes[2], AT_START + "drvsetup.exe ended with status 5 (error): its folder, its file or "
                                        "drvsetup.ini cannot be used.\r\n");
    }
}

// Gives the file as raw bytes instead of through Settings, so that byte order marks, ANSI bytes
// and the exact size are under the test's control. The accented letter in the log's path shows
// whether the encoding was recognised: read wrongly, it would change the path that is opened.
TEST_F(SettingsAndLog, WhatTheFileMayHold)
{
    // Comments and blank lines anywhere, any line end, other sections left
    // alone whatever they hold, quotes around a whole value taken off, and
    // every encoding Notepad saves in, read alike on every release.
    struct Case {
        const char* name;
        std::string bytes;
        const char* started;
        // Null where the file names no log, and then no open of one may be found. Show writes a
        // unit outside ASCII as an escape, so the accented letter is expected as a backslash and
        // u00E9.
        const char* log;  // where the log was opened
    };
    const std::string body = "[drvsetup]\r\narguments=/q\r\nlog=C:\\L\xC3\xA9.log\r\n";  // UTF-8
    // Turns text into UTF-16 bytes behind the mark for the chosen order. U+00E9 becomes 00 E9
    // big-endian and E9 00 little-endian.
    auto utf16 = [](const std::u16string& text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : text) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            // The braces build a string of exactly two bytes. For ASCII letters one of them is
            // zero, which a C string would take for its end.
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        return bytes;
    };
    const std::u16string text = u"[drvsetup]\r\narguments=/q\r\nlog=C:\\L\u00E9.log\r\n";
    const Case cases[] = {
        {"UTF-8 without its mark", body, "dpinst64.exe /q x ", "C:\\L\\u00E9.log"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + body, "dpinst64.exe /q x ", "C:\\L\\u00E9.log"},
        {"ANSI (bytes that are no UTF-8)", "[drvsetup]\r\narguments=/q\r\nlog=C:\\L\xE9.log\r\n", "dpinst64.exe /q x ",
         "C:\\L\\u00E9.log"},
        {"ANSI after UTF-8's mark", "\xEF\xBB\xBF[drvsetup]\r\narguments=/q\r\nlog=C:\\L\xE9.log\r\n",
         "dpinst64.exe /q x ", "C:\\L\\u00E9.log"},
        {"UTF-16 with its mark", utf16(text, false), "dpinst64.exe /q x ", "C:\\L\\u00E9.log"},
        {"UTF-16, big-endian, with its mark", utf16(text, true), "dpinst64.exe /q x ", "C:\\L\\u00E9.log"},
        {"comments and blank lines in the section",
         "; the package's settings\n[drvsetup]\n\n; quiet\n  # and no reboot prompt\narguments=/q\n\t\nlog=C:\\l.log\n",
         "dpinst64.exe /q x ", "C:\\l.log"},
        {"lines ended by CR alone", "[drvsetup]\rarguments=/q\rlog=C:\\l.log", "dpinst64.exe /q x ", "C:\\l.log"},
        {"quotes around the whole value", "[drvsetup]\narguments=\"/q /se\"\nlog=\"C:\\My Logs\\l.log\"\n",
         "dpinst64.exe /q /se x ", "C:\\My Logs\\l.log"},
        {"quotes inside the value kept", "[drvsetup]\narguments=/path \"C:\\A B\"\n",
         "dpinst64.exe /path \"C:\\A B\" x ", nullptr},
        {"another section, whatever it holds", "[other]\nnot a setting\nkey=1\nkey=2\n[drvsetup]\narguments=/q\n",
         "dpinst64.exe /q x ", nullptr},
        {"the largest file there may be",
         "[drvsetup]\narguments=/q\n;" + std::string(8192 - 25, 'c'), "dpinst64.exe /q x ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        // Only the pointer is handed over, so the bytes must outlive Run; they do, as they belong
        // to cases. The size goes with it because UTF-16 text holds zero bytes and cannot be
        // measured by looking for the first one.
        world.facts.settingsBytes = c.bytes.data();
        world.facts.settingsSize = static_cast<os::DWORD>(c.bytes.size());
        EXPECT_EQ(Run({u"x"}), LAUNCH_COMPLETED);
        EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + INSTALLING);
        EXPECT_EQ(Started(), c.started);
        std::string opened;
        for (int index = 0; index < world.log.count; ++index) {
            // Disposition 4 is OPEN_ALWAYS, which creates the file if it is missing. That tells
            // the log's open from that of the settings file, which uses 3, OPEN_EXISTING.
            if (world.log.calls[index].call == Call::CreateFileW && world.log.calls[index].disposition == 4u) {
                opened = Show(world.log.calls[index].path);
            }
        }
        EXPECT_EQ(opened, c.log == nullptr ? "" : c.log);
    }
    // Guards the sum in the largest-file case. The text before the filler is 11 bytes of header
    // line, 13 of arguments line and 1 semicolon, 25 in all; if it is edited without the 25, the
    // file no longer sits exactly on the limit and this fails.
    ASSERT_EQ(std::string("[drvsetup]\narguments=/q\n;").size() + 8192 - 25, 8192u);
}

// Tests two limits that lie close together: what fits in the installer's command line, and what
// fits in the buffer for the settings value. Both give the same status, so the message is what
// tells them apart.
TEST_F(SettingsAndLog, LongArguments)
{
    // "dpinst64.exe" takes 12 of the line's 255 units, a space before and
    // after the defaults 2 more.
    struct Case {
        const char* name;
        // The length of the default arguments alone. The longest that fits is 241, because 12 + 1
        // + 241 + 1 = 255.
        std::size_t units;
        std::vector<std::u16string> arguments;
        int status;
        const char* message;
    };
    // With 241 units of defaults, a caller's "x" and its space bring the line to 257, so it is
    // refused although the defaults alone fit. At 254 the value is still read whole and fails on
    // the line's length; from 255 it can no longer be told from a cut one and is refused as a
    // value.
    const Case cases[] = {
        {"the longest that fits", 241, {}, LAUNCH_COMPLETED, nullptr},
        {"one unit more", 242, {}, LAUNCH_LINE_TOO_LONG, "The command line is too long for the installer."},
        {"fits, but not with the caller's", 241, {u"x"}, LAUNCH_LINE_TOO_LONG,
         "The command line is too long for the installer."},
        {"the longest value read whole", 254, {}, LAUNCH_LINE_TOO_LONG,
         "The command line is too long for the installer."},
        {"a value that fills the buffer, perhaps cut", 255, {}, LAUNCH_LINE_TOO_LONG,
         "The arguments in the settings file are too long for the installer."},
        {"far longer", 2000, {}, LAUNCH_LINE_TOO_LONG,
         "The arguments in the settings file are too long for the installer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        Settings(u"[drvsetup]\narguments=" + std::u16string(c.units, u'a') + u"\n");
        EXPECT_EQ(Run(c.arguments), c.status);
        if (c.message == nullptr) {
            EXPECT_EQ(Started(), "dpinst64.exe " + std::string(c.units, 'a') + " ");
            EXPECT_EQ(Started().size(), 255u);
            continue;
        }
        EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
        // Shows when each refusal happens. A value too long is found while the settings are read,
        // before the display line is written; a line too long is found only when the command line
        // is built, after it.
        const std::string before = std::string(c.message).find("settings") != std::string::npos ? ""
                                                                                                 : HEALTHY_DISPLAY_LINE;
        EXPECT_EQ(Output(), before + c.message + "\r\n");
    }
}

// Tries log paths around two rules: the path must be full, and at most 259 units long, both judged
// after variables are expanded. Whatever the outcome, the installer must start with the same
// arguments and the status must not change.
TEST_F(SettingsAndLog, ALogThatCannotBeUsedChangesNothingElse)
{
    // One line says why, then the run as without a log: the same install,
    // the same status.
    struct Case {
        const char* name;
        std::u16string log;
        std::vector<std::u16string> environment;
        // An empty string is a third case, apart from null: no log is kept and no line is shown
        // about it.
        const char* message;  // nullptr: logged
    };
    // Three units of drive and 256 letters make exactly 259, the longest path accepted; one more
    // letter in a later case goes over.
    const std::u16string p259 = u"C:\\" + std::u16string(256, u'l');
    // In the %LONG% cases the variable holds 3 + 250 = 253 units. With a backslash and 5 letters
    // the path is 259 and is used; with 6 it is 260 and is refused, though as written both are far
    // shorter.
    const Case cases[] = {
        {"a variable expanding to nothing", u"%EMPTY%\\drvsetup.log", {u"EMPTY="},
         "The log \"\\drvsetup.log\" is not a full path: this run is not logged."},
        {"an unset variable stays as written", u"%TEMP%\\drvsetup.log", {},
         "The log \"%TEMP%\\drvsetup.log\" is not a full path: this run is not logged."},
        {"the whole value expanding to nothing", u"%EMPTY%", {u"EMPTY="},
         "The log \"\" is not a full path: this run is not logged."},
        {"a relative path", u"logs\\drvsetup.log", {}, "The log \"logs\\drvsetup.log\" is not a full path: this run is not logged."},
        {"the root of the current drive", u"\\drvsetup.log", {},
         "The log \"\\drvsetup.log\" is not a full path: this run is not logged."},
        {"259 units as written", p259, {}, nullptr},
        {"longer than 259 units as written", p259 + u"l", {},
         "The log's path in the settings file is longer than 259 characters: this run is not logged."},
        {"259 units once expanded", u"%LONG%\\" + std::u16string(5, u'l'), {u"LONG=C:\\" + std::u16string(250, u'l')},
         nullptr},
        {"longer once expanded", u"%LONG%\\" + std::u16string(6, u'l'), {u"LONG=C:\\" + std::u16string(250, u'l')},
         "The log's path in the settings file is longer than 259 characters: this run is not logged."},
        {"a share", u"\\\\server\\logs\\%USERNAME%.log", {u"USERNAME=alice"}, nullptr},
        {"empty: no log, and nothing said", u"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        for (std::size_t index = 0; index < 8; ++index) {
            // Fills all eight slots, with null where the case has no entry, so that variables the
            // simulation sets by itself are gone. The case of the unset variable needs this: with
            // TEMP still defined, the path would expand and be logged.
            world.facts.environment[index] = index < c.environment.size() ? c.environment[index].c_str() : nullptr;
        }
        Settings(u"[drvsetup]\narguments=/q\nlog=" + c.log + u"\n");
        // A result other than plain success, so that a log problem which altered the status would
        // show.
        world.facts.installerExitCode = 0x40000001;
        EXPECT_EQ(Run({u"x"}), LAUNCH_RESTART_NEEDED);
        EXPECT_EQ(Started(), "dpinst64.exe /q x ");
        const std::string run = HEALTHY_DISPLAY_LINE + INSTALLING + "\r\n" + RESTART_LINE + "\r\n";
        if (c.message == nullptr) {
            EXPECT_EQ(Output(), run);
            EXPECT_GT(world.log.appendWrites, 0);
        } else {
            // The complaint comes before all other output, as the log is prepared first. For the
            // empty message nothing is added, not even a line end.
            EXPECT_EQ(Output(), (*c.message != 0 ? std::string(c.message) + "\r\n" : "") + run);
            EXPECT_EQ(world.log.appendWrites, 0);
            // The same three as in a run without settings: the settings file, the launcher's and
            // the installer's. A path that is refused is never tried.
            EXPECT_EQ(CountOf(Call::CreateFileW), 3) << "no log opened";
        }
    }
}

TEST_F(SettingsAndLog, ALogThatCannotBeOpenedChangesNothingElse)
{
    Settings(u"[drvsetup]\nlog=%TEMP%\\drvsetup.log\n");
    // Describes the log's file to the simulation and makes its open fail. The path is the expanded
    // one, as the launcher passes it to CreateFileW, and it is also the one the message shows.
    world.facts.files[0] = sim::File{};
    world.facts.files[0].path = u"C:\\Users\\alice\\Temp\\drvsetup.log";
    world.facts.files[0].openError = 32;  // ERROR_SHARING_VIOLATION
    world.facts.installerExitCode = 0x80010000;
    // The status comes from the installer's result alone: one package not installed. The log's
    // failure adds its line at the top of the screen and leaves everything after it unchanged.
    EXPECT_EQ(Run({u"x"}), LAUNCH_INSTALL_FAILED);
    EXPECT_EQ(Output(),
              "The log \"C:\\Users\\alice\\Temp\\drvsetup.log\" cannot be opened (32): this run is not logged.\r\n" +
                  HEALTHY_DISPLAY_LINE + INSTALLING +
                  "\r\nThe driver installer reported 0x80010000 (packages: 0 installed, 0 only added to the driver "
                  "store, 1 not installed); a driver package could not be installed. See DPINST.LOG in the Windows "
                  "folder.\r\n");
    EXPECT_EQ(Started(), "dpinst64.exe x ");
    EXPECT_EQ(world.log.appendWrites, 0);
}

TEST_F(SettingsAndLog, EachRunsEntry)
{
    Settings(u"[drvsetup]\narguments=/q /se\nlog=%TEMP%\\drvsetup.log\n");
    world.facts.installerExitCode = 0x40000001;
    EXPECT_EQ(Run({u"/path", u"C:\\My Drivers"}), LAUNCH_RESTART_NEEDED);
    // The screen is as without a log.
    EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + INSTALLING + "\r\n" + RESTART_LINE + "\r\n");
    // The whole entry of one run, in order. The stamps change from AT_START to AT_END where the
    // installer has finished, so each line carries the time it was written and not that of the
    // run's start.
    const std::vector<std::string> lines = {
        BOM + AT_START + "drvsetup.exe " + VERSION + " started by CONTOSO\\alice on PC01 in C:\\drivers\\\r\n",
        AT_START + "| \r\n",
        AT_START + "| " + HEALTHY_DISPLAY + "\r\n",
        AT_START + "Starting C:\\drivers\\dpinst64.exe with the command line: dpinst64.exe /q /se /path "
                   "\"C:\\My Drivers\" \r\n",
        AT_START + "| " + INSTALLING + "\r\n",
        AT_END + "The driver installer's own status: 0x40000001.\r\n",
        AT_END + "| " + RESTART_LINE + "\r\n",
        AT_END + "drvsetup.exe ended with status 3010 (warning): the driver installer has run: restart Windows to "
                 "finish.\r\n",
    };
    EXPECT_EQ(Writes(), lines) << "one write a line, each whole";
    // Written as shown: a run ended from outside keeps them.
    EXPECT_EQ(world.log.appendedAtStart, lines[0].size() + lines[1].size() + lines[2].size() + lines[3].size());
    // Before the installer is started the first four lines are in the file, ending with the note
    // of its command line; before the wait the "Installing drivers..." line has joined them.
    // Holding lines back until the end would fail here.
    EXPECT_EQ(world.log.appendedAtWait, world.log.appendedAtStart + lines[4].size());
    const sim::CallRecord* open = nullptr;
    for (int index = 0; index < world.log.count; ++index) {
        if (world.log.calls[index].call == Call::CreateFileW && world.log.calls[index].access == 0x00100005u) {
            open = &world.log.calls[index];
        }
    }
    ASSERT_NE(open, nullptr) << "opened to append (FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE)";
    EXPECT_EQ(Show(open->path), "C:\\Users\\alice\\Temp\\drvsetup.log");
    EXPECT_EQ(open->share, 7u) << "shared with every reader and writer";
    EXPECT_EQ(open->disposition, 4u) << "OPEN_ALWAYS";
}

TEST_F(SettingsAndLog, TheLongestLinesAreWhole)
{
    // The longest launcher path (259 units) and installer command line
    // (255 units) in one note; a CJK folder, at three bytes a unit.
    const std::u16string folder = u"C:\\" + std::u16string(243, u'\u4E2D');
    const std::u16string launcher = folder + u"\\drvsetup.exe";
    // 3 + 243 units of folder and 13 of "\drvsetup.exe" make the 259 that the case needs.
    ASSERT_EQ(launcher.size(), 259u);
    world.facts.modulePath = launcher.c_str();
    Settings(u"[drvsetup]\nlog=C:\\drvsetup.log\n");
    // With "dpinst64.exe " before it and a space after it, 13 + 241 + 1 gives the full 255 units
    // of the command line.
    const std::u16string argument(241, u'\u00E9');
    EXPECT_EQ(Run({argument}), LAUNCH_COMPLETED);
    std::string utf8Folder = "C:\\";
    for (int index = 0; index < 243; ++index) utf8Folder += "\xE4\xB8\xAD";
    std::string utf8Argument;
    for (int index = 0; index < 241; ++index) utf8Argument += "\xC3\xA9";
    const std::vector<std::string> writes = Writes();
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[0], BOM + AT_START + "drvsetup.exe " + VERSION + " started by CONTOSO\\alice on PC01 in " +
                             utf8Folder + "\\\r\n");
    // The line most likely to outgrow a buffer: the folder is 3 + 729 = 732 bytes in UTF-8 and the
    // argument 482, so 487 units become 1214 bytes before the words around them are counted. A
    // buffer sized in units would cut it.
    EXPECT_EQ(writes[3], AT_START + "Starting " + utf8Folder + "\\dpinst64.exe with the command line: dpinst64.exe " +
                             utf8Argument + " \r\n");
}

TEST_F(SettingsAndLog, EachStatusIsNamedInWords)
{
    // The last line says how the run ended, and a failed run says so in the
    // word a deployment tool's log viewer marks (CMTrace: "error" red,
    // "warning" yellow).
    struct Case {
        const char* name;
        // Sets up the condition that leads to the status. It works on the fresh world, after the
        // settings are in place, and may change both facts and faults.
        std::function<void(sim::World&)> inject;
        std::vector<std::u16string> arguments;
        int status;
        // The last line without its stamp. Null where no log can exist.
        const char* line;
    };
    // The statuses are written as numbers, not by their names, because the number is what the
    // caller of the launcher and the reader of the log see; renumbering a status must fail here.
    // In the too-long case 13 + 250 + 1 = 264 units exceed the 255 allowed.
    const Case cases[] = {
        {"completed", [](sim::World&) {}, {}, 0, "drvsetup.exe ended with status 0: the driver installer has run."},
        {"restart, after an install or an uninstall", [](sim::World& w) { w.facts.installerExitCode = 0x40000001; },
         {u"/u", u"x.inf"}, 3010,
         "drvsetup.exe ended with status 3010 (warning): the driver installer has run: restart Windows to finish."},
        {"a package failed", [](sim::World& w) { w.facts.installerExitCode = 0x80010000; }, {}, 1603,
         "drvsetup.exe ended with status 1603 (error): a driver package could not be installed, or the installer "
         "crashed."},
        {"refused", [](sim::World& w) { w.facts.platformId = 1; }, {}, 1,
         "drvsetup.exe ended with status 1 (error): not Windows 2000 or later, or its version is unknown."},
        {"no installer suits", [](sim::World& w) { w.facts.nativeArchitecture = os::ARCHITECTURE_IA64; }, {}, 2,
         "drvsetup.exe ended with status 2 (error): no driver installer suits this system."},
        {"the line too long", [](sim::World&) {}, {std::u16string(250, u'a')}, 3,
         "drvsetup.exe ended with status 3 (error): the installer's command line is too long."},
        {"not started", [](sim::World& w) { w.faults.createProcessFails = true; }, {}, 4,
         "drvsetup.exe ended with status 4 (error): the driver installer could not be started."},
        {"the launcher's path unread", [](sim::World& w) { w.facts.modulePath = u"drvsetup.exe"; }, {}, 5,
         nullptr},  // no folder, so no settings file and no log
        {"the wait failed", [](sim::World& w) { w.faults.waitFails = true; }, {}, 6,
         "drvsetup.exe ended with status 6 (error): the driver installer may still be running."},
        {"its status unread", [](sim::World& w) { w.faults.exitCodeFails = true; }, {}, 7,
         "drvsetup.exe ended with status 7 (error): the driver installer's result could not be read."},
        {"the installer is the launcher",
         [](sim::World& w) {
             w.facts.files[0] = sim::File{u"C:\\drivers\\drvsetup.exe"};
             w.facts.files[1] = sim::File{u"C:\\drivers\\dpinst64.exe"};
         },
         {}, 8, "drvsetup.exe ended with status 8 (error): nothing started: the installer is a build of drvsetup.exe."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        Settings(u"[drvsetup]\nlog=C:\\drvsetup.log\n");
        // Must follow the reset and Settings, since a reset afterwards would wipe out the injected
        // fault.
        c.inject(world);
        EXPECT_EQ(Run(c.arguments), c.status);
        const std::vector<std::string> writes = Writes();
        if (c.line == nullptr) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_FALSE(writes.empty());
        // Cuts off the stamp by its length. AT_START and AT_END are equally long, so this works
        // whether the run ended before or after the installer ran.
        EXPECT_EQ(writes.back().substr(AT_START.size()), std::string(c.line) + "\r\n");
    }
    // A refused settings file, logged: status 5.
    world = sim::World{};
    // The misspelt "lgo" makes the file refused, while the valid log line above it still gives the
    // refusal a place to be written.
    Settings(u"[drvsetup]\nlog=C:\\drvsetup.log\nlgo=x\n");
    EXPECT_EQ(Run(), 5);
    ASSERT_FALSE(Writes().empty());
    EXPECT_EQ(Writes().back().substr(AT_START.size()),
              "drvsetup.exe ended with status 5 (error): its folder, its file or drvsetup.ini cannot be used.\r\n");
}

TEST_F(SettingsAndLog, EveryScriptIsKeptInUtf8)
{
    // A folder named in Cyrillic, Latin-1 and CJK letters; the screen, a
    // file here, keeps its bytes as before.
    const std::u16string launcher = u"C:\\\u0418\u0432\u0430\u043D \u00E9\u4E2D\\drvsetup.exe";
    world.facts.modulePath = launcher.c_str();
    world.facts.computerName = u"\u00C9QUIPE";
    Settings(u"[drvsetup]\nlog=C:\\drvsetup.log\n");
    world.faults.createProcessFails = true;
    EXPECT_EQ(Run(), LAUNCH_START_FAILED);
    const std::string folder = "C:\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xC3\xA9\xE4\xB8\xAD\\";
    // A stamp of its own, because AT_START names PC01 and this computer's name has a letter
    // outside ASCII, which must be in UTF-8 too.
    const std::string at = "2026-12-14 21:36:30+01:00 \xC3\x89QUIPE #4321 ";
    // Each line of a message that spans several on the screen gets its own stamp and bar in the
    // log. With neither defaults nor caller's arguments, the command line is the bare program
    // name, without the trailing space seen elsewhere.
    EXPECT_EQ(Writes(), (std::vector<std::string>{
                            BOM + at + "drvsetup.exe " + VERSION + " started by CONTOSO\\alice on \xC3\x89QUIPE in " +
                                folder + "\r\n",
                            at + "| \r\n",
                            at + "| " + HEALTHY_DISPLAY + "\r\n",
                            at + "Starting " + folder + "dpinst64.exe with the command line: dpinst64.exe\r\n",
                            at + "| CreateProcess failed (2).\r\n",
                            at + "| The driver installer was not found: " + folder + "dpinst64.exe\r\n",
                            at + "| Extract the whole driver package to a folder and start the launcher from there.\r\n",
                            at + "drvsetup.exe ended with status 4 (error): the driver installer could not be "
                                 "started.\r\n",
                        }));
    // The screen's output is in a one-byte code page: the four Cyrillic letters and the CJK one
    // become question marks, and the accented letter is the single byte E9. The log above keeps
    // the same path whole.
    EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "CreateProcess failed (2).\r\nThe driver installer was not found: "
                                               "C:\\???? \xE9?\\dpinst64.exe\r\nExtract the whole driver package to a "
                                               "folder and start the launcher from there.\r\n");
}

TEST_F(SettingsAndLog, TheMarkGoesOnlyIntoANewFile)
{
    struct Case {
        const char* name;
        os::DWORD sizeBefore;
        bool lockFails;
        bool marked;
    };
    const Case cases[] = {
        {"a new log", 0, false, true},
        {"a log with earlier runs", 120, false, false},
        {"a new log on a file system without locks", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        Settings(u"[drvsetup]\nlog=C:\\drvsetup.log\n");
        world.facts.appendedFileSize = c.sizeBefore;
        world.faults.lockFails = c.lockFails;
        EXPECT_EQ(Run(), LAUNCH_COMPLETED);
        // rfind with position 0 can match only at the very start, so this asks whether the log
        // begins with the mark.
        EXPECT_EQ(Log().rfind(BOM, 0) == 0, c.marked) << Log();
        EXPECT_EQ(Log().find(BOM, 1), std::string::npos) << "once, at the start";
        // The size is asked under the first line's lock; without locks every
        // line is still written.
        const sim::CallRecord* lock = FirstOf(Call::LockFileEx);
        ASSERT_NE(lock, nullptr);
        // A pointer into the recorded calls: the size is the next call after a lock that was
        // granted, and one further on after a failed lock, where GetLastError comes in between.
        const sim::CallRecord* size = lock + (c.lockFails ? 2 : 1);  // a failed lock's error asked first
        EXPECT_EQ(size[0].call, Call::GetFileSize);
        EXPECT_EQ(size[1].call, c.sizeBefore == 0 ? Call::GetSystemTime : Call::ReadFileAt)
            << "a log with lines is asked whether its last line ended";
        EXPECT_EQ(CountOf(Call::GetFileSize), 1) << "only the first line asks";
        EXPECT_EQ(CountOf(Call::LockFileEx), world.log.appendWrites);
        // A lock that was not granted must not be released, so without locks the count is zero
        // although every line was written.
        EXPECT_EQ(CountOf(Call::UnlockFileEx), c.lockFails ? 0 : world.log.appendWrites);
        EXPECT_GT(world.log.appendWrites, 1) << "a lock for each line, not one for the run";
    }
}

TEST_F(SettingsAndLog, EveryLineIsWrittenUnderTheLock)
{
    // Under Wine an append finds the end and then writes there: two runs
    // appending at once would write over each other's lines but for the
    // lock. It lies far past any end, so that it never stands in a reader's
    // way, and is let go after each line, so that another run's lines come
    // between.
    Settings(u"[drvsetup]\nlog=C:\\drvsetup.log\n");
    world.facts.installerExitCode = 0x40000001;
    EXPECT_EQ(Run(), LAUNCH_RESTART_NEEDED);
    // Follows the lock through the recorded calls in order. It starts free, each lock or unlock
    // flips it, and it must be free again at the end.
    bool held = false;
    int writes = 0;
    for (int index = 0; index < world.log.count; ++index) {
        const sim::CallRecord& call = world.log.calls[index];
        SCOPED_TRACE(testing::Message() << "call " << index << ": " << call.call);
        if (call.call == Call::LockFileEx || call.call == Call::UnlockFileEx) {
            // Both ways at once: an unlock is right only while the lock is held, and a lock only
            // while it is not. A second lock or a second unlock in a row fails.
            EXPECT_EQ(held, call.call == Call::UnlockFileEx) << "taken and let go in turn";
            held = call.call == Call::LockFileEx;
            EXPECT_EQ(call.offsetLow, 0u);
            // The high half of the 64-bit offset; with the low half zero, the lock covers the
            // single byte at 0x7FFFFFFF00000000.
            EXPECT_EQ(call.offsetHigh, 0x7FFFFFFFu);
            EXPECT_EQ(call.rangeLow, 1u);
            EXPECT_EQ(call.rangeHigh, 0u);
            EXPECT_TRUE(call.reservedNull) << "the reserved word is zero, or Windows refuses the call";
            if (call.call == Call::LockFileEx) {
                EXPECT_EQ(call.flags, 3u) << "LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY: never waited on";
            }
        } else if (call.call == Call::WriteFile && call.handle != sim::STANDARD_OUTPUT) {
            EXPECT_TRUE(held) << "a line written without the lock";
            ++writes;
        }
    }
    EXPECT_FALSE(held) << "let go after the last line";
    // Compares the writes found in the call list with the simulation's own count of appended
    // pieces, so that a write to some other file does not pass for a log line.
    EXPECT_EQ(writes, world.log.appendWrites);
    EXPECT_GT(writes, 1) << Log();
}

TEST_F(SettingsAndLog, AFailedWriteIsSaidAndTheRunGoesOn)
{
    struct Case {
        const char* name;
        // How many log writes succeed before the fault sets in. With 4, the opening line, the
        // empty one, the display and the command line get through, and "Installing drivers..." is
        // the one that fails.
        int writesBefore;
        std::string said;  // where the screen says it
    };
    const std::string FAILED = "Writing to the log failed (112): the rest of this run is not logged.\r\n";
    // The complaint stands where the failure happened. In the second case it interrupts the line
    // "Installing drivers...", so a line end comes before it, and the one that would have closed
    // that line then leaves an empty line after it.
    const Case cases[] = {
        {"the first line", 0, FAILED + HEALTHY_DISPLAY_LINE + INSTALLING + "\r\n" + RESTART_LINE + "\r\n"},
        {"while the installer runs", 4,
         HEALTHY_DISPLAY_LINE + INSTALLING + "\r\n" + FAILED + "\r\n" + RESTART_LINE + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        Settings(u"[drvsetup]\nlog=C:\\drvsetup.log\n");
        world.facts.installerExitCode = 0x40000001;
        world.faults.appendWriteFails = true;
        world.faults.appendWritesBeforeFailing = c.writesBefore;
        EXPECT_EQ(Run(), LAUNCH_RESTART_NEEDED);
        EXPECT_EQ(Output(), c.said);
        int attempts = 0;
        for (int index = 0; index < world.log.count; ++index) {
            attempts += world.log.calls[index].call == Call::WriteFile &&
                        world.log.calls[index].handle != sim::STANDARD_OUTPUT;
        }
        // The successful writes and the single one that failed. A launcher that tried again for
        // each later line would show more attempts and could repeat the complaint.
        EXPECT_EQ(attempts, c.writesBefore + 1) << "no write after the one that failed";
        EXPECT_EQ(world.log.appendWrites, c.writesBefore);
    }
}

}  // namespace
