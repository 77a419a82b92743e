// The launcher never starts itself, however its file is named or reached,
// nor a copy of it, nor another build of it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/exit_status.h"
#include "launcher/launcher_main.h"
#include "platform/sim/simulated_version_record.h"
#include "test_support.h"

namespace {

using sim::Call;

// Both files lie in one folder, and the launcher looks for dpinst64.exe beside its own module
// path. Tests that leave the simulated module path alone count on LAUNCHER being its default.
const char16_t* const LAUNCHER = u"C:\\drivers\\drvsetup.exe";
const char16_t* const INSTALLER = u"C:\\drivers\\dpinst64.exe";

// The two refusals tell which check decided: this one follows from the files' bytes, A_BUILD from
// the version record. Both spell out INSTALLER's path, so a case in another folder has to write
// its own text.
const std::string ITSELF =
    "Not started: C:\\drivers\\dpinst64.exe is this launcher itself, not the driver installer.\r\n";
const std::string A_BUILD =
    "Not started: C:\\drivers\\dpinst64.exe is a build of this launcher, not the driver installer.\r\n";

// A file of `size` bytes (`content`, or every byte 'f') with identity `index`.
sim::File FileAt(const char16_t* path, os::DWORD index, os::DWORD size = 3000, const char* content = nullptr)
{
    // Only the low part of the file index is set, so two files made with the same `index` pass for
    // one file under two names. With `content` left null the size still counts: two such files of
    // 3000 bytes are equal throughout. A string given as `content` has to stay alive until the run
    // is over.
    sim::File file;
    file.path = path;
    file.indexLow = index;
    file.size = size;
    file.content = content;
    return file;
}

// The launcher's record with one text changed (or, with `value` nullptr, left out).
std::u16string LauncherRecordWith(const std::u16string& key, const char16_t* value)
{
    // The texts are copied in their order, so a record made here differs from the launcher's in
    // the one text alone. A key that is not among them changes nothing: the result is then the
    // launcher's own record, and a case expecting a start would be refused.
    sim::VersionTexts texts;
    for (const auto& [name, text] : sim::LauncherVersionTexts(u"1.1.0.0")) {
        if (name != key) {
            texts.push_back({name, text});
        } else if (value != nullptr) {
            texts.push_back({name, value});
        }
    }
    return sim::VersionRecordOf(texts);
}

// Each run is LauncherMain called in this process against the simulated `world`. A test sets facts
// and faults first, runs, then reads the call log. Assigning a new World between cases clears all
// three, so it has to come before the case's own settings.
class SelfStart : public SimulatedWindows {
protected:
    int Run()
    {
        // The first argument is the program's own name, as in any argument vector, so /q is the
        // one the caller really gave.
        const char16_t* arguments[] = {u"drvsetup.exe", u"/q"};
        return LauncherMain(2, arguments);
    }

    std::vector<const sim::CallRecord*> All(Call call) const
    {
        // The pointers lead into the world's log and are in call order, so comparing two of them
        // tells which call came first. They describe the current run and are of no use once
        // `world` is replaced.
        std::vector<const sim::CallRecord*> found;
        for (int index = 0; index < world.log.count; ++index) {
            if (world.log.calls[index].call == call) found.push_back(&world.log.calls[index]);
        }
        return found;
    }

    os::DWORD BytesRead() const
    {
        // Adds what the reads delivered, not what they asked for, over both files together. A full
        // comparison of two 9000-byte files therefore gives 18000.
        os::DWORD read = 0;
        for (const sim::CallRecord* call : All(Call::ReadFile)) read += call->bytesTaken;
        return read;
    }

    // The run's outcome: started, or refused with exactly `refusal`.
    void ExpectOutcome(int status, const std::string& refusal)
    {
        // An empty refusal means the installer must have been started exactly once. Otherwise the
        // status, the whole output and the absence of any process creation are checked together,
        // so a refusal that is printed but not obeyed fails too.
        if (refusal.empty()) {
            EXPECT_EQ(status, LAUNCH_COMPLETED);
            EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "Installing drivers...");
            EXPECT_EQ(CountOf(Call::CreateProcessW), 1);
        } else {
            EXPECT_EQ(status, LAUNCH_WOULD_START_ITSELF);
            EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + refusal);
            EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
        }
        // Checked for both outcomes: a refusal leaves the comparison early, and the files and
        // modules opened for it have to be released on that path as well.
        for (const sim::OpenFile& file : world.openFiles) EXPECT_FALSE(file.open) << "a file left open";
        for (const sim::DataModule& module : world.dataModules) EXPECT_FALSE(module.loaded) << "a module left loaded";
    }
};

