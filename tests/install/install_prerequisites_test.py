#!/usr/bin/python3
"""What the install scripts decide, with apt and dpkg played by fake_apt.py:
osslsigncode from the release's backports suite where the main archive's is
older than 2.9 (Debian 12), pinned so that nothing else comes from it;
nothing added where the main archive's will do (Debian 13) or 2.9 is already
installed; nothing changed by a second run; a backports entry of the
machine's own left as it is; one apt-get update, and one install, for both
scripts' packages; on Debian 12 and 13 alike, every package by a name that
release has."""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = pathlib.Path(__file__).resolve().parent
TOOLS = HERE.parents[1] / "tools"
SIGNING = TOOLS / "install-signing-prerequisites.sh"
EVERYTHING = TOOLS / "install-prerequisites.sh"
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
MIRROR = "http://ftp.example.org/debian/"
SIGNING_PACKAGES = ["osslsigncode", "openssl", "libengine-pkcs11-openssl"]
# The security and updates suites first: their mirror and names are not the
# main archive's.
BOOKWORM_TARGETS = [
    {"Codename": "bookworm-security", "Repo-URI": "http://security.example.org/debian-security/",
     "Origin": "Debian", "Identifier": "Packages", "Sourcesentry": "/etc/apt/sources.list.d/debian.sources:1"},
    {"Codename": "bookworm-updates", "Repo-URI": MIRROR, "Origin": "Debian", "Identifier": "Packages",
     "Sourcesentry": "/etc/apt/sources.list.d/debian.sources:2"},
    {"Codename": "bookworm", "Repo-URI": MIRROR, "Origin": "Debian", "Identifier": "Packages",
     "Sourcesentry": "/etc/apt/sources.list.d/debian.sources:2"},
]
MACHINES_OWN_BACKPORTS = {"Codename": "bookworm-backports", "Repo-URI": MIRROR, "Origin": "Debian",
                          "Identifier": "Packages", "Sourcesentry": "/etc/apt/sources.list.d/mine.list:1"}
TRIXIE_TARGETS = [{"Codename": "trixie", "Repo-URI": MIRROR, "Origin": "Debian", "Identifier": "Packages",
                   "Sourcesentry": "/etc/apt/sources.list.d/debian.sources:1"}]


def debian12(**changes):
    state = {"codename": "bookworm", "archive": "2.5-4", "backports": "2.9-1~bpo12+1", "targets": BOOKWORM_TARGETS,
             "own_backports_entry": False, "backports_known": False, "installed": {}, "foreign": ["i386"],
             "calls": []}
    state.update(changes)
    return state


def deb822(text):
    return dict(line.split(": ", 1) for line in text.splitlines() if line and not line.startswith("#"))


def stanzas(text):
    return [{key: value for key, value in deb822(stanza).items() if key != "Explanation"}
            for stanza in text.strip().split("\n\n")]


OSSLSIGNCODE_PIN = {"Package": "osslsigncode", "Pin": "release n=bookworm-backports", "Pin-Priority": "500"}
NOTHING_ELSE_PIN = {"Package": "*", "Pin": "release n=bookworm-backports", "Pin-Priority": "-1"}


