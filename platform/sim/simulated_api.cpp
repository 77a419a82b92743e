// The platform's calls, simulated: each answers from the installed World's
// facts and faults and logs what it was given.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/simulated_world.h"

namespace sim {

namespace {

// The simulated operating system is process-wide, like the real one.
World* installed = nullptr;

// A token exists for its address alone: that address is the handle or module the simulated calls
// give out. The member gives it a size, so two tokens, array elements included, never share an
// address. Handles are compared, not read through.
struct Token {
    int unused;
};
Token kernel32Token;
Token user32Token;
Token ntdllToken;
Token processToken;
Token threadToken;
Token outputToken;
Token currentProcessToken;
Token shell32Token;
Token ole32Token;
Token elevatedProcessToken;
// A slot number ties three things together: fileTokens[n] is the handle for World::openFiles[n],
// and dataModuleTokens[n] the module for World::dataModules[n]. Taking the sizes from World keeps
// the arrays the same length.
Token fileTokens[sizeof World::openFiles / sizeof World::openFiles[0]];
constexpr int DATA_MODULES = sizeof World::dataModules / sizeof World::dataModules[0];
Token dataModuleTokens[DATA_MODULES];
// A version resource, found and loaded: the launcher's own first, then one
// per data module.
Token resourceTokens[1 + DATA_MODULES];
// A set apart from resourceTokens, so that what FindResourceW returns and what LoadResource
// returns are different values. Handing LockResource the former, with the LoadResource step
// skipped, finds no index and yields nullptr.
Token loadedResourceTokens[1 + DATA_MODULES];

// Every simulated call that needs facts, faults or the log comes through here. Stopping at once
// shows the forgotten Install itself, instead of a crash somewhere inside the call that happened
// to run first.
World& Active()
{
    if (installed == nullptr) {
        std::abort();  // a test forgot to install a world
    }
    return *installed;
}

// Copies at most Capacity - 1 units and terminates in every case, so a long text is cut. A null
// text becomes an empty one; callers for which the difference matters keep a separate flag, such
// as parametersNull or directoryNull.
template <std::size_t Capacity>
void CopyText(char16_t (&destination)[Capacity], const char16_t* text)
{
    std::size_t index = 0;
    if (text != nullptr) {
        for (; index < Capacity - 1 && text[index] != 0; ++index) {
            destination[index] = text[index];
        }
    }
    destination[index] = 0;
}

// Keeps what one write hands over, at most `perWrite` units of it (0: all),
// in the log's store of that stream, and says how many units were taken.
// A store that fills up is marked full; the fixture fails the test then.
template <typename Unit, std::size_t Capacity>
os::DWORD Capture(const Unit* units, os::DWORD count, os::DWORD perWrite, Unit (&store)[Capacity],
                  std::uint32_t& length, bool& full)
{
    // With count 10 and perWrite 4, 4 units are taken and the caller has to come back with the
    // other 6; with perWrite 0, or a count of 4 or less, the whole write is taken.
    const os::DWORD taking = perWrite != 0 && count > perWrite ? perWrite : count;
    for (os::DWORD index = 0; index < taking; ++index) {
        // A full store drops the rest, yet the function still returns `taking`. The writer
        // therefore sees the progress it would have seen anyway and comes to its end, and `full`
        // alone tells that text was lost.
        if (length == Capacity) {
            full = true;
            break;
        }
        store[length++] = units[index];
    }
    return taking;
}

// A record for the call, or a scratch one when the log is full (the fixture
// fails the test then).
CallRecord& Record(Call call)
{
    // Static, so that the reference returned stays valid after the function ends. It is wiped at
    // each use, and what callers write into it reaches no log.
    static thread_local CallRecord overflow;
    CallLog& log = Active().log;
    if (log.count == static_cast<int>(sizeof log.calls / sizeof log.calls[0])) {
        log.full = true;
        overflow = CallRecord{};
        return overflow;
    }
    // The log is a fixed array, so a caller may keep this reference while further calls are
    // recorded: nothing moves. GetProcAddress and CreateFileW, for example, fill in their record
    // step by step.
    CallRecord& record = log.calls[log.count++];
    record = CallRecord{};
    record.call = call;
    return record;
}

// Folds ASCII letters and nothing else. The narrow character goes through unsigned char first,
// since a plain char may be signed and a byte from 0x80 up would widen to a wrong unit.
bool EqualsIgnoringCase(const char16_t* text, const char* ascii)
{
    for (;; ++text, ++ascii) {
        char16_t a = *text;
        char16_t b = static_cast<char16_t>(static_cast<unsigned char>(*ascii));
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b) return false;
        // Both units are equal here, so a terminator in one is a terminator in both. A text that
        // is merely the beginning of the other has already failed the comparison above.
        if (a == 0) return true;
    }
}

char16_t Lower(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Also used for the names of environment variables, which Windows compares without regard to case
// as well.
bool SamePathIgnoringCase(const char16_t* a, const char16_t* b)
{
    for (;; ++a, ++b) {
        if (Lower(*a) != Lower(*b)) return false;
        if (*a == 0) return true;
    }
}

// `folder` + "\\" + `name`, ignoring case.
bool IsInFolder(const char16_t* path, const char16_t* folder, const char* name)
{
    // A path shorter than the folder ends the loop safely: its terminator differs from the
    // folder's next unit. The folder is expected without a trailing backslash, as in
    // C:\Windows\System32, because the separator is checked after the loop.
    for (; *folder != 0; ++path, ++folder) {
        if (Lower(*path) != Lower(*folder)) return false;
    }
    return *path == u'\\' && EqualsIgnoringCase(path + 1, name);
}

// FNV-1a over the case-folded path: a path not listed is a file of its own.
std::uint64_t PathHash(const char16_t* path)
{
    // Each step takes in a whole 16-bit unit, not a byte. Folding the case first gives
    // C:\Setup.exe and c:\setup.EXE one hash, and so one file identity, size and content.
    std::uint64_t hash = 14695981039346656037ull;
    for (; *path != 0; ++path) {
        hash = (hash ^ Lower(*path)) * 1099511628211ull;
    }
    return hash;
}

// The first row whose path matches wins; rows with a null path are unused. The answer -1 does not
// mean that the file is missing: CreateFileW opens such a path, and UnlistedFile invents what it
// holds.
int FileRow(const char16_t* path)
{
    const Facts& facts = Active().facts;
    for (int row = 0; row < static_cast<int>(sizeof facts.files / sizeof facts.files[0]); ++row) {
        if (facts.files[row].path != nullptr && SamePathIgnoringCase(facts.files[row].path, path)) {
            return row;
        }
    }
    return -1;
}

// The open file behind a handle, or nullptr.
OpenFile* OpenFileOf(os::HANDLE handle)
{
    // A token counts only while its slot is open. Once CloseHandle has run, the same handle gives
    // nullptr, which the file calls answer with ERROR_INVALID_HANDLE, until CreateFileW uses the
    // slot again.
    World& world = Active();
    for (std::size_t slot = 0; slot < sizeof fileTokens / sizeof fileTokens[0]; ++slot) {
        if (handle == &fileTokens[slot] && world.openFiles[slot].open) return &world.openFiles[slot];
    }
    return nullptr;
}

// What a path not listed is: its identity, size (1 to 4096 bytes) and bytes
// from its hash, so that two such paths hold other bytes.
File UnlistedFile(std::uint64_t hash)
{
    File file;
    file.indexHigh = static_cast<os::DWORD>(hash >> 32);
    file.indexLow = static_cast<os::DWORD>(hash);
    // The shift leaves the hash's top 12 bits, a number from 0 to 4095; adding 1 makes the size 1
    // to 4096, so an unlisted file is never empty.
    file.size = static_cast<os::DWORD>(hash >> 52) + 1;
    return file;
}

// A listed file without content reads as a run of 'f'. An unlisted one repeats the 8 bytes of its
// hash, lowest first: offset 9 gives 9 % 8 = 1, so the hash shifted by 8 bits. The offset is not
// checked against the content's length; ReadFile keeps it below file.size.
char FileByte(const OpenFile& open, const File& file, os::DWORD offset)
{
    if (file.content != nullptr) {
        return file.content[offset];
    }
    return open.row >= 0 ? 'f' : static_cast<char>(open.hash >> (8 * (offset % 8)));
}

// Returns a copy, whichever way the file came about. Changing it has no effect on the world's
// facts.
File FileOf(const OpenFile& open)
{
    return open.row >= 0 ? Active().facts.files[open.row] : UnlistedFile(open.hash);
}

// The data module behind a module handle, as its slot, or -1.
int DataModuleSlot(os::HMODULE module)
{
    // The null module and the tokens of the system DLLs give -1, and so does a data module after
    // FreeLibrary. Callers that accept the launcher's own module must test for nullptr themselves,
    // as FindResourceW does.
    for (int slot = 0; slot < DATA_MODULES; ++slot) {
        if (module == reinterpret_cast<os::HMODULE>(&dataModuleTokens[slot]) &&
            Active().dataModules[slot].loaded) {
            return slot;
        }
    }
    return -1;
}

// Looks at raw bytes, padding included, so a record passes when its whole memory was cleared, not
// merely its named members.
bool AllZero(const void* bytes, std::size_t count)
{
    const unsigned char* cursor = static_cast<const unsigned char*>(bytes);
    for (std::size_t index = 0; index < count; ++index) {
        if (cursor[index] != 0) return false;
    }
    return true;
}

void FillSystemInfo(Call call, os::SYSTEM_INFO* record, os::WORD architecture)
{
    CallRecord& seen = Record(call);
    // The check has to come before the architecture is stored: the function's own answer, such as
    // 9 for AMD64, would otherwise count as something the caller had left in the record.
    seen.recordOtherwiseZero = AllZero(record, sizeof *record);
    record->wProcessorArchitecture = architecture;
}

// Reached through GetProcAddress, as a release without it is simulated by
// lacksGetNativeSystemInfo. It answers with the machine's architecture where GetSystemInfo answers
// with the process's, so the two can differ as they do for a 32-bit process on 64-bit Windows.
void OS_API SimulatedGetNativeSystemInfo(os::SYSTEM_INFO* record)
{
    FillSystemInfo(Call::GetNativeSystemInfo, record, Active().facts.nativeArchitecture);
}

os::BOOL OS_API SimulatedGetProductInfo(os::DWORD major, os::DWORD minor, os::DWORD spMajor,
                                        os::DWORD spMinor, os::DWORD* productType)
{
    CallRecord& seen = Record(Call::GetProductInfo);
    seen.osMajor = major;
    seen.osMinor = minor;
    seen.servicePackMajor = spMajor;
    seen.servicePackMinor = spMinor;
    seen.productTypeLocationGiven = productType != nullptr;
    *productType = Active().facts.productInfoType;
    // The type has been stored by now even when the call reports failure, so a caller that uses
    // the value without looking at the result shows itself in a test.
    return Active().faults.productInfoFails ? 0 : 1;
}

int OS_API SimulatedGetSystemMetrics(int index)
{
    Record(Call::GetSystemMetrics).metric = index;
    // One metric has a fact behind it; any other index answers 0, the way Windows answers for a
    // metric it does not know.
    return index == os::SERVER_R2_METRIC ? Active().facts.serverR2 : 0;
}

os::BOOL OS_API SimulatedIsWow64Process2(os::HANDLE process, os::WORD* processMachine,
                                         os::WORD* nativeMachine)
{
    CallRecord& seen = Record(Call::IsWow64Process2);
    seen.handle = process;
    seen.machineLocationsGiven = processMachine != nullptr && nativeMachine != nullptr;
    // A failure leaves both machine locations as the caller had them. The arguments are recorded
    // first, so the log shows them in either case.
    if (Active().faults.isWow64Process2Fails) {
        return 0;
    }
    *processMachine = 0;  // IMAGE_FILE_MACHINE_UNKNOWN: not a WOW64 process
    *nativeMachine = Active().facts.nativeMachine;
    return 1;
}

// Both version calls answer from the same facts; only the numbers differ
// where the release hides itself from GetVersionExW.
void FillVersion(const Facts& facts, os::OSVERSIONINFOEXW* record, bool trueVersion)
{
    // RtlGetVersion passes true and GetVersionExW false. With hidesTrueVersion set, the first
    // reports the true major, minor and build numbers and the second the other set; without it
    // both report the same. Service pack, suites and product type do not depend on it.
    const bool hidden = trueVersion && facts.hidesTrueVersion;
    record->dwMajorVersion = hidden ? facts.trueMajorVersion : facts.majorVersion;
    record->dwMinorVersion = hidden ? facts.trueMinorVersion : facts.minorVersion;
    record->dwBuildNumber = hidden ? facts.trueBuildNumber : facts.buildNumber;
    record->dwPlatformId = facts.platformId;
    // Copies the whole array, terminator and tail included, by the size of the record's field. The
    // fact must therefore be at least that large.
    std::memcpy(record->szCSDVersion, facts.servicePack, sizeof record->szCSDVersion);
    record->wSuiteMask = facts.suiteMask;
    record->wProductType = facts.productType;
}

// Reads what the caller put into the record, so it must run before FillVersion overwrites it. The
// stated size is left out of the zero check, being the one member the caller has to set.
bool RecordVersionQuery(Call call, const os::OSVERSIONINFOEXW* record)
{
    CallRecord& seen = Record(call);
    seen.recordSize = record->dwOSVersionInfoSize;
    seen.recordOtherwiseZero =
        AllZero(reinterpret_cast<const char*>(record) + sizeof record->dwOSVersionInfoSize,
                sizeof *record - sizeof record->dwOSVersionInfoSize);
    // Windows rejects a record whose stated size it does not know.
    return record->dwOSVersionInfoSize == sizeof(os::OSVERSIONINFOEXW);
}

// Answers with an NTSTATUS, where 0 is success, and leaves lastError alone. A wrong record size is
// refused before the configured status is looked at, so a test of that fault still needs a
// correctly sized record.
std::int32_t OS_API SimulatedRtlGetVersion(os::OSVERSIONINFOEXW* record)
{
    constexpr std::int32_t STATUS_INVALID_PARAMETER = static_cast<std::int32_t>(0xC000000Du);
    if (!RecordVersionQuery(Call::RtlGetVersion, record)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Active().faults.rtlGetVersionStatus != 0) {
        return Active().faults.rtlGetVersionStatus;
    }
    FillVersion(Active().facts, record, true);
    return 0;  // STATUS_SUCCESS
}

os::BOOL OS_API SimulatedShellExecuteExW(os::SHELLEXECUTEINFOW* info)
{
    World& world = Active();
    Record(Call::ShellExecuteExW);
    // The request is copied before the outcome is decided, so a failed start is logged in full
    // too, and the texts remain after the caller's buffers are gone.
    ShellExecuteRecord& seen = world.log.shellExecute;
    seen.cbSize = info->cbSize;
    seen.fMask = info->fMask;
    seen.hwndNull = info->hwnd == nullptr;
    CopyText(seen.verb, info->lpVerb);
    CopyText(seen.file, info->lpFile);
    seen.parametersNull = info->lpParameters == nullptr;
    CopyText(seen.parameters, info->lpParameters);
    seen.directoryNull = info->lpDirectory == nullptr;
    CopyText(seen.directory, info->lpDirectory);
    seen.nShow = info->nShow;
    // Must be evaluated before the lines below store hInstApp and hProcess, which are among the
    // fields it expects to be zero on entry.
    seen.otherFieldsZero = info->hInstApp == nullptr && info->lpIDList == nullptr &&
                           info->lpClass == nullptr && info->hkeyClass == nullptr &&
                           info->dwHotKey == 0 && info->hIconOrMonitor == nullptr &&
                           info->hProcess == nullptr;
    // The COM state at this very moment: a depth of 0 shows that COM was not initialised, or was
    // already closed again, when the shell was called.
    seen.comDepth = world.comDepth;
    seen.comFlags = world.comFlags;
    // A snapshot, since the launcher may change its environment after the start, and what counts
    // is what the new process would have inherited.
    std::memcpy(seen.environment, world.environment, sizeof seen.environment);
    if (world.faults.shellExecuteFails) {
        world.lastError = world.faults.shellExecuteError;
        info->hInstApp = reinterpret_cast<os::HMODULE>(static_cast<std::uintptr_t>(5));  // SE_ERR_ACCESSDENIED
        return 0;
    }
    info->hInstApp = reinterpret_cast<os::HMODULE>(static_cast<std::uintptr_t>(42));
    // Success without a process handle is a case of its own: hProcess stays as the caller left it,
    // and the caller has nothing to wait for or to ask for an exit code.
    if (!world.faults.shellExecuteGivesNoProcess) {
        info->hProcess = &elevatedProcessToken;
    }
    return 1;
}

os::HRESULT OS_API SimulatedCoInitializeEx(void* reserved, os::DWORD coInit)
{
    World& world = Active();
    CallRecord& seen = Record(Call::CoInitializeEx);
    seen.reservedNull = reserved == nullptr;
    seen.coInit = coInit;
    // Not a test for S_OK alone: S_FALSE is 1, a success too, and also calls for a CoUninitialize.
    // A negative result such as RPC_E_CHANGED_MODE leaves the depth unchanged, so a CoUninitialize
    // after it shows as a depth one too low.
    if (world.faults.coInitializeResult >= 0) {
        ++world.comDepth;
        world.comFlags = coInit;
    }
    return world.faults.coInitializeResult;
}

void OS_API SimulatedCoUninitialize()
{
    Record(Call::CoUninitialize);
    --Active().comDepth;
}

// The type is lost in this cast, and FindFunction's cast has to restore exactly the same one,
// OS_API included. Calling through another type is undefined.
template <typename Function>
os::ExportAddress AsExport(Function function)
{
    return reinterpret_cast<os::ExportAddress>(function);
}

// Matches the module as well as the name, so asking shell32 for a COM function finds nothing. It
// leaves lastError to GetProcAddress, which sets it once for every name not found.
os::ExportAddress ShellAndComExport(const void* module, const char* name)
{
    const Faults& faults = Active().faults;
    if (module == &shell32Token && std::strcmp(name, "ShellExecuteExW") == 0 && !faults.lacksShellExecuteExW) {
        return AsExport(&SimulatedShellExecuteExW);
    }
    if (module == &ole32Token && std::strcmp(name, "CoInitializeEx") == 0 && !faults.lacksCoInitializeEx) {
        return AsExport(&SimulatedCoInitializeEx);
    }
    if (module == &ole32Token && std::strcmp(name, "CoUninitialize") == 0) {
        return AsExport(&SimulatedCoUninitialize);
    }
    return nullptr;
}


// What one write to a file opened to append hands over, kept whole, or
// the part of it that a disk filling up takes.
os::BOOL Append(const char* bytes, os::DWORD count, os::DWORD* written)
{
    World& world = Active();
    CallLog& log = world.log;
    // Refused writes are not counted in appendWrites, so once the limit is reached every later
    // write fails as well. With appendWritesBeforeFailing at 1, the first write is kept whole and
    // the second meets the full disk.
    if (world.faults.appendWriteFails && log.appendWrites >= world.faults.appendWritesBeforeFailing) {
        if (world.faults.appendWriteTakes == 0) {
            world.lastError = 112;  // ERROR_DISK_FULL
            return 0;
        }
        // The disk takes part of the write and the call still succeeds: of 10 bytes with
        // appendWriteTakes at 4, 4 are kept and reported. The caller learns of the loss from the
        // count alone.
        count = world.faults.appendWriteTakes < count ? world.faults.appendWriteTakes : count;
    }
    if (log.appendWrites < static_cast<int>(sizeof log.appendStarts / sizeof log.appendStarts[0])) {
        // The offset at which this write begins. It lets a test tell one write of a whole line
        // from several writes of its pieces, which the joined bytes in `appended` cannot show.
        log.appendStarts[log.appendWrites] = log.appendedLength;
    } else {
        log.appendedFull = true;
    }
    ++log.appendWrites;
    *written = Capture(bytes, count, 0, log.appended, log.appendedLength, log.appendedFull);
    return 1;
}

// The value of environment variable [begin, end), or nullptr when unset.
const char16_t* EnvironmentValue(const char16_t* begin, const char16_t* end)
{
    // Searches the facts' "NAME=value" entries, which serve ExpandEnvironmentStringsW.
    // GetEnvironmentVariableW and SetEnvironmentVariableW use World::environment instead, so a
    // variable set there does not appear in an expansion.
    for (const char16_t* entry : Active().facts.environment) {
        if (entry == nullptr) continue;
        const char16_t* equals = entry;
        while (*equals != 0 && *equals != u'=') ++equals;
        const char16_t* name = entry;
        const char16_t* wanted = begin;
        while (name < equals && wanted < end && Lower(*name) == Lower(*wanted)) {
            ++name;
            ++wanted;
        }
        // Both names must be used up: neither "TEMP" asked for against "TEMPDIR=..." nor the
        // reverse is a match. The result points into the entry itself, and a variable set to
        // nothing gives an empty text, not nullptr.
        if (*equals == u'=' && name == equals && wanted == end) return equals + 1;
    }
    return nullptr;
}

// Whether `path` names the settings file: its name is drvsetup.ini.
bool IsSettingsPath(const char16_t* path)
{
    // The folder does not matter, so a test may put the launcher anywhere. A path without a
    // backslash is taken as a name as it stands.
    const char16_t* name = path;
    for (const char16_t* unit = path; *unit != 0; ++unit) {
        if (*unit == u'\\') name = unit + 1;
    }
    return EqualsIgnoringCase(name, "drvsetup.ini");
}

bool HasSettingsFile()
{
    const Facts& facts = Active().facts;
    // Being non-null is what counts: an empty text is a file that holds its mark and nothing else,
    // not an absent file.
    return facts.settingsText != nullptr || facts.settingsBytes != nullptr;
}

// The settings file's bytes: as given, or the text as UTF-16 with its mark.
const char* SettingsBytes(os::DWORD& size)
{
    World& world = Active();
    // Raw bytes win over the text when both are given; they are how a test supplies UTF-8, ANSI or
    // damaged input.
    if (world.facts.settingsBytes != nullptr) {
        size = world.facts.settingsSize;
        return world.facts.settingsBytes;
    }
    // The store belongs to the world because the returned pointer looks into it. It is built anew
    // at each read and the old pointer is then no longer to be used; ReadFile copies out what it
    // needs before it returns.
    world.settingsStore = u"\uFEFF";
    world.settingsStore += world.facts.settingsText;
    // Two bytes per unit, mark included: a text of 10 units makes 11 with its mark, so 22 bytes.
    size = static_cast<os::DWORD>(world.settingsStore.size() * 2);
    return reinterpret_cast<const char*>(world.settingsStore.data());
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long DaysOf(int year, int month, int day)
{
    // Counts years from March, so that a leap day falls at the very end of a year and shifts no
    // month after it. January and February belong to the year before.
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years, 146097 days; 719468 is the day count of 1970-01-01 from 0000-03-01. For
    // that date: year 1969, era 4, year of era 369, day of year 306, day of era 135080, and 584388
    // + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

os::SYSTEMTIME TimeOf(long long seconds)
{
    long days = static_cast<long>(seconds / 86400);
    long rest = static_cast<long>(seconds % 86400);
    // Division rounds toward zero, so a time before 1970 leaves a negative rest. For -1 second,
    // days is 0 and rest -1; borrowing a day gives day -1 and 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365. Without these terms the last days of a long
    // run of years would be counted into the year after.
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long monthIndex = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // Undoes the March-based count of DaysOf: index 0 is March, 9 is December, 10 and 11 are
    // January and February, for which the next line adds the year back.
    const long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long year = yearOfEra + era * 400 + (month <= 2);
    os::SYSTEMTIME time{};
    time.wYear = static_cast<os::WORD>(year);
    time.wMonth = static_cast<os::WORD>(month);
    time.wDay = static_cast<os::WORD>(day);
    time.wHour = static_cast<os::WORD>(rest / 3600);
    time.wMinute = static_cast<os::WORD>(rest / 60 % 60);
    time.wSecond = static_cast<os::WORD>(rest % 60);
    return time;
}

// The inverse of TimeOf, to the whole second. The LL factors matter: long has 32 bits on some
// platforms, and seconds since 1970 outgrow that in 2038.
long long SecondsOf(const os::SYSTEMTIME& time)
{
    return DaysOf(time.wYear, time.wMonth, time.wDay) * 86400LL + time.wHour * 3600LL + time.wMinute * 60LL +
           time.wSecond;
}

// The local time: the start, then the installer's seconds once it has ended.
os::SYSTEMTIME Now()
{
    const World& world = Active();
    // The clock stands still but for one jump, made when a wait has succeeded. A start at 12:00:00
    // with installerSeconds at 90 reads 12:00:00 until then and 12:01:30 afterwards. Sleep does
    // not move it.
    return TimeOf(SecondsOf(world.facts.localTime) + (world.installerEnded ? world.facts.installerSeconds : 0));
}

// What LockFileEx and UnlockFileEx are given: the file and the range.
CallRecord& RecordRange(Call call, os::HANDLE file, os::DWORD reserved, os::DWORD bytesLow, os::DWORD bytesHigh,
                        const os::OVERLAPPED* overlapped)
{
    // The range's start comes from the OVERLAPPED and its length from the two byte counts; with
    // all four logged, a test can check that the unlock names the same range as the lock.
    // `overlapped` must not be null.
    CallRecord& seen = Record(call);
    seen.handle = file;
    seen.reservedNull = reserved == 0;
    seen.rangeLow = bytesLow;
    seen.rangeHigh = bytesHigh;
    seen.offsetLow = overlapped->Offset;
    seen.offsetHigh = overlapped->OffsetHigh;
    return seen;
}

}  // namespace

// The process, its thread and the elevated process have handles of their own, so the log of
// CloseHandle and WaitForSingleObject tells which of them was closed or waited for.
os::HANDLE const PROCESS_HANDLE = &processToken;
os::HANDLE const THREAD_HANDLE = &threadToken;
os::HANDLE const STANDARD_OUTPUT = &outputToken;
os::HANDLE const CURRENT_PROCESS = &currentProcessToken;
os::HANDLE const ELEVATED_PROCESS_HANDLE = &elevatedProcessToken;

// Keeps the pointer and does not own the world, which must outlive the calls made on it.
// Installing nullptr takes the world away, and the next call that needs one aborts.
void Install(World* world)
{
    installed = world;
}

const char* CallName(Call call)
{
    // Without a default case, a compiler that warns about unhandled enumerators points here when a
    // Call is added. The "?" after the switch is for values outside the enumeration.
    switch (call) {
    case Call::GetVersionExW: return "GetVersionExW";
    case Call::GetLastError: return "GetLastError";
    case Call::GetModuleHandleW: return "GetModuleHandleW";
    case Call::LoadLibraryW: return "LoadLibraryW";
    case Call::GetProcAddress: return "GetProcAddress";
    case Call::GetNativeSystemInfo: return "GetNativeSystemInfo";
    case Call::GetSystemInfo: return "GetSystemInfo";
    case Call::GetProductInfo: return "GetProductInfo";
    case Call::GetSystemMetrics: return "GetSystemMetrics";
    case Call::IsWow64Process2: return "IsWow64Process2";
    case Call::RtlGetVersion: return "RtlGetVersion";
    case Call::CreateProcessW: return "CreateProcessW";
    case Call::WaitForSingleObject: return "WaitForSingleObject";
    case Call::CloseHandle: return "CloseHandle";
    case Call::GetExitCodeProcess: return "GetExitCodeProcess";
    case Call::CreateFileW: return "CreateFileW";
    case Call::GetFileInformationByHandle: return "GetFileInformationByHandle";
    case Call::ReadFile: return "ReadFile";
    case Call::GetSystemDirectoryW: return "GetSystemDirectoryW";
    case Call::ShellExecuteExW: return "ShellExecuteExW";
    case Call::CoInitializeEx: return "CoInitializeEx";
    case Call::CoUninitialize: return "CoUninitialize";
    case Call::GetCommandLineW: return "GetCommandLineW";
    case Call::GetModuleFileNameW: return "GetModuleFileNameW";
    case Call::GetStandardOutput: return "GetStandardOutput";
    case Call::WriteFile: return "WriteFile";
    case Call::GetConsoleMode: return "GetConsoleMode";
    case Call::WriteConsoleW: return "WriteConsoleW";
    case Call::LoadLibraryExW: return "LoadLibraryExW";
    case Call::FreeLibrary: return "FreeLibrary";
    case Call::FindResourceW: return "FindResourceW";
    case Call::LoadResource: return "LoadResource";
    case Call::LockResource: return "LockResource";
    case Call::SizeofResource: return "SizeofResource";
    case Call::VirtualQuery: return "VirtualQuery";
    case Call::GetEnvironmentVariableW: return "GetEnvironmentVariableW";
    case Call::SetEnvironmentVariableW: return "SetEnvironmentVariableW";
    case Call::ExpandEnvironmentStringsW: return "ExpandEnvironmentStringsW";
    case Call::GetComputerNameW: return "GetComputerNameW";
    case Call::GetSystemTime: return "GetSystemTime";
    case Call::SystemTimeToLocalTime: return "SystemTimeToLocalTime";
    case Call::GetCurrentProcessId: return "GetCurrentProcessId";
    case Call::GetFileSize: return "GetFileSize";
    case Call::LockFileEx: return "LockFileEx";
    case Call::UnlockFileEx: return "UnlockFileEx";
    case Call::Sleep: return "Sleep";
    case Call::ReadFileAt: return "ReadFileAt";
    case Call::GetFileType: return "GetFileType";
    case Call::GetFullPathNameW: return "GetFullPathNameW";
    case Call::GetLongPathNameW: return "GetLongPathNameW";
    case Call::AnsiToWide: return "AnsiToWide";
    }
    return "?";
}

}  // namespace sim

namespace os {

using sim::Active;
using sim::Call;
using sim::Record;
using sim::RecordRange;

BOOL OS_API GetVersionExW(OSVERSIONINFOEXW* record)
{
    sim::World& world = Active();
    const bool sizeKnown = sim::RecordVersionQuery(Call::GetVersionExW, record);
    // Either way the record is left unfilled. A configured failure has precedence over a wrong
    // size, so its error code is the one the caller sees.
    if (world.faults.versionQueryFails || !sizeKnown) {
        world.lastError = world.faults.versionQueryFails ? world.faults.versionQueryError
                                                         : 122;  // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    sim::FillVersion(world.facts, record, false);
    return 1;
}

DWORD OS_API GetLastError()
{
    Record(Call::GetLastError);
    // Successful calls here leave the previous error in place instead of clearing it, so the value
    // means something only right after a call that failed and set it. Asking is itself recorded,
    // which shows when it was asked.
    return Active().lastError;
}

HMODULE OS_API GetModuleHandleW(const char16_t* name)
{
    sim::CopyText(Record(Call::GetModuleHandleW).moduleName, name);
    if (name != nullptr && sim::EqualsIgnoringCase(name, "kernel32.dll")) {
        return reinterpret_cast<HMODULE>(&sim::kernel32Token);
    }
    if (name != nullptr && sim::EqualsIgnoringCase(name, "ntdll.dll") && !Active().faults.ntdllMissing) {
        return reinterpret_cast<HMODULE>(&sim::ntdllToken);
    }
    // An unknown name, a null one and a missing ntdll all end here, with lastError untouched.
    return nullptr;
}

HMODULE OS_API LoadLibraryW(const char16_t* name)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::LoadLibraryW);
    sim::CopyText(seen.moduleName, name);
    sim::CopyText(seen.path, name);
    // The one library found by its bare name. Any other needs the system folder in front, so a
    // caller that passes just "shell32.dll" gets the same error 126 as on a machine where the file
    // is missing.
    if (name != nullptr && sim::EqualsIgnoringCase(name, "kernel32.dll")) {
        return reinterpret_cast<HMODULE>(&sim::kernel32Token);
    }
    // Only by the system folder's full path: a bare name could be anyone's.
    const char16_t* system = world.facts.systemDirectory;
    if (name != nullptr && sim::IsInFolder(name, system, "user32.dll") && !world.faults.user32Missing) {
        return reinterpret_cast<HMODULE>(&sim::user32Token);
    }
    if (name != nullptr && sim::IsInFolder(name, system, "shell32.dll") && !world.faults.shell32Missing) {
        return reinterpret_cast<HMODULE>(&sim::shell32Token);
    }
    if (name != nullptr && sim::IsInFolder(name, system, "ole32.dll") && !world.faults.ole32Missing) {
        return reinterpret_cast<HMODULE>(&sim::ole32Token);
    }
    world.lastError = 126;  // ERROR_MOD_NOT_FOUND
    return nullptr;
}

ExportAddress OS_API GetProcAddress(HMODULE module, const char* name)
{
    const sim::Faults& faults = Active().faults;
    sim::CallRecord& seen = Record(Call::GetProcAddress);
    seen.module = module;
    // strncpy adds no terminator to a name that fills its room. The last byte is left out of the
    // copy and is still zero from Record.
    std::strncpy(seen.exportName, name, sizeof seen.exportName - 1);
    const void* token = module;
    if (token == &sim::kernel32Token) {
        if (std::strcmp(name, "GetNativeSystemInfo") == 0 && !faults.lacksGetNativeSystemInfo) {
            return sim::AsExport(&sim::SimulatedGetNativeSystemInfo);
        }
        if (std::strcmp(name, "GetProductInfo") == 0 && !faults.lacksGetProductInfo) {
            return sim::AsExport(&sim::SimulatedGetProductInfo);
        }
        if (std::strcmp(name, "IsWow64Process2") == 0 && !faults.lacksIsWow64Process2) {
            return sim::AsExport(&sim::SimulatedIsWow64Process2);
        }
    }
    if (token == &sim::ntdllToken && std::strcmp(name, "RtlGetVersion") == 0 &&
        !faults.lacksRtlGetVersion) {
        return sim::AsExport(&sim::SimulatedRtlGetVersion);
    }
    if (token == &sim::user32Token && std::strcmp(name, "GetSystemMetrics") == 0 &&
        !faults.lacksGetSystemMetrics) {
        return sim::AsExport(&sim::SimulatedGetSystemMetrics);
    }
    if (const ExportAddress found = sim::ShellAndComExport(token, name)) {
        return found;
    }
    // A name the module does not have, a function switched off by a fault and a module of another
    // kind all look alike to the caller.
    Active().lastError = 127;  // ERROR_PROC_NOT_FOUND
    return nullptr;
}

void OS_API GetSystemInfo(SYSTEM_INFO* record)
{
    sim::FillSystemInfo(Call::GetSystemInfo, record, Active().facts.processArchitecture);
}

BOOL OS_API CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment,
                    const char16_t* currentDirectory, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* process)
{
    sim::World& world = Active();
    Record(Call::CreateProcessW);
    // A single record, unlike the log's row per call: a second CreateProcessW overwrites the first
    // one's details.
    sim::CreateProcessRecord& seen = world.log.createProcess;
    seen.applicationNameNull = applicationName == nullptr;
    sim::CopyText(seen.applicationName, applicationName);
    seen.processAttributesNull = processAttributes == nullptr;
    seen.threadAttributesNull = threadAttributes == nullptr;
    seen.inheritHandles = inheritHandles;
    seen.creationFlags = creationFlags;
    seen.environmentNull = environment == nullptr;
    seen.currentDirectoryNull = currentDirectory == nullptr;
    sim::CopyText(seen.currentDirectory, currentDirectory);
    seen.startupSize = startup->cb;
    seen.startupOtherwiseZero = sim::AllZero(reinterpret_cast<const char*>(startup) + sizeof startup->cb,
                                             sizeof *startup - sizeof startup->cb);
    // Like the startup check, this looks at what the caller handed in, so it has to come before
    // hProcess and hThread are stored below.
    seen.processRecordZero = sim::AllZero(process, sizeof *process);
    seen.commandLineBuffer = commandLine;
    // How much of the run's log was already written when the process was created;
    // WaitForSingleObject takes the same mark. Together they show which lines came before the
    // start, and which between it and the wait.
    world.log.appendedAtStart = world.log.appendedLength;
    // Has to precede the loop below, which may overwrite the caller's buffer; the log would
    // otherwise hold nothing but '#'.
    sim::CopyText(seen.commandLine, commandLine);
    std::memcpy(seen.environment, world.environment, sizeof seen.environment);
    if (world.faults.createProcessWritesCommandLine) {
        // CreateProcessW is allowed to change the command line it is given, which is why the
        // parameter is not const. Done before the failure check, so a caller that reuses the
        // buffer after a failed start, for a message or another try, is found out as well.
        for (char16_t* unit = commandLine; *unit != 0; ++unit) *unit = u'#';
    }
    if (world.faults.createProcessFails) {
        world.lastError = world.faults.createProcessError;
        return 0;
    }
    process->hProcess = sim::PROCESS_HANDLE;
    process->hThread = sim::THREAD_HANDLE;
    return 1;
}

DWORD OS_API WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    sim::CallRecord& seen = Record(Call::WaitForSingleObject);
    seen.handle = handle;
    seen.milliseconds = milliseconds;
    // Taken before the outcome is known, so a failing wait leaves its mark too. With several waits
    // the last one counts.
    Active().log.appendedAtWait = Active().log.appendedLength;
    if (Active().faults.waitFails) {
        Active().lastError = Active().faults.waitError;
        return 0xFFFFFFFFu;  // WAIT_FAILED
    }
    // Set by a successful wait alone: this is what moves Now() on by the installer's seconds.
    // After a failed wait the clock still shows the start.
    Active().installerEnded = true;
    return 0;  // WAIT_OBJECT_0
}

