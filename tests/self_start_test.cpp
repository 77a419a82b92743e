// The launcher never starts itself, however its file is named or reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "test_support.h"

namespace {

using sim::Call;

const char16_t* const LAUNCHER = u"C:\\drivers\\drvsetup.exe";
const char16_t* const INSTALLER = u"C:\\drivers\\dpinst64.exe";

// A file of `size` bytes with identity `index` on volume `volume`.
sim::File FileAt(const char16_t* path, os::DWORD index, os::DWORD size = 12000,
                 const char* content = nullptr, os::DWORD volume = 0x5EED0001)
{
    sim::File file;
    file.path = path;
    file.volume = volume;
    file.indexLow = index;
    file.size = size;
    file.content = content;
    return file;
}

class SelfStart : public SimulatedWindows {
protected:
    int Run()
    {
        const char16_t* arguments[] = {u"drvsetup.exe", u"/q"};
        return LauncherMain(2, arguments);
    }

    std::vector<const sim::CallRecord*> Opens() const
    {
        std::vector<const sim::CallRecord*> opens;
        for (int index = 0; index < world.log.count; ++index) {
            if (world.log.calls[index].call == Call::CreateFileW) opens.push_back(&world.log.calls[index]);
        }
        return opens;
    }
};

TEST_F(SelfStart, TheInstallersFileMustNotBeTheLaunchers)
{
    const std::string ITSELF = "Not started: C:\\drivers\\dpinst64.exe is this launcher itself, not the driver installer.\r\n";
    const std::string COPY = "Not started: C:\\drivers\\dpinst64.exe is a copy of this launcher, not the driver installer.\r\n";
    static const std::string bytes(5000, 'b');
    static std::string lastByteDiffers = bytes;
    lastByteDiffers.back() = 'c';
    struct Case {
        const char* name;
        const char16_t* modulePath;
        sim::File launcher;
        sim::File installer;
        os::DWORD bytesPerRead;
        std::string refusal;  // empty: the installer is started
    };
    const Case cases[] = {
        {"two files, told apart by their index", LAUNCHER, FileAt(LAUNCHER, 1), FileAt(INSTALLER, 2, 900000), 0, ""},
        {"the launcher itself named dpinst64.exe", INSTALLER, {}, {}, 0, ITSELF},
        {"a hard link: two names, one file", LAUNCHER, FileAt(LAUNCHER, 7), FileAt(INSTALLER, 7), 0, ITSELF},
        {"reached by a short name", u"C:\\MYDRIV~1\\DRVSET~1.EXE", FileAt(u"C:\\MYDRIV~1\\DRVSET~1.EXE", 9),
         FileAt(u"C:\\MYDRIV~1\\dpinst64.exe", 9), 0,
         "Not started: C:\\MYDRIV~1\\dpinst64.exe is this launcher itself, not the driver installer.\r\n"},
        {"the same index on another volume", LAUNCHER, FileAt(LAUNCHER, 7),
         FileAt(INSTALLER, 7, 900000, nullptr, 0x5EED0002), 0, ""},
        {"a copy: another file, the same bytes", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 5000, bytes.c_str()), 0, COPY},
        {"a copy read 1000 bytes at a time", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 5000, bytes.c_str()), 1000, COPY},
        {"the same size, the last byte differs", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 5000, lastByteDiffers.c_str()), 0, ""},
        {"the same size, a different length read", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 4999, bytes.c_str()), 0, ""},
        {"an empty launcher beside an empty installer", LAUNCHER, FileAt(LAUNCHER, 1, 0),
         FileAt(INSTALLER, 2, 0), 0, COPY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.modulePath = c.modulePath;
        world.facts.files[0] = c.launcher;
        world.facts.files[1] = c.installer;
        world.faults.bytesPerRead = c.bytesPerRead;
        if (c.refusal.empty()) {
            EXPECT_EQ(Run(), LAUNCH_COMPLETED);
            EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "Installing drivers...");
            EXPECT_EQ(CountOf(Call::CreateProcessW), 1);
        } else {
            EXPECT_EQ(Run(), LAUNCH_WOULD_START_ITSELF);
            EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + c.refusal);
            EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
        }
        for (const sim::OpenFile& file : world.openFiles) EXPECT_FALSE(file.open) << "a file left open";
    }
}

TEST_F(SelfStart, FilesAreOpenedForTheirAttributesAndSharedWithAll)
{
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    const std::vector<const sim::CallRecord*> opens = Opens();
    ASSERT_EQ(opens.size(), 2u) << "the files' sizes differ: no byte is read";
    EXPECT_EQ(Show(opens[0]->path), Show(LAUNCHER));
    EXPECT_EQ(Show(opens[1]->path), Show(INSTALLER));
    for (const sim::CallRecord* open : opens) {
        EXPECT_EQ(open->access, 0x80u) << "FILE_READ_ATTRIBUTES";
        EXPECT_EQ(open->share, 7u) << "FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE";
        EXPECT_TRUE(open->securityNull);
        EXPECT_EQ(open->disposition, 3u) << "OPEN_EXISTING";
        EXPECT_EQ(open->flags, 0u);
        EXPECT_TRUE(open->templateNull);
    }
    const sim::CallRecord* information = FirstOf(Call::GetFileInformationByHandle);
    ASSERT_NE(information, nullptr);
    EXPECT_TRUE(information->recordOtherwiseZero) << "the record is zeroed before it is filled";
    EXPECT_EQ(CountOf(Call::ReadFile), 0);
}

TEST_F(SelfStart, ACopyIsReadWhole)
{
    static const std::string bytes(9000, 'b');  // three pieces of 4096 bytes or less
    world.facts.files[0] = FileAt(LAUNCHER, 1, 9000, bytes.c_str());
    world.facts.files[1] = FileAt(INSTALLER, 2, 9000, bytes.c_str());
    EXPECT_EQ(Run(), LAUNCH_WOULD_START_ITSELF);
    const std::vector<const sim::CallRecord*> opens = Opens();
    ASSERT_EQ(opens.size(), 4u);
    EXPECT_EQ(Show(opens[2]->path), Show(LAUNCHER));
    EXPECT_EQ(Show(opens[3]->path), Show(INSTALLER));
    EXPECT_EQ(opens[2]->access, 0x80000000u) << "GENERIC_READ";
    EXPECT_EQ(opens[3]->share, 7u);
    os::DWORD read = 0;
    for (int index = 0; index < world.log.count; ++index) {
        if (world.log.calls[index].call == Call::ReadFile) read += world.log.calls[index].bytesTaken;
    }
    EXPECT_EQ(read, 2u * 9000u);
}

TEST_F(SelfStart, WhatCannotBeReadProvesNothing)
{
    // An unreadable copy is started: the copy's own launcher then finds
    // itself and starts nothing, so at most two launchers ever run.
    static const std::string bytes(100, 'b');
    struct Case {
        const char* name;
        int unreadable;  // 0: the launcher's file, 1: the installer's
    };
    for (const Case& c : {Case{"the launcher's bytes", 0}, Case{"the installer's bytes", 1}}) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.files[0] = FileAt(LAUNCHER, 1, 100, bytes.c_str());
        world.facts.files[1] = FileAt(INSTALLER, 2, 100, bytes.c_str());
        world.facts.files[c.unreadable].readError = 33;  // ERROR_LOCK_VIOLATION
        EXPECT_EQ(Run(), LAUNCH_COMPLETED);
        EXPECT_EQ(CountOf(Call::CreateProcessW), 1);
        for (const sim::OpenFile& file : world.openFiles) EXPECT_FALSE(file.open) << "a file left open";
    }
}

}  // namespace
