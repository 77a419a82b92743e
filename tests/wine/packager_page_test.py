#!/usr/bin/env python3
"""The packager's page, run: every install and uninstall line of README.md's
table "Install and uninstall", and the Group Policy batch file that installs
once, under Wine, as each deployment tool starts it.

    packager_page_test.py CONFIGURATION BUILD_DIR [TEST_NAME ...]

CONFIGURATION is one of tests/wine/wine_prefix.py's (the test command runs
wow64: the shipped 32-bit file on 64-bit Wine). The lines are read from the
README itself, so that the page and this test cannot drift apart. Each runs
the shipped launcher, named drvsetup.exe, beside stand-in installers, the
shipped package/drvsetup.ini and a mydriver.inf, in a folder that is also the
share \\\\server\\share\\Pkg (Wine maps a UNC path through the prefix's
dosdevices/unc). A stand-in plays the tool: it starts the line exactly, by
CreateProcessW, as a tool starts a program (no shell parses it), in the
current folder the tool gives: its copy of the package's content for
Configuration Manager and Intune, which start the bare name there; another
folder for PDQ Deploy and Group Policy, which name the file by its full path.
The installer must be the package's, run in the package's folder, with the
settings file's arguments and then the line's own.

Where Wine and Windows differ: Windows names a program started from
\\\\server\\share\\... by that path (GetModuleFileNameW), while Wine 8.0 names it
"UNC\\server\\share\\...", a path no file is at, so the launcher cannot read its
own file there (status 5). Where Wine does so (a stand-in started from the
share tells), a line that names the share runs with the share mapped as the
drive S: instead, as a fleet may map it, and
test_a_program_started_from_the_share checks Wine's form for what it is.
Wine 10.0 names the program as Windows does, but starts a process whose
current folder is to be a share (the launcher gives the installer its own
folder) in C:\\windows instead, where Windows starts it in the share's folder:
there the installer's record is looked for in C:\\windows, and its folder is
checked to be that.
"""
import pathlib
import re
import shutil
import sys
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "wine"))
import builds  # noqa: E402
import stand_in  # noqa: E402
import wine_prefix  # noqa: E402
from wine_session import windows_path  # noqa: E402

CONFIGURATION = None
BUILD = None
SESSION = None

# The share the page names, and the folder it holds the package in.
SERVER, SHARE, PACKAGE = "server", "share", "Pkg"
UNC_PACKAGE = f"\\\\{SERVER}\\{SHARE}\\{PACKAGE}"
# The share as a mapped drive, where Wine misnames a program started from it.
MAPPED_PACKAGE = f"S:\\{PACKAGE}"
# The current folder each tool gives the line it starts: its copy of the
# package's content, or anywhere else.
IN_THE_PACKAGE, ELSEWHERE = "the package's folder", "another folder"
TOOLS = {"Configuration Manager": IN_THE_PACKAGE, "Intune": IN_THE_PACKAGE,
         "PDQ Deploy": ELSEWHERE, "Group Policy": ELSEWHERE}
# Where the stand-in writes its record: a name without a folder, so in the
# installer's current folder, which must be the package's.
RECORD = "record.bin"


def readme():
    return (ROOT / "README.md").read_text(encoding="utf-8")


def section(text, heading):
    match = re.search(rf"^### {re.escape(heading)}\n(.*?)(?=^##)", text, re.M | re.S)
    if not match:
        raise AssertionError(f"README.md has no section {heading!r}")
    return match.group(1)


def tool_lines():
    """{(tool, "install" or "uninstall"): command line} from the table: a
    cell's first code span is the program, the others its parameters; a
    program named by its path is quoted, as a tool quotes the file it is
    given."""
    lines = {}
    for row in re.findall(r"^\| (.+) \|$", section(readme(), "Install and uninstall"), re.M):
        cells = row.split(" | ")
        if len(cells) != 4 or cells[0] in ("tool", "---"):
            continue
        for kind, cell in zip(("install", "uninstall"), cells[2:]):
            program, *parameters = re.findall(r"`([^`]+)`", cell)
            if "\\" in program:
                program = f'"{program}"'
            lines[cells[0], kind] = " ".join([program, *parameters])
    return lines