HANDLE OS_API CurrentProcess()
{
    return sim::CURRENT_PROCESS;
}

BOOL OS_API CloseHandle(HANDLE handle)
{
    Record(Call::CloseHandle).handle = handle;
    // A file's slot is freed even where the fault makes the call report failure, so it can be
    // opened again. Other handles are merely recorded, and closing one twice shows in the log, not
    // in the result.
    if (sim::OpenFile* file = sim::OpenFileOf(handle)) {
        file->open = false;
    }
    return Active().faults.closeHandleFails ? 0 : 1;
}

BOOL OS_API GetExitCodeProcess(HANDLE process, DWORD* status)
{
    sim::World& world = Active();
    Record(Call::GetExitCodeProcess).handle = process;
    // The caller's status is untouched on failure. Neither the handle nor whether a wait came
    // first is checked; the log's order of calls tells that.
    if (world.faults.exitCodeFails) {
        world.lastError = world.faults.exitCodeError;
        return 0;
    }
    *status = world.facts.installerExitCode;
    return 1;
}

HANDLE OS_API CreateFileW(const char16_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::CreateFileW);
    sim::CopyText(seen.path, path);
    seen.access = access;
    seen.share = share;
    seen.securityNull = security == nullptr;
    seen.disposition = disposition;
    seen.flags = flags;
    seen.templateNull = templateFile == nullptr;
    const int row = sim::FileRow(path);
    // Failure has to be asked for: a listed path fails through its openError, and a path that is
    // neither listed nor the settings file opens, whatever it is.
    if (row >= 0 && world.facts.files[row].openError != 0) {
        world.lastError = world.facts.files[row].openError;
        return nullptr;
    }
    // A row for that path takes precedence: a test that lists its own drvsetup.ini gets an
    // ordinary file with the row's facts, and the settings facts and faults do not apply.
    const bool settings = row < 0 && sim::IsSettingsPath(path);
    if (settings && (world.faults.settingsOpenError != 0 || !sim::HasSettingsFile())) {
        world.lastError = world.faults.settingsOpenError != 0 ? world.faults.settingsOpenError
                                                              : 2;  // ERROR_FILE_NOT_FOUND
        return nullptr;
    }
    for (std::size_t slot = 0; slot < sizeof world.openFiles / sizeof world.openFiles[0]; ++slot) {
        // The first free slot is used and its state replaced as a whole, so a new file starts at
        // offset 0 and inherits nothing from the last one. Appending follows from the access asked
        // for, not from the path.
        if (!world.openFiles[slot].open) {
            world.openFiles[slot] = sim::OpenFile{true,     row, sim::PathHash(path), 0, (access & ACCESS_APPEND_DATA) != 0,
                                                   settings, (flags & OPEN_LINK_ITSELF) != 0};
            return &sim::fileTokens[slot];
        }
    }
    std::abort();  // more files open at once than the launcher ever needs
}

