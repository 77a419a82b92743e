#!/usr/bin/python3
"""Checks a built drvsetup.exe for what it must carry to start on every
release from Windows 2000 on, and fails on any drift.

    inspect_executable.py BUILD_DIR BITS MANIFEST

BUILD_DIR holds the presets' builds (build/); BITS is 32 or 64, the word
size of the build checked; MANIFEST is the manifest file the executable must
embed. A build that has not made its launcher is reported by the rule of
tools/wine/builds.py: a failure in the test command and CI, a skip (77) only
when run by hand.
"""
import os
import pathlib
import re
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools/wine"))
import builds  # noqa: E402

BUILD = EXE = BITS = MANIFEST = None

# Every import, each of them in KERNEL32.dll since Windows 2000 or earlier.
# Functions that later releases added (GetNativeSystemInfo, GetProductInfo),
# user32.dll, and shell32.dll and ole32.dll (elevation on error 740) are
# reached by name at run time, so they must not be here.
EXPECTED_IMPORTS = {
    "KERNEL32.dll": {
        "CloseHandle", "CreateFileW", "CreateProcessW", "ExitProcess", "GetCommandLineW",
        "GetExitCodeProcess", "GetFileInformationByHandle", "GetLastError", "GetModuleFileNameW",
        "GetModuleHandleW", "GetProcAddress", "GetStdHandle", "GetSystemDirectoryW",
        "GetSystemInfo", "GetVersionExW", "LoadLibraryW", "ReadFile", "WaitForSingleObject",
        "WriteFile",
        # A console's own output (console/console_print.cpp).
        "GetConsoleMode", "WriteConsoleW",
        # Another file's version record, read as data (launcher/self_start_check.cpp).
        "LoadLibraryExW", "FreeLibrary", "FindResourceW", "LoadResource", "LockResource",
        "SizeofResource",
        # How much of that record is really mapped (launcher/version_record.cpp).
        "VirtualQuery",
        # The mark a launcher in the installer's place finds (launcher/self_start_check.cpp).
        "GetEnvironmentVariableW", "SetEnvironmentVariableW",
        # The settings file and the run's log (launcher/settings_file.cpp,
        # launcher/run_log.cpp).
        "lstrcmpiW", "MultiByteToWideChar", "ExpandEnvironmentStringsW", "GetFullPathNameW", "GetLongPathNameW",
        "GetFileType", "GetComputerNameW", "GetSystemTime", "SystemTimeToTzSpecificLocalTime",
        "GetCurrentProcessId", "GetFileSize", "LockFileEx", "UnlockFileEx", "Sleep",
    },
}
# The shipped 32-bit file is at most 28 KiB (docs/design.md, "The map",
# says what is left of it and why it is no longer 24); the 64-bit one is
# built for the tests.
SIZE_LIMIT = {32: 28 * 1024, 64: 32 * 1024}
RT_VERSION = 16
RT_MANIFEST = 24
# The version is written once, in project() of CMakeLists.txt.
VERSION = re.search(r"^project\(drvsetup VERSION ([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+) ",
                    (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text(),
                    re.MULTILINE).groups()


def resources(pe, kind):
    """The data of every resource of one type, as a list of bytes."""
    found = []
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != kind:
            continue
        for name_entry in type_entry.directory.entries:
            for language in name_entry.directory.entries:
                found.append(pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size))
    return found


