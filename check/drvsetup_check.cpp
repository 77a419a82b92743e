// drvsetup-check.exe: the end-to-end cases as one Windows program, for Wine
// (the test command runs it in every configuration) and for anyone's own
// Windows (the check kit). It tests the drvsetup.exe beside it with the
// stand-in installers in stand-ins\ beside it, each case in a fresh folder
// under the system's temporary folder, started as a deployment tool starts
// it: CreateProcessW with an exact command line and another current folder.
//
//   drvsetup-check.exe [CASE...]    every case, or only those named
//   drvsetup-check.exe PACKAGE      a package's own drvsetup.exe and
//                                   drvsetup.ini, in a copy of its folder
//
// The report goes to the screen and, in UTF-8, to drvsetup-check-report.txt
// beside the program. Exit status: 0 nothing failed, 1 a case failed (for a
// package: a setting was refused or no installer started; or the report
// could not be written), 2 usage or a kit that lacks a file.
//
// This is test tooling, not the shipped launcher: it uses the C++ library
// and calls Windows directly. Expected values are literals written from the
// launcher's documented rules (README); where Wine and Windows differ, the
// case says which is which. The facts of the machine are read by means the
// launcher does not use (the registry, the environment), so that they can
// prove its display line wrong.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#ifndef DRVSETUP_VERSION
#error "DRVSETUP_VERSION is set by the build"
#endif
#include "check_commit.h"      // DRVSETUP_COMMIT, written by the build
#include "shipped_settings.h"  // DRVSETUP_SHIPPED_SETTINGS, package/drvsetup.ini, written by the build

// Arguments must reach wmain as they were given.
extern "C" {
int _dowildcard = 0;
}

namespace {

using Bytes = std::string;  // what a program wrote, byte for byte
using Text = std::wstring;

const Bytes kAnnouncement = "Installing drivers...";
const Bytes kExtract = "Extract the whole driver package to a folder and start the launcher from there.\r\n";
const Bytes kStartedByALauncher = "\r\nNot started: a launcher started this one as the driver installer.\r\n";
const Bytes kALauncherRefused =
    "\r\nThe driver installer ended with 0x20000008: it is a build of this launcher, which started nothing.\r\n";
const Bytes kSeeLog = ". See DPINST.LOG in the Windows folder.\r\n";

// A run's bound: a launcher is a hang well before it (a run takes well under
// a second); the stand-in's own waits are shorter than it.
const DWORD kRunBoundMs = 60000;
// How long a process that has ended may take to leave its job.
const DWORD kEndingBoundMs = 30000;
const DWORD kPeekBoundMs = 10000;

// -- text -----------------------------------------------------------------

std::string Utf8(const Text& text)
{
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

// A text as the launcher writes it to a file or a pipe: a byte a unit, a unit
// above 255 as "?" (README, "What it prints").
Bytes Redirected(const Text& text)
{
    Bytes out;
    for (wchar_t unit : text) out += unit > 0xFF ? '?' : static_cast<char>(static_cast<unsigned char>(unit));
    return out;
}

std::string Hex8(unsigned long value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", value);
    return buffer;
}

// Bytes for the report: printable ASCII as it is, anything else escaped.
std::string Shown(const Bytes& bytes)
{
    std::string out = "\"";
    for (char each : bytes) {
        const unsigned char byte = static_cast<unsigned char>(each);
        if (byte == '\r') out += "\\r";
        else if (byte == '\n') out += "\\n";
        else if (byte == '\t') out += "\\t";
        else if (byte == '"' || byte == '\\') out += '\\', out += static_cast<char>(byte);
        else if (byte >= 0x20 && byte < 0x7F) out += static_cast<char>(byte);
        else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
            out += buffer;
        }
    }
    return out + "\"";
}

std::string Shown(const Text& text) { return Shown(Bytes(Utf8(text))); }

std::string Shown(const std::vector<Text>& texts)
{
    std::string out = "[";
    for (size_t index = 0; index < texts.size(); ++index) out += (index ? ", " : "") + Shown(texts[index]);
    return out + "]";
}

bool StartsWith(const Bytes& text, const Bytes& start) { return text.compare(0, start.size(), start) == 0; }
bool EndsWith(const Bytes& text, const Bytes& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// -- files and folders ----------------------------------------------------

Text FolderOf(const Text& path) { return path.substr(0, path.find_last_of(L'\\')); }
Text NameOf(const Text& path) { return path.substr(path.find_last_of(L'\\') + 1); }

bool Exists(const Text& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ReadWhole(const Text& path, Bytes& data)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    data.clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
    CloseHandle(file);
    return true;
}

bool WriteWhole(const Text& path, const Bytes& data)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(file);
    return wrote && written == data.size();
}

bool Copy(const Text& from, const Text& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0; }

void RemoveTree(const Text& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const Text name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const Text path = folder + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A link to a folder is removed as a link, never followed.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                RemoveTree(path);
            } else if (!DeleteFileW(path.c_str())) {
                RemoveDirectoryW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// The fields of a stand-in's record: UTF-16LE, each ended by a zero unit.
std::vector<Text> Fields(const Bytes& data)
{
    std::vector<Text> fields;
    Text field;
    for (size_t at = 0; at + 1 < data.size(); at += 2) {
        const wchar_t unit = static_cast<wchar_t>(static_cast<unsigned char>(data[at]) |
                                                  static_cast<unsigned char>(data[at + 1]) << 8);
        if (unit == 0) {
            fields.push_back(field);
            field.clear();
        } else {
            field += unit;
        }
    }
    return fields;
}

// What a stand-in installer recorded (stand_in/stand_in_installer.cpp).
struct Record {
    bool ran = false;
    Text module, commandLine, folder;
    std::vector<Text> arguments, environment;
};

Record ReadRecord(const Text& path)
{
    Record record;
    Bytes data;
    if (!ReadWhole(path, data)) return record;
    const std::vector<Text> fields = Fields(data);
    record.ran = fields.size() >= 2;
    if (!record.ran) return record;
    record.module = fields[0];
    record.commandLine = fields[1];
    record.arguments.assign(fields.begin() + 2, fields.end());
    if (ReadWhole(path + L".folder", data)) {
        data.append(2, '\0');
        const std::vector<Text> folder = Fields(data);
        if (!folder.empty()) record.folder = folder[0];
    }
    if (ReadWhole(path + L".environment", data)) {
        record.environment = Fields(data);
        while (!record.environment.empty() && record.environment.back().empty()) record.environment.pop_back();
    }
    return record;
}

// -- the machine's facts, read by other means than the launcher's ----------

struct Facts {
    Text currentBuild, currentBuildNumber, currentVersion, editionId, productName;
    DWORD majorVersion = 0;
    bool hasMajorVersion = false;
    Text architecture, architectureOnWow64;  // PROCESSOR_ARCHITECTURE, PROCESSOR_ARCHITEW6432
    std::string wine;                        // Wine's version, where this is Wine
};

Text RegistryText(HKEY key, const wchar_t* name)
{
    wchar_t value[512] = {};
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    return value;
}

Text Variable(const wchar_t* name)
{
    wchar_t value[512] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 512);
    return length > 0 && length < 512 ? Text(value) : Text();
}

Facts ReadFacts()
{
    Facts facts;
    HKEY key = nullptr;
    // The default view of this program's word size, the launcher's too.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) == ERROR_SUCCESS) {
        facts.currentBuild = RegistryText(key, L"CurrentBuild");
        facts.currentBuildNumber = RegistryText(key, L"CurrentBuildNumber");
        facts.currentVersion = RegistryText(key, L"CurrentVersion");
        facts.editionId = RegistryText(key, L"EditionID");
        facts.productName = RegistryText(key, L"ProductName");
        DWORD type = 0, size = sizeof facts.majorVersion;
        facts.hasMajorVersion = RegQueryValueExW(key, L"CurrentMajorVersionNumber", nullptr, &type,
                                                 reinterpret_cast<BYTE*>(&facts.majorVersion),
                                                 &size) == ERROR_SUCCESS && type == REG_DWORD;
        RegCloseKey(key);
    }
    facts.architecture = Variable(L"PROCESSOR_ARCHITECTURE");
    facts.architectureOnWow64 = Variable(L"PROCESSOR_ARCHITEW6432");
    using WineVersion = const char*(__cdecl*)();
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        if (FARPROC found = GetProcAddress(ntdll, "wine_get_version")) {
            facts.wine = reinterpret_cast<WineVersion>(reinterpret_cast<void*>(found))();
        }
    }
    return facts;
}

// The machine's own processor: a 32-bit process on 64-bit Windows sees x86
// in PROCESSOR_ARCHITECTURE and the machine's in PROCESSOR_ARCHITEW6432.
Text NativeArchitecture(const Facts& facts)
{
    return facts.architectureOnWow64.empty() ? facts.architecture : facts.architectureOnWow64;
}

// The release's build, from the registry: CurrentBuildNumber, which Windows
// reports (both are the same on Windows; a Wine prefix keeps the
// CurrentBuild of its own default release when another is set), else
// CurrentBuild.
Text FactBuild(const Facts& facts)
{
    return facts.currentBuildNumber.empty() ? facts.currentBuild : facts.currentBuildNumber;
}

Text FactRelease(const Facts& facts)
{
    if (facts.hasMajorVersion) return std::to_wstring(facts.majorVersion) + L".0";
    return facts.currentVersion;
}

// -- runs -----------------------------------------------------------------

struct Ran {
    bool started = false;
    DWORD startError = 0;
    bool hung = false;
    DWORD status = 0;
    Bytes output;
    DWORD processId = 0;
    DWORD processes = 0;   // every process that ran in the run's job
    DWORD leftRunning = 0; // those still running after the bound
    Text jobError;         // why the run had no job, where it had none
};

struct Launch {
    Text application;  // empty: CreateProcessW finds the program by the command line
    Text commandLine;
    Text folder;       // the current folder
    std::vector<std::pair<Text, Text>> environment;  // set; an empty value removes
    Text searchPath;  // the PATH CreateProcessW searches: this process's own, for the call
    HANDLE output = nullptr;  // the launcher's output; none: a file in the case folder
    std::function<void(HANDLE process)> whileRunning;  // called once the launcher runs
};

Text LowerName(const Text& name)
{
    Text lower = name;
    for (wchar_t& unit : lower) unit = static_cast<wchar_t>(towlower(unit));
    return lower;
}

// This process's environment with `changes`, as CreateProcessW takes it.
std::vector<wchar_t> EnvironmentBlock(const std::vector<std::pair<Text, Text>>& changes)
{
    std::vector<Text> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
        const Text text = entry;
        const size_t equals = text.find(L'=', 1);
        const Text name = LowerName(text.substr(0, equals));
        bool changed = false;
        for (const auto& change : changes) changed = changed || LowerName(change.first) == name;
        if (!changed) entries.push_back(text);
    }
    if (block) FreeEnvironmentStringsW(block);
    for (const auto& change : changes) {
        if (!change.second.empty()) entries.push_back(change.first + L"=" + change.second);
    }
    std::sort(entries.begin(), entries.end(), [](const Text& a, const Text& b) { return LowerName(a) < LowerName(b); });
    std::vector<wchar_t> out;
    for (const Text& entry : entries) out.insert(out.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    out.push_back(0);
    return out;
}

// Runs one launch in a job that ends whatever is left of it when it closes,
// also when this program is ended; returns what it did once every process of
// the job has ended (or the bound passed).
Ran Run(const Launch& launch, const Text& outputFile)
{
    Ran ran;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE output = launch.output;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (output == nullptr) {
        file = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            ran.startError = GetLastError();
            return ran;
        }
        output = file;
    }
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    std::vector<wchar_t> line(launch.commandLine.begin(), launch.commandLine.end());
    line.push_back(0);
    std::vector<wchar_t> environment = EnvironmentBlock(launch.environment);
    const Text ownPath = Variable(L"PATH");
    if (!launch.searchPath.empty()) SetEnvironmentVariableW(L"PATH", launch.searchPath.c_str());
    ran.started = CreateProcessW(launch.application.empty() ? nullptr : launch.application.c_str(), line.data(),
                                 nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                 environment.data(), launch.folder.c_str(), &startup, &process) != 0;
    if (!ran.started) ran.startError = GetLastError();
    if (!launch.searchPath.empty()) SetEnvironmentVariableW(L"PATH", ownPath.c_str());
    if (ran.started) {
        if (!job || !AssignProcessToJobObject(job, process.hProcess)) {
            ran.jobError = L"error " + std::to_wstring(GetLastError());
        }
        ResumeThread(process.hThread);
        ran.processId = process.dwProcessId;
        if (launch.whileRunning) launch.whileRunning(process.hProcess);
        if (WaitForSingleObject(process.hProcess, kRunBoundMs) != WAIT_OBJECT_0) {
            ran.hung = true;
            TerminateProcess(process.hProcess, 0xE0000003u);
            WaitForSingleObject(process.hProcess, kEndingBoundMs);
        }
        GetExitCodeProcess(process.hProcess, &ran.status);
        if (ran.jobError.empty()) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts = {};
            const DWORD started = GetTickCount();
            for (;;) {
                QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &counts, sizeof counts, nullptr);
                if (counts.ActiveProcesses == 0 || GetTickCount() - started >= kEndingBoundMs) break;
                Sleep(50);
            }
            ran.processes = counts.TotalProcesses;
            ran.leftRunning = counts.ActiveProcesses;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (job) CloseHandle(job);  // ends what is left
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        ReadWhole(outputFile, ran.output);
    }
    return ran;
}

// -- cases ----------------------------------------------------------------

enum class Verdict { Passed, Failed, NotRun };