BOOL OS_API GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::GetFileInformationByHandle);
    seen.handle = file;
    seen.recordOtherwiseZero = sim::AllZero(information, sizeof *information);
    const sim::OpenFile* open = sim::OpenFileOf(file);
    if (open == nullptr || sim::FileOf(*open).informationFails) {
        // Two failures kept apart: a handle that is closed or no file's gives 6, a file whose
        // volume cannot answer gives 1.
        world.lastError = open == nullptr ? 6 : 1;  // ERROR_INVALID_HANDLE, ERROR_INVALID_FUNCTION
        return 0;
    }
    const sim::File facts = sim::FileOf(*open);
    information->dwVolumeSerialNumber = facts.volume;
    information->nFileIndexHigh = facts.indexHigh;
    information->nFileIndexLow = facts.indexLow;
    information->nFileSizeHigh = 0;
    information->nFileSizeLow = facts.size;
    // A link followed is its target, a plain file; opened as itself, a
    // reparse point.
    const bool linkSeen = facts.isLink && open->linkItself;
    // A link that was followed reports one name and attributes 0x20, a plain file's, whatever its
    // row says. Opened as itself it reports the row's links and attributes with the reparse bit
    // 0x400 added. A file that is no link reports its row unchanged.
    information->nNumberOfLinks = facts.isLink && !linkSeen ? 1 : facts.links;
    information->dwFileAttributes = facts.isLink && !linkSeen ? 0x20 : facts.attributes | (linkSeen ? 0x400 : 0);
    return 1;
}