class Executable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as file:
            cls.data = file.read()
        cls.pe = pefile.PE(data=cls.data)

    def test_machine_and_console_subsystem(self):
        machine = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386" if BITS == 32 else "IMAGE_FILE_MACHINE_AMD64"]
        self.assertEqual(self.pe.FILE_HEADER.Machine, machine)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])

    def test_subsystem_version_accepted_by_the_oldest_release(self):
        # Windows 2000 is 5.0; the first 64-bit release is 5.2.
        oldest = (5, 0) if BITS == 32 else (5, 2)
        header = self.pe.OPTIONAL_HEADER
        self.assertLessEqual((header.MajorSubsystemVersion, header.MinorSubsystemVersion), oldest)
        self.assertLessEqual((header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion), oldest)

    def test_imports_only_what_windows_2000_has(self):
        imports = {}
        for library in self.pe.DIRECTORY_ENTRY_IMPORT:
            imports.setdefault(library.dll.decode(), set()).update(
                function.name.decode() if function.name else f"#{function.ordinal}"
                for function in library.imports)
        self.assertEqual(imports, EXPECTED_IMPORTS)

    def test_no_timestamp_so_builds_are_reproducible(self):
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)

    def test_unsigned(self):
        # Signing makes a copy (tools/sign.sh); the built file stays as built.
        security = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        self.assertEqual((security.VirtualAddress, security.Size), (0, 0))

    def test_size(self):
        print(f"\n{EXE}: {len(self.data)} bytes", file=sys.stderr)
        self.assertLessEqual(len(self.data), SIZE_LIMIT[BITS])

    def test_manifest_is_an_empty_assembly(self):
        manifests = resources(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual(len(manifests), 1)
        with open(MANIFEST, "rb") as file:
            self.assertEqual(manifests[0], file.read())
        root = ElementTree.fromstring(manifests[0])
        self.assertEqual(root.tag, "{urn:schemas-microsoft-com:asm.v1}assembly")
        self.assertEqual(len(root), 0, "no supported-system list, no execution level")

    def test_version_record(self):
        self.assertEqual(len(resources(self.pe, pefile.RESOURCE_TYPE["RT_VERSION"])), 1)
        self.assertEqual(self.pe.VS_VERSIONINFO[0].Key, b"VS_VERSION_INFO")
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual(fixed.Signature, 0xFEEF04BD)
        major, minor, patch, tweak = map(int, VERSION)
        packed = (major << 16 | minor, patch << 16 | tweak)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), packed, "file version")
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), packed, "product version")
        blocks = {block.Key: block for block in self.pe.FileInfo[0]}
        tables = blocks[b"StringFileInfo"].StringTable
        self.assertEqual([table.LangID.upper() for table in tables], [b"040904B0"])
        self.assertEqual(tables[0].entries[b"FileVersion"], ".".join(VERSION).encode())
        self.assertEqual(tables[0].entries[b"ProductVersion"], ".".join(VERSION).encode())
        translations = [var.entry for var in blocks[b"VarFileInfo"].Var]
        self.assertEqual(translations, [{b"Translation": "0x0409 0x04b0"}])

    def test_version_record_carries_the_launchers_identity(self):
        texts = string_table(self.pe)
        self.assertEqual({key: texts.get(key) for key in IDENTITY}, IDENTITY)
        # Found where the launcher looks: VS_VERSION_INFO (1) of type RT_VERSION.
        (entry,) = [kind for kind in self.pe.DIRECTORY_ENTRY_RESOURCE.entries if kind.id == RT_VERSION]
        self.assertEqual([name.id for name in entry.directory.entries], [1])


class FileList(unittest.TestCase):
    """The list of the files the build made (windows-files.txt), by which the
    tools and tests find them: each is this build's, of its word size."""

    def test_every_listed_file_is_one_this_build_made(self):
        folder = builds.windows_build(BUILD, BITS)
        listed = builds.file_list(folder)
        self.assertEqual(listed.pop("bits"), str(BITS))
        self.assertIn("launcher", listed)
        self.assertLessEqual(set(listed), set(builds.ROLES))
        machine = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386" if BITS == 32 else "IMAGE_FILE_MACHINE_AMD64"]
        for role, path in listed.items():
            with self.subTest(role):
                path = pathlib.Path(path)
                self.assertTrue(path.is_file(), path)
                self.assertTrue(path.resolve().is_relative_to(folder.resolve()), path)
                self.assertEqual(pefile.PE(path, fast_load=True).FILE_HEADER.Machine, machine)
        if "stand_in" in listed:
            # The name the launcher of this word size starts.
            self.assertEqual(pathlib.Path(listed["stand_in"]).name, {32: "dpinst.exe", 64: "dpinst64.exe"}[BITS])


