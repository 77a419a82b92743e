// A whole run of the launcher allocates nothing from the heap. Every heap
// entry point of the C library is counted while a run is under way.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "launcher/launcher_main.h"
#include "test_support.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

bool counting = false;
long allocations = 0;

void Count()
{
    if (counting) ++allocations;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size)
{
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size)
{
    Count();
    return __libc_realloc(block, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    Count();
    *block = __libc_memalign(alignment, size);
    return *block == nullptr ? 12 : 0;
}
}

namespace {

using Allocation = SimulatedWindows;

TEST_F(Allocation, TheCounterSeesAllocations)
{
    counting = true;
    allocations = 0;
    std::string* text = new std::string(100, 'x');
    counting = false;
    delete text;
    EXPECT_GE(allocations, 2);
}

TEST_F(Allocation, AWholeRunAllocatesNothing)
{
    static const std::string copy(5000, 'c');
    struct Run {
        const char* name;
        os::DWORD major;
        os::DWORD minor;
        bool startFails;
        os::DWORD startError;
        os::DWORD installerStatus;
        bool copyOfTheLauncher;
        bool console = false;
    };
    for (const Run& run : {Run{"Windows 7, started", 6, 1, false, 0, 0, false},
                           Run{"Server 2003", 5, 2, false, 0, 0, false},
                           Run{"XP, start fails", 5, 1, true, 2, 0, false},
                           Run{"refused", 4, 0, false, 0, 0, false},
                           Run{"a restart needed", 6, 1, false, 0, 0x40000001, false},
                           Run{"started elevated, a package failed", 6, 1, true, 740, 0x80010000, false},
                           Run{"the installer is a copy of the launcher", 6, 1, false, 0, 0, true},
                           Run{"on a console, a package failed", 6, 1, false, 0, 0x80010000, false, true}}) {
        SCOPED_TRACE(run.name);
        world = sim::World{};
        world.facts.majorVersion = run.major;
        world.facts.minorVersion = run.minor;
        world.faults.createProcessFails = run.startFails;
        world.faults.createProcessError = run.startError;
        world.facts.installerExitCode = run.installerStatus;
        world.facts.outputIsConsole = run.console;
        if (run.copyOfTheLauncher) {
            for (int row = 0; row < 2; ++row) {
                world.facts.files[row].path = row == 0 ? u"C:\\drivers\\drvsetup.exe" : u"C:\\drivers\\dpinst64.exe";
                world.facts.files[row].indexLow = static_cast<os::DWORD>(row + 1);
                world.facts.files[row].size = 5000;
                world.facts.files[row].content = copy.c_str();
            }
        }
        const char16_t* arguments[] = {u"drvsetup.exe", u"/q", u"C:\\My Drivers", u""};
        counting = true;
        allocations = 0;
        LauncherMain(4, arguments);
        counting = false;
        EXPECT_EQ(allocations, 0);
        EXPECT_NE(world.log.count, 0) << "the run must have happened";
        if (run.startError == 740) {
            EXPECT_EQ(CountOf(sim::Call::ShellExecuteExW), 1);
        }
        if (run.copyOfTheLauncher) {
            EXPECT_EQ(CountOf(sim::Call::CreateProcessW), 0) << "refused after reading both";
        }
        if (run.console) {
            EXPECT_EQ(CountOf(sim::Call::WriteConsoleW), 3);
        }
    }
}

}  // namespace