BOOL OS_API ReadFile(HANDLE file, char* bytes, DWORD count, DWORD* read)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::ReadFile);
    seen.handle = file;
    seen.bytesAsked = count;
    *read = 0;
    sim::OpenFile* open = sim::OpenFileOf(file);
    if (open != nullptr && open->settings) {
        if (world.faults.settingsReadError != 0) {
            world.lastError = world.faults.settingsReadError;
            return 0;
        }
        DWORD size = 0;
        const char* content = sim::SettingsBytes(size);
        // The subtraction cannot wrap: the offset grows by what was taken, which is never more
        // than what was left. At the end it yields 0, a success with nothing read.
        DWORD taking = size - open->offset < count ? size - open->offset : count;
        if (world.faults.bytesPerRead != 0 && taking > world.faults.bytesPerRead) {
            // Forces short reads, so a caller has to loop. A file of 22 bytes with bytesPerRead at
            // 5 arrives as 5, 5, 5, 5, 2 and then 0.
            taking = world.faults.bytesPerRead;
        }
        std::memcpy(bytes, content + open->offset, taking);
        open->offset += taking;
        seen.bytesTaken = taking;
        *read = taking;
        return 1;
    }
    if (open == nullptr || sim::FileOf(*open).readError != 0) {
        world.lastError = open == nullptr ? 6 : sim::FileOf(*open).readError;
        return 0;
    }
    const sim::File facts = sim::FileOf(*open);
    DWORD taking = facts.size - open->offset < count ? facts.size - open->offset : count;
    if (world.faults.bytesPerRead != 0 && taking > world.faults.bytesPerRead) {
        taking = world.faults.bytesPerRead;
    }
    // A read cut short leaves the rest of the buffer holding what would
    // have followed, so that only its count tells it was short.
    const DWORD available = facts.size - open->offset < count ? facts.size - open->offset : count;
    // Fills `available` bytes but reports `taking`. With size 10, count 8 and bytesPerRead 3,
    // bytes 0 to 7 are written, 3 are reported, and the next read starts at offset 3.
    for (DWORD index = 0; index < available; ++index) {
        bytes[index] = sim::FileByte(*open, facts, open->offset + index);
    }
    open->offset += taking;
    seen.bytesTaken = taking;
    *read = taking;
    return 1;  // at the end, success with nothing read
}