// What a case found: the first expectation that failed, or why it did not run.
class Outcome {
public:
    bool Expect(const char* what, const Bytes& expected, const Bytes& got)
    {
        return Holds(what, expected == got, Shown(expected), Shown(got));
    }
    bool Expect(const char* what, const Text& expected, const Text& got)
    {
        return Holds(what, expected == got, Shown(expected), Shown(got));
    }
    bool Expect(const char* what, const std::vector<Text>& expected, const std::vector<Text>& got)
    {
        return Holds(what, expected == got, Shown(expected), Shown(got));
    }
    bool ExpectStatus(DWORD expected, DWORD got, const char* what = "status")
    {
        return Holds(what, expected == got, Hex8(expected) + " (" + std::to_string(expected) + ")",
                     Hex8(got) + " (" + std::to_string(got) + ")");
    }
    bool Holds(const char* what, bool holds, const std::string& expected, const std::string& got)
    {
        if (!holds && verdict_ == Verdict::Passed) {
            verdict_ = Verdict::Failed;
            text_ = std::string(what) + ": expected " + expected + ", got " + got;
        }
        return holds;
    }
    void NotRun(const std::string& why)
    {
        if (verdict_ == Verdict::Passed) verdict_ = Verdict::NotRun, text_ = why;
    }
    Verdict verdict() const { return verdict_; }
    const std::string& text() const { return text_; }

private:
    Verdict verdict_ = Verdict::Passed;
    std::string text_;
};

struct Kit {
    Text launcher;           // drvsetup.exe beside this program
    Text standIns;           // its stand-ins' folder
    Text root;               // this run's folder under the temporary folder
    Facts facts;
    Bytes display;           // the launcher's display line, read by the first case
    Text installer;          // the installer the machine's processor asks for; empty: none
    int caseNumber = 0;
};

// One case's fresh folder and what it runs there.
class Case {
public:
    Case(Kit& kit, Outcome& outcome) : kit_(kit), outcome_(outcome)
    {
        folder = kit.root + L"\\" + std::to_wstring(++kit.caseNumber);
        CreateDirectoryW(folder.c_str(), nullptr);
        record = folder + L"\\record.bin";
    }
    ~Case() { RemoveTree(folder); }
    Case(const Case&) = delete;
    Case& operator=(const Case&) = delete;

    Text Folder(const Text& name)
    {
        const Text path = folder + L"\\" + name;
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }

    // drvsetup.exe copied into `into` (the case's folder by default) as `name`.
    Text Launcher(const Text& into = {}, const Text& name = L"drvsetup.exe")
    {
        const Text path = (into.empty() ? folder : into) + L"\\" + name;
        if (!Copy(kit_.launcher, path)) outcome_.NotRun("the launcher cannot be copied to the case's folder");
        return path;
    }

    // The stand-ins, as a package ships them, in `into`.
    void Installers(const Text& into = {})
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((kit_.standIns + L"\\*.exe").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        do {
            Copy(kit_.standIns + L"\\" + found.cFileName, (into.empty() ? folder : into) + L"\\" + found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }

    // Starts `program` (its path quoted, then `tail`) in the case's folder,
    // the stand-ins steered by `environment`.
    Ran Start(const Text& program, const Text& tail, std::vector<std::pair<Text, Text>> environment = {},
              Launch launch = {}, const Text& outputName = L"stdout.bin")
    {
        launch.commandLine = L"\"" + program + L"\"" + (tail.empty() ? L"" : L" " + tail);
        return Started(launch, environment, outputName);
    }

    Ran Started(Launch launch, std::vector<std::pair<Text, Text>> environment = {},
                const Text& outputName = L"stdout.bin")
    {
        if (launch.folder.empty()) launch.folder = folder;
        launch.environment = {{L"STANDIN_RECORD", record},
                              {L"STANDIN_PEEK_MS", std::to_wstring(kPeekBoundMs)},
                              {L"DRVSETUP_STARTED_BY_LAUNCHER", L""}};
        // A held stand-in waits half a run's bound at most, unless this
        // program was given a bound of its own to hand on (its tests under
        // Wine hold one until they end this program).
        if (GetEnvironmentVariableW(L"STANDIN_HOLD_MS", nullptr, 0) == 0) {
            launch.environment.push_back({L"STANDIN_HOLD_MS", std::to_wstring(kRunBoundMs / 2)});
        }
        for (const auto& change : environment) {  // a case's value replaces the default
            auto& all = launch.environment;
            all.erase(std::remove_if(all.begin(), all.end(), [&](const std::pair<Text, Text>& each) {
                          return LowerName(each.first) == LowerName(change.first);
                      }), all.end());
            all.push_back(change);
        }
        Ran ran = Run(launch, folder + L"\\" + outputName);
        if (!ran.started) {
            outcome_.Holds("the launcher's start", false, "started", "CreateProcessW failed (" +
                           std::to_string(ran.startError) + ")");
        } else if (ran.hung) {
            outcome_.Holds("the launcher's end", false, "an end within " + std::to_string(kRunBoundMs / 1000) + " s",
                           "still running: ended by the check");
        } else if (ran.leftRunning != 0) {
            outcome_.Holds("processes left running", false, "none", std::to_string(ran.leftRunning) + " of " +
                           std::to_string(ran.processes));
        }
        return ran;
    }

    Record Received() { return ReadRecord(record); }

    // What the launcher shows first: an empty line, then the display line.
    Bytes Shows() const { return "\r\n" + kit_.display + "\r\n"; }

    Text folder, record;

private:
    Kit& kit_;
    Outcome& outcome_;
};

// A case needs the display line the first case read, and an installer.
bool NeedsInstaller(const Kit& kit, Outcome& outcome)
{
    if (kit.display.empty()) {
        outcome.NotRun("the launcher's display line could not be read (see the first case)");
        return false;
    }
    if (kit.installer.empty()) {
        outcome.NotRun("no driver installer suits this machine's processor (" + Utf8(NativeArchitecture(kit.facts)) +
                       "), so the launcher starts none");
        return false;
    }
    return true;
}

// The launcher's lines for an installer missing from `folder`.
Bytes NotFound(const Case& run, const Kit& kit, const Text& folder)
{
    return run.Shows() + "CreateProcess failed (2).\r\nThe driver installer was not found: " +
           Redirected(folder + L"\\" + kit.installer) + "\r\n" + kExtract;
}

// -- the cases on any Windows ---------------------------------------------

// Family names a release's display line may begin with, by the release the
// registry reports (README, "Known limits"; Microsoft's release numbers).
struct Family {
    const wchar_t* release;
    std::vector<Bytes> names;
};

const std::vector<Family>& Families()
{
    static const std::vector<Family> families = {
        {L"5.0", {"Microsoft Windows 2000 "}},
        {L"5.1", {"Microsoft Windows XP "}},
        {L"5.2", {"Microsoft Windows XP Professional x64 Edition", "Microsoft Windows Server 2003"}},
        {L"6.0", {"Microsoft Windows Vista ", "Microsoft Windows Server 2008 "}},
        {L"6.1", {"Microsoft Windows 7 ", "Microsoft Windows Server 2008 R2 "}},
        {L"6.2", {"Microsoft Windows 8 ", "Microsoft Windows Server 2012 "}},
        {L"6.3", {"Microsoft Windows 8.1 ", "Microsoft Windows Server 2012 R2 "}},
        {L"10.0", {"Microsoft Windows 10 ", "Microsoft Windows 11 ", "Microsoft Windows Server "}},
    };
    return families;
}

// The display line on this machine, held against the registry's release and
// build and the environment's processor. It also reads the line the other
// cases expect, and the installer they expect by the processor.
void DisplayLineAgainstTheFacts(Kit& kit, Outcome& outcome)
{
    Case run(kit, outcome);
    run.Installers();
    const Ran ran = run.Start(run.Launcher(), L"");
    if (outcome.verdict() != Verdict::Passed) return;
    const Bytes& out = ran.output;
    const size_t end = out.find("\r\n", 2);
    if (!outcome.Holds("output", StartsWith(out, "\r\nMicrosoft ") && end != Bytes::npos,
                       "an empty line, then a display line beginning \"Microsoft \"", Shown(out))) {
        return;
    }
    const Bytes display = out.substr(2, end - 2);
    const Bytes build = "(build " + Redirected(FactBuild(kit.facts)) + ")";
    if (!outcome.Holds("build", display.find(build) != Bytes::npos,
                       "the registry's CurrentBuildNumber (or CurrentBuild), " + build, Shown(display))) {
        return;
    }
    const Text release = FactRelease(kit.facts);
    const Family* family = nullptr;
    for (const Family& each : Families()) family = release == each.release ? &each : family;
    if (family != nullptr) {
        bool named = false;
        std::string names;
        for (const Bytes& name : family->names) {
            named = named || StartsWith(display, name);
            names += (names.empty() ? "" : " or ") + Shown(name);
        }
        if (!outcome.Holds("family", named, "for release " + Utf8(release) + " a line beginning " + names,
                           Shown(display))) {
            return;
        }
    }
    // The word size, from release 6 on, is the machine's (none on ARM64).
    const Text machine = NativeArchitecture(kit.facts);
    const bool sixOrLater = !release.empty() && release[0] != L'5';
    Bytes word;
    if (EndsWith(display, ", 64-bit")) word = "AMD64";
    if (EndsWith(display, ", 32-bit")) word = "x86";
    if (sixOrLater && (machine == L"AMD64" || machine == L"x86")) {
        if (!outcome.Expect("the word size's processor", Redirected(machine), word)) return;
    } else if (!outcome.Expect("the word size's processor (none before release 6 and on ARM64)", Bytes(), word)) {
        return;
    }
    kit.display = display;
    if (machine == L"AMD64") kit.installer = L"dpinst64.exe";
    if (machine == L"x86") kit.installer = L"dpinst.exe";
}

// The installer by the machine's processor, from a 32-bit process on x64 or
// ARM64 as on x86: ARM64 and Windows Server 2003 have none (status 2).
void InstallerByTheMachinesProcessor(Kit& kit, Outcome& outcome)
{
    if (kit.display.empty()) return outcome.NotRun("the launcher's display line could not be read");
    Case run(kit, outcome);
    run.Installers();
    const Ran ran = run.Start(run.Launcher(), L"/q");
    if (outcome.verdict() != Verdict::Passed) return;
    const bool server2003 = StartsWith(kit.display, "Microsoft Windows Server 2003");
    if (kit.installer.empty() || server2003) {
        outcome.Expect("output", run.Shows() + "No driver installer suits this system.\r\n", ran.output);
        outcome.ExpectStatus(2, ran.status);
        outcome.Holds("the installer", !run.Received().ran, "none started", "one started");
        return;
    }
    outcome.Expect("output", run.Shows() + kAnnouncement, ran.output);
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("the installer started", kit.installer, NameOf(run.Received().module));
}

// Arguments for the installer, and how the launcher writes each on its
// line: quoted where it holds a space, a tab or a quote or is empty, each
// quote escaped and the backslashes before a quote or the closing quote
// doubled, so that the C runtime parses it back unchanged.
struct Argument {
    const wchar_t* argument;
    const wchar_t* written;
};
const Argument kArguments[] = {
    {L"/q", L"/q"},
    {L"two words", L"\"two words\""},
    {L"tab\there", L"\"tab\there\""},
    {L"quote\"inside", L"\"quote\\\"inside\""},
    {L"back\\slash", L"back\\slash"},
    {L"trailing\\", L"trailing\\"},
    {L"both \\\"x", L"\"both \\\\\\\"x\""},
    {L"", L"\"\""},
    {L"\u00fcn\u00ef\u4e2d", L"\u00fcn\u00ef\u4e2d"},
    {L"\\\\\"", L"\"\\\\\\\\\\\"\""},
    {L" lead", L"\" lead\""},
    {L"a\"b\"c", L"\"a\\\"b\\\"c\""},
    {L"C:\\My Dir\\", L"\"C:\\My Dir\\\\\""},
};

void ArgumentsReachTheInstallerUnchanged(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    Text tail, expected = kit.installer + L" ";
    std::vector<Text> arguments;
    for (const Argument& each : kArguments) {
        tail += (tail.empty() ? L"" : L" ") + Text(each.written);
        expected += Text(each.written) + L" ";
        arguments.push_back(each.argument);
    }
    const Ran ran = run.Start(run.Launcher(), tail);
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement, ran.output);
    const Record record = run.Received();
    outcome.Expect("the installer's command line", expected, record.commandLine);
    outcome.Expect("the installer's arguments", arguments, record.arguments);
}

void NoArgumentsGiveTheBareName(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Ran ran = run.Start(run.Launcher(), L"");
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    const Record record = run.Received();
    outcome.Expect("the installer's command line", kit.installer, record.commandLine);
    outcome.Expect("the installer's arguments", std::vector<Text>(), record.arguments);
}

// The installer's command line holds at most 255 units.
void AnOverlongCommandLineStartsNothing(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const size_t room = 255 - kit.installer.size() - 2;  // a space before and after the argument
    const Text program = run.Launcher();
    Ran ran = run.Start(program, Text(room, L'a'));
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Holds("the command line's length", run.Received().commandLine.size() == 255, "255",
                  std::to_string(run.Received().commandLine.size()));
    DeleteFileW(run.record.c_str());
    ran = run.Start(program, Text(room + 1, L'a'));
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.Expect("output", run.Shows() + "The command line is too long for the installer.\r\n", ran.output);
    outcome.ExpectStatus(3, ran.status);
    outcome.Holds("the installer", !run.Received().ran, "none started", "one started");
}

void AMissingInstaller(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Ran ran = run.Start(run.Launcher(), L"x");
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.Expect("output", NotFound(run, kit, run.folder), ran.output);
    outcome.ExpectStatus(4, ran.status);
}

// A folder with spaces and letters outside ASCII, some above U+00FF; the
// caller's current folder is another.
void TheInstallerBesideTheLauncherFromAnotherFolder(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text shipped = run.Folder(L"My Drivers \u00e9\u00fc \u4e2d\u6587");
    run.Installers(shipped);
    const Ran ran = run.Start(run.Launcher(shipped), L"/q");
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement, ran.output);
    const Record record = run.Received();
    outcome.Expect("the installer's folder", shipped, FolderOf(record.module));
    outcome.Expect("the installer's command line", kit.installer + L" /q ", record.commandLine);
}