TEST_F(SelfStart, TheSameBytesAreTheLauncherWhateverTheName)
{
    // Three texts of equal length, so that size never tells them apart: the variants differ from
    // `bytes` at position 0 and at position 4999, the two places where a loop that starts late or
    // stops early would miss the change.
    static const std::string bytes(5000, 'b');
    static std::string firstByteDiffers = bytes;
    firstByteDiffers.front() = 'c';
    static std::string lastByteDiffers = bytes;
    lastByteDiffers.back() = 'c';
    struct Case {
        const char* name;
        const char16_t* modulePath;
        sim::File launcher;
        sim::File installer;
        // The most a single read delivers; 0 sets no limit. The launcher asks for 512 bytes at a
        // time, so a limit of 512 changes nothing, while 100 makes the first read come back short
        // and ends the comparison without a verdict.
        os::DWORD bytesPerRead;
        std::string refusal;  // empty: the installer is started
    };
    // In the second row the module path alone makes launcher and installer one file. In the hard
    // link row the shared index 7 comes with equal bytes, 3000 times 'f', so the row does not show
    // that the index decides; the later row with index 7 and a different last byte shows that it
    // does not.
    const Case cases[] = {
        {"two files of different sizes: no byte is read", LAUNCHER, FileAt(LAUNCHER, 1),
         FileAt(INSTALLER, 2, 900000), 0, ""},
        {"the launcher itself named dpinst64.exe", INSTALLER, {}, {}, 0, ITSELF},
        {"a hard link: two names, one file", LAUNCHER, FileAt(LAUNCHER, 7), FileAt(INSTALLER, 7), 0, ITSELF},
        {"reached by a short name", u"C:\\MYDRIV~1\\DRVSET~1.EXE", FileAt(u"C:\\MYDRIV~1\\DRVSET~1.EXE", 9),
         FileAt(u"C:\\MYDRIV~1\\dpinst64.exe", 9), 0,
         "Not started: C:\\MYDRIV~1\\dpinst64.exe is this launcher itself, not the driver installer.\r\n"},
        {"a copy: another file, the same bytes", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 5000, bytes.c_str()), 0, ITSELF},
        {"a copy, read in pieces the file gives whole", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 5000, bytes.c_str()), 512, ITSELF},
        {"an empty launcher beside an empty installer", LAUNCHER, FileAt(LAUNCHER, 1, 0), FileAt(INSTALLER, 2, 0),
         0, ITSELF},
        // Identity alone never refuses: a file index need not be unique
        // (ReFS, a network share).
        {"the same file index, other bytes", LAUNCHER, FileAt(LAUNCHER, 7, 5000, bytes.c_str()),
         FileAt(INSTALLER, 7, 5000, lastByteDiffers.c_str()), 0, ""},
        {"the same size, the first byte differs", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 5000, firstByteDiffers.c_str()), 0, ""},
        {"the same size, the last byte differs", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 5000, lastByteDiffers.c_str()), 0, ""},
        {"the installer one byte shorter", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 4999, bytes.c_str()), 0, ""},
        // A local file gives all that is asked; less proves nothing.
        {"a short read", LAUNCHER, FileAt(LAUNCHER, 1, 5000, bytes.c_str()),
         FileAt(INSTALLER, 2, 5000, bytes.c_str()), 100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world drops the previous case's log, faults and open files. Without it the process
        // count in ExpectOutcome would add up over the cases.
        world = sim::World{};
        world.facts.modulePath = c.modulePath;
        world.facts.files[0] = c.launcher;
        world.facts.files[1] = c.installer;
        world.faults.bytesPerRead = c.bytesPerRead;
        ExpectOutcome(Run(), c.refusal);
    }
}