UINT OS_API GetSystemDirectoryW(char16_t* path, UINT capacity)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::GetSystemDirectoryW);
    seen.capacity = capacity;
    if (world.faults.systemDirectoryFails) {
        world.lastError = world.faults.systemDirectoryError;
        return 0;
    }
    // As Windows does: a folder that does not fit is answered with the size
    // it needs, terminator included, and nothing is written.
    const char16_t* folder = world.facts.systemDirectory;
    UINT length = 0;
    while (folder[length] != 0) ++length;
    // The two results are told apart by comparing with the capacity. C:\Windows\System32 has 19
    // units: with room for 19 the answer is 20 and nothing is written, with room for 20 it is 19
    // and the text is complete.
    if (length + 1 > capacity) {
        return length + 1;
    }
    for (UINT index = 0; index <= length; ++index) path[index] = folder[index];
    return length;
}

const char16_t* OS_API GetCommandLineW()
{
    Record(Call::GetCommandLineW);
    // The fact itself, not a copy. An empty line is a case worth testing: the launcher's start-up
    // then builds its line from GetModuleFileNameW.
    return Active().facts.commandLine;
}

DWORD OS_API GetModuleFileNameW(HMODULE module, char16_t* path, DWORD capacity)
{
    sim::CallRecord& seen = Record(Call::GetModuleFileNameW);
    seen.moduleNull = module == nullptr;
    seen.capacity = capacity;
    if (Active().faults.modulePathFails) {
        Active().lastError = Active().faults.modulePathError;
        return 0;
    }
    // As Windows does: a path that does not fit is cut and left unterminated.
    const char16_t* source = Active().facts.modulePath;
    DWORD length = 0;
    // A result equal to the capacity means there was no room for the terminator: C:\ab with a
    // capacity of 4 writes four units and returns 4. No error is set then, so the length is the
    // sign to go by.
    for (; source[length] != 0 && length < capacity; ++length) {
        path[length] = source[length];
    }
    if (length < capacity) {
        path[length] = 0;
    }
    return length;
}