class Machine:
    """A folder with the fake tools first on PATH, apt's configuration and the
    state; runs a script there."""

    def __init__(self, folder, state):
        self.folder = pathlib.Path(folder)
        self.etc = self.folder / "etc/apt"
        for sub in ("sources.list.d", "preferences.d", "apt.conf.d"):
            (self.etc / sub).mkdir(parents=True)
        (self.folder / "apt.conf").write_text(f'Dir::Etc "{self.etc}/";\n')
        bin_folder = self.folder / "bin"
        bin_folder.mkdir()
        for tool in ("dpkg", "dpkg-query", "apt-cache", "apt-get"):
            (bin_folder / tool).symlink_to(HERE / "fake_apt.py")
        self.state_file = self.folder / "state.json"
        self.state_file.write_text(json.dumps(state))
        self.environment = {"PATH": f"{bin_folder}:/usr/bin:/bin", "APT_CONFIG": str(self.folder / "apt.conf"),
                            "FAKE_APT_STATE": str(self.state_file), "FAKE_APT_ETC": str(self.etc)}

    def run(self, script, *arguments):
        state = self.state()
        state["calls"] = []
        self.state_file.write_text(json.dumps(state))
        # The bound is for a hang alone: a run takes a second here, and passed
        # 60 s in a virtual machine emulated whole (tools/check-native-path.sh).
        return subprocess.run([str(script), *arguments], env=self.environment, capture_output=True, text=True,
                              timeout=600, check=False)

    def state(self):
        return json.loads(self.state_file.read_text())

    def apt_calls(self):
        """The calls that read or change what is installed, in order."""
        return [call for call in self.state()["calls"]
                if call[0] == "apt-get" and call[1] != "indextargets"
                or call[0] == "dpkg" and call[1] == "--add-architecture"]

    def added(self):
        """The files the scripts left in apt's configuration, by name."""
        return {path.name: path.read_text() for sub in ("sources.list.d", "preferences.d")
                for path in sorted((self.etc / sub).iterdir())}