TEST_F(SelfStart, WhatCannotBeReadProvesNothing)
{
    // The installer is then left to process creation, which reports it.
    static const std::string bytes(100, 'b');
    struct Case {
        const char* name;
        // Receives both files after they are set up as a copy, and spoils one property of one of
        // them.
        std::function<void(sim::File& launcher, sim::File& installer)> fault;
    };
    const Case cases[] = {
        {"the installer cannot be opened", [](sim::File&, sim::File& installer) { installer.openError = 5; }},
        {"the installer tells nothing of itself", [](sim::File&, sim::File& installer) { installer.informationFails = true; }},
        {"the installer's bytes cannot be read", [](sim::File&, sim::File& installer) { installer.readError = 33; }},
        {"the launcher's bytes cannot be read", [](sim::File& launcher, sim::File&) { launcher.readError = 33; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        // Unspoiled, this pair is a plain copy: two indexes, the same 100 bytes, refused with
        // ITSELF. So each row shows that its single fault is enough to turn the refusal into a
        // start.
        world.facts.files[0] = FileAt(LAUNCHER, 1, 100, bytes.c_str());
        world.facts.files[1] = FileAt(INSTALLER, 2, 100, bytes.c_str());
        c.fault(world.facts.files[0], world.facts.files[1]);
        ExpectOutcome(Run(), "");
    }
}

TEST_F(SelfStart, FilesAreOpenedForReadingAndSharedWithAll)
{
    ExpectOutcome(Run(), "");
    std::vector<const sim::CallRecord*> opens = All(Call::CreateFileW);
    // The order is fixed: settings file, launcher, installer. The settings file's open is then
    // taken off the list, because the loop below states the rules for the two compared files.
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(Show(opens[0]->path), "C:\\drivers\\drvsetup.ini") << "the settings file, not there";
    opens.erase(opens.begin());
    EXPECT_EQ(Show(opens[0]->path), Show(LAUNCHER));
    EXPECT_EQ(Show(opens[1]->path), Show(INSTALLER));
    for (const sim::CallRecord* open : opens) {
        EXPECT_EQ(open->access, 0x80000000u) << "GENERIC_READ";
        // Sharing everything matters in both directions: another program may go on using the file,
        // and the open does not fail merely because somebody already has it open for writing or
        // deletion.
        EXPECT_EQ(open->share, 7u) << "FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE";
        EXPECT_TRUE(open->securityNull);
        EXPECT_EQ(open->disposition, 3u) << "OPEN_EXISTING";
        EXPECT_EQ(open->flags, 0u);
        EXPECT_TRUE(open->templateNull);
    }
    // The sizes come from these two calls, one for each file, and are compared before any read.
    // That is why a real installer, much larger than the launcher, costs no reading.
    const std::vector<const sim::CallRecord*> sizes = All(Call::GetFileInformationByHandle);
    ASSERT_EQ(sizes.size(), 2u);
    for (const sim::CallRecord* size : sizes) {
        EXPECT_TRUE(size->recordOtherwiseZero) << "the record is zeroed before it is filled";
    }
    EXPECT_EQ(CountOf(Call::ReadFile), 0) << "the sizes differ: no byte is read";
}

TEST_F(SelfStart, ACopyIsReadWholeInPieces)
{
    static const std::string bytes(9000, 'b');  // 18 pieces of 512 bytes or less
    world.facts.files[0] = FileAt(LAUNCHER, 1, 9000, bytes.c_str());
    world.facts.files[1] = FileAt(INSTALLER, 2, 9000, bytes.c_str());
    // 9000 bytes are 17 pieces of 512 and a last one of 296, hence 18 reads a file. Both files are
    // read to the end, since nothing short of that proves a copy.
    ExpectOutcome(Run(), ITSELF);
    EXPECT_EQ(CountOf(Call::CreateFileW), 3) << "the settings file (none), then the two compared";
    EXPECT_EQ(CountOf(Call::ReadFile), 2 * 18);
    EXPECT_EQ(BytesRead(), 2u * 9000u);
    // Once the bytes have settled it, the installer is not loaded for its version record.
    EXPECT_EQ(CountOf(Call::LoadLibraryExW), 0) << "the bytes decided";
}

TEST_F(SelfStart, EveryByteIsComparedAtThePiecesEdges)
{
    // Sizes about the 512-byte pieces: a last piece of one byte, a last
    // piece full, and one short of full. Files that differ only in their
    // last byte, or only in their first, are not the launcher; the same
    // bytes are, every one of them read from both.
    const os::DWORD sizes[] = {1, 511, 512, 513, 1023, 1024, 1025, 512 * 8 + 1};
    // 513, 1025 and 4097 leave a last piece of one byte, 512 and 1024 a full one, 511 and 1023 one
    // that is a byte short. For size 1 the first byte is also the last, so both differing cases
    // are the same file.
    for (const os::DWORD size : sizes) {
        const std::string bytes(size, 'b');
        std::string lastDiffers = bytes;
        lastDiffers.back() = 'c';
        std::string firstDiffers = bytes;
        firstDiffers.front() = 'c';
        struct Case {
            const char* name;
            // Points at one of the three strings above, which lets the check after the run
            // recognise the equal case by address.
            const std::string* installer;
            std::string refusal;
        };
        const Case cases[] = {
            {"the same bytes", &bytes, ITSELF},
            {"only the last byte differs", &lastDiffers, ""},
            {"only the first byte differs", &firstDiffers, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + c.name);
            world = sim::World{};
            world.facts.files[0] = FileAt(LAUNCHER, 1, size, bytes.c_str());
            world.facts.files[1] = FileAt(INSTALLER, 2, size, c.installer->c_str());
            ExpectOutcome(Run(), c.refusal);
            // The count is asked of equal files only. Where a byte differs the comparison may end
            // at that piece, so how much was read is left open.
            if (c.installer == &bytes) {
                EXPECT_EQ(BytesRead(), 2u * size) << "each byte of both files";
            }
        }
    }
}

TEST_F(SelfStart, AnotherBuildIsKnownByItsVersionRecord)
{
    // Files of other bytes than the launcher's: only their version record
    // can tell.
    static const std::u16string older = sim::VersionRecordOf(sim::LauncherVersionTexts(u"1.0.0.1"));
    static const std::u16string launcher = sim::LauncherVersionRecord();
    static const std::u16string otherDescription = LauncherRecordWith(u"FileDescription", u"Driver installer");
    static const std::u16string otherInternalName = LauncherRecordWith(u"InternalName", u"dpinst");
    static const std::u16string otherFileName = LauncherRecordWith(u"OriginalFilename", u"DPInst.exe");
    static const std::u16string otherProduct = LauncherRecordWith(u"ProductName", u"drvsetup2");
    static const std::u16string noProduct = LauncherRecordWith(u"ProductName", nullptr);
    static const std::u16string otherProgram = sim::VersionRecordOf(
        {{u"CompanyName", u"Microsoft Corporation"}, {u"FileDescription", u"Driver Package Installer"},
         {u"InternalName", u"DPInst"}, {u"OriginalFilename", u"DPInst.exe"}, {u"ProductName", u"DPInst"}});
    // Drops the last two UTF-16 units, four bytes, so the record ends before its contents do. Such
    // a record must count as unreadable, not as a near match.
    static const std::u16string cut = launcher.substr(0, launcher.size() - 2);
    struct Case {
        const char* name;
        const std::u16string* installerRecord;
        std::string refusal;
    };
    // Description, internal name, original file name and product name must all agree. The rows
    // change one at a time, so leaving any of the four out of the comparison makes one row fail.
    const Case cases[] = {
        {"an older build, 1.0.0.1", &older, A_BUILD},
        {"a build of the same version", &launcher, A_BUILD},
        {"another description", &otherDescription, ""},
        {"another internal name", &otherInternalName, ""},
        {"another file name", &otherFileName, ""},
        {"another product", &otherProduct, ""},
        {"no product name", &noProduct, ""},
        {"another program's record", &otherProgram, ""},
        {"no version record", nullptr, ""},
        {"a record cut short", &cut, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        // The launcher's file keeps its default, which must differ from these 3000 bytes of 'f'.
        // Were they equal, the byte comparison would answer first and the refusal would be ITSELF.
        world.facts.files[1] = FileAt(INSTALLER, 2);
        world.facts.files[1].versionRecord = c.installerRecord;
        ExpectOutcome(Run(), c.refusal);
    }
}

TEST_F(SelfStart, TheRecordIsReadWithTheFileLoadedAsData)
{
    world.facts.files[1] = FileAt(INSTALLER, 2);
    world.facts.files[1].versionRecord = &sim::LauncherVersionRecord();
    ExpectOutcome(Run(), A_BUILD);
    // The launcher's own record first, then the installer's, loaded as data
    // (LOAD_LIBRARY_AS_DATAFILE) and freed.
    const std::vector<const sim::CallRecord*> finds = All(Call::FindResourceW);
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0]->module, nullptr) << "the launcher's own module";
    const std::vector<const sim::CallRecord*> loads = All(Call::LoadLibraryExW);
    ASSERT_EQ(loads.size(), 1u);
    // Compares positions in the log: the launcher's own record is looked up before the installer
    // is loaded at all.
    EXPECT_GT(loads[0], finds[0]);
    EXPECT_EQ(Show(loads[0]->path), Show(INSTALLER));
    EXPECT_EQ(loads[0]->flags, 0x2u) << "LOAD_LIBRARY_AS_DATAFILE";
    EXPECT_TRUE(loads[0]->templateNull) << "no file handle";
    EXPECT_NE(finds[1]->module, nullptr);
    for (const sim::CallRecord* find : finds) {
        EXPECT_EQ(find->resourceName, 1u) << "VS_VERSION_INFO";
        EXPECT_EQ(find->resourceType, 16u) << "RT_VERSION";
    }
    const std::vector<const sim::CallRecord*> frees = All(Call::FreeLibrary);
    // One module was loaded and the same one is freed, after its record was found. The launcher's
    // own module is not freed, since it was never loaded by this check.
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0]->module, finds[1]->module);
    EXPECT_GT(frees[0], finds[1]);
    EXPECT_EQ(CountOf(Call::LoadResource), 2);
    EXPECT_EQ(CountOf(Call::LockResource), 2);
}