HANDLE OS_API GetStandardOutput()
{
    Record(Call::GetStandardOutput);
    return Active().faults.standardOutputMissing ? nullptr : sim::STANDARD_OUTPUT;
}

BOOL OS_API WriteFile(HANDLE file, const char* bytes, DWORD count, DWORD* written)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::WriteFile);
    seen.handle = file;
    seen.bytesAsked = count;
    *written = 0;
    if (world.log.full) {
        return 0;  // a writer that never stops; the fixture fails the test
    }
    // Comes before the standard output's faults, so a broken console or pipe does not disturb the
    // run's log. The log has failures of its own, in Append.
    if (const sim::OpenFile* open = sim::OpenFileOf(file); open != nullptr && open->appending) {
        return sim::Append(bytes, count, written);
    }
    if (world.faults.writeFails || file != sim::STANDARD_OUTPUT) {
        return 0;
    }
    // Success with nothing written: a loop that looks at the result alone would run until the call
    // log is full, where the check above stops it.
    if (world.faults.writeTakesNothing) {
        return 1;
    }
    sim::CallLog& log = world.log;
    const DWORD taking = sim::Capture(bytes, count, world.faults.bytesPerWrite, log.output, log.outputLength,
                                      log.outputFull);
    seen.bytesTaken = taking;
    *written = taking;
    return 1;
}

BOOL OS_API GetConsoleMode(HANDLE console, DWORD* mode)
{
    sim::World& world = Active();
    Record(Call::GetConsoleMode).handle = console;
    // This failure is how a program learns that its output goes to a file or a pipe. Output is
    // then expected through WriteFile, as bytes, and WriteConsoleW refuses it.
    if (console != sim::STANDARD_OUTPUT || !world.facts.outputIsConsole) {
        world.lastError = 6;  // ERROR_INVALID_HANDLE: not a console
        return 0;
    }
    *mode = 0x3;  // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
    return 1;
}

BOOL OS_API WriteConsoleW(HANDLE console, const char16_t* units, DWORD count, DWORD* written)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::WriteConsoleW);
    seen.handle = console;
    // The count here is in UTF-16 units, although the record's fields speak of bytes. What is
    // taken goes to `screen`, apart from the bytes that WriteFile puts into `output`.
    seen.bytesAsked = count;
    *written = 0;
    if (world.log.full) {
        return 0;  // a writer that never stops; the fixture fails the test
    }
    if (world.faults.consoleWriteFails || console != sim::STANDARD_OUTPUT || !world.facts.outputIsConsole) {
        world.lastError = 6;
        return 0;
    }
    if (world.faults.consoleWriteTakesNothing) {
        return 1;
    }
    sim::CallLog& log = world.log;
    const DWORD taking = sim::Capture(units, count, world.faults.unitsPerConsoleWrite, log.screen,
                                      log.screenLength, log.screenFull);
    seen.bytesTaken = taking;
    *written = taking;
    return 1;
}

HMODULE OS_API LoadLibraryExW(const char16_t* path, HANDLE file, DWORD flags)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::LoadLibraryExW);
    sim::CopyText(seen.path, path);
    seen.flags = flags;
    seen.templateNull = file == nullptr;
    const int row = sim::FileRow(path);
    // Two separate causes: openError is a file that cannot be reached at all, the same one
    // CreateFileW reports, while loadError is a file that can be opened and read but not loaded as
    // a module.
    if (row >= 0 && world.facts.files[row].openError != 0) {
        world.lastError = world.facts.files[row].openError;
        return nullptr;
    }
    if (row >= 0 && world.facts.files[row].loadError != 0) {
        world.lastError = world.facts.files[row].loadError;
        return nullptr;
    }
    for (int slot = 0; slot < sim::DATA_MODULES; ++slot) {
        if (!world.dataModules[slot].loaded) {
            world.dataModules[slot] = sim::DataModule{true, row, {}};
            const std::u16string* record = row >= 0 ? world.facts.files[row].versionRecord : nullptr;
            if (record != nullptr) {
                // The record is copied, so that the module has a mapping of its own that ends with
                // it. A file without a record, or one not listed, still loads, and FindResourceW
                // then finds nothing in it.
                world.dataModules[slot].mapping.assign(record->begin(), record->end());
            }
            return reinterpret_cast<HMODULE>(&sim::dataModuleTokens[slot]);
        }
    }
    std::abort();  // more modules loaded at once than the launcher ever needs
}

BOOL OS_API FreeLibrary(HMODULE module)
{
    Record(Call::FreeLibrary).module = module;
    const int slot = sim::DataModuleSlot(module);
    if (slot < 0) {
        Active().lastError = 6;  // ERROR_INVALID_HANDLE
        return 0;
    }
    // Replaces the slot and its mapping, so pointers that LockResource gave out are no longer
    // valid: whatever is needed from the record must be read before this. The tokens of the system
    // DLLs are no data modules and end in the error above.
    Active().dataModules[slot] = sim::DataModule{false, -1, {}};
    return 1;
}

}  // namespace os

namespace sim {

namespace {

// The version record behind resource index `index` (0: the launcher's own,
// then a data module's slot + 1) as it is mapped; false when there is none.
bool MappedRecordAt(int index, const char16_t*& units, std::size_t& count)
{
    const World& world = Active();
    if (index == 0) {
        const std::u16string* own = world.facts.ownVersionRecord;
        units = own == nullptr ? nullptr : own->data();
        count = own == nullptr ? 0 : own->size();
        return own != nullptr;
    }
    // Index 0 is taken by the launcher, hence the - 1: the module in slot 0 has index 1. On false
    // the units are null and the count is 0, which LockResource and SizeofResource rely on, as
    // they ignore the result.
    const DataModule& module = world.dataModules[index - 1];
    const bool found = module.loaded && module.row >= 0 && world.facts.files[module.row].versionRecord != nullptr;
    units = found ? module.mapping.data() : nullptr;
    count = found ? module.mapping.size() : 0;
    return found;
}

// The file behind resource index `index` (a data module's), or nullptr.
const File* ResourceFileAt(int index)
{
    const World& world = Active();
    // The launcher's own record has no file row, so a false size or a split region can be
    // simulated for data modules alone.
    if (index <= 0) return nullptr;
    const DataModule& module = world.dataModules[index - 1];
    return module.loaded && module.row >= 0 ? &world.facts.files[module.row] : nullptr;
}

// The index of a resource token in `tokens`, or -1.
int ResourceIndex(const void* handle, const Token* tokens)
{
    // `tokens` must have 1 + DATA_MODULES elements, as both resource arrays do. Since a module may
    // have been freed in the meantime, an index found here does not prove that a record is still
    // mapped.
    for (int index = 0; index < 1 + DATA_MODULES; ++index) {
        if (handle == &tokens[index]) return index;
    }
    return -1;
}

}  // namespace

}  // namespace sim

namespace os {

HRSRC OS_API FindResourceW(HMODULE module, WORD name, WORD type)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::FindResourceW);
    seen.module = module;
    seen.resourceName = name;
    seen.resourceType = type;
    const int slot = sim::DataModuleSlot(module);
    // A null module is the launcher, index 0; a loaded data module in slot 2 has index 3; anything
    // else is -1 and fails below before an array is touched.
    const int index = module == nullptr ? 0 : slot < 0 ? -1 : 1 + slot;
    const char16_t* units = nullptr;
    std::size_t count = 0;
    if (index < 0 || name != VERSION_RECORD_NAME || type != VERSION_RECORD_TYPE ||
        !sim::MappedRecordAt(index, units, count)) {
        world.lastError = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(&sim::resourceTokens[index]);
}

HGLOBAL OS_API LoadResource(HMODULE module, HRSRC resource)
{
    sim::CallRecord& seen = Record(Call::LoadResource);
    seen.module = module;
    const int index = sim::ResourceIndex(resource, sim::resourceTokens);
    if (index < 0 || Active().faults.loadResourceFails) {
        return nullptr;
    }
    // Same index, other array: the index carries the record's identity from the found resource to
    // the loaded one. No error code is set on failure.
    return &sim::loadedResourceTokens[index];
}

const void* OS_API LockResource(HGLOBAL resource)
{
    Record(Call::LockResource).handle = resource;
    const int index = sim::ResourceIndex(resource, sim::loadedResourceTokens);
    if (index < 0 || Active().faults.lockResourceFails) {
        return nullptr;
    }
    const char16_t* units = nullptr;
    std::size_t count = 0;
    sim::MappedRecordAt(index, units, count);
    return units;
}

DWORD OS_API SizeofResource(HMODULE module, HRSRC resource)
{
    Record(Call::SizeofResource).module = module;
    const int index = sim::ResourceIndex(resource, sim::resourceTokens);
    if (index < 0) {
        return 0;
    }
    const sim::File* file = sim::ResourceFileAt(index);
    // Lets a file claim a size other than that of its mapped record. FindVersionRecord must then
    // find out through VirtualQuery that the claimed bytes are not all there.
    if (file != nullptr && file->resourceBytes != 0) {
        return file->resourceBytes;
    }
    const char16_t* units = nullptr;
    std::size_t count = 0;
    sim::MappedRecordAt(index, units, count);
    return static_cast<DWORD>(count * 2);
}

}  // namespace os