// The package's folder is the installer's current folder, whatever the
// caller's (Group Policy and deployment tools start packages so): a file its
// command line names without a folder is the package's. The stand-in here
// writes its record to a path without a folder.
void TheInstallerRunsInThePackagesFolder(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text shipped = run.Folder(L"package");
    run.Installers(shipped);
    const Ran ran = run.Start(run.Launcher(shipped), L"/u driver.inf /q", {{L"STANDIN_RECORD", L"record.bin"}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    const Record record = ReadRecord(shipped + L"\\record.bin");
    outcome.Holds("the installer's record", record.ran, "in the package's folder", "none there");
    outcome.Expect("the installer's current folder", shipped, record.folder);
    outcome.Expect("the installer's arguments", std::vector<Text>{L"/u", L"driver.inf", L"/q"}, record.arguments);
    outcome.Holds("the caller's folder", !Exists(run.record), "no record: the installer ran elsewhere",
                  "the installer's record");
}

// Found by CreateProcessW through PATH, as from a command prompt (it searches
// the caller's own PATH, not the one it gives the program). The copy
// has a name of its own: CreateProcessW looks in this program's folder first,
// where the kit's drvsetup.exe stands.
void FoundThroughPath(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text shipped = run.Folder(L"shipped");
    run.Launcher(shipped, L"drvsetup-on-path.exe");
    run.Installers(shipped);
    Launch launch;
    launch.commandLine = L"drvsetup-on-path.exe /q";
    launch.searchPath = shipped + L";" + Variable(L"PATH");
    const Ran ran = run.Started(launch, {{L"PATH", launch.searchPath}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement, ran.output);
    outcome.Expect("the installer's folder", shipped, FolderOf(run.Received().module));
}

// The launcher stands alone; stand-ins wait in the current folder and in a
// folder on PATH, where a search would find them.
void InstallersInTheCurrentFolderOrOnPathNeverRun(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text alone = run.Folder(L"alone"), onPath = run.Folder(L"on path");
    run.Installers();
    run.Installers(onPath);
    const Ran ran = run.Start(run.Launcher(alone), L"/q", {{L"PATH", onPath + L";" + Variable(L"PATH")}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(4, ran.status);
    outcome.Expect("output", NotFound(run, kit, alone), ran.output);
    outcome.Holds("the installer", !run.Received().ran, "none started", "one from outside the launcher's folder");
}

// The announcement is in the launcher's output file while the installer runs.
void TheAnnouncementIsOutWhileTheInstallerRuns(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Ran ran = run.Start(run.Launcher(), L"", {{L"STANDIN_PEEK", run.folder + L"\\stdout.bin"}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    Bytes seen;
    ReadWhole(run.record + L".peek", seen);
    outcome.Expect("what the installer saw", run.Shows() + kAnnouncement, seen);
}

// The installer's status, 0xWWXXYYZZ: WW flags (0x80 failed, 0x40 restart),
// then counts of packages not installed, only added to the driver store,
// installed; a status no installer gives is named whole; four that Windows
// also gives a crash keep their result and say so. Read whole.
struct Status {
    const char* name;
    DWORD installer;
    DWORD expected;
    const char* line;
};
const Status kStatuses[] = {
    {"the installer's status 0x00000007", 0x00000007, 0,
     "reported 0x00000007 (packages: 7 installed, 0 only added to the driver store, 0 not installed)"},
    {"the installer's status 0x40000001", 0x40000001, 3010,
     "reported 0x40000001 (packages: 1 installed, 0 only added to the driver store, 0 not installed); restart "
     "Windows to finish"},
    {"the installer's status 0x80010000", 0x80010000, 1603,
     "reported 0x80010000 (packages: 0 installed, 0 only added to the driver store, 1 not installed); a driver "
     "package could not be installed"},
    {"the installer's status 0x40FF0000", 0x40FF0000, 1603,
     "reported 0x40FF0000 (packages: 0 installed, 0 only added to the driver store, 255 not installed); a driver "
     "package could not be installed; restart Windows to finish"},
    {"the installer's status 0xC0000005", 0xC0000005, 1603,
     "ended with 0xC0000005, not an installer's result: it may have crashed or been stopped.\r\n"},
    {"the installer's status 0xC0000135", 0xC0000135, 1603,
     "ended with 0xC0000135, not an installer's result: it may have crashed or been stopped.\r\n"},
    {"a crash's status 0x40000015", 0x40000015, 3010,
     "reported 0x40000015, a status Windows also gives a crash (packages: 21 installed, 0 only added to the "
     "driver store, 0 not installed); restart Windows to finish"},
    {"a crash's status 0x40010004", 0x40010004, 1603,
     "ended with 0x40010004, not an installer's result: it may have crashed or been stopped.\r\n"},
    {"a crash's status 0xC06D007E", 0xC06D007E, 1603,
     "reported 0xC06D007E, a status Windows also gives a crash (packages: 126 installed, 0 only added to the "
     "driver store, 109 not installed); a driver package could not be installed; restart Windows to finish"},
    {"a crash's status 0xC0150002", 0xC0150002, 1603,
     "reported 0xC0150002, a status Windows also gives a crash (packages: 2 installed, 0 only added to the "
     "driver store, 21 not installed); a driver package could not be installed; restart Windows to finish"},
};

void TheInstallersStatus(const Status& status, Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Ran ran = run.Start(run.Launcher(), L"/q", {{L"STANDIN_EXIT", std::to_wstring(status.installer)}});
    if (outcome.verdict() != Verdict::Passed) return;
    Bytes line = status.line;
    if (!EndsWith(line, "\r\n")) line += kSeeLog;
    outcome.ExpectStatus(status.expected, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement + "\r\nThe driver installer " + line, ran.output);
    outcome.Expect("the installer's arguments", std::vector<Text>{L"/q"}, run.Received().arguments);
}

// The package's arguments from a plain settings file come first.
void TheSettingsFilesArgumentsComeFirst(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    WriteWhole(run.folder + L"\\drvsetup.ini", "[drvsetup]\r\narguments=/q /se\r\n");
    const Ran ran = run.Start(run.Launcher(), L"/x");
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("the installer's arguments", std::vector<Text>{L"/q", L"/se", L"/x"}, run.Received().arguments);
}

// -- the settings file and the log -------------------------------------------

// The log's folder, a variable of the case's own: Wine sets TEMP and the
// like from its registry.
const wchar_t kLogsVariable[] = L"DRVSETUP_CHECK_LOGS";
const Bytes kNotPlain = "is not a plain file (a link, a folder or a device): this run is not logged.";

Text Wide(const Bytes& utf8)
{
    if (utf8.empty()) return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    Text out(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], units);
    return out;
}

Bytes Utf16Le(const Text& text)
{
    Bytes out;
    for (wchar_t unit : text) out += static_cast<char>(unit & 0xFF), out += static_cast<char>(unit >> 8);
    return out;
}

Bytes Utf16Be(const Text& text)
{
    Bytes out;
    for (wchar_t unit : text) out += static_cast<char>(unit >> 8), out += static_cast<char>(unit & 0xFF);
    return out;
}

// `text` in the system's ANSI code page; false where a letter has no exact
// byte there.
bool Ansi(const Text& text, Bytes& out)
{
    BOOL defaulted = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, &defaulted);
    if (size <= 0 || defaulted) return false;
    out.assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), &out[0], size,
                        nullptr, &defaulted);
    return !defaulted;
}

struct LogLine {
    Bytes process;  // the digits after '#'
    Bytes text;     // after the process's number and its space
};

bool Digits(const Bytes& line, size_t at, size_t count)
{
    if (line.size() < at + count) return false;
    for (size_t index = at; index < at + count; ++index) {
        if (line[index] < '0' || line[index] > '9') return false;
    }
    return true;
}

// "2027-01-03 09:00:00+01:00 PC01 #4321 text" (or "...:00Z ..."): the
// local time to the second and its offset from UTC, the computer, the
// process. False for a line that is not whole or not stamped so.
bool Stamped(const Bytes& line, LogLine& parsed)
{
    if (!Digits(line, 0, 4) || line[4] != '-' || !Digits(line, 5, 2) || line[7] != '-' || !Digits(line, 8, 2) ||
        line[10] != ' ' || !Digits(line, 11, 2) || line[13] != ':' || !Digits(line, 14, 2) || line[16] != ':' ||
        !Digits(line, 17, 2)) {
        return false;
    }
    size_t at = 19;
    if (line.size() > at && line[at] == 'Z') {
        at += 1;
    } else if (line.size() > at + 6 && (line[at] == '+' || line[at] == '-') && Digits(line, at + 1, 2) &&
               line[at + 3] == ':' && Digits(line, at + 4, 2)) {
        at += 6;
    } else {
        return false;
    }
    if (line.size() <= at + 1 || line[at] != ' ' || line[at + 1] == ' ') return false;
    const size_t computerEnd = line.find(' ', at + 1);
    if (computerEnd == Bytes::npos || line.compare(computerEnd, 2, " #") != 0) return false;
    size_t digitsEnd = computerEnd + 2;
    while (digitsEnd < line.size() && line[digitsEnd] >= '0' && line[digitsEnd] <= '9') ++digitsEnd;
    if (digitsEnd == computerEnd + 2 || digitsEnd >= line.size() || line[digitsEnd] != ' ') return false;
    parsed.process = line.substr(computerEnd + 2, digitsEnd - computerEnd - 2);
    parsed.text = line.substr(digitsEnd + 1);
    return true;
}

// The log's lines, after checking that it starts with the mark that says
// UTF-8, holds it once, and that every line is whole and stamped.
bool ReadLog(Outcome& outcome, const Text& path, std::vector<LogLine>& lines)
{
    Bytes data;
    if (!outcome.Holds("the log", ReadWhole(path, data), "a file at " + Shown(path), "none")) return false;
    const Bytes mark = "\xEF\xBB\xBF";
    if (!outcome.Holds("the log's start", StartsWith(data, mark) && data.find(mark, 3) == Bytes::npos,
                       "the UTF-8 mark EF BB BF, once", Shown(data.substr(0, 40)))) {
        return false;
    }
    if (!outcome.Holds("the log's end", EndsWith(data, "\r\n"), "a whole line", Shown(data.substr(data.size() > 80
                       ? data.size() - 80 : 0)))) {
        return false;
    }
    lines.clear();
    for (size_t at = 3; at < data.size();) {
        const size_t end = data.find("\r\n", at);
        const Bytes line = data.substr(at, end - at);
        LogLine parsed;
        // Only its start is shown: the rest names the computer.
        if (!outcome.Holds("a line of the log", Stamped(line, parsed),
                           "whole, stamped \"YYYY-MM-DD HH:MM:SS+HH:MM COMPUTER #PID \"",
                           Shown(line.substr(0, 26)) + "...")) {
            return false;
        }
        lines.push_back(parsed);
        at = end + 2;
    }
    return true;
}

std::vector<Text> Texts(const std::vector<LogLine>& lines, const Bytes& process = {})
{
    std::vector<Text> texts;
    for (const LogLine& line : lines) {
        if (process.empty() || line.process == process) texts.push_back(Wide(line.text));
    }
    return texts;
}

// A run's lines in the log: its first line (the account, the computer and
// the version are the machine's; it ends with the launcher's folder), an
// empty line, the display line (the screen's, which shows a letter above
// U+00FF as "?"), then `rest` as written.
void ExpectEntry(Outcome& outcome, const Kit& kit, const std::vector<Text>& got, const Text& folder,
                 const std::vector<Text>& rest, const char* what = "the log's lines")
{
    std::vector<Text> expected = {L"drvsetup.exe VERSION started by ACCOUNT on COMPUTER in " + folder + L"\\"};
    const bool refused = !rest.empty() && rest[0].compare(0, 2, L"| ") == 0;  // a settings file refused
    if (!refused) {
        Text display;
        for (char byte : kit.display) display += static_cast<wchar_t>(static_cast<unsigned char>(byte));
        expected.push_back(L"| ");
        expected.push_back(L"| " + display);
        if (got.size() > 2 && got[2].compare(0, 2, L"| ") == 0 && Redirected(got[2].substr(2)) == kit.display) {
            expected[2] = got[2];
        }
    }
    // The account and the computer stay out of the report, as everywhere.
    std::vector<Text> shown = got;
    if (!shown.empty()) {
        const Text& first = shown[0];
        const size_t in = first.rfind(L" in ");
        if (first.compare(0, 13, L"drvsetup.exe ") == 0 && first.find(L" started by ") != Text::npos &&
            in != Text::npos && first.substr(in) == L" in " + folder + L"\\") {
            shown[0] = expected[0];
        } else {
            shown[0] = L"(a first line not of the form above, ending: " +
                       (in == Text::npos ? Text(L"?") : first.substr(in)) + L")";
        }
    }
    expected.insert(expected.end(), rest.begin(), rest.end());
    outcome.Expect(what, expected, shown);
}

// The log's line that starts the installer beside the launcher, in the
// case's folder unless `folder` says otherwise.
Text StartingLine(const Case& run, const Kit& kit, const Text& arguments, const Text& folder = {})
{
    return L"Starting " + (folder.empty() ? run.folder : folder) + L"\\" + kit.installer +
           L" with the command line: " + kit.installer + L" " + arguments;
}

const Text kRunEnded = L"drvsetup.exe ended with status 0: the driver installer has run.";

// The settings file as Notepad saves it ("ANSI", "UTF-8", "UTF-8 with BOM",
// "Unicode", "Unicode big endian"), naming a log with letters outside ASCII: the launcher reads it
// itself, alike on every release and under Wine. (Windows' own reader took
// the UTF-8 mark for part of the first line and found no [drvsetup].) ANSI
// is the system's code page: only the letters it has are in that name.
void TheSettingsFileInEachEncodingNotepadSaves(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Text program = run.Launcher();
    const Text letters[] = {L"\u00e9", L"\u0418", L"\u4e2d"};
    Text allLetters, ansiLetters;
    for (const Text& letter : letters) {
        Bytes ignored;
        allLetters += letter;
        if (Ansi(letter, ignored)) ansiLetters += letter;
    }
    struct Encoding {
        const char* name;
        Text letters;
    };
    const Encoding encodings[] = {{"UTF-8", allLetters}, {"UTF-8 with BOM", allLetters},
                                  {"UTF-16 LE with BOM", allLetters}, {"UTF-16 BE with BOM", allLetters},
                                  {"ANSI", ansiLetters}};
    for (const Encoding& encoding : encodings) {
        const Bytes name = encoding.name;
        if (encoding.letters.empty()) {
            return outcome.NotRun("ANSI: this system's code page has none of the letters \u00e9, \u0418, \u4e2d");
        }
        const Text logName = L"Log " + encoding.letters + L".log";
        const Text text = L"[drvsetup]\r\narguments=/q\r\nlog=%" + Text(kLogsVariable) + L"%\\" + logName + L"\r\n";
        Bytes data;
        if (name == "UTF-8") data = Utf8(text);
        if (name == "UTF-8 with BOM") data = "\xEF\xBB\xBF" + Utf8(text);
        if (name == "UTF-16 LE with BOM") data = "\xFF\xFE" + Utf16Le(text);
        if (name == "UTF-16 BE with BOM") data = "\xFE\xFF" + Utf16Be(text);
        if (name == "ANSI") Ansi(text, data);
        WriteWhole(run.folder + L"\\drvsetup.ini", data);
        DeleteFileW(run.record.c_str());
        const Ran ran = run.Start(program, L"/x", {{kLogsVariable, run.folder}});
        if (outcome.verdict() != Verdict::Passed) return;
        const std::string what = name + ": ";
        outcome.ExpectStatus(0, ran.status, (what + "status").c_str());
        outcome.Expect((what + "output").c_str(), run.Shows() + kAnnouncement, ran.output);
        outcome.Expect((what + "the installer's arguments").c_str(), std::vector<Text>{L"/q", L"/x"},
                       run.Received().arguments);
        std::vector<LogLine> lines;
        if (!ReadLog(outcome, run.folder + L"\\" + logName, lines)) return;
        ExpectEntry(outcome, kit, Texts(lines), run.folder,
                    {StartingLine(run, kit, L"/q /x "), L"| Installing drivers...",
                     L"The driver installer's own status: 0x00000000.", kRunEnded},
                    (what + "the log's lines").c_str());
        DeleteFileW((run.folder + L"\\" + logName).c_str());
    }
}

// A line the launcher cannot take for what was meant: the '=' forgotten
// (the installer would start without the package's quiet mode), a second
// [drvsetup] section, a key set twice. Nothing starts, and the refusal is in
// the log the file names.
void ATypoInTheSettingsFileIsRefusedAndLogged(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Text program = run.Launcher(), ini = run.folder + L"\\drvsetup.ini", log = run.folder + L"\\drvsetup.log";
    struct Typo {
        const char* name;
        Bytes text;
        Text refusal;  // after the file's quoted path
    };
    const Bytes logLine = "log=%" + Utf8(kLogsVariable) + "%\\drvsetup.log\r\n";
    const Typo typos[] = {
        {"an '=' forgotten", "[drvsetup]\r\n" + logLine + "arguments /q /se\r\n",
         L"has a line that is not a setting in its [drvsetup] section: line 3."},
        {"a second section", "[drvsetup]\r\n" + logLine + "[drvsetup]\r\narguments=/q\r\n",
         L"has a second [drvsetup] section: line 3."},
        {"a key twice", "[drvsetup]\r\n" + logLine + "arguments=/q\r\narguments=/se\r\n",
         L"sets arguments twice: line 4."},
    };
    for (const Typo& typo : typos) {
        const std::string what = std::string(typo.name) + ": ";
        DeleteFileW(log.c_str());
        WriteWhole(ini, typo.text);
        const Ran ran = run.Start(program, L"/q", {{kLogsVariable, run.folder}});
        if (outcome.verdict() != Verdict::Passed) return;
        const Text refusal = L"The settings file \"" + ini + L"\" " + typo.refusal;
        outcome.ExpectStatus(5, ran.status, (what + "status").c_str());
        outcome.Expect((what + "output").c_str(), Redirected(refusal) + "\r\n", ran.output);
        outcome.Holds((what + "the installer").c_str(), !run.Received().ran, "none started", "one started");
        std::vector<LogLine> lines;
        if (!ReadLog(outcome, log, lines)) return;
        ExpectEntry(outcome, kit, Texts(lines), run.folder,
                    {L"| " + refusal, L"drvsetup.exe ended with status 5 (error): its folder, its file or "
                                      L"drvsetup.ini cannot be used."},
                    (what + "the log's lines").c_str());
    }
}

const char kArgumentsAndLog[] = "[drvsetup]\r\narguments=/q /se\r\nlog=%DRVSETUP_CHECK_LOGS%\\drvsetup.log\r\n";

// The log's runs in the order they began, each its lines' texts: a run is
// its process's lines from its first line on (a process's number may come
// back in a later run, which starts with a line of its own).
std::vector<std::vector<Text>> Runs(const std::vector<LogLine>& lines)
{
    std::vector<std::vector<Text>> runs;
    std::vector<std::pair<Bytes, size_t>> running;  // a process and its run
    for (const LogLine& line : lines) {
        auto found = std::find_if(running.begin(), running.end(),
                                  [&](const std::pair<Bytes, size_t>& each) { return each.first == line.process; });
        if (StartsWith(line.text, "drvsetup.exe ") && line.text.find(" started by ") != Bytes::npos) {
            if (found != running.end()) running.erase(found);
            running.push_back({line.process, runs.size()});
            runs.emplace_back();
            found = running.end() - 1;
        }
        if (found == running.end()) {
            runs.push_back({L"(a line of a run that never started) " + Wide(line.text)});
        } else {
            runs[found->second].push_back(Wide(line.text));
        }
    }
    return runs;
}

// The run among `runs` whose "Starting" line is `starting`; none: empty.
std::vector<Text> RunStarting(const std::vector<std::vector<Text>>& runs, const Text& starting)
{
    for (const std::vector<Text>& each : runs) {
        if (each.size() > 3 && each[3] == starting) return each;
    }
    return {};
}

const Text kLogAnnouncement = L"| Installing drivers...";
const Bytes kRestartLine = "The driver installer reported 0x40000001 (packages: 1 installed, 0 only added to the "
                           "driver store, 0 not installed); restart Windows to finish. See DPINST.LOG in the "
                           "Windows folder.";
const Bytes kFailedLine = "The driver installer reported 0x80010000 (packages: 0 installed, 0 only added to the "
                          "driver store, 1 not installed); a driver package could not be installed. See DPINST.LOG "
                          "in the Windows folder.";
const Text kRunEndedRestart =
    L"drvsetup.exe ended with status 3010 (warning): the driver installer has run: restart Windows to finish.";

// Two launchers at once share one new log, and again once it holds their
// lines: every line whole and stamped, the mark once, and each run's lines
// told apart by its process's number. Each installer runs until the other's
// has written its record, so each run has started its installer before the
// other can end.
void TwoRunsAtOnceShareOneLog(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    WriteWhole(run.folder + L"\\drvsetup.ini", kArgumentsAndLog);
    const Text program = run.Launcher(), other = run.folder + L"\\record-b.bin";
    const Bytes shown = run.Shows() + kAnnouncement + "\r\n" + kRestartLine + "\r\n";
    std::vector<Bytes> launchers;
    const Text names[2][2] = {{L"a0", L"b0"}, {L"a1", L"b1"}};
    for (int round = 0; round < 2; ++round) {
        DeleteFileW(run.record.c_str());
        DeleteFileW(other.c_str());
        const Text& a = names[round][0];
        const Text& b = names[round][1];
        Ran second;
        Launch launch;
        launch.whileRunning = [&](HANDLE) {
            second = run.Start(program, L"/run " + b,
                               {{kLogsVariable, run.folder}, {L"STANDIN_RECORD", other}, {L"STANDIN_HOLD", run.record},
                                {L"STANDIN_EXIT", L"0x40000001"}},
                               {}, L"stdout-b.bin");
        };
        const Ran first = run.Start(program, L"/run " + a,
                                    {{kLogsVariable, run.folder}, {L"STANDIN_HOLD", other},
                                     {L"STANDIN_EXIT", L"0x40000001"}},
                                    launch);
        if (outcome.verdict() != Verdict::Passed) return;
        const std::string what = "round " + std::to_string(round + 1) + ": ";
        outcome.ExpectStatus(3010, first.status, (what + "the first's status").c_str());
        outcome.ExpectStatus(3010, second.status, (what + "the second's status").c_str());
        outcome.Expect((what + "the first's output").c_str(), shown, first.output);
        outcome.Expect((what + "the second's output").c_str(), shown, second.output);
        outcome.Expect((what + "the first installer's arguments").c_str(),
                       std::vector<Text>{L"/q", L"/se", L"/run", a}, run.Received().arguments);
        outcome.Expect((what + "the second installer's arguments").c_str(),
                       std::vector<Text>{L"/q", L"/se", L"/run", b}, ReadRecord(other).arguments);
        launchers.push_back(std::to_string(first.processId));
        launchers.push_back(std::to_string(second.processId));
    }
    std::vector<LogLine> lines;
    if (!ReadLog(outcome, run.folder + L"\\drvsetup.log", lines)) return;
    std::vector<Bytes> processes;
    for (const LogLine& line : lines) processes.push_back(line.process);
    for (std::vector<Bytes>* each : {&processes, &launchers}) {
        std::sort(each->begin(), each->end());
        each->erase(std::unique(each->begin(), each->end()), each->end());
    }
    std::vector<Text> shownProcesses, expectedProcesses;
    for (const Bytes& each : processes) shownProcesses.push_back(Wide(each));
    for (const Bytes& each : launchers) expectedProcesses.push_back(Wide(each));
    if (!outcome.Expect("the processes in the log", expectedProcesses, shownProcesses)) return;
    const std::vector<std::vector<Text>> runs = Runs(lines);
    outcome.Holds("the runs in the log", runs.size() == 4, "4", std::to_string(runs.size()));
    // Where each run's "Starting" line and last line are in the log.
    size_t starting[2][2] = {}, ended[2][2] = {};
    for (int round = 0; round < 2; ++round) {
        for (int side = 0; side < 2; ++side) {
            const Text& name = names[round][side];
            const Text start = StartingLine(run, kit, L"/q /se /run " + name + L" ");
            const std::string what = "the lines of run " + Utf8(name);
            ExpectEntry(outcome, kit, RunStarting(runs, start), run.folder,
                        {start, kLogAnnouncement, L"The driver installer's own status: 0x40000001.",
                         L"| " + Wide(kRestartLine), kRunEndedRestart},
                        what.c_str());
            Bytes process;
            for (size_t at = 0; at < lines.size(); ++at) {
                if (Wide(lines[at].text) == start) process = lines[at].process, starting[round][side] = at;
                if (!process.empty() && lines[at].process == process &&
                    StartsWith(lines[at].text, "drvsetup.exe ended with status ")) {
                    ended[round][side] = at;
                    break;
                }
            }
        }
        outcome.Holds(("round " + std::to_string(round + 1) + ": the runs overlap in the log").c_str(),
                      starting[round][0] < ended[round][1] && starting[round][1] < ended[round][0],
                      "each run's \"Starting\" line before the other's last",
                      "lines " + std::to_string(starting[round][0]) + ", " + std::to_string(ended[round][0]) +
                          " and " + std::to_string(starting[round][1]) + ", " + std::to_string(ended[round][1]));
    }
}

// A deployment tool's time limit ends the launcher (TerminateProcess) while
// its installer runs: the log keeps every line the launcher had shown, and
// the installer runs on to its end.
void ARunEndedFromOutsideKeepsWhatItShowed(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    WriteWhole(run.folder + L"\\drvsetup.ini", kArgumentsAndLog);
    const Text release = run.folder + L"\\release";
    bool ended = false;
    Launch launch;
    launch.whileRunning = [&](HANDLE process) {
        const DWORD started = GetTickCount();
        while (!Exists(run.record) && GetTickCount() - started < kRunBoundMs) Sleep(20);
        ended = Exists(run.record) && TerminateProcess(process, 1) &&
                WaitForSingleObject(process, kEndingBoundMs) == WAIT_OBJECT_0;
        WriteWhole(release, "");
    };
    const Ran ran = run.Start(run.Launcher(), L"/x", {{kLogsVariable, run.folder}, {L"STANDIN_HOLD", release}},
                              launch);
    if (outcome.verdict() != Verdict::Passed) return;
    if (!outcome.Holds("the launcher", ended, "ended while its installer ran", "not")) return;
    outcome.ExpectStatus(1, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement, ran.output);
    outcome.Holds("the installer", Exists(run.record + L".ended"), "ran on to its end", "did not end");
    std::vector<LogLine> lines;
    if (!ReadLog(outcome, run.folder + L"\\drvsetup.log", lines)) return;
    ExpectEntry(outcome, kit, Texts(lines), run.folder,
                {StartingLine(run, kit, L"/q /se /x "), L"| Installing drivers..."});
}

// Another user's hard link at the log's path, to a file of their choosing
// (hosts, say): the log is used only when it is a plain file with one name,
// so the run goes on unlogged and the file linked to is untouched. A
// symbolic link is refused on Windows too, which opens the link itself
// (FILE_FLAG_OPEN_REPARSE_POINT); Wine 8.0 makes none from Windows and
// follows a Unix one whatever that flag says, so the Wine suites hold that.
void AHardLinkAtTheLogsPathIsRefused(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    WriteWhole(run.folder + L"\\drvsetup.ini", kArgumentsAndLog);
    const Text victim = run.folder + L"\\hosts", log = run.folder + L"\\drvsetup.log";
    const Bytes hosts = "127.0.0.1 localhost\r\n";
    WriteWhole(victim, hosts);
    if (!CreateHardLinkW(log.c_str(), victim.c_str(), nullptr)) {
        return outcome.NotRun("CreateHardLinkW failed (" + std::to_string(GetLastError()) +
                              "): the temporary folder's file system may have no hard links");
    }
    const Ran ran = run.Start(run.Launcher(), L"/x", {{kLogsVariable, run.folder}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("output", "The log \"" + Redirected(log) + "\" " + kNotPlain + "\r\n" + run.Shows() + kAnnouncement,
                   ran.output);
    outcome.Expect("the installer's arguments", std::vector<Text>{L"/q", L"/se", L"/x"}, run.Received().arguments);
    Bytes after;
    ReadWhole(victim, after);
    outcome.Expect("the file linked to", hosts, after);
}

// Any program that can read the log can take the lock every run takes for
// each line, and hold it. The launcher asks for it again for a few seconds
// at most, never waiting on it, then stops logging with one line: the
// install goes on, and nothing is written to the log.
void AHeldLockDoesNotHoldTheInstallUp(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    WriteWhole(run.folder + L"\\drvsetup.ini", kArgumentsAndLog);
    const Text log = run.folder + L"\\drvsetup.log";
    const HANDLE holder = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (holder == INVALID_HANDLE_VALUE) {
        return outcome.NotRun("the log could not be made (" + std::to_string(GetLastError()) + ")");
    }
    // The byte the launcher locks, far past any end a log reaches.
    OVERLAPPED range{};
    range.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        const DWORD error = GetLastError();
        CloseHandle(holder);
        return outcome.NotRun("LockFileEx failed (" + std::to_string(error) + "): this file system has no locks");
    }
    const Ran ran = run.Start(run.Launcher(), L"/x", {{kLogsVariable, run.folder}});
    UnlockFileEx(holder, 0, 1, 0, &range);
    CloseHandle(holder);
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("output",
                   "Another program holds the log locked: the rest of this run is not logged.\r\n" + run.Shows() +
                       kAnnouncement,
                   ran.output);
    outcome.Expect("the installer's arguments", std::vector<Text>{L"/q", L"/se", L"/x"}, run.Received().arguments);
    Bytes written;
    ReadWhole(log, written);
    outcome.Expect("the log", Bytes(), written);
}

// The package's arguments go first, each run is logged as it goes, and the
// screen is as without a log.
void DefaultArgumentsGoFirstAndEachRunIsLogged(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    WriteWhole(run.folder + L"\\drvsetup.ini", kArgumentsAndLog);
    const Text program = run.Launcher();
    Ran ran = run.Start(program, L"/path \"C:\\My Drivers\"", {{kLogsVariable, run.folder}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status, "the first's status");
    outcome.Expect("the first's output", run.Shows() + kAnnouncement, ran.output);
    outcome.Expect("the first installer's arguments", std::vector<Text>{L"/q", L"/se", L"/path", L"C:\\My Drivers"},
                   run.Received().arguments);
    DeleteFileW(run.record.c_str());
    ran = run.Start(program, L"/x", {{kLogsVariable, run.folder}, {L"STANDIN_EXIT", L"0x40000001"}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(3010, ran.status, "the second's status");
    outcome.Expect("the second's output", run.Shows() + kAnnouncement + "\r\n" + kRestartLine + "\r\n", ran.output);
    outcome.Expect("the second installer's arguments", std::vector<Text>{L"/q", L"/se", L"/x"},
                   run.Received().arguments);
    std::vector<LogLine> lines;
    if (!ReadLog(outcome, run.folder + L"\\drvsetup.log", lines)) return;
    const std::vector<std::vector<Text>> runs = Runs(lines);
    if (!outcome.Holds("the runs in the log", runs.size() == 2, "2", std::to_string(runs.size()))) return;
    ExpectEntry(outcome, kit, runs[0], run.folder,
                {StartingLine(run, kit, L"/q /se /path \"C:\\My Drivers\" "), kLogAnnouncement,
                 L"The driver installer's own status: 0x00000000.", kRunEnded},
                "the first run's lines");
    ExpectEntry(outcome, kit, runs[1], run.folder,
                {StartingLine(run, kit, L"/q /se /x "), kLogAnnouncement,
                 L"The driver installer's own status: 0x40000001.", L"| " + Wide(kRestartLine), kRunEndedRestart},
                "the second run's lines");
}

// A settings file that sets nothing the launcher knows, or arguments with
// no room left for the caller's: the installer would run without the
// package's arguments, so nothing starts.
void AFileThatCannotBeUsedStartsNothing(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Text program = run.Launcher(), ini = run.folder + L"\\drvsetup.ini";
    struct Unusable {
        const char* name;
        Bytes text;
        Text line;
        DWORD status;
    };
    const Unusable files[] = {
        {"a misspelt section", "[drvsetp]\r\narguments=/q\r\n",
         L"The settings file \"" + ini + L"\" sets nothing in a [drvsetup] section.", 5},
        {"a misspelt key", "[drvsetup]\r\nargument=/q\r\n",
         L"The settings file \"" + ini + L"\" has a setting drvsetup.exe does not know: argument.", 5},
        {"arguments too long", "[drvsetup]\r\narguments=" + Bytes(300, 'a') + "\r\n",
         L"The arguments in the settings file are too long for the installer.", 3},
    };
    for (const Unusable& file : files) {
        const std::string what = std::string(file.name) + ": ";
        WriteWhole(ini, file.text);
        const Ran ran = run.Start(program, L"/q", {{kLogsVariable, run.folder}});
        if (outcome.verdict() != Verdict::Passed) return;
        outcome.ExpectStatus(file.status, ran.status, (what + "status").c_str());
        outcome.Expect((what + "output").c_str(), Redirected(file.line) + "\r\n", ran.output);
        outcome.Holds((what + "the installer").c_str(), !run.Received().ran, "none started", "one started");
        outcome.Holds((what + "the log").c_str(), !Exists(run.folder + L"\\drvsetup.log"), "none", "one");
    }
}

// A log that is a folder, in a folder that is missing, or named through a
// variable that is not set: the run says so once and is as it would be
// without a log. The error a folder gives is the file system's (Windows:
// 5, access denied).
void ALogThatCannotBeOpenedChangesNothingElse(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Text program = run.Launcher(), folder = run.Folder(L"a folder");
    struct Unopened {
        const char* name;
        Bytes log;       // as the settings file names it
        Bytes start;     // the line before its error's number, where it has one
        Bytes end;
    };
    const Bytes logs = "%" + Utf8(kLogsVariable) + "%";
    const Unopened unopened[] = {
        {"a folder", logs + "\\a folder", "The log \"" + Redirected(folder) + "\" cannot be opened (",
         "): this run is not logged."},
        {"a missing folder", logs + "\\missing\\drvsetup.log",
         "The log \"" + Redirected(run.folder) + "\\missing\\drvsetup.log\" cannot be opened (3): this run is not "
         "logged.", ""},
        {"an unset variable", "%NOT_SET%\\drvsetup.log",
         "The log \"%NOT_SET%\\drvsetup.log\" is not a full path: this run is not logged.", ""},
    };
    const Bytes rest = "\r\n" + run.Shows() + kAnnouncement + "\r\n" + kRestartLine + "\r\n";
    for (const Unopened& each : unopened) {
        const std::string what = std::string(each.name) + ": ";
        WriteWhole(run.folder + L"\\drvsetup.ini", "[drvsetup]\r\narguments=/q\r\nlog=" + each.log + "\r\n");
        DeleteFileW(run.record.c_str());
        const Ran ran = run.Start(program, L"/x", {{kLogsVariable, run.folder}, {L"NOT_SET", L""},
                                                   {L"STANDIN_EXIT", L"0x40000001"}});
        if (outcome.verdict() != Verdict::Passed) return;
        outcome.ExpectStatus(3010, ran.status, (what + "status").c_str());
        const Bytes& out = ran.output;
        if (each.end.empty()) {
            outcome.Expect((what + "output").c_str(), each.start + rest, out);
        } else {
            // The error's number, then the rest as written.
            size_t digits = each.start.size();
            while (digits < out.size() && out[digits] >= '0' && out[digits] <= '9') ++digits;
            outcome.Holds((what + "output").c_str(),
                          StartsWith(out, each.start) && digits > each.start.size() &&
                              out.compare(digits, Bytes::npos, each.end + rest) == 0,
                          Shown(each.start) + ", an error's number, " + Shown(each.end + rest), Shown(out));
        }
        outcome.Expect((what + "the installer's arguments").c_str(), std::vector<Text>{L"/q", L"/x"},
                       run.Received().arguments);
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    Text inside;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (Text(found.cFileName) != L"." && Text(found.cFileName) != L"..") inside += found.cFileName;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    outcome.Expect("the folder named as the log", Text(), inside);
}

// A device, a pipe (whose server could take on the run's identity), a
// volume, a namespace path, a device's name in any folder (with an
// extension too, which is the device before Windows 11), or the package's
// own installer: never the log, on any release.
void APathThatIsNoPlainFileIsNeverTheLog(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Text program = run.Launcher(), installer = run.folder + L"\\" + kit.installer;
    Bytes before, after;
    ReadWhole(installer, before);
    const Bytes logs = "%" + Utf8(kLogsVariable) + "%", folder = Redirected(run.folder);
    const Bytes notAFile = "is not a file on a drive or a share";
    const struct {
        Bytes log, shown, words;
    } paths[] = {
        {"\\\\.\\NUL", "\\\\.\\NUL", notAFile},
        {"\\\\.\\pipe\\drvsetup", "\\\\.\\pipe\\drvsetup", notAFile},
        {"\\\\.\\C:", "\\\\.\\C:", notAFile},
        {"\\\\?\\C:\\drvsetup.log", "\\\\?\\C:\\drvsetup.log", notAFile},
        {logs + "\\COM1.log", folder + "\\COM1.log", notAFile},
        {logs + "\\" + Redirected(kit.installer), folder + "\\" + Redirected(kit.installer),
         "is one of the package's own files"},
    };
    for (const auto& each : paths) {
        const std::string what = each.log + ": ";
        WriteWhole(run.folder + L"\\drvsetup.ini", "[drvsetup]\r\narguments=/q\r\nlog=" + each.log + "\r\n");
        const Ran ran = run.Start(program, L"/x", {{kLogsVariable, run.folder}});
        if (outcome.verdict() != Verdict::Passed) return;
        outcome.ExpectStatus(0, ran.status, (what + "status").c_str());
        outcome.Expect((what + "output").c_str(),
                       "The log \"" + each.shown + "\" " + each.words + ": this run is not logged.\r\n" +
                           run.Shows() + kAnnouncement,
                       ran.output);
        ReadWhole(installer, after);
        outcome.Holds((what + "the installer's file").c_str(), after == before, "unchanged",
                      std::to_string(after.size()) + " bytes, " + std::to_string(before.size()) + " before");
    }
}

// A caller's argument holding a line break stays inside its line of the
// log (escaped), and reaches the installer as it was: no line is forged.
void NoArgumentForgesALineOfTheLog(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    WriteWhole(run.folder + L"\\drvsetup.ini", kArgumentsAndLog);
    const Text forged = L"x\r\n2027-01-03 09:00:00+00:00 VM #999 drvsetup.exe ended with status 0: ok";
    const Ran ran = run.Start(run.Launcher(), L"\"" + forged + L"\"", {{kLogsVariable, run.folder}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("the installer's arguments", std::vector<Text>{L"/q", L"/se", forged}, run.Received().arguments);
    std::vector<LogLine> lines;  // every line stamped, so none forged
    if (!ReadLog(outcome, run.folder + L"\\drvsetup.log", lines)) return;
    ExpectEntry(outcome, kit, Texts(lines), run.folder,
                {StartingLine(run, kit, L"/q /se \"x\\x0D\\x0A2027-01-03 09:00:00+00:00 VM #999 drvsetup.exe ended "
                                        L"with status 0: ok\" "),
                 kLogAnnouncement, L"The driver installer's own status: 0x00000000.", kRunEnded});
}

// Latin-1, Cyrillic and CJK letters in the package's folder are in the log
// byte for byte, in UTF-8 (the screen shows a letter above U+00FF as "?").
void EveryScriptInTheLogIsByteExact(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text shipped = run.Folder(L"Ger\u00e4tetreiber \u0418\u0432\u0430\u043d \u4e2d\u6587");
    run.Installers(shipped);
    WriteWhole(shipped + L"\\drvsetup.ini", "[drvsetup]\r\nlog=%" + Utf8(kLogsVariable) + "%\\drvsetup.log\r\n");
    const Ran ran = run.Start(run.Launcher(shipped), L"/q", {{kLogsVariable, run.folder}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement, ran.output);
    std::vector<LogLine> lines;
    if (!ReadLog(outcome, run.folder + L"\\drvsetup.log", lines)) return;
    ExpectEntry(outcome, kit, Texts(lines), shipped,
                {StartingLine(run, kit, L"/q ", shipped), kLogAnnouncement,
                 L"The driver installer's own status: 0x00000000.", kRunEnded});
    Bytes data;
    ReadWhole(run.folder + L"\\drvsetup.log", data);
    const Bytes folder = Utf8(L" in " + shipped + L"\\\r\n");
    outcome.Holds("the log's bytes", data.find(folder) != Bytes::npos, "the folder in UTF-8, " + Shown(folder),
                  "not found");
}

// What a command prompt would have parsed again reaches the installer and
// the log exactly, as a deployment tool gives it (CreateProcessW, no shell):
// "&" runs a command, "^" escapes, "!" names a variable, and a quote left
// open swallows the rest.
void AnExactCommandLineReachesTheInstallerExactly(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    WriteWhole(run.folder + L"\\drvsetup.ini", kArgumentsAndLog);
    const Ran ran = run.Start(run.Launcher(), L"/path C:\\R&D a^^b \"Hi!\" \"a!b!c\" %TEMP% /path \"C:\\x y",
                              {{kLogsVariable, run.folder}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement, ran.output);
    outcome.Expect("the installer's arguments",
                   std::vector<Text>{L"/q", L"/se", L"/path", L"C:\\R&D", L"a^^b", L"Hi!", L"a!b!c", L"%TEMP%",
                                     L"/path", L"C:\\x y"},
                   run.Received().arguments);
    std::vector<LogLine> lines;
    if (!ReadLog(outcome, run.folder + L"\\drvsetup.log", lines)) return;
    ExpectEntry(outcome, kit, Texts(lines), run.folder,
                {StartingLine(run, kit, L"/q /se /path C:\\R&D a^^b Hi! a!b!c %TEMP% /path \"C:\\x y\" "),
                 kLogAnnouncement, L"The driver installer's own status: 0x00000000.", kRunEnded});
}

// The lines that say the installer is missing are in the log too, with the
// status they give.
void AMissingInstallerIsLoggedWithItsStatus(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    WriteWhole(run.folder + L"\\drvsetup.ini", kArgumentsAndLog);
    const Ran ran = run.Start(run.Launcher(), L"/x", {{kLogsVariable, run.folder}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(4, ran.status);
    outcome.Expect("output", NotFound(run, kit, run.folder), ran.output);
    std::vector<LogLine> lines;
    if (!ReadLog(outcome, run.folder + L"\\drvsetup.log", lines)) return;
    ExpectEntry(outcome, kit, Texts(lines), run.folder,
                {StartingLine(run, kit, L"/q /se /x "), L"| CreateProcess failed (2).",
                 L"| The driver installer was not found: " + run.folder + L"\\" + kit.installer,
                 L"| Extract the whole driver package to a folder and start the launcher from there.",
                 L"drvsetup.exe ended with status 4 (error): the driver installer could not be started."});
}

// package/drvsetup.ini as a release ships it, with Windows' line ends: the
// package's arguments first, and the log %SystemRoot%\drvsetup.log. The
// launcher is given a SystemRoot of the case's own, so that on Windows the
// check writes nothing into the Windows folder (which only administrators
// may write to) and needs no administrator.
void TheShippedSettingsFile(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Bytes asBuilt(DRVSETUP_SHIPPED_SETTINGS, sizeof DRVSETUP_SHIPPED_SETTINGS - 1);
    Bytes shipped;
    for (char each : asBuilt) {
        if (each == '\n') shipped += '\r';
        if (each != '\r') shipped += each;
    }
    WriteWhole(run.folder + L"\\drvsetup.ini", shipped);
    const Text windows = run.Folder(L"Windows");
    const Ran ran = run.Start(run.Launcher(), L"/path \"C:\\My Drivers\"",
                              {{L"SystemRoot", windows}, {L"STANDIN_EXIT", L"0x80010000"}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(1603, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement + "\r\n" + kFailedLine + "\r\n", ran.output);
    outcome.Expect("the installer's arguments", std::vector<Text>{L"/q", L"/se", L"/path", L"C:\\My Drivers"},
                   run.Received().arguments);
    std::vector<LogLine> lines;
    // Windows gives a program the environment its parent gives it. Wine sets
    // SystemRoot from its own registry whatever the parent gives, so there
    // the log is Wine's own Windows folder's, among other runs.
    const Text logFolder = kit.facts.wine.empty() ? windows : Variable(L"SystemRoot");
    if (!ReadLog(outcome, logFolder + L"\\drvsetup.log", lines)) return;
    std::vector<Text> ours;  // the run from this case's folder
    const Bytes end = Utf8(L" in " + run.folder + L"\\");
    for (const std::vector<Text>& each : Runs(lines)) {
        if (!each.empty() && EndsWith(Utf8(each[0]), end)) ours = each;
    }
    ExpectEntry(outcome, kit, ours, run.folder,
                {StartingLine(run, kit, L"/q /se /path \"C:\\My Drivers\" "), kLogAnnouncement,
                 L"The driver installer's own status: 0x80010000.", L"| " + Wide(kFailedLine),
                 L"drvsetup.exe ended with status 1603 (error): a driver package could not be installed, or the "
                 L"installer crashed."});
}

// -- the launcher never starts itself --------------------------------------

Bytes Refusal(const Text& path, const Bytes& what)
{
    return "Not started: " + Redirected(path) + " is " + what + ", not the driver installer.\r\n";
}

// A launcher whose installer is a build of it ends with 8 and shows
// `expected`; where the job could count them, it started the one process
// (refused before it started anything) or two (`copyStarted`: the copy,
// which refused itself).
void ExpectRefusedAsALauncher(Outcome& outcome, const Ran& ran, const Bytes& expected, bool copyStarted,
                              const std::string& what = "")
{
    outcome.ExpectStatus(8, ran.status, (what + "status").c_str());
    outcome.Expect((what + "output").c_str(), expected, ran.output);
    if (ran.jobError.empty()) {
        const DWORD processes = copyStarted ? 2 : 1;
        outcome.Holds((what + "processes started").c_str(), ran.processes == processes,
                      copyStarted ? "2, the launcher and its copy" : "1, the launcher alone",
                      std::to_string(ran.processes));
    }
}

// Runs a launcher whose installer is a launcher: only the first runs, it
// starts nothing, and nothing is left running.
void ExpectOneLauncher(Case& run, Outcome& outcome, const Text& program, const Bytes& expected)
{
    const Ran ran = run.Start(program, L"");
    if (outcome.verdict() != Verdict::Passed) return;
    ExpectRefusedAsALauncher(outcome, ran, expected, false);
}

void TheLauncherNamedAsTheInstaller(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text program = run.Launcher(run.folder, kit.installer);
    ExpectOneLauncher(run, outcome, program, run.Shows() + Refusal(program, "this launcher itself"));
}

void TheLauncherReachedThroughAHardLink(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text program = run.Launcher(), link = run.folder + L"\\" + kit.installer;
    if (!CreateHardLinkW(link.c_str(), program.c_str(), nullptr)) {
        return outcome.NotRun("CreateHardLinkW failed (" + std::to_string(GetLastError()) +
                              "): the temporary folder's file system may have no hard links");
    }
    ExpectOneLauncher(run, outcome, program, run.Shows() + Refusal(link, "this launcher itself"));
}

// Windows: a symbolic link needs an administrator, or Developer Mode with
// SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (Windows 10 1703 on). Wine 8.0:
// CreateSymbolicLinkW reports success and makes nothing (the Wine suites make
// the link from Unix instead).
void TheLauncherReachedThroughASymbolicLink(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    using CreateLink = BOOLEAN(WINAPI*)(const wchar_t*, const wchar_t*, DWORD);
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW");
    if (found == nullptr) return outcome.NotRun("this Windows has no CreateSymbolicLinkW (before Vista)");
    const CreateLink create = reinterpret_cast<CreateLink>(reinterpret_cast<void*>(found));
    Case run(kit, outcome);
    const Text program = run.Launcher(), link = run.folder + L"\\" + kit.installer;
    if (!create(link.c_str(), program.c_str(), 0x2) && !create(link.c_str(), program.c_str(), 0)) {
        return outcome.NotRun("CreateSymbolicLinkW failed (" + std::to_string(GetLastError()) +
                              "): it needs an administrator, or Developer Mode");
    }
    if (!Exists(link)) {
        return outcome.NotRun("CreateSymbolicLinkW reported success and made no link (Wine 8.0 does so; "
                              "Windows makes the link)");
    }
    ExpectOneLauncher(run, outcome, program, run.Shows() + Refusal(link, "this launcher itself"));
}

void ACopyNamedAsTheInstallerIsNotStarted(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text program = run.Launcher(), copy = run.Launcher(run.folder, kit.installer);
    ExpectOneLauncher(run, outcome, program, run.Shows() + Refusal(copy, "this launcher itself"));
}

// Not byte for byte the launcher, as another build is not: its version
// record tells.
void AChangedCopyIsNotStarted(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text program = run.Launcher(), copy = run.folder + L"\\" + kit.installer;
    Bytes data;
    ReadWhole(kit.launcher, data);
    WriteWhole(copy, data + Bytes(16, '\0'));
    ExpectOneLauncher(run, outcome, program, run.Shows() + Refusal(copy, "a build of this launcher"));
}

// A copy with one letter of its product name changed: neither its bytes nor
// its record tell. Started, it finds the mark its parent gave it, and the
// parent reads its refusal as such: status 8.
void ALauncherStartedAsTheInstallerStartsNothing(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    const Text program = run.Launcher();
    Bytes data;
    ReadWhole(kit.launcher, data);
    const Bytes key("P\0r\0o\0d\0u\0c\0t\0N\0a\0m\0e\0\0\0", 24);
    const Bytes name("d\0r\0v\0s\0e\0t\0u\0p\0\0\0", 18);
    const size_t at = data.find(key);
    const size_t value = at == Bytes::npos ? Bytes::npos : data.find(name, at);
    if (!outcome.Holds("the launcher's version record", value != Bytes::npos, "a ProductName of drvsetup",
                       "none found")) {
        return;
    }
    data[value + 14] = 'q';
    WriteWhole(run.folder + L"\\" + kit.installer, data);
    const Ran ran = run.Start(program, L"/q");
    if (outcome.verdict() != Verdict::Passed) return;
    ExpectRefusedAsALauncher(outcome, ran, run.Shows() + kAnnouncement + kStartedByALauncher + kALauncherRefused,
                             true);
}

// Started by hand with the mark a launcher gives its installer: the
// installer's full path, here this launcher's own in capitals (a path names
// the same file in any letters). It refuses whatever its file, with the
// status by which a launcher knows its own refusal, and starts nothing.
void AMarkedLauncherRefusesWhateverItsFile(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Text program = run.Launcher();
    Text capitals = program;
    for (wchar_t& unit : capitals) unit = unit >= L'a' && unit <= L'z' ? static_cast<wchar_t>(unit - 32) : unit;
    const Ran ran = run.Start(program, L"/q", {{L"DRVSETUP_STARTED_BY_LAUNCHER", capitals}});
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0x20000008, ran.status);
    outcome.Expect("output", kStartedByALauncher, ran.output);
    outcome.Holds("the installer", !run.Received().ran, "none started", "one started");
}

// A launcher started by a real installer (a wrapper that starts another
// package's launcher) inherits the mark of the installer it runs under, and
// installs as it would anywhere; so does one given a value no launcher sets.
void AMarkNamingAnotherPathIsNoRefusal(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Case run(kit, outcome);
    run.Installers();
    const Text program = run.Launcher();
    for (const Text& mark : {run.folder + L"\\" + kit.installer, Text(L"1")}) {
        const std::string what = "the mark " + Shown(mark) + ": ";
        DeleteFileW(run.record.c_str());
        const Ran ran = run.Start(program, L"/q", {{L"DRVSETUP_STARTED_BY_LAUNCHER", mark}});
        if (outcome.verdict() != Verdict::Passed) return;
        outcome.ExpectStatus(0, ran.status, (what + "status").c_str());
        outcome.Expect((what + "output").c_str(), run.Shows() + kAnnouncement, ran.output);
        outcome.Expect((what + "the installer's arguments").c_str(), std::vector<Text>{L"/q"},
                       run.Received().arguments);
    }
}

// -- a version record the file's end cuts short ---------------------------

// A PE file's little-endian fields; 0 past the file's end.
DWORD Word(const Bytes& data, size_t at)
{
    if (at + 2 > data.size()) return 0;
    return static_cast<DWORD>(static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8);
}
DWORD Dword(const Bytes& data, size_t at) { return Word(data, at) | Word(data, at + 2) << 16; }
void PutDword(Bytes& data, size_t at, DWORD value)
{
    for (size_t index = 0; index < 4; ++index) data[at + index] = static_cast<char>(value >> (8 * index) & 0xFF);
}

// Where a PE file's parts are, read by hand.
struct PeLayout {
    size_t header = 0, sections = 0, count = 0, directories = 0;
};

PeLayout Layout(const Bytes& data)
{
    PeLayout pe;
    pe.header = Dword(data, 0x3C);
    pe.sections = pe.header + 24 + Word(data, pe.header + 20);
    pe.count = Word(data, pe.header + 6);
    pe.directories = pe.header + 24 + (Word(data, pe.header + 24) == 0x10B ? 96 : 112);
    return pe;
}

// The RT_VERSION resource's data entry (its file offset), its record's file
// offset and its size: type 16, its first name, its first language.
struct VersionEntry {
    bool found = false;
    size_t entry = 0, record = 0, size = 0;
};

VersionEntry FindVersionEntry(const Bytes& data)
{
    const PeLayout pe = Layout(data);
    bool found = data.size() > 0x40 && pe.directories + 3 * 8 <= data.size();
    const auto offset = [&](DWORD rva) -> size_t {
        for (size_t at = pe.sections; at < pe.sections + 40 * pe.count; at += 40) {
            const DWORD va = Dword(data, at + 12), size = std::max(Dword(data, at + 8), Dword(data, at + 16));
            if (va <= rva && rva < va + size) return Dword(data, at + 20) + (rva - va);
        }
        found = false;
        return 0;
    };
    const size_t root = offset(Dword(data, pe.directories + 2 * 8));
    const auto child = [&](size_t directory, bool any, DWORD wanted) -> size_t {
        const size_t count = Word(data, directory + 12) + Word(data, directory + 14);
        for (size_t entry = directory + 16; entry < directory + 16 + 8 * count; entry += 8) {
            if (any || Dword(data, entry) == wanted) return Dword(data, entry + 4) & 0x7FFFFFFF;
        }
        found = false;
        return 0;
    };
    VersionEntry version;
    const size_t type = root + child(root, false, 16);
    const size_t name = root + child(type, true, 0);
    version.entry = root + child(name, true, 0);
    version.record = offset(Dword(data, version.entry));
    version.size = Dword(data, version.entry + 4);
    version.found = found && version.record + version.size <= data.size();
    return version;
}

// A signed launcher without its signature, which ends the file: the last
// section is then the file's end again.
void WithoutSignature(Bytes& data)
{
    const size_t security = Layout(data).directories + 4 * 8;
    const DWORD at = Dword(data, security), size = Dword(data, security + 4);
    if (size != 0 && at + size == data.size()) {
        data.resize(at);
        PutDword(data, security, 0);
        PutDword(data, security + 4, 0);
    }
}

// `data` with `record` as its version record at the very end of the file,
// which ends at a page's end, its resource entry stating `stated` bytes: the
// last section grows to hold it. False: there are bytes after the last
// section.
bool WithRecordAtItsEnd(Bytes& data, const Bytes& record, DWORD stated)
{
    const PeLayout pe = Layout(data);
    const size_t last = pe.sections + 40 * (pe.count - 1);
    const DWORD va = Dword(data, last + 12), raw = Dword(data, last + 20);
    if (raw + Dword(data, last + 16) != data.size()) return false;
    const size_t end = (data.size() + record.size() + 4095) / 4096 * 4096;
    data += Bytes(end - data.size() - record.size(), '\0') + record;
    const DWORD grown = static_cast<DWORD>(end - raw);
    PutDword(data, last + 8, grown);   // VirtualSize
    PutDword(data, last + 16, grown);  // SizeOfRawData
    const DWORD alignment = Dword(data, pe.header + 24 + 32);
    PutDword(data, pe.header + 24 + 56, (va + grown + alignment - 1) / alignment * alignment);  // SizeOfImage
    const VersionEntry entry = FindVersionEntry(data);
    PutDword(data, entry.entry, static_cast<DWORD>(va + end - record.size() - raw));
    PutDword(data, entry.entry + 4, stated);
    return true;
}

// A build of the launcher in the installer's place whose version record, or
// a part of it, is the last bytes of the file: what cannot be read whole
// proves nothing, and the file is left to process creation. Started, it is a
// launcher started by a launcher, and refuses (status 8); whole, the record
// tells a build of the launcher, and nothing starts.
void ARecordPastTheFilesEndProvesNothing(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    Bytes built;
    if (!outcome.Holds("the launcher's file", ReadWhole(kit.launcher, built), "read", "not read")) return;
    WithoutSignature(built);
    const VersionEntry entry = FindVersionEntry(built);
    if (!outcome.Holds("the launcher's version record", entry.found, "found", "none")) return;
    const Bytes record = built.substr(entry.record, entry.size);
    const DWORD size = static_cast<DWORD>(record.size());
    const struct {
        const char* name;
        Bytes placed;
        DWORD stated;
        bool started;
    } placings[] = {
        {"the whole record, stated exactly", record, size, false},
        {"its first 40 bytes, stated whole", record.substr(0, 40), size, true},
        {"its first 40 bytes, stated as 0x10000", record.substr(0, 40), 0x10000, true},
        {"its first 40 bytes, stated as 0xFFFFFFFF", record.substr(0, 40), 0xFFFFFFFF, true},
        {"the whole record, one byte more stated", record, size + 1, true},
        {"cut inside the root's key, stated whole", record.substr(0, 20), size, true},
    };
    for (const auto& each : placings) {
        Case run(kit, outcome);
        const Text program = run.Launcher(), installer = run.folder + L"\\" + kit.installer;
        Bytes data = built;
        if (!WithRecordAtItsEnd(data, each.placed, each.stated)) {
            return outcome.NotRun("the launcher's file holds bytes after its last section");
        }
        WriteWhole(installer, data);
        const Ran ran = run.Start(program, L"");
        if (outcome.verdict() != Verdict::Passed) return;
        ExpectRefusedAsALauncher(outcome, ran,
                                 each.started ? run.Shows() + kAnnouncement + kStartedByALauncher + kALauncherRefused
                                              : run.Shows() + Refusal(installer, "a build of this launcher"),
                                 each.started, std::string(each.name) + ": ");
    }
}

// -- what only a real Windows can answer ----------------------------------

// The launcher's lines on a console, read back from the console's buffer.
// Wine gives a program whose output is not a terminal no console of its own
// to read, so there this case is not run; the Wine suites read the screen of
// a terminal instead. Where a console gives a CJK letter two cells, the
// buffer holds it once per cell.
void TheConsoleShowsEveryScript(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inheritable, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        return outcome.NotRun("this program has no console (" + std::to_string(GetLastError()) +
                              "): run it from a console window");
    }
    COORD size = {250, 50};
    SetConsoleScreenBufferSize(screen, size);
    Case run(kit, outcome);
    const Text folder = run.Folder(L"\u0418\u0432\u0430\u043d \u00e9\u4e2d");
    Launch launch;
    launch.output = screen;
    const Ran ran = run.Start(run.Launcher(folder), L"x", {}, launch);
    std::vector<Text> lines;
    for (SHORT row = 0; row < 6; ++row) {
        wchar_t cells[250];
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, cells, 250, COORD{0, row}, &read);
        Text line(cells, read);
        line.erase(line.find_last_not_of(L' ') + 1);
        Text single;  // a letter in two cells, once
        for (size_t at = 0; at < line.size(); ++at) {
            if (at > 0 && line[at] >= 0x1100 && line[at] == line[at - 1] && single.back() == line[at]) continue;
            single += line[at];
        }
        lines.push_back(single);
    }
    CloseHandle(screen);
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(4, ran.status);
    Text display;
    for (char byte : kit.display) display += static_cast<wchar_t>(static_cast<unsigned char>(byte));
    outcome.Expect("the console's lines",
                   std::vector<Text>{L"", display, L"CreateProcess failed (2).",
                                     L"The driver installer was not found: " + folder + L"\\" + kit.installer,
                                     L"Extract the whole driver package to a folder and start the launcher from "
                                     L"there.",
                                     L""},
                   lines);
}

bool Elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD elevated = 0, size = 0;
    const BOOL known = GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(20),  // TokenElevation
                                           &elevated, sizeof elevated, &size);
    CloseHandle(token);
    return known && elevated != 0;
}

// Started by a \\server\share path, as Group Policy starts a package: the
// machine's own administrative share, which needs an administrator. Wine
// gives GetModuleFileNameW "UNC\server\share\..." for such a program
// (Windows: "\\server\share\..."), so there it is not run.
void StartedFromAShare(Kit& kit, Outcome& outcome)
{
    if (!NeedsInstaller(kit, outcome)) return;
    if (!kit.facts.wine.empty()) {
        return outcome.NotRun("Wine names a program started from a share UNC\\server\\share\\..., Windows "
                              "\\\\server\\share\\...: only Windows can answer");
    }
    if (!Elevated()) return outcome.NotRun("needs an administrator (the share \\\\localhost\\C$)");
    Case run(kit, outcome);
    const Text shipped = run.Folder(L"shipped");
    run.Installers(shipped);
    run.Launcher(shipped);
    if (shipped.size() < 3 || shipped[1] != L':') return outcome.NotRun("the temporary folder is on no drive letter");
    const Text share = L"\\\\localhost\\" + shipped.substr(0, 1) + L"$" + shipped.substr(2);
    if (!Exists(share + L"\\drvsetup.exe")) {
        return outcome.NotRun("\\\\localhost\\" + Utf8(shipped.substr(0, 1)) + "$ cannot be reached (" +
                              std::to_string(GetLastError()) + ")");
    }
    const Ran ran = run.Start(share + L"\\drvsetup.exe", L"/q");
    if (outcome.verdict() != Verdict::Passed) return;
    outcome.ExpectStatus(0, ran.status);
    outcome.Expect("output", run.Shows() + kAnnouncement, ran.output);
    outcome.Expect("the installer's folder", share, FolderOf(run.Received().module));
}

// -- the table ------------------------------------------------------------

struct Row {
    std::string name;
    std::function<void(Kit&, Outcome&)> run;
};

std::vector<Row> Table()
{
    std::vector<Row> rows = {
        {"display line against the registry and the processor", DisplayLineAgainstTheFacts},
        {"installer by the machine's processor", InstallerByTheMachinesProcessor},
        {"arguments reach the installer unchanged", ArgumentsReachTheInstallerUnchanged},
        {"no arguments give the bare name", NoArgumentsGiveTheBareName},
        {"an overlong command line starts nothing", AnOverlongCommandLineStartsNothing},
        {"a missing installer", AMissingInstaller},
        {"the installer beside the launcher, from another folder", TheInstallerBesideTheLauncherFromAnotherFolder},
        {"the installer runs in the package's folder", TheInstallerRunsInThePackagesFolder},
        {"found through PATH", FoundThroughPath},
        {"installers in the current folder or on PATH never run", InstallersInTheCurrentFolderOrOnPathNeverRun},
        {"the announcement is out while the installer runs", TheAnnouncementIsOutWhileTheInstallerRuns},
    };
    for (const Status& status : kStatuses) {
        rows.push_back({status.name, [&status](Kit& kit, Outcome& outcome) { TheInstallersStatus(status, kit, outcome); }});
    }
    const std::vector<Row> more = {
        {"the settings file's arguments come first", TheSettingsFilesArgumentsComeFirst},
        {"the settings file in each encoding Notepad saves", TheSettingsFileInEachEncodingNotepadSaves},
        {"a typo in the settings file is refused and logged", ATypoInTheSettingsFileIsRefusedAndLogged},
        {"two runs at once share one log", TwoRunsAtOnceShareOneLog},
        {"a run ended from outside keeps what it showed", ARunEndedFromOutsideKeepsWhatItShowed},
        {"a hard link at the log's path is refused", AHardLinkAtTheLogsPathIsRefused},
        {"a held lock does not hold the install up", AHeldLockDoesNotHoldTheInstallUp},
        {"default arguments go first and each run is logged", DefaultArgumentsGoFirstAndEachRunIsLogged},
        {"a settings file that cannot be used starts nothing", AFileThatCannotBeUsedStartsNothing},
        {"a log that cannot be opened changes nothing else", ALogThatCannotBeOpenedChangesNothingElse},
        {"a path that is no plain file is never the log", APathThatIsNoPlainFileIsNeverTheLog},
        {"no argument forges a line of the log", NoArgumentForgesALineOfTheLog},
        {"every script in the log is byte exact", EveryScriptInTheLogIsByteExact},
        {"an exact command line reaches the installer exactly", AnExactCommandLineReachesTheInstallerExactly},
        {"a missing installer is logged with its status", AMissingInstallerIsLoggedWithItsStatus},
        {"the shipped settings file", TheShippedSettingsFile},
        {"the launcher named as the installer", TheLauncherNamedAsTheInstaller},
        {"the launcher reached through a hard link", TheLauncherReachedThroughAHardLink},
        {"the launcher reached through a symbolic link", TheLauncherReachedThroughASymbolicLink},
        {"a copy named as the installer is not started", ACopyNamedAsTheInstallerIsNotStarted},
        {"a changed copy is not started", AChangedCopyIsNotStarted},
        {"a launcher started as the installer starts nothing", ALauncherStartedAsTheInstallerStartsNothing},
        {"a marked launcher refuses whatever its file", AMarkedLauncherRefusesWhateverItsFile},
        {"a mark naming another path is no refusal", AMarkNamingAnotherPathIsNoRefusal},
        {"a version record past the file's end proves nothing", ARecordPastTheFilesEndProvesNothing},
        {"the console shows every script", TheConsoleShowsEveryScript},
        {"started from a share", StartedFromAShare},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

// -- the report -----------------------------------------------------------

class Report {
public:
    explicit Report(const Kit& kit) : kit_(kit)
    {
        DWORD mode = 0;
        console_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    }

    void Line(const std::string& line)
    {
        // No computer or account name: the temporary folder, which holds the
        // account's name, is shown as %TEMP%.
        std::string text = line;
        // Also as Shown() escapes it, backslashes doubled.
        const std::string shown = Shown(kit_.root);
        const std::pair<std::string, std::string> personal[] = {
            {Utf8(kit_.root), "%TEMP%\\drvsetup-check"},
            {Redirected(kit_.root), "%TEMP%\\drvsetup-check"},
            {shown.substr(1, shown.size() - 2), "%TEMP%\\\\drvsetup-check"}};
        for (const auto& each : personal) {
            for (size_t at; !each.first.empty() && (at = text.find(each.first)) != std::string::npos;) {
                text.replace(at, each.first.size(), each.second);
            }
        }
        text_ += text + "\r\n";
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD written = 0;
        if (console_) {
            const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
            Text wide(static_cast<size_t>(units), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
            wide += L"\r\n";
            WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        } else {
            const std::string bytes = text + "\r\n";
            WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        }
    }

    const std::string& text() const { return text_; }

private:
    const Kit& kit_;
    bool console_ = false;
    std::string text_;
};

// -- a package's own settings ------------------------------------------------

// The package's log= value, found as the launcher documents the file (its
// text as ANSI, UTF-8 with or without its mark, UTF-16 with its mark; the
// first [drvsetup] section, keys in any letters): for the report alone. The
// launcher's own run is the proof: its refusal names the path it expanded,
// and a log it wrote holds this run's lines.
Text LogValue(const Bytes& data)
{
    Text text;
    if (data.size() >= 2 && (data.compare(0, 2, "\xFF\xFE") == 0 || data.compare(0, 2, "\xFE\xFF") == 0)) {
        const bool big = data[0] == '\xFE';
        for (size_t at = 2; at + 1 < data.size(); at += 2) {
            const unsigned first = static_cast<unsigned char>(data[at]), second = static_cast<unsigned char>(data[at + 1]);
            text += static_cast<wchar_t>(big ? first << 8 | second : second << 8 | first);
        }
    } else {
        const Bytes body = StartsWith(data, "\xEF\xBB\xBF") ? data.substr(3) : data;
        const int utf8 = body.empty() ? 0 : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, body.data(),
                                                                static_cast<int>(body.size()), nullptr, 0);
        const UINT page = utf8 > 0 ? CP_UTF8 : CP_ACP;
        const int units = body.empty() ? 0 : MultiByteToWideChar(page, 0, body.data(), static_cast<int>(body.size()),
                                                                 nullptr, 0);
        text.assign(static_cast<size_t>(units > 0 ? units : 0), L'\0');
        if (units > 0) MultiByteToWideChar(page, 0, body.data(), static_cast<int>(body.size()), &text[0], units);
    }
    const auto trim = [](Text value) {
        const size_t start = value.find_first_not_of(L" \t");
        if (start == Text::npos) return Text();
        return value.substr(start, value.find_last_not_of(L" \t") - start + 1);
    };
    bool inSection = false, seenSection = false;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find_first_of(L"\r\n", at);
        if (end == Text::npos) end = text.size();
        const Text line = trim(text.substr(at, end - at));
        at = end + (end + 1 < text.size() && text[end] == L'\r' && text[end + 1] == L'\n' ? 2 : 1);
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        if (line[0] == L'[') {
            if (inSection) break;
            inSection = !seenSection && LowerName(line) == L"[drvsetup]";
            seenSection = seenSection || inSection;
            continue;
        }
        const size_t equals = line.find(L'=');
        if (inSection && equals != Text::npos && LowerName(trim(line.substr(0, equals))) == L"log") {
            return trim(line.substr(equals + 1));
        }
    }
    return {};
}

Text Expanded(const Text& value)
{
    wchar_t expanded[32768];
    const DWORD length = ExpandEnvironmentStringsW(value.c_str(), expanded, 32768);
    return length > 0 && length <= 32768 ? Text(expanded) : value;
}

// The launcher's lines that refuse a setting, its settings file or its log.
std::vector<Bytes> Refusals(const Bytes& output)
{
    std::vector<Bytes> refusals;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find("\r\n", at);
        if (end == Bytes::npos) end = output.size();
        const Bytes line = output.substr(at, end - at);
        for (const char* start : {"The settings file ", "The log ", "The log's path ", "The arguments in the settings file ",
                                  "The command line is too long", "Writing to the log ", "Another program holds the log"}) {
            if (StartsWith(line, start)) {
                refusals.push_back(line);
                break;
            }
        }
        at = end + 2;
    }
    return refusals;
}

// drvsetup-check.exe PACKAGE: the package's own drvsetup.exe and
// drvsetup.ini, in a copy of its folder's files with the stand-ins in the
// installers' place, started with no arguments of the caller's. Reports the
// installer's command line, the log's expanded path and whether this
// account could write it, and each setting the launcher refused. 0: the
// installer started and nothing was refused; 1: otherwise.
int CheckAPackage(Kit& kit, const Text& package, Report& report)
{
    report.Line("The package: " + Utf8(package));
    Outcome outcome;
    Case run(kit, outcome);
    const Text copy = run.Folder(L"package");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((package + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const Text name = LowerName(found.cFileName);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"dpinst.exe" || name == L"dpinst64.exe") {
                continue;  // the installers are the stand-ins; the driver packages are not read
            }
            Copy(package + L"\\" + found.cFileName, copy + L"\\" + found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    run.Installers(copy);
    const Text ini = copy + L"\\drvsetup.ini";
    Bytes settings;
    const bool hasSettings = ReadWhole(ini, settings);
    report.Line("Its drvsetup.exe ran in a copy of its folder's files (not its subfolders), stand-ins in the "
                "installers' place, with no arguments of the caller's.");
    const Ran ran = run.Start(copy + L"\\drvsetup.exe", L"");
    if (outcome.verdict() != Verdict::Passed) {
        report.Line("FAILED: " + outcome.text());
        return 1;
    }
    report.Line("The launcher's status: " + std::to_string(ran.status));
    report.Line("The launcher showed: " + Shown(ran.output));
    const Record record = run.Received();
    report.Line("The installer's command line: " + (record.ran ? Shown(record.commandLine) : std::string("none started")));
    const std::vector<Bytes> refusals = Refusals(ran.output);
    if (!hasSettings) {
        report.Line("The settings file: none (the caller's arguments alone reach the installer; nothing is logged)");
    } else {
        const Text value = LogValue(settings);
        if (value.empty()) {
            report.Line("The log: none (no log= in [drvsetup])");
        } else {
            const Text path = Expanded(value);
            report.Line("The log: " + Shown(path) + " (log=" + Utf8(value) + ")");
            bool refused = false;
            for (const Bytes& line : refusals) refused = refused || StartsWith(line, "The log");
            std::vector<LogLine> lines;
            Outcome logOutcome;
            bool written = false;
            if (!refused && ran.status != 5 && ReadLog(logOutcome, path, lines)) {
                for (const LogLine& line : lines) written = written || line.process == std::to_string(ran.processId);
            }
            report.Line(std::string("The log can be written by this account: ") +
                        (written ? "yes (this run's lines are in it; its folder shows as the copy's)"
                         : refused ? "no (the launcher's line is below)"
                         : ran.status == 5 ? "not tried (the settings file was refused)"
                         : "not known (no line of this run found there: " +
                               (logOutcome.text().empty() ? std::string("none") : logOutcome.text()) + ")"));
        }
    }
    for (const Bytes& line : refusals) report.Line("Refused: " + Shown(line));
    if (refusals.empty()) report.Line("Refused: nothing");
    const bool good = record.ran && refusals.empty();
    report.Line(good ? "The package's settings: nothing refused" : "The package's settings: see above");
    return good ? 0 : 1;
}

std::string Fact(const char* name, const Text& value)
{
    return std::string(name) + ": " + (value.empty() ? "(none)" : Utf8(value));
}

// Folders of earlier runs that were ended before they could remove them
// (each is named by its run's process): those whose process no longer runs.
// One whose process cannot be asked is kept.
void RemoveLeftFolders(const Text& temp)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((temp + L"\\drvsetup-check.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        const DWORD id = static_cast<DWORD>(wcstoul(found.cFileName + 15, nullptr, 10));
        HANDLE owner = OpenProcess(SYNCHRONIZE, FALSE, id);
        const bool ended = owner == nullptr ? GetLastError() == ERROR_INVALID_PARAMETER
                                            : WaitForSingleObject(owner, 0) == WAIT_OBJECT_0;
        if (owner != nullptr) CloseHandle(owner);
        if (ended && id != GetCurrentProcessId()) RemoveTree(temp + L"\\" + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

extern "C" int wmain(int argumentCount, wchar_t** arguments);

extern "C" int wmain(int argumentCount, wchar_t** arguments)
{
    // No error box for a stand-in that cannot start on this machine.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    wchar_t module[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH * 2);
    const Text kitFolder = FolderOf(module);
    Kit kit;
    kit.launcher = kitFolder + L"\\drvsetup.exe";
    kit.standIns = kitFolder + L"\\stand-ins";
    std::vector<Row> rows = Table();
    std::vector<Row> chosen;
    // One argument that names a folder: that package's own launcher and settings.
    Text package;
    if (argumentCount == 2) {
        const DWORD attributes = GetFileAttributesW(arguments[1]);
        wchar_t full[MAX_PATH * 2] = {};
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            GetFullPathNameW(arguments[1], MAX_PATH * 2, full, nullptr) > 0) {
            package = full;
            while (package.size() > 3 && package.back() == L'\\') package.pop_back();
            if (!Exists(package + L"\\drvsetup.exe")) {
                std::fprintf(stderr, "drvsetup-check: the package's folder %s holds no drvsetup.exe\n",
                             Utf8(package).c_str());
                return 2;
            }
        }
    }
    for (int index = package.empty() ? 1 : argumentCount; index < argumentCount; ++index) {
        const std::string name = Utf8(arguments[index]);
        bool known = false;
        for (const Row& row : rows) {
            if (row.name == name) chosen.push_back(row), known = true;
        }
        if (!known) {
            std::fprintf(stderr, "drvsetup-check: no case is named \"%s\"; the cases are:\n", name.c_str());
            for (const Row& row : rows) std::fprintf(stderr, "  %s\n", row.name.c_str());
            return 2;
        }
    }
    if (!chosen.empty()) {
        // The first case reads what the others expect.
        if (chosen.front().name != rows.front().name) chosen.insert(chosen.begin(), rows.front());
        rows = chosen;
    }
    for (const Text& needed : {kit.launcher, kit.standIns}) {
        if (!Exists(needed) && (package.empty() || needed == kit.standIns)) {
            std::fprintf(stderr, "drvsetup-check: %s is missing: unzip the whole kit and run it from there\n",
                         Utf8(needed).c_str());
            return 2;
        }
    }
    wchar_t temp[MAX_PATH] = {}, longTemp[MAX_PATH * 2] = {};
    GetTempPathW(MAX_PATH, temp);
    if (!GetLongPathNameW(temp, longTemp, MAX_PATH * 2)) std::wcscpy(longTemp, temp);
    Text tempFolder = longTemp;
    while (!tempFolder.empty() && tempFolder.back() == L'\\') tempFolder.pop_back();
    RemoveLeftFolders(tempFolder);
    kit.root = tempFolder + L"\\drvsetup-check." + std::to_wstring(GetCurrentProcessId());
    RemoveTree(kit.root);
    if (!CreateDirectoryW(kit.root.c_str(), nullptr)) {
        std::fprintf(stderr, "drvsetup-check: cannot make a folder in the temporary folder (%lu)\n", GetLastError());
        return 2;
    }
    kit.facts = ReadFacts();

    Report report(kit);
    report.Line("drvsetup-check " DRVSETUP_VERSION " (commit " DRVSETUP_COMMIT ")");
    if (!package.empty()) {
        const int status = CheckAPackage(kit, package, report);
        RemoveTree(kit.root);
        const Text reportPath = kitFolder + L"\\drvsetup-check-report.txt";
        if (!WriteWhole(reportPath, report.text())) {
            std::fprintf(stderr, "drvsetup-check: the report could not be written to %s (%lu)\n",
                         Utf8(reportPath).c_str(), GetLastError());
            return 1;
        }
        return status;
    }
    report.Line("Windows, as the registry and the environment say:");
    report.Line("  " + Fact("CurrentBuild", kit.facts.currentBuild) + "; " +
                Fact("CurrentBuildNumber", kit.facts.currentBuildNumber));
    report.Line("  " + Fact("CurrentMajorVersionNumber", kit.facts.hasMajorVersion
                                                            ? std::to_wstring(kit.facts.majorVersion)
                                                            : Text()) +
                "; " + Fact("CurrentVersion", kit.facts.currentVersion));
    report.Line("  " + Fact("EditionID", kit.facts.editionId) + "; " + Fact("ProductName", kit.facts.productName));
    report.Line("  " + Fact("PROCESSOR_ARCHITECTURE", kit.facts.architecture) + "; " +
                Fact("PROCESSOR_ARCHITEW6432", kit.facts.architectureOnWow64));
    report.Line("  Wine: " + (kit.facts.wine.empty() ? std::string("no") : kit.facts.wine));
    int passed = 0, failed = 0, notRun = 0;
    for (const Row& row : rows) {
        Outcome outcome;
        row.run(kit, outcome);
        if (&row == &rows.front()) {
            report.Line("The launcher's display line: " + (kit.display.empty() ? std::string("(not read)")
                                                                                : Shown(kit.display)));
        }
        switch (outcome.verdict()) {
        case Verdict::Passed: ++passed, report.Line("passed: " + row.name); break;
        case Verdict::Failed: ++failed, report.Line("FAILED: " + row.name + ": " + outcome.text()); break;
        case Verdict::NotRun: ++notRun, report.Line("not run: " + row.name + ": " + outcome.text()); break;
        }
    }
    report.Line(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " + std::to_string(notRun) +
                " not run");
    RemoveTree(kit.root);
    const Text reportPath = kitFolder + L"\\drvsetup-check-report.txt";
    if (!WriteWhole(reportPath, report.text())) {
        std::fprintf(stderr, "drvsetup-check: the report could not be written to %s (%lu)\n",
                     Utf8(reportPath).c_str(), GetLastError());
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