TEST_F(SelfStart, ARecordThatCannotBeReadProvesNothing)
{
    struct Case {
        const char* name;
        // Takes the whole world, since some faults belong to one file and others, such as a
        // failing LoadResource, to the system.
        std::function<void(sim::World&)> fault;
    };
    const Case cases[] = {
        {"the launcher has no record of its own", [](sim::World& w) { w.facts.ownVersionRecord = nullptr; }},
        {"the installer is no program (193)", [](sim::World& w) { w.facts.files[1].loadError = 193; }},
        {"LoadResource fails", [](sim::World& w) { w.faults.loadResourceFails = true; }},
        {"LockResource fails", [](sim::World& w) { w.faults.lockResourceFails = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.files[1] = FileAt(INSTALLER, 2);
        // Without a fault this setup is refused with A_BUILD, as the test before shows, so a start
        // can only come from the fault applied next.
        world.facts.files[1].versionRecord = &sim::LauncherVersionRecord();
        c.fault(world);
        ExpectOutcome(Run(), "");
    }
}

TEST_F(SelfStart, ARecordIsReadOnlyAsFarAsItIsMapped)
{
    // The installer carries the launcher's record, which is all of the file
    // that is mapped. Its resource entry's size, or a region the mapping
    // cannot be read in, decides whether the record can be read whole; one
    // that cannot proves nothing, and the installer is started.
    static const std::u16string& record = sim::LauncherVersionRecord();
    // Sizes in a resource entry are in bytes and the record is held in two-byte units. A size of
    // `bytes - 1` therefore holds one whole unit less than the record.
    const os::DWORD bytes = static_cast<os::DWORD>(record.size() * 2);
    static const std::u16string firstHalf = record.substr(0, record.size() / 2);
    struct Case {
        const char* name;
        const std::u16string* installerRecord;
        os::DWORD resourceBytes;
        // 0 leaves the mapped record in one region; any other value here divides it in two, and
        // the state and protection below then describe the second part.
        os::DWORD regionSplit;
        // The usual VirtualQuery values: 0x1000 is committed, 0x2000 reserved, 0x10000 free. Only
        // committed memory can be read.
        os::DWORD tailState;
        // 0x02 is read-only, 0x20 executable and readable, 0x01 no access. 0x102 is read-only with
        // the guard bit, so a test for the read-only bit alone would wrongly accept it.
        os::DWORD tailProtection;
        std::string refusal;
        // One query suffices when the first region covers the stated size. One byte more makes the
        // launcher ask about what follows, hence 2, and the answer there decides. Even 0xFFFFFFFF
        // costs no more than that, because the walk ends at the first region that cannot be read.
        int queries;  // VirtualQuery calls for the installer's record
    };
    const Case cases[] = {
        {"the size stated is the record's", &record, bytes, 0, 0x1000, 0x02, A_BUILD, 1},
        {"one byte less than the record: its last unit is cut", &record, bytes - 1, 0, 0x1000, 0x02, "", 1},
        {"one byte past what is mapped", &record, bytes + 1, 0, 0x1000, 0x02, "", 2},
        {"one unit past what is mapped", &record, bytes + 2, 0, 0x1000, 0x02, "", 2},
        {"a size of 0x10000", &record, 0x10000, 0, 0x1000, 0x02, "", 2},
        {"a size of 0xFFFFFFFF", &record, 0xFFFFFFFFu, 0, 0x1000, 0x02, "", 2},
        // The file cut in the record's middle, its entry stating it whole:
        // the blocks' own lengths run past the mapping.
        {"a record cut in half, stated whole", &firstHalf, bytes, 0, 0x1000, 0x02, "", 2},
        {"two readable regions", &record, bytes, 100, 0x1000, 0x02, A_BUILD, 2},
        {"two regions, the second executable and readable", &record, bytes, 100, 0x1000, 0x20, A_BUILD, 2},
        {"the second region only reserved", &record, bytes, 100, 0x2000, 0x02, "", 2},
        {"the second region free", &record, bytes, 100, 0x10000, 0x01, "", 2},
        {"the second region without access", &record, bytes, 100, 0x1000, 0x01, "", 2},
        {"the second region a guard page", &record, bytes, 100, 0x1000, 0x102, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.files[1] = FileAt(INSTALLER, 2);
        world.facts.files[1].versionRecord = c.installerRecord;
        world.facts.files[1].resourceBytes = c.resourceBytes;
        world.facts.files[1].regionSplit = c.regionSplit;
        world.facts.files[1].tailState = c.tailState;
        world.facts.files[1].tailProtection = c.tailProtection;
        ExpectOutcome(Run(), c.refusal);
        // The launcher's own record is checked the same way and lies in a single region, which
        // gives the 1.
        EXPECT_EQ(CountOf(Call::VirtualQuery), 1 + c.queries) << "the launcher's own, then the installer's";
    }
}

TEST_F(SelfStart, WithoutVirtualQueryNoRecordIsRead)
{
    // Not even the launcher's own: there is nothing to compare with.
    world.facts.files[1] = FileAt(INSTALLER, 2);
    world.facts.files[1].versionRecord = &sim::LauncherVersionRecord();
    world.faults.virtualQueryFails = true;
    // The installer's record would refuse it, so the start shows that no verdict was drawn from
    // it.
    ExpectOutcome(Run(), "");
}

TEST_F(SelfStart, AFailedVirtualQueryIsNoAnswer)
{
    // The installer carries the launcher's record, which would refuse it.
    // Each query that fails leaves its record as a success would fill it:
    // only the result says it failed, and a record not known to be mapped
    // whole proves nothing.
    static const std::u16string& record = sim::LauncherVersionRecord();
    struct Case {
        const char* name;
        int before;             // queries that succeed first
        os::DWORD regionSplit;  // the installer's record in two regions
        std::string refusal;
        int queries;
    };
    // The launcher's own record takes query 1 and the installer's two regions take 2 and 3. With 2
    // successes first, it is query 3 that fails; with 99 the fault is never reached, which proves
    // that the setup does refuse when nothing goes wrong.
    const Case cases[] = {
        {"none fails", 99, 100, A_BUILD, 3},
        {"the launcher's own fails", 0, 0, "", 1},
        {"the installer's fails", 1, 0, "", 2},
        {"the installer's second region's fails", 2, 100, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        world.facts.files[1] = FileAt(INSTALLER, 2);
        world.facts.files[1].versionRecord = &record;
        world.facts.files[1].regionSplit = c.regionSplit;
        world.faults.virtualQueryFails = true;
        world.faults.virtualQueriesBeforeFailing = c.before;
        ExpectOutcome(Run(), c.refusal);
        EXPECT_EQ(CountOf(Call::VirtualQuery), c.queries) << "none after the one that failed";
    }
}

// Starts with a line break and has no display line before it, unlike the other refusals, because
// this one is given before the display is looked at.
const std::string STARTED_BY_A_LAUNCHER =
    "\r\nNot started: a launcher started this one as the driver installer.\r\n";

void SetVariable(sim::Variable& row, const char16_t* name, const char16_t* value)
{
    // copy() writes no terminator and cuts what is too long. The row has to be zero beforehand, as
    // in a new world; over a longer text the old end would remain.
    std::u16string(name).copy(row.name, 47);
    std::u16string(value).copy(row.value, sizeof row.value / sizeof row.value[0] - 1);
}

// The value of `name` in an environment, or nullptr.
const char16_t* ValueIn(const sim::Variable (&environment)[sim::ENVIRONMENT_ROWS], const std::u16string& name)
{
    // Compares names letter by letter, although Windows ignores case in them, so the mark is found
    // only in the spelling the launcher uses. The result points into the row and lasts as long as
    // that environment does.
    for (const sim::Variable& row : environment) {
        if (row.name == name) return row.value;
    }
    return nullptr;
}

TEST_F(SelfStart, ALauncherStartedByALauncherStartsNothing)
{
    // Whatever its file holds: here the installer beside it would be
    // started, the files being unlike. The mark names the path of the
    // installer a launcher started; only a launcher at that very path was
    // started in the installer's place. One started further down (by a real
    // installer that wraps another package's launcher) runs as anywhere.
    struct Case {
        const char* name;
        const char16_t* variable;
        std::u16string value;
        bool refused;
    };
    // The value is compared as a whole path, without regard to case. The overlong row begins with
    // the launcher's own 23-unit path and goes on for 260 spaces, so it tells a full match from a
    // match of the beginning.
    const Case cases[] = {
        {"the mark naming this launcher", u"DRVSETUP_STARTED_BY_LAUNCHER", u"C:\\drivers\\drvsetup.exe", true},
        {"... in other letters", u"DRVSETUP_STARTED_BY_LAUNCHER", u"c:\\DRIVERS\\DrvSetup.EXE", true},
        {"the mark, its name in other letters", u"drvsetup_started_by_launcher", u"C:\\drivers\\drvsetup.exe", true},
        {"the mark naming another package's installer", u"DRVSETUP_STARTED_BY_LAUNCHER",
         u"C:\\PkgA\\dpinst64.exe", false},
        {"the mark naming this launcher's folder alone", u"DRVSETUP_STARTED_BY_LAUNCHER", u"C:\\drivers\\", false},
        {"a value no launcher sets: 1", u"DRVSETUP_STARTED_BY_LAUNCHER", u"1", false},
        {"a value no launcher sets: 0", u"DRVSETUP_STARTED_BY_LAUNCHER", u"0", false},
        {"a value no launcher sets: no", u"DRVSETUP_STARTED_BY_LAUNCHER", u"no", false},
        {"a value longer than any path", u"DRVSETUP_STARTED_BY_LAUNCHER",
         u"C:\\drivers\\drvsetup.exe" + std::u16string(260, u' '), false},
        {"the mark set empty, as no launcher sets it", u"DRVSETUP_STARTED_BY_LAUNCHER", u"", false},
        {"another variable", u"DRVSETUP_STARTED_BY", u"C:\\drivers\\drvsetup.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world = sim::World{};
        SetVariable(world.environment[0], u"PATH", u"C:\\Windows");
        SetVariable(world.environment[1], c.variable, c.value.c_str());
        const int status = Run();
        if (c.refused) {
            EXPECT_EQ(status, 0x20000008);
            EXPECT_EQ(Output(), STARTED_BY_A_LAUNCHER);
            // The exact list fixes the order: the launcher needs its own path before the mark
            // means anything, and after a match it makes no call but those that print the line.
            EXPECT_EQ(Calls(), (std::vector<Call>{Call::GetModuleFileNameW, Call::GetEnvironmentVariableW,
                                                  Call::GetStandardOutput, Call::GetConsoleMode, Call::WriteFile}))
                << "its own path and the mark, then the one line";
            EXPECT_EQ(CountOf(Call::GetVersionExW), 0) << "nothing else is asked";
            EXPECT_EQ(CountOf(Call::CreateFileW), 0);
            EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
        } else {
            ExpectOutcome(status, "");
        }
    }
}

TEST_F(SelfStart, TheInstallerInheritsTheMark)
{
    SetVariable(world.environment[0], u"PATH", u"C:\\Windows");
    ExpectOutcome(Run(), "");
    // The log holds the environment as it stood when the process was created, so a mark set
    // afterwards would not be found here.
    const char16_t* mark = ValueIn(world.log.createProcess.environment, u"DRVSETUP_STARTED_BY_LAUNCHER");
    ASSERT_NE(mark, nullptr) << "set before the installer is created";
    EXPECT_EQ(Show(mark), "C:\\drivers\\dpinst64.exe") << "the installer's full path";
    EXPECT_EQ(Show(ValueIn(world.log.createProcess.environment, u"PATH")), "C:\\Windows") << "the rest kept";
    EXPECT_TRUE(world.log.createProcess.environmentNull) << "the launcher's own environment, inherited";

    // Started elevated, it is the launcher's environment too.
    world = sim::World{};
    // Error 740 says that the installer needs elevation, and the launcher then starts it through
    // ShellExecute. That call has an environment of its own in the log, since the mark must reach
    // the installer on this way too.
    world.faults.createProcessFails = true;
    world.faults.createProcessError = 740;
    EXPECT_EQ(Run(), LAUNCH_COMPLETED);
    mark = ValueIn(world.log.shellExecute.environment, u"DRVSETUP_STARTED_BY_LAUNCHER");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(Show(mark), "C:\\drivers\\dpinst64.exe");
}

TEST_F(SelfStart, AnUnmarkedInstallerIsNotStarted)
{
    // A failure to set the mark ends the run. Started without it, a launcher in the installer's
    // place could not tell who started it, and the chain could go on.
    world.faults.setEnvironmentFails = true;
    EXPECT_EQ(Run(), LAUNCH_START_FAILED);
    EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "Cannot mark the driver installer's environment (8).\r\n");
    EXPECT_EQ(CountOf(Call::CreateProcessW), 0);
}

TEST_F(SelfStart, ALauncherThatStartsALauncherEndsWithStatus8)
{
    // The second launcher, an edited copy that neither check knows, runs in
    // the environment the first gave it; the first reads its status.
    ExpectOutcome(Run(), "");
    // Kept outside `world`, because the next assignment would wipe the log it is copied from.
    sim::Variable inherited[sim::ENVIRONMENT_ROWS];
    std::memcpy(inherited, world.log.createProcess.environment, sizeof inherited);

    world = sim::World{};
    std::memcpy(world.environment, inherited, sizeof inherited);
    // The inherited mark names exactly this path, so this second run is the one that must stop.
    world.facts.modulePath = u"C:\\drivers\\dpinst64.exe";  // in the installer's place
    const int second = Run();
    EXPECT_EQ(Output(), STARTED_BY_A_LAUNCHER);
    EXPECT_EQ(CountOf(Call::CreateProcessW), 0);

    // Another package's launcher, started by a real installer in the same
    // environment, installs its own package and marks its own installer.
    world = sim::World{};
    std::memcpy(world.environment, inherited, sizeof inherited);
    // The mark still names C:\drivers\dpinst64.exe, which is not this launcher's path, so the run
    // goes on. It then replaces the mark with its own installer's path, or a launcher standing
    // there would not be recognised.
    world.facts.modulePath = u"C:\\PkgB\\drvsetup.exe";
    ExpectOutcome(Run(), "");
    EXPECT_EQ(Show(world.log.createProcess.applicationName), "C:\\PkgB\\dpinst64.exe");
    EXPECT_EQ(Show(ValueIn(world.log.createProcess.environment, u"DRVSETUP_STARTED_BY_LAUNCHER")),
              "C:\\PkgB\\dpinst64.exe");

    world = sim::World{};
    // Closes the circle: the status the second launcher returned becomes the exit code the first
    // one reads. The process was created this time, so "Installing drivers..." comes before the
    // message, and the first launcher passes the refusal on as its own status.
    world.facts.installerExitCode = static_cast<os::DWORD>(second);
    EXPECT_EQ(Run(), LAUNCH_WOULD_START_ITSELF) << "never 0 nor 3010";
    EXPECT_EQ(Output(), HEALTHY_DISPLAY_LINE + "Installing drivers...\r\nThe driver installer ended with "
                        "0x20000008: it is a build of this launcher, which started nothing.\r\n");
}

}  // namespace