# What the check kit's programs (the check program and the stand-ins, which
# link the C runtime) may import: each function is in that DLL on Windows 2000
# by its documentation (msvcrt.dll 6.1, Windows 2000's own, for the C
# runtime), since the kit must run wherever the launcher does; the 64-bit
# programs add what every 64-bit release has: x64's unwinding and the 64-bit
# C runtime's names (KIT_IMPORTS_64).
# A new import fails here until it is checked and added.
KIT_IMPORTS = {
    "KERNEL32.dll": {
        "AssignProcessToJobObject", "CloseHandle", "CopyFileW", "CreateConsoleScreenBuffer", "CreateDirectoryW",
        "CreateFileW", "CreateHardLinkW", "CreateJobObjectW", "CreateProcessW", "CreateSemaphoreW",
        "DeleteCriticalSection", "DeleteFileW", "EnterCriticalSection", "ExitProcess", "ExpandEnvironmentStringsW",
        "FindClose", "FindFirstFileW", "FindNextFileW", "FormatMessageA", "FreeEnvironmentStringsW", "FreeLibrary",
        "GetCommandLineW", "GetConsoleMode", "GetCurrentDirectoryW", "GetCurrentProcess", "GetCurrentProcessId",
        "GetCurrentThreadId", "GetEnvironmentStringsW", "GetEnvironmentVariableW", "GetExitCodeProcess",
        "GetFileAttributesW", "GetFullPathNameW", "GetLastError", "GetLongPathNameW", "GetModuleFileNameW",
        "GetModuleHandleA", "GetModuleHandleW", "GetProcAddress", "GetStartupInfoW", "GetStdHandle",
        "GetTempPathW", "GetTickCount", "InitializeCriticalSection", "RaiseException", "IsDBCSLeadByteEx", "LeaveCriticalSection",
        "LoadLibraryA", "LoadLibraryW", "LocalFree", "LockFileEx", "MultiByteToWideChar", "OpenProcess",
        "QueryInformationJobObject", "ReadConsoleOutputCharacterW", "ReadFile", "ReleaseSemaphore",
        "RemoveDirectoryW", "ResumeThread", "SetConsoleScreenBufferSize", "SetEnvironmentVariableW",
        "SetErrorMode", "SetFileAttributesW", "SetInformationJobObject", "SetLastError",
        "SetUnhandledExceptionFilter", "Sleep", "TerminateProcess", "TlsAlloc", "TlsFree", "TlsGetValue",
        "TlsSetValue", "TryEnterCriticalSection", "UnlockFileEx", "VirtualProtect", "VirtualQuery",
        "WaitForSingleObject",
        "WideCharToMultiByte", "WriteConsoleW", "WriteFile",
    },
    "ADVAPI32.dll": {"GetTokenInformation", "OpenProcessToken", "RegCloseKey", "RegOpenKeyExW", "RegQueryValueExW"},
    "msvcrt.dll": {
        "__mb_cur_max", "__p__commode", "__p__fmode", "__p__wcmdln", "__set_app_type", "__setusermatherr",
        "__wgetmainargs", "__winitenv", "_amsg_exit", "_cexit", "_close", "_errno", "_initterm", "_iob", "_lock",
        "_onexit", "_read", "_snwprintf", "_unlock", "_wgetenv", "abort", "atoi", "calloc", "exit", "fprintf", "getenv",
        "fputc", "fputs", "fputwc", "free", "fwprintf", "fwrite", "localeconv", "malloc", "memchr", "memcmp",
        "memcpy", "memmove", "memset", "realloc", "setlocale", "signal", "strchr", "strcmp", "strerror",
        "strlen", "strncmp", "strstr", "strtoul", "towlower", "vfprintf", "wcscpy", "wcslen", "wcsncpy", "wcstoul",
    },
}

KIT_IMPORTS_64 = {
    "KERNEL32.dll": {"__C_specific_handler", "RtlCaptureContext", "RtlLookupFunctionEntry", "RtlUnwindEx",
                     "RtlVirtualUnwind"},
    # The 64-bit C runtime's own names for what the 32-bit one imports above.
    "msvcrt.dll": {"___lc_codepage_func", "___mb_cur_max_func", "__iob_func", "_commode", "_fmode", "_wcmdln"},
}

# GCC 13 and later (Debian 13) lock the C++ runtime's own exception pool
# with code that needs GetThreadId, which Windows has from Vista and Server
# 2003 on: a check program built so starts there, not on Windows 2000 or XP
# (README.md, "Check it on your own Windows").
KIT_IMPORTS_GCC_13 = {"KERNEL32.dll": {"GetThreadId"}}


