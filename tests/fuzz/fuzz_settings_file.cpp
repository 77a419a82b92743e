// The settings file's reader over arbitrary bytes: it must read nothing
// outside the file or its own buffers (the fuzzer's sanitizers see every
// byte), end with one of the statuses it may give, start nothing without
// the package's arguments when it refuses, and hand on only a log it would
// open. Text that is ASCII must read alike in each encoding a file may be
// saved in.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/exit_status.h"
#include "launcher/settings_file.h"
#include "platform/sim/simulated_world.h"

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

std::u16string Text(const char16_t* units)
{
    return std::u16string(units);
}

struct Reading {
    int status;
    Settings settings;
};

void Read(const std::string& bytes, Reading& reading)
{
    sim::World world;
    world.facts.settingsBytes = bytes.data();
    world.facts.settingsSize = static_cast<os::DWORD>(bytes.size());
    sim::Install(&world);
    LauncherLocation launcher;
    LocateLauncher(launcher);
    reading.status = ReadSettings(reading.settings, launcher);
    SayLogProblem(Console{}, reading.settings);
    SaySettingsProblem(Console{}, reading.settings);
    sim::Install(nullptr);
}

void Check(const Reading& reading)
{
    const Settings& settings = reading.settings;
    const int status = reading.status;
    Require(status == LAUNCH_COMPLETED || status == LAUNCH_LINE_TOO_LONG || status == LAUNCH_NO_INSTALLER_PATH);
    Require((status == LAUNCH_COMPLETED) == (settings.problem == SettingsProblem::NONE));
    Require((status == LAUNCH_LINE_TOO_LONG) == (settings.problem == SettingsProblem::ARGUMENTS_TOO_LONG));
    const std::u16string arguments = Text(settings.arguments);
    Require(arguments.size() < LAUNCHER_TEXT_UNITS - 1);
    if (status != LAUNCH_COMPLETED) Require(arguments.empty());
    const std::u16string log = Text(settings.log);
    Require(log.size() < os::PATH_UNITS);
    if (!log.empty()) {
        Require(settings.logVerdict == LogPathVerdict::USABLE && !settings.logTooLong);
        const bool drive = log.size() >= 3 && log[1] == u':' && log[2] == u'\\';
        const bool share = log.size() >= 2 && log[0] == u'\\' && log[1] == u'\\' && log.find(u"\\\\.\\") != 0 &&
                           log.find(u"\\\\?\\") != 0;
        Require(drive || share);
    }
}

bool SameReading(const Reading& a, const Reading& b)
{
    return a.status == b.status && a.settings.problem == b.settings.problem && a.settings.line == b.settings.line &&
           Text(a.settings.arguments) == Text(b.settings.arguments) && Text(a.settings.log) == Text(b.settings.log) &&
           Text(a.settings.key) == Text(b.settings.key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static Reading first;
    Read(bytes, first);
    Check(first);
    bool ascii = bytes.size() * 2 + 2 <= SETTINGS_FILE_BYTES;
    for (const unsigned char byte : bytes) ascii = ascii && byte < 0x80;
    if (!ascii) return 0;
    // The same text with UTF-8's mark, and as UTF-16 of either byte order.
    std::string little = "\xFF\xFE";
    std::string big = "\xFE\xFF";
    for (const char byte : bytes) {
        little += byte;
        little += '\0';
        big += '\0';
        big += byte;
    }
    static Reading other;
    for (const std::string& encoded : {"\xEF\xBB\xBF" + bytes, little, big}) {
        Read(encoded, other);
        Check(other);
        Require(SameReading(first, other));
    }
    return 0;
}