namespace sim {

namespace {

// What VirtualQuery reports of the region at `address`.
void DescribeRegion(const void* address, os::MEMORY_BASIC_INFORMATION& region)
{
    region = os::MEMORY_BASIC_INFORMATION{};
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    // Each loaded record is a mapping of its own; all else is free.
    for (int index = 0; index < 1 + DATA_MODULES; ++index) {
        const char16_t* units = nullptr;
        std::size_t count = 0;
        if (!MappedRecordAt(index, units, count)) continue;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(units);
        const std::uintptr_t end = start + count * 2;
        // The end is exclusive, so a reader that has walked exactly to the end of a record does
        // not get the same region again but goes on to whatever lies there.
        if (at < start || at >= end) continue;
        const File* file = ResourceFileAt(index);
        // Without a split the head reaches to the end, `head` is then true and `file` is not read
        // below, where it may be null. With a record of 100 bytes and regionSplit at 40, addresses
        // 0 to 39 lie in a readable region of 40 bytes and 40 to 99 in a second one of 60, with
        // the tail's state and protection.
        const std::uintptr_t split = file != nullptr && file->regionSplit != 0 ? start + file->regionSplit : end;
        const bool head = at < split;
        const std::uintptr_t base = head ? start : split;
        region.BaseAddress = reinterpret_cast<void*>(base);
        region.AllocationBase = reinterpret_cast<void*>(start);
        region.AllocationProtect = 0x02;  // PAGE_READONLY
        region.RegionSize = (head ? split : end) - base;
        region.State = head ? os::REGION_COMMITTED : file->tailState;
        region.Protect = head ? 0x02 : file->tailProtection;
        region.Type = 0x40000;  // MEM_MAPPED
        return;
    }
    region.BaseAddress = const_cast<void*>(address);
    // One byte is enough: a reader that checks the state stops here. The address is given back as
    // asked, not rounded down to a page.
    region.RegionSize = 1;
    region.State = 0x10000;  // MEM_FREE
    region.Protect = 0x01;   // PAGE_NOACCESS
}

}  // namespace

}  // namespace sim

namespace os {

SIZE_T OS_API VirtualQuery(const void* address, MEMORY_BASIC_INFORMATION* region, SIZE_T size)
{
    sim::World& world = Active();
    Record(Call::VirtualQuery);
    if (size < sizeof *region) {
        world.lastError = 87;  // ERROR_INVALID_PARAMETER
        return 0;
    }
    // A failed call may leave anything in the record: here it leaves what a
    // success would, so that only the result tells them apart.
    sim::DescribeRegion(address, *region);
    // This call is already in the log, so it counts itself. With virtualQueriesBeforeFailing at 1
    // the first query succeeds and the second fails, which is how a failure on the second region
    // of a split record is reached.
    int queries = 0;
    for (int index = 0; index < world.log.count; ++index) {
        queries += world.log.calls[index].call == Call::VirtualQuery ? 1 : 0;
    }
    if (world.faults.virtualQueryFails && queries > world.faults.virtualQueriesBeforeFailing) {
        world.lastError = 87;
        return 0;
    }
    return sizeof *region;
}

}  // namespace os

namespace os {

DWORD OS_API GetEnvironmentVariableW(const char16_t* name, char16_t* value, DWORD capacity)
{
    sim::World& world = Active();
    sim::CopyText(Record(Call::GetEnvironmentVariableW).path, name);
    for (const sim::Variable& variable : world.environment) {
        // An empty name marks a free row.
        if (variable.name[0] == 0 || !sim::SamePathIgnoringCase(variable.name, name)) continue;
        // As Windows does: the length without the terminator when it fits,
        // else the capacity it needs, terminator included.
        DWORD length = 0;
        while (variable.value[length] != 0) ++length;
        // For a value of 3 units, a capacity of 3 returns 4 and writes nothing, and a capacity of
        // 4 returns 3. A variable set to an empty text returns 0, as an unset one does; only the
        // unset one sets error 203.
        if (length + 1 > capacity) return length + 1;
        for (DWORD index = 0; index <= length; ++index) value[index] = variable.value[index];
        return length;
    }
    world.lastError = 203;  // ERROR_ENVVAR_NOT_FOUND
    return 0;
}

BOOL OS_API SetEnvironmentVariableW(const char16_t* name, const char16_t* value)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::SetEnvironmentVariableW);
    sim::CopyText(seen.path, name);
    if (world.faults.setEnvironmentFails) {
        world.lastError = 8;  // ERROR_NOT_ENOUGH_MEMORY
        return 0;
    }
    sim::Variable* row = nullptr;
    for (sim::Variable& variable : world.environment) {
        if (variable.name[0] != 0 && sim::SamePathIgnoringCase(variable.name, name)) row = &variable;
    }
    // Runs to an effect only if no row has the name yet, and then takes the first free one.
    // Looking for the name first keeps a variable from standing in two rows.
    for (sim::Variable& variable : world.environment) {
        if (row == nullptr && variable.name[0] == 0) row = &variable;
    }
    if (row == nullptr) std::abort();  // more variables than a test ever sets
    sim::CopyText(row->name, name);
    sim::CopyText(row->value, value);
    return 1;
}

}  // namespace os

namespace os {

int OS_API lstrcmpiW(const char16_t* a, const char16_t* b)
{
    // Not recorded: a comparison asks Windows nothing about the machine.
    for (;; ++a, ++b) {
        // The order is that of the folded units' values, with no regard to language; it is
        // reliable as a test for equality, and for ASCII texts as an order.
        if (sim::Lower(*a) != sim::Lower(*b)) return sim::Lower(*a) < sim::Lower(*b) ? -1 : 1;
        if (*a == 0) return 0;
    }
}

DWORD OS_API ExpandEnvironmentStringsW(const char16_t* text, char16_t* expanded, DWORD capacity)
{
    sim::CallRecord& seen = Record(Call::ExpandEnvironmentStringsW);
    sim::CopyText(seen.path, text);
    seen.capacity = capacity;
    // As Windows does: a name that is not set stays as written, its % signs
    // too; the size it needs, terminator included, is returned either way,
    // and where that is more than there is room for, what fits is written,
    // terminated (Wine; Windows leaves such a buffer undefined).
    std::u16string result;
    for (const char16_t* unit = text; *unit != 0;) {
        const char16_t* close = unit + 1;
        while (*unit == u'%' && *close != 0 && *close != u'%') ++close;
        // Needs a closing '%' as well as a variable of that name. A single '%' with no partner
        // falls through to the last branch and is copied like any other unit.
        const char16_t* found = *unit == u'%' && *close == u'%' ? sim::EnvironmentValue(unit + 1, close) : nullptr;
        if (found != nullptr) {
            // The value goes straight into the result and is not scanned again, so '%' signs
            // inside it stay as they are.
            result += found;
            unit = close + 1;
        } else if (*unit == u'%' && *close == u'%') {
            // Copies up to the closing '%' but not past it, since that sign may open the next
            // name: in %A%B% with only B set, "%A" is kept, then %B% is replaced.
            result.append(unit, close);
            unit = close;
        } else {
            result += *unit++;
        }
    }
    const DWORD needed = static_cast<DWORD>(result.size() + 1);
    // Has to come first: with a capacity of 0, capacity - 1 below would wrap to a huge number and
    // the copy would run past the buffer.
    if (capacity == 0) {
        return needed;
    }
    // With 10 units needed and room for 4, 3 are copied and the terminator follows. The return
    // value is 10 all the same, and being more than the capacity it tells the caller that the text
    // was cut.
    const DWORD copied = needed <= capacity ? needed - 1 : capacity - 1;
    for (DWORD index = 0; index < copied; ++index) expanded[index] = result[index];
    expanded[copied] = 0;
    return needed;
}

BOOL OS_API GetComputerNameW(char16_t* name, DWORD* capacity)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::GetComputerNameW);
    seen.capacity = *capacity;
    DWORD length = 0;
    while (world.facts.computerName[length] != 0) ++length;
    // `capacity` works both ways: in, the room with the terminator; out, the length without it on
    // success, or the room needed with it on failure. The configured failure looks just like a
    // buffer that is too small.
    if (world.faults.computerNameFails || length + 1 > *capacity) {
        world.lastError = 111;  // ERROR_BUFFER_OVERFLOW
        *capacity = length + 1;
        return 0;
    }
    for (DWORD index = 0; index <= length; ++index) name[index] = world.facts.computerName[index];
    *capacity = length;
    return 1;
}

void OS_API GetSystemTime(SYSTEMTIME* time)
{
    // The facts hold local time, so UTC is that time less the offset. With an offset of 120
    // minutes, 00:30 local is 22:30 UTC on the day before; going through seconds takes care of the
    // change of date.
    Record(Call::GetSystemTime);
    *time = sim::TimeOf(sim::SecondsOf(sim::Now()) - Active().facts.utcOffsetMinutes * 60LL);
}