def compiler_major(build):
    """The major version of the compiler that configured `build`."""
    found = sorted(build.glob("CMakeFiles/*/CMakeCXXCompiler.cmake"))
    version = re.search(r'set\(CMAKE_CXX_COMPILER_VERSION "([0-9]+)\.', found[-1].read_text()) if found else None
    if not version:
        raise AssertionError(f"{build} names no compiler version")
    return int(version.group(1))


class CheckKitPrograms(unittest.TestCase):
    """The check kit's programs of this word size start where the launcher
    does: the same oldest subsystem version, and only imports of the DLLs of
    the first release of their word size (KIT_IMPORTS, KIT_IMPORTS_64)."""

    def test_each_imports_only_what_the_oldest_release_has(self):
        listed = builds.file_list(builds.windows_build(BUILD, BITS))
        launcher = pefile.PE(EXE, fast_load=True).OPTIONAL_HEADER
        programs = {role: listed[role] for role in ("check", "stand_in") if role in listed}
        self.assertTrue(programs, "this build made none of the kit's programs")
        for role, path in programs.items():
            with self.subTest(role):
                pe = pefile.PE(path)
                header = pe.OPTIONAL_HEADER
                self.assertEqual((header.MajorSubsystemVersion, header.MinorSubsystemVersion),
                                 (launcher.MajorSubsystemVersion, launcher.MinorSubsystemVersion))
                for entry in pe.DIRECTORY_ENTRY_IMPORT:
                    dll = entry.dll.decode()
                    self.assertIn(dll, KIT_IMPORTS)
                    allowed = KIT_IMPORTS[dll] | (KIT_IMPORTS_64.get(dll, set()) if BITS == 64 else set())
                    if role == "check" and compiler_major(builds.windows_build(BUILD, BITS)) >= 13:
                        allowed |= KIT_IMPORTS_GCC_13.get(dll, set())
                    names = {imported.name.decode() for imported in entry.imports if imported.name}
                    self.assertEqual(names - allowed, set(), f"{dll}: not checked against the oldest release")
                    self.assertTrue(all(imported.name for imported in entry.imports), f"{dll}: by ordinal")


# The texts the launcher compares to refuse any build of itself as the
# installer (launcher/version_record.h). Every build has carried these; one
# changed would let this build start an older one, which starts itself.
IDENTITY = {"FileDescription": "Driver installer launcher", "InternalName": "drvsetup",
            "OriginalFilename": "drvsetup.exe", "ProductName": "drvsetup"}


def string_table(pe):
    """The version record's texts, decoded."""
    blocks = {block.Key: block for block in pe.FileInfo[0]}
    return {key.decode(): value.decode() for key, value in blocks[b"StringFileInfo"].StringTable[0].entries.items()}


class Elevation(unittest.TestCase):
    """Windows asks for administrator approval before it starts a 32-bit
    program whose manifest requests no execution level and whose name or
    version record says "install" or "setup". The launcher relies on that to
    run the installer elevated; each condition is pinned here."""

    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def setUp(self):
        if BITS != 32:
            self.skipTest("installer detection applies to 32-bit programs only")

    def test_is_a_32_bit_program(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])

    def test_manifest_requests_no_execution_level(self):
        (manifest,) = resources(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        root = ElementTree.fromstring(manifest)
        named = {element.tag.rsplit("}", 1)[-1] for element in root.iter()}
        self.assertFalse(named & {"trustInfo", "requestedExecutionLevel", "requestedPrivileges"}, named)

    def test_name_and_version_record_say_setup_or_install(self):
        self.assertIn("setup", os.path.basename(EXE).lower())
        texts = string_table(self.pe)
        # A renamed file still asks: the record says it too, twice over.
        self.assertIn("setup", texts["OriginalFilename"].lower())
        self.assertIn("install", texts["FileDescription"].lower())


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[2] not in ("32", "64"):
        sys.exit(__doc__)
    BUILD, BITS, MANIFEST = pathlib.Path(sys.argv[1]).resolve(), int(sys.argv[2]), sys.argv[3]
    try:
        EXE = builds.launcher(BUILD, BITS)
    except builds.Missing as missing:
        builds.unavailable(missing)
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