class SigningPrerequisitesTest(unittest.TestCase):
    def machine(self, state):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        return Machine(folder.name, state)

    def assert_backports_entry(self, text):
        fields = deb822(text)
        self.assertIn(fields.pop("Signed-By", KEYRING), [KEYRING])
        self.assertEqual(fields, {"Types": "deb", "URIs": MIRROR, "Suites": "bookworm-backports",
                                  "Components": "main"})

    def test_a_machine_with_what_signing_needs_is_left_alone(self):
        # Debian 12 with 2.9 from backports installed and no backports entry
        # left (the project's own machines); Debian 13 with its own 2.9.
        for name, state in [
            ("Debian 12, 2.9 from backports", debian12(installed={"osslsigncode": "2.9-1~bpo12+1", "openssl": "3",
                                                                  "libengine-pkcs11-openssl": "0.4"})),
            ("Debian 13", debian12(codename="trixie", archive="2.10-1", targets=TRIXIE_TARGETS,
                                   installed={"osslsigncode": "2.10-1", "openssl": "3",
                                              "libengine-pkcs11-openssl": "0.4"})),
        ]:
            with self.subTest(name):
                machine = self.machine(state)
                result = machine.run(SIGNING)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                self.assertEqual(machine.apt_calls(), [])
                self.assertEqual(machine.added(), {})

    def test_debian_12_gets_osslsigncode_from_backports_alone(self):
        # Nothing installed yet, the main archive's 2.5 from an earlier
        # install, or the project's entry left without its pin: each ends
        # with 2.9 from bookworm-backports and both pins.
        for name, installed, to_install, left in [
            ("nothing installed", {}, SIGNING_PACKAGES, None),
            ("2.5 installed", {"osslsigncode": "2.5-4", "openssl": "3", "libengine-pkcs11-openssl": "0.4"},
             ["osslsigncode"], None),
            ("the entry left without its pin", {}, SIGNING_PACKAGES,
             f"Types: deb\nURIs: {MIRROR}\nSuites: bookworm-backports\nComponents: main\n"),
        ]:
            with self.subTest(name):
                machine = self.machine(debian12(installed=installed))
                if left:
                    (machine.etc / "sources.list.d/drvsetup-backports.sources").write_text(left)
                result = machine.run(SIGNING)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(machine.state()["installed"]["osslsigncode"], "2.9-1~bpo12+1")
                added = machine.added()
                self.assertEqual(sorted(added), ["drvsetup-backports.pref", "drvsetup-backports.sources"])
                self.assert_backports_entry(added["drvsetup-backports.sources"])
                self.assertEqual(stanzas(added["drvsetup-backports.pref"]), [OSSLSIGNCODE_PIN, NOTHING_ELSE_PIN])
                # One full update, then the new suite's lists alone.
                own = str(machine.etc / "sources.list.d/drvsetup-backports.sources")
                self.assertEqual(machine.apt_calls(), [
                    ["apt-get", "update", "-q"],
                    ["apt-get", "update", "-q", "-o", f"Dir::Etc::sourcelist={own}", "-o", "Dir::Etc::sourceparts=-",
                     "-o", "APT::Get::List-Cleanup=0"],
                    ["apt-get", "install", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *to_install]])
                lines = result.stdout.splitlines()
                self.assertEqual(lines[0], f"Installing: {' '.join(to_install)}")
                self.assertEqual(len(lines), 2, result.stdout)
                self.assertRegex(lines[1], r"^osslsigncode: the main archive has 2\.5-4, older than 2\.9; "
                                           r"2\.9-1~bpo12\+1 comes from bookworm-backports \(" + MIRROR + r"\)")

                # A second run changes nothing: no apt, the same files, untouched.
                times = {path: path.stat().st_mtime_ns for path in machine.etc.rglob("*")}
                again = machine.run(SIGNING)
                self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))
                self.assertEqual(machine.apt_calls(), [])
                self.assertEqual(machine.added(), added)
                self.assertEqual({path: path.stat().st_mtime_ns for path in machine.etc.rglob("*")}, times)

    def test_debian_13_installs_from_its_main_archive_and_adds_nothing(self):
        machine = self.machine(debian12(codename="trixie", archive="2.10-1", backports=None, targets=TRIXIE_TARGETS))
        result = machine.run(SIGNING)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, f"Installing: {' '.join(SIGNING_PACKAGES)}\n", ""))
        self.assertEqual(machine.state()["installed"]["osslsigncode"], "2.10-1")
        self.assertEqual(machine.added(), {})
        self.assertEqual(machine.apt_calls(), [
            ["apt-get", "update", "-q"],
            ["apt-get", "install", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *SIGNING_PACKAGES]])

    def test_a_backports_entry_of_the_machines_own_keeps_its_other_packages(self):
        machine = self.machine(debian12(targets=BOOKWORM_TARGETS + [MACHINES_OWN_BACKPORTS], own_backports_entry=True))
        result = machine.run(SIGNING)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(machine.state()["installed"]["osslsigncode"], "2.9-1~bpo12+1")
        added = machine.added()
        self.assertEqual(sorted(added), ["drvsetup-backports.pref"])
        self.assertEqual(stanzas(added["drvsetup-backports.pref"]), [OSSLSIGNCODE_PIN])
        self.assertEqual([call[:2] for call in machine.apt_calls()], [["apt-get", "update"], ["apt-get", "install"]])
        self.assertIn("already among this machine's sources", result.stdout)

    def test_no_newer_osslsigncode_anywhere_fails_and_leaves_nothing(self):
        for name, state, reason in [
            ("backports has none newer", debian12(backports="2.5-4~bpo12+1"),
             "osslsigncode 2.5-4 is older than 2.9, and bookworm-backports has none newer (2.5-4~bpo12+1); "
             "nothing was added"),
            ("no Debian release among the sources", debian12(targets=[]),
             "osslsigncode 2.5-4 is older than 2.9, and no Debian release among this machine's apt sources has a "
             "backports suite to take it from"),
        ]:
            with self.subTest(name):
                machine = self.machine(state)
                result = machine.run(SIGNING)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"install-signing-prerequisites.sh: {reason}\n")
                self.assertEqual(machine.added(), {})
                self.assertNotIn("install", [call[1] for call in machine.apt_calls()])