BOOL OS_API SystemTimeToLocalTime(const SYSTEMTIME* universal, SYSTEMTIME* local)
{
    sim::World& world = Active();
    Record(Call::SystemTimeToLocalTime);
    // On failure the local time is left unwritten. On success the result comes from the time
    // passed in, not from the clock, so it belongs to the same moment as the UTC time the caller
    // already has.
    if (world.faults.localTimeFails) {
        world.lastError = 87;  // ERROR_INVALID_PARAMETER
        return 0;
    }
    *local = sim::TimeOf(sim::SecondsOf(*universal) + world.facts.utcOffsetMinutes * 60LL);
    return 1;
}

DWORD OS_API GetCurrentProcessId()
{
    Record(Call::GetCurrentProcessId);
    return Active().facts.processId;
}

// Answers for files opened to append: the size before the run plus what the run has appended so
// far. There is one simulated log, so such handles share its size whatever their path.
DWORD OS_API GetFileSize(HANDLE file, DWORD* sizeHigh)
{
    sim::World& world = Active();
    Record(Call::GetFileSize).handle = file;
    const sim::OpenFile* open = sim::OpenFileOf(file);
    if (open == nullptr || !open->appending) {
        world.lastError = 6;  // ERROR_INVALID_HANDLE
        return NO_FILE_SIZE;
    }
    *sizeHigh = 0;
    return world.facts.appendedFileSize + world.log.appendedLength;
}

BOOL OS_API LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED* overlapped)
{
    sim::World& world = Active();
    sim::CallRecord& seen = RecordRange(Call::LockFileEx, file, reserved, bytesLow, bytesHigh, overlapped);
    seen.flags = flags;
    if (reserved != 0) {
        world.lastError = 87;  // ERROR_INVALID_PARAMETER, as Windows documents
        return 0;
    }
    // Comes before the question who holds the lock, so this failure, unlike a lock violation, does
    // not go away when the call is repeated.
    if (world.faults.lockFails || sim::OpenFileOf(file) == nullptr) {
        world.lastError = 1;  // ERROR_INVALID_FUNCTION
        return 0;
    }
    const bool heldElsewhere = world.faults.lockHeldElsewhereFor > 0;
    // With lockHeldElsewhereFor at 2, the first two attempts are refused and the third succeeds.
    // The lock is one for the whole world, whatever the file or range, so asking for it while the
    // run itself holds it is refused as well.
    if (heldElsewhere || world.locked) {
        if ((flags & LOCK_FAIL_AT_ONCE) == 0) {
            std::abort();  // a lock that is never given back: the call would never return
        }
        if (heldElsewhere) --world.faults.lockHeldElsewhereFor;
        world.lastError = ERROR_CODE_LOCK_VIOLATION;
        return 0;
    }
    // Stays set until UnlockFileEx; closing the file does not clear it here. A lock left behind
    // therefore shows at the end of a run.
    world.locked = true;
    return 1;
}

BOOL OS_API UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped)
{
    sim::World& world = Active();
    RecordRange(Call::UnlockFileEx, file, reserved, bytesLow, bytesHigh, overlapped);
    if (reserved != 0) {
        world.lastError = 87;  // ERROR_INVALID_PARAMETER
        return 0;
    }
    if (!world.locked) {
        world.lastError = 158;  // ERROR_NOT_LOCKED
        return 0;
    }
    world.locked = false;
    return 1;
}

void OS_API Sleep(DWORD milliseconds)
{
    // Nothing waits: the simulation's clock is the test's.
    Record(Call::Sleep).milliseconds = milliseconds;
}

BOOL OS_API ReadFileAt(HANDLE file, DWORD offsetLow, DWORD offsetHigh, char* bytes, DWORD count, DWORD* read)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::ReadFileAt);
    seen.handle = file;
    seen.offsetLow = offsetLow;
    seen.offsetHigh = offsetHigh;
    seen.bytesAsked = count;
    *read = 0;
    const sim::OpenFile* open = sim::OpenFileOf(file);
    if (open == nullptr || !open->appending) {
        world.lastError = 6;  // ERROR_INVALID_HANDLE
        return 0;
    }
    // The log: what it held before the run, ending with its tail, then what
    // the run appended.
    const std::uint64_t before = world.facts.appendedFileSize;
    const std::uint64_t size = before + world.log.appendedLength;
    // Joined as 64 bits, so the high half is not lost. An offset at or past the end is a success
    // with nothing read, and the position ReadFile uses is not moved.
    const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    const std::size_t tailLength = std::strlen(world.facts.appendedFileTail);
    // Joins three stretches: filler 'x', the old log's tail, and what the run appended. With 100
    // bytes before the run and a tail of 2, offset 97 reads 'x', 98 and 99 the tail, and 100 the
    // first appended byte.
    for (std::uint64_t at = offset; at < size && *read < count; ++at) {
        char byte = 'x';
        if (at >= before) {
            byte = world.log.appended[at - before];
        } else if (before - at <= tailLength) {
            byte = world.facts.appendedFileTail[tailLength - (before - at)];
        }
        bytes[(*read)++] = byte;
    }
    seen.bytesTaken = *read;
    return 1;
}

DWORD OS_API GetFileType(HANDLE file)
{
    Record(Call::GetFileType).handle = file;
    const sim::OpenFile* open = sim::OpenFileOf(file);
    if (open == nullptr) {
        Active().lastError = 6;
        return 0;  // FILE_TYPE_UNKNOWN
    }
    // Taken from the file's facts, so a listed path can pose as a pipe or a device, which the
    // launcher must not use as its log.
    return sim::FileOf(*open).fileType;
}

DWORD OS_API GetFullPathNameW(const char16_t* path, DWORD capacity, char16_t* full, char16_t** filePart)
{
    sim::CallRecord& seen = Record(Call::GetFullPathNameW);
    sim::CopyText(seen.path, path);
    seen.capacity = capacity;
    // A full path's "." and ".." resolved and "/" read as "\\"; a drive's
    // root and a share's server and share are never climbed out of; a
    // trailing "\\" is kept.
    std::u16string text;
    for (const char16_t* unit = path; *unit != 0; ++unit) text += *unit == u'/' ? u'\\' : *unit;
    // The length of a drive's root such as C:\, which is copied to the result untouched. The path
    // is expected to be full already: no current folder is put in front.
    std::size_t rootEnd = 3;
    if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') {
        rootEnd = 2;
        // Moves past the server and the share with the backslash after each: in \\srv\logs\a the
        // second separator is at index 10, so the root ends at 11 and only "a" can be taken away
        // by a "..".
        for (int separators = 0; rootEnd < text.size() && separators < 2; ++rootEnd) {
            if (text[rootEnd] == u'\\') ++separators;
        }
    }
    // A text shorter than its root, such as "C:", is root as a whole.
    rootEnd = rootEnd < text.size() ? rootEnd : text.size();
    std::vector<std::u16string> parts;
    for (std::size_t at = rootEnd; at < text.size();) {
        std::size_t next = text.find(u'\\', at);
        if (next == std::u16string::npos) next = text.size();
        const std::u16string part = text.substr(at, next - at);
        // At the root there is nothing to remove and the ".." is dropped. Empty parts, from
        // doubled backslashes, and "." are left out by the branch below, so C:\a\..\b\\c becomes
        // C:\b\c.
        if (part == u"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    std::u16string result = text.substr(0, rootEnd);
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) result += u'\\';
        result += parts[index];
    }
    // With no parts left the root stands alone and already ends as it should; adding the backslash
    // then would double it.
    if (!parts.empty() && text.back() == u'\\') result += u'\\';
    const DWORD length = static_cast<DWORD>(result.size());
    if (filePart != nullptr) *filePart = nullptr;
    // More than the room given: nothing is written, and the size needed, terminator included, is
    // returned, so the caller can compare the result with its capacity.
    if (length + 1 > capacity) return length + 1;
    for (DWORD index = 0; index <= length; ++index) full[index] = result.c_str()[index];
    return length;
}

DWORD OS_API GetLongPathNameW(const char16_t* path, char16_t* longPath, DWORD capacity)
{
    sim::World& world = Active();
    sim::CallRecord& seen = Record(Call::GetLongPathNameW);
    sim::CopyText(seen.path, path);
    // One pair of short and long path is known. Any other path fails as if it did not exist, even
    // one that CreateFileW would open.
    if (world.facts.shortPath == nullptr || !sim::SamePathIgnoringCase(world.facts.shortPath, path)) {
        world.lastError = 2;  // ERROR_FILE_NOT_FOUND
        return 0;
    }
    DWORD length = 0;
    while (world.facts.longPath[length] != 0) ++length;
    if (length + 1 > capacity) return length + 1;
    for (DWORD index = 0; index <= length; ++index) longPath[index] = world.facts.longPath[index];
    return length;
}

int OS_API AnsiToWide(const char* bytes, int count, char16_t* units, int capacity)
{
    // The simulated system's ANSI code page is Windows-1252's Latin-1 part:
    // each byte the unit of its value.
    Record(Call::AnsiToWide);
    // All or nothing: text that does not fit is not converted in part. No terminator is added on
    // success, so the caller ends the text itself by the count returned.
    if (count > capacity) {
        Active().lastError = 122;  // ERROR_INSUFFICIENT_BUFFER
        return 0;
    }
    // The cast keeps bytes from 0x80 up positive: 0xE9 becomes the unit 0x00E9, where a signed
    // char would give 0xFFE9.
    for (int index = 0; index < count; ++index) units[index] = static_cast<unsigned char>(bytes[index]);
    return count;
}

}  // namespace os