def batch_file():
    """The lines of the batch file the page gives for Group Policy, and its
    name: the indented block after "`...\\NAME.cmd`, holding"."""
    match = re.search(r"`\\\\server\\share\\Pkg\\([\w.-]+\.cmd)`, holding\n\n((?:    .*\n)+)", readme())
    if not match:
        raise AssertionError("README.md gives no batch file for Group Policy")
    return match.group(1), [line[4:] for line in match.group(2).splitlines()]


def shipped_arguments():
    """What package/drvsetup.ini puts before the caller's arguments."""
    (value,) = re.findall(r"^arguments=(.*)$", (ROOT / "package/drvsetup.ini").read_text(encoding="ascii"), re.M)
    return value.split()


def setUpModule():
    unittest.addModuleCleanup(SESSION.shutdown)
    print(f"{CONFIGURATION.name}: {wine_prefix.described(SESSION)}", file=sys.stderr, flush=True)
    print(f"{CONFIGURATION.name}: {wine_prefix.prepare(SESSION, BUILD, CONFIGURATION)}", file=sys.stderr)


class PackagerPage(unittest.TestCase):
    def setUp(self):
        name = self.id().rsplit(".", 1)[-1]
        self.case = BUILD / "wine" / "cases" / CONFIGURATION.name / "packager" / name
        shutil.rmtree(self.case, ignore_errors=True)
        # The package on the share, and the tool's own copy of it (the
        # content Configuration Manager and Intune download).
        self.package = self.case / SHARE / PACKAGE
        self.content = self.case / "content"
        for folder in (self.package, self.content):
            folder.mkdir(parents=True)
            shutil.copy(wine_prefix.built_launcher(BUILD, CONFIGURATION), folder / "drvsetup.exe")
            for installer, bits in CONFIGURATION.installers.items():
                shutil.copy(builds.stand_in(BUILD, bits), folder / installer)
            ini = (ROOT / "package/drvsetup.ini").read_text(encoding="ascii")
            (folder / "drvsetup.ini").write_text(ini.replace("\r\n", "\n").replace("\n", "\r\n"),
                                                 encoding="ascii", newline="")
            (folder / "mydriver.inf").write_text("", encoding="ascii")
        self.elsewhere = self.case / "elsewhere"
        self.elsewhere.mkdir()
        # The tool: a program of its own folder, where no launcher is.
        self.tool = self.case / "tool" / "tool.exe"
        self.tool.parent.mkdir()
        shutil.copy(builds.stand_in(BUILD, CONFIGURATION.launcher_bits), self.tool)
        self.record = self.package / RECORD
        self.installer_folder = None
        # \\server\share is the case's share folder, for this case alone.
        self.unc = SESSION.prefix / "dosdevices" / "unc" / SERVER / SHARE
        self.unc.parent.mkdir(parents=True, exist_ok=True)
        if self.unc.is_symlink() or self.unc.exists():
            self.unc.unlink()
        self.unc.symlink_to(self.case / SHARE)
        self.addCleanup(self.unc.unlink)
        self.drive = SESSION.prefix / "dosdevices" / "s:"
        if self.drive.is_symlink() or self.drive.exists():
            self.drive.unlink()
        self.drive.symlink_to(self.case / SHARE)
        self.addCleanup(self.drive.unlink)

    def wine_names_the_share(self):
        """Whether Wine names a program started from the share as Windows
        does, by the share's path: a stand-in started from there records
        its module's path."""
        shutil.copy(self.tool, self.package / "probe.exe")
        probe = self.case / "probe.bin"
        SESSION.attempt("the share's name", lambda: SESSION.run(
            self.tool, cwd=self.elsewhere, output=self.case / "probe-output.bin",
            extra_env=stand_in.environment(probe, STANDIN_START_LINE=f'"{UNC_PACKAGE}\\probe.exe"')))
        module = stand_in.read(probe).module
        self.assertIn(module.lower(), (f"{UNC_PACKAGE}\\probe.exe".lower(),
                                       f"UNC{UNC_PACKAGE[1:]}\\probe.exe".lower()), "neither Windows' nor Wine's form")
        return module.startswith("\\\\")

    def reachable(self, line):
        """`line` as this Wine can run it: the share as the drive S: where
        Wine misnames a program started from the share."""
        return line if UNC_PACKAGE not in line or self.wine_names_the_share() else line.replace(UNC_PACKAGE,
                                                                                                MAPPED_PACKAGE)

    def aim_record(self, line, where):
        """Where the installer's record of `line` is written: in the folder
        the installer runs in, the package's, or for a line that names the
        share (only where Wine names the share as Windows does, reachable())
        C:\\windows, where Wine runs it instead."""
        self.record = (self.content if where == IN_THE_PACKAGE else self.package) / RECORD
        self.installer_folder = None
        if UNC_PACKAGE in line:
            self.record = SESSION.prefix / "drive_c" / "windows" / RECORD
            self.installer_folder = "C:\\windows"

    def start(self, line, where):
        """Starts `line` exactly, by the stand-in as the tool, in the current
        folder `where` names; returns (status, output), the record of a
        run before removed (a try made again starts as the first did)."""
        cwd = self.content if where == IN_THE_PACKAGE else self.elsewhere
        self.aim_record(line, where)

        def one_try():
            stand_in.remove(self.record)
            return SESSION.run(self.tool, cwd=cwd, output=self.case / "stdout.bin",
                               extra_env=stand_in.environment(self.record, STANDIN_RECORD=RECORD, STANDIN_START_LINE=line),
                               installer_ended=stand_in.ended(self.record), progress_files=[self.record])
        return SESSION.attempt(self.id().rsplit(".", 1)[-1], one_try)

    def expect_installer(self, folder, parameters):
        """The package's installer ran in the package's folder (its record is
        there), from `folder` as the launcher was started, with the settings
        file's arguments and then `parameters`."""
        record = stand_in.read(self.record)
        self.assertIsNotNone(record, "the installer did not run in the package's folder")
        if self.installer_folder is not None:
            self.assertEqual(stand_in.folder(self.record).lower(), self.installer_folder.lower(),
                             "Wine runs a process given a share's folder in C:\\windows")
        installer = wine_prefix.installer(CONFIGURATION)
        self.assertEqual(record.module.lower(), f"{folder}\\{installer}".lower())
        self.assertEqual(record.arguments, [*shipped_arguments(), *parameters])
        self.assertTrue(record.command_line.startswith(installer + " "), record.command_line)
        if parameters:
            self.assertIn(" " + " ".join(parameters) + " ", record.command_line)

    def test_every_tools_install_and_uninstall_line(self):
        lines = tool_lines()
        self.assertEqual({tool for tool, _ in lines}, set(TOOLS), "the page's tools")
        self.assertEqual(len(lines), 2 * len(TOOLS))
        for (tool, kind), line in sorted(lines.items()):
            with self.subTest(tool=tool, kind=kind, line=line):
                where = TOOLS[tool]
                line = self.reachable(line)
                status, output = self.start(line, where)
                self.assertEqual(status, 0, output)
                self.assertTrue(output.endswith(b"Installing drivers..."), output)
                named = line.split('"')[1] if line.startswith('"') else line.split()[0]
                folder = named.rsplit("\\", 1)[0] if "\\" in named else windows_path(self.content)
                self.expect_installer(folder, line.split()[1:])
                if kind == "uninstall":
                    self.assertEqual(line.split()[1:], ["/u", "mydriver.inf"])

    def batch_file_on_the_share(self):
        """The README's startup script in the package on the share, and no
        marker of an earlier run; returns its line as the tool starts it, the
        folder the launcher is started from, and the marker's host path."""
        name, lines = batch_file()
        (self.package / name).write_text("\r\n".join(lines) + "\r\n", encoding="ascii", newline="")
        (marker,) = re.findall(r"^set marker=%SystemRoot%\\(\S+)$", "\n".join(lines), re.M)
        marker = SESSION.prefix / "drive_c" / "windows" / marker
        marker.unlink(missing_ok=True)
        self.addCleanup(marker.unlink, missing_ok=True)
        line = self.reachable(f'C:\\windows\\system32\\cmd.exe /c "{UNC_PACKAGE}\\{name}"')
        folder = line.split('"')[1].rsplit("\\", 1)[0]
        return line, folder, marker

    def test_the_group_policy_batch_file_installs_once(self):
        line, folder, marker = self.batch_file_on_the_share()
        status, output = self.start(line, ELSEWHERE)
        self.assertEqual(status, 0, output)
        self.expect_installer(folder, [])
        self.assertTrue(marker.exists(), "no marker after a success")
        # At the next start of the computer: nothing is started.
        stand_in.remove(self.record)
        status, output = SESSION.attempt("installs once, again", lambda: SESSION.run(
            self.tool, cwd=self.elsewhere, output=self.case / "again.bin",
            extra_env=stand_in.environment(self.record, STANDIN_RECORD=RECORD, STANDIN_START_LINE=line)))
        self.assertEqual((status, output), (0, b""))
        self.assertFalse(self.record.exists(), "the installer ran again")

    def test_a_failed_install_leaves_no_marker(self):
        line, folder, marker = self.batch_file_on_the_share()
        self.aim_record(line, ELSEWHERE)

        def one_try():
            stand_in.remove(self.record)
            return SESSION.run(self.tool, cwd=self.elsewhere, output=self.case / "stdout.bin",
                               extra_env=stand_in.environment(self.record, STANDIN_RECORD=RECORD, STANDIN_START_LINE=line,
                                                              STANDIN_EXIT="0x80010000"),
                               installer_ended=stand_in.ended(self.record), progress_files=[self.record])
        status, output = SESSION.attempt("a failed install", one_try)
        self.assertEqual(status, 1603 & 0xFF, output)  # a Unix parent sees the low byte
        self.expect_installer(folder, [])
        self.assertFalse(marker.exists(), "a marker after a failure: the install would never be tried again")

    def test_a_program_started_from_the_share(self):
        # Windows: the launcher names its folder \\server\share\Pkg and
        # starts the installer there. Wine: "UNC\server\share\Pkg", where
        # it cannot read its own file, and starts nothing.
        line = f'"{UNC_PACKAGE}\\drvsetup.exe" /u mydriver.inf'
        if self.wine_names_the_share():
            status, output = self.start(line, ELSEWHERE)
            self.assertEqual(status, 0, output)
            self.expect_installer(UNC_PACKAGE, ["/u", "mydriver.inf"])
        else:
            status, output = SESSION.attempt("from the share", lambda: SESSION.run(
                self.tool, cwd=self.elsewhere, output=self.case / "stdout.bin",
                extra_env=stand_in.environment(self.record, STANDIN_RECORD=RECORD, STANDIN_START_LINE=line)))
            self.assertEqual(status, 5, output)
            self.assertTrue(output.endswith(b"\r\nCannot read the launcher's own file (3).\r\n"), output)
            self.assertFalse(self.record.exists(), "an installer ran")


def main():
    global CONFIGURATION, BUILD, SESSION
    if len(sys.argv) < 3 or sys.argv[1] not in wine_prefix.CONFIGURATIONS:
        sys.exit(__doc__)
    CONFIGURATION = wine_prefix.CONFIGURATIONS[sys.argv[1]]
    BUILD = pathlib.Path(sys.argv[2]).resolve()
    SESSION = wine_prefix.suite_session(BUILD, CONFIGURATION, logs="packager")
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], exit=False)
    print(f"{CONFIGURATION.name}: {SESSION.lost_summary()}", file=sys.stderr)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