class PrerequisitesTest(unittest.TestCase):
    def machine(self, state):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        return Machine(folder.name, state)

    def test_everything_comes_in_one_update_and_one_install_with_backports_on_debian_12(self):
        machine = self.machine(debian12(foreign=[]))
        result = machine.run(EVERYTHING)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        calls = machine.apt_calls()
        # The architecture before the lists are read; the new suite's lists alone after them.
        self.assertEqual([call[:3] for call in calls], [["dpkg", "--add-architecture", "i386"],
                                                        ["apt-get", "update", "-q"], ["apt-get", "update", "-q"],
                                                        ["apt-get", "install", "-y"]])
        self.assertIn("Dir::Etc::sourceparts=-", calls[2])
        installed = calls[3][calls[3].index("DPkg::Lock::Timeout=300") + 1:]
        for package in SIGNING_PACKAGES + ["wine32:i386", "mingw-w64", "softhsm2", "python3-pefile"]:
            self.assertIn(package, installed)
        self.assertEqual(machine.state()["installed"]["osslsigncode"], "2.9-1~bpo12+1")
        self.assertEqual(sorted(machine.added()), ["drvsetup-backports.pref", "drvsetup-backports.sources"])

        again = machine.run(EVERYTHING)
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))
        self.assertEqual(machine.apt_calls(), [])

    def test_each_release_installs_by_names_it_has(self):
        # Each release's archive has the fuzzing runtime of its own clang
        # under a versioned name and under libclang-rt-dev; Debian 13 lacks
        # clang 14's, which Debian 12's name once asked for.
        for name, state, lacks in [
            ("Debian 12", debian12(foreign=[]), ["libclang-rt-19-dev"]),
            ("Debian 13", debian12(codename="trixie", archive="2.10-1", backports=None, targets=TRIXIE_TARGETS,
                                   foreign=[]), ["libclang-rt-14-dev", "libclang-rt-16-dev"]),
        ]:
            with self.subTest(name):
                state["lacks"] = lacks
                machine = self.machine(state)
                result = machine.run(EVERYTHING)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                install = machine.apt_calls()[-1]
                packages = install[install.index("DPkg::Lock::Timeout=300") + 1:]
                self.assertIn("libclang-rt-dev", packages)
                self.assertEqual([package for package in packages if re.search(r"-[0-9]+(-|$)", package)], [])
                self.assertIn("libclang-rt-dev", machine.state()["installed"])

                again = machine.run(EVERYTHING)
                self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))
                self.assertEqual(machine.apt_calls(), [])

    def test_a_failed_apt_get_shows_the_end_of_its_output_and_says_what_failed(self):
        # The archive lacks a package asked for: apt-get install fails, its
        # complaint is shown, one line says which run failed and where all
        # of its output stays, and the script's status is 1.
        for script, name in ((EVERYTHING, "install-prerequisites.sh"), (SIGNING, "install-signing-prerequisites.sh")):
            with self.subTest(name):
                machine = self.machine(debian12(codename="trixie", archive="2.10-1", backports=None,
                                                targets=TRIXIE_TARGETS, lacks=["libengine-pkcs11-openssl"]))
                result = machine.run(script)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("E: Unable to locate package libengine-pkcs11-openssl\n", result.stdout)
                match = re.fullmatch(rf"{name}: apt-get install failed \(the end of its output is above, "
                                     r"all of it in (/tmp/\S+\.log)\)\n", result.stderr)
                self.assertIsNotNone(match, result.stderr)
                log = pathlib.Path(match.group(1))
                self.addCleanup(log.unlink, missing_ok=True)
                self.assertIn("Unable to locate package libengine-pkcs11-openssl", log.read_text())
                self.assertNotIn("libengine-pkcs11-openssl", machine.state()["installed"])

    def test_only_what_is_missing_is_installed(self):
        machine = self.machine(debian12(installed={"osslsigncode": "2.9-1~bpo12+1", "openssl": "3",
                                                   "libengine-pkcs11-openssl": "0.4", "softhsm2": "2.6"}))
        machine.run(EVERYTHING)
        installed = machine.apt_calls()[-1]
        self.assertNotIn("osslsigncode", installed)
        self.assertNotIn("softhsm2", installed)
        self.assertIn("wine32:i386", installed)
        self.assertEqual(machine.added(), {})


if __name__ == "__main__":
    unittest.main()
