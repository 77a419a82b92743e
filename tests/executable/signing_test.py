#!/usr/bin/python3
"""Signing as driver packages ship the launcher: tools/sign.sh with a
throwaway CA's certificate, from a PFX file and from the same key in a
SoftHSM2 token, time-stamped by a server on 127.0.0.1 that this test runs
itself; the signatures checked by osslsigncode and pefile, and the signed
32-bit file run once under 64-bit Wine.

    signing_test.py BUILD_DIR

Works on copies of the built executables in a folder under BUILD_DIR, so
build/*/signed stays as a packager left it. A launcher or stand-in the builds
have not made, or Wine not laid out, is reported by the rule of
tools/wine/builds.py: a failure in the test command and CI, a skip (77) only
when run by hand.
"""
import os
import pathlib
import pty
import re
import secrets
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import pefile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path[:0] = [str(ROOT / "tools/wine"), str(ROOT / "tests/wine"), str(ROOT / "tools")]  # the Wine session, the test prefixes, the time stamps
import builds  # noqa: E402
import stand_in  # noqa: E402
from trial_timestamp_server import TimeStampServer  # noqa: E402
import wine_prefix  # noqa: E402

SIGNER = "drvsetup throwaway test signer"
# Distinct from anything else on a command line, so that a hit is a leak:
# new for each run of this test, so that the same test run beside it (in
# another clone, whose fixture puts its own PIN on softhsm2-util's command
# line) is never taken for one. The PIN is never the wrong one tried below.
PASSWORD = f"pfx-secret-{secrets.token_hex(8)}"
PIN = f"7{secrets.randbelow(10 ** 9):09d}"
TOKEN = "drvsetup-test"
SOFTHSM = pathlib.Path("/usr/lib/softhsm/libsofthsm2.so")
SIGN = ROOT / "tools/sign.sh"
# What osslsigncode verify says of a good signature and of a good time stamp
# (its status ignores the latter). Whole lines: the first is the tail of the
# second.
SIGNATURE_OK = re.compile(r"^Signature verification: ok$", re.MULTILINE)
TIMESTAMP_OK = re.compile(r"^Timestamp Server Signature verification: ok$", re.MULTILINE)
BUILD = None
WORK = None
TSA = None


def openssl(*args, env=None):
    subprocess.run(["openssl", *args], check=True, capture_output=True,
                   env={**os.environ, **(env or {})})


def throwaway_ca(folder):
    """A CA, a code-signing certificate and a time-stamping certificate
    issued by it; the signer's key also in a PFX file."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=drvsetup test CA",
            "-addext", "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign",
            "-keyout", str(folder / "ca.key"), "-out", str(folder / "ca.pem"))
    for name, subject, usage in (("signer", SIGNER, "codeSigning"),
                                 ("tsa", "drvsetup test time stamps", "critical,timeStamping")):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={subject}",
                "-CA", str(folder / "ca.pem"), "-CAkey", str(folder / "ca.key"),
                "-addext", "basicConstraints=CA:false", "-addext", f"extendedKeyUsage={usage}",
                "-keyout", str(folder / f"{name}.key"), "-out", str(folder / f"{name}.pem"))
    openssl("pkcs12", "-export", "-inkey", str(folder / "signer.key"), "-in", str(folder / "signer.pem"),
            "-certfile", str(folder / "ca.pem"), "-out", str(folder / "signer.pfx"),
            "-passout", "env:SECRET", env={"SECRET": PASSWORD})


def softhsm_token(folder):
    """The signer's key in a SoftHSM2 token of its own; returns the
    environment that finds it."""
    (folder / "tokens").mkdir()
    conf = folder / "softhsm2.conf"
    conf.write_text(f"directories.tokendir = {folder / 'tokens'}\nobjectstore.backend = file\n"
                    "log.level = ERROR\n")
    env = {"SOFTHSM2_CONF": str(conf)}
    for args in (["--init-token", "--free", "--label", TOKEN, "--so-pin", "11111111", "--pin", PIN],
                 ["--import", str(folder / "signer.key"), "--token", TOKEN, "--label", "signer",
                  "--id", "01", "--pin", PIN]):
        subprocess.run(["softhsm2-util", *args], check=True, capture_output=True, env={**os.environ, **env})
    return env


def command_lines():
    """{pid: (name, command line, environment)} of every process now, as
    bytes (the environment of osslsigncode alone); a process that ends while
    being read is left out."""
    seen = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                name = (entry / "comm").read_bytes().strip()
                seen[entry.name] = (name, (entry / "cmdline").read_bytes(),
                                    (entry / "environ").read_bytes() if name == b"osslsigncode" else b"")
            except OSError:
                pass
    return seen


class Run:
    """One run of sign.sh, watched: every process's command line is read
    every few milliseconds while it lasts. With `terminate`, sign.sh is sent
    SIGTERM once osslsigncode is seen signing."""

    def __init__(self, args, build, secrets=None, stdin=subprocess.DEVNULL, terminate=False):
        env = {"PATH": "/usr/bin:/bin", "DRVSETUP_BUILD": str(build), **TOKEN_ENV, **(secrets or {})}
        # This run's own signers: other tests (the release's) may sign meanwhile.
        ours = f"DRVSETUP_BUILD={build}".encode()
        self.leaks, self.signers = [], 0
        process = subprocess.Popen([str(SIGN), *map(str, args)], env=env, stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        output = {}
        readers = [threading.Thread(target=lambda s=s: output.__setitem__(s, getattr(process, s).read()))
                   for s in ("stdout", "stderr")]
        for reader in readers:
            reader.start()
        while process.poll() is None:
            for pid, (name, line, environ) in command_lines().items():
                for secret in (PASSWORD, PIN):
                    if secret.encode() in line:
                        self.leaks.append(f"{name.decode()} ({pid}) has it on its command line")
                    if name == b"osslsigncode" and secret.encode() in environ:
                        self.leaks.append(f"osslsigncode ({pid}) inherits it")
                signing = (name == b"osslsigncode" and line.startswith(b"osslsigncode\0sign\0")
                           and ours in environ.split(b"\0"))
                self.signers += signing
                if terminate and signing and process.poll() is None:
                    process.terminate()
                    terminate = False
            time.sleep(0.005)
        for reader in readers:
            reader.join()
        process.stdout.close()
        process.stderr.close()
        self.returncode = process.returncode
        self.stdout, self.stderr = output["stdout"].decode(), output["stderr"].decode()


TOKEN_ENV = {}


def pfx_args(timestamp=None):
    return (["--timestamp", timestamp] if timestamp else []) + ["--pfx", WORK / "signer.pfx"]


def token_args(timestamp=None, key=f"pkcs11:token={TOKEN};object=signer;type=private"):
    return ((["--timestamp", timestamp] if timestamp else [])
            + ["--pkcs11-module", SOFTHSM, "--key", key, "--cert", WORK / "signer.pem"])


def verify_naming(path, *options):
    return subprocess.run(["osslsigncode", "verify", "-in", str(path), *map(str, options)],
                          capture_output=True, text=True)


def verify(path, ca=None):
    """Verified as the README says for a private CA: the throwaway CA (or
    `ca`) named for the signature, and for the time stamps."""
    return verify_naming(path, "-CAfile", ca or WORK / "ca.pem", "-TSA-CAfile", WORK / "ca.pem")


def fresh_build(name, signed_from=None):
    """A build folder with copies of the built executables, and with the
    signed pair of another folder when asked."""
    build = WORK / name
    for bits in (32, 64):
        (build / f"win{bits}").mkdir(parents=True)
        shutil.copy(builds.launcher(BUILD, bits), builds.windows_build(build, bits))
        if signed_from:
            shutil.copytree(signed_from / f"win{bits}/signed", build / f"win{bits}/signed")
    return build


def signed(build, bits):
    return build / f"win{bits}/signed/drvsetup.exe"


def setUpModule():
    global WORK, TSA
    WORK = pathlib.Path(tempfile.mkdtemp(prefix="signing-test.", dir=BUILD))
    unittest.addModuleCleanup(shutil.rmtree, WORK)
    throwaway_ca(WORK)
    TOKEN_ENV.update(softhsm_token(WORK))
    TSA = TimeStampServer(WORK)
    unittest.addModuleCleanup(TSA.stop)
    # Each answer held back a little, so that every osslsigncode lives long
    # enough to be seen by the watch over the command lines.
    TSA.delay = 0.3
    Signing.pfx_build, Signing.token_build = fresh_build("pfx"), fresh_build("token")
    Signing.pfx = Run(pfx_args(TSA.url), Signing.pfx_build, {"DRVSETUP_SIGN_PASSWORD": PASSWORD})
    Signing.token = Run(token_args(TSA.url), Signing.token_build, {"DRVSETUP_SIGN_PIN": PIN})
    Signing.stamps = TSA.requests
    TSA.delay = 0


class Signing(unittest.TestCase):
    def signings(self):
        return (("pfx", self.pfx, self.pfx_build), ("token", self.token, self.token_build))

    def test_signs_both_executables_with_a_timestamp(self):
        for name, run, build in self.signings():
            with self.subTest(name):
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.splitlines(),
                                 [f"signed {signed(build, bits)}, timestamped by {TSA.url}" for bits in (32, 64)])
                self.assertEqual(run.stderr, "")
        self.assertEqual(self.stamps, 4, "one time stamp for each signature")

    def test_signatures_and_timestamps_verify(self):
        for name, _, build in self.signings():
            for bits in (32, 64):
                with self.subTest(name, bits=bits):
                    result = verify(signed(build, bits))
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertRegex(result.stdout, SIGNATURE_OK)
                    self.assertRegex(result.stdout, TIMESTAMP_OK)
                    self.assertRegex(result.stdout, r"Message digest algorithm\s*: SHA256")
                    self.assertIn(f"Subject: /CN={SIGNER}", result.stdout)

    def test_the_secret_is_on_no_command_line(self):
        for name, run, _ in self.signings():
            with self.subTest(name):
                self.assertGreater(run.signers, 0, "the watch never saw osslsigncode sign")
                self.assertEqual(run.leaks, [])

    def test_without_a_timestamp_verify_says_so(self):
        build = fresh_build("untimestamped")
        run = Run(pfx_args(), build, {"DRVSETUP_SIGN_PASSWORD": PASSWORD})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [f"signed {signed(build, bits)}" for bits in (32, 64)])
        result = verify(signed(build, 32))
        self.assertRegex(result.stdout, SIGNATURE_OK)
        self.assertNotRegex(result.stdout, TIMESTAMP_OK)
        self.assertEqual(run.leaks, [])

    def test_a_private_ca_verifies_only_where_it_is_named(self):
        # The README's commands for a private CA and a private time-stamp
        # server; without them, the system's CAs alone fail both.
        ca = WORK / "ca.pem"
        for options, signature, timestamp in (([], False, False), (["-CAfile", ca], True, False),
                                              (["-CAfile", ca, "-TSA-CAfile", ca], True, True)):
            with self.subTest(options=[option for option in options if option != ca]):
                result = verify_naming(signed(self.pfx_build, 32), *options)
                (self.assertRegex if signature else self.assertNotRegex)(result.stdout, SIGNATURE_OK)
                if not signature:
                    self.assertRegex(result.stdout, r"(?m)^Signature verification: failed$")
                (self.assertRegex if timestamp else self.assertNotRegex)(result.stdout, TIMESTAMP_OK)

    def test_an_empty_pfx_password(self):
        # A PFX exported without a password: DRVSETUP_SIGN_PASSWORD set, empty.
        openssl("pkcs12", "-export", "-inkey", str(WORK / "signer.key"), "-in", str(WORK / "signer.pem"),
                "-certfile", str(WORK / "ca.pem"), "-out", str(WORK / "no-password.pfx"), "-passout", "pass:")
        build = fresh_build("empty-password")
        run = Run(["--pfx", WORK / "no-password.pfx"], build, {"DRVSETUP_SIGN_PASSWORD": ""})
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout.splitlines(), [f"signed {signed(build, bits)}" for bits in (32, 64)])
        for bits in (32, 64):
            self.assertRegex(verify(signed(build, bits)).stdout, SIGNATURE_OK)
        # The same file with a password given fails, as it should.
        run = Run(["--pfx", WORK / "no-password.pfx"], fresh_build("empty-password-given"),
                  {"DRVSETUP_SIGN_PASSWORD": PASSWORD})
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertRegex(run.stderr,
                         r"^sign\.sh: osslsigncode could not sign win32/drvsetup\.exe with .*[Ww]rong password")

    def test_another_signer_or_a_changed_byte_fails_verification(self):
        (WORK / "other").mkdir()
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=someone else",
                "-keyout", str(WORK / "other/key.pem"), "-out", str(WORK / "other/ca.pem"))
        result = verify(signed(self.pfx_build, 32), ca=WORK / "other/ca.pem")
        self.assertNotRegex(result.stdout, SIGNATURE_OK)
        self.assertNotEqual(result.returncode, 0)
        changed = bytearray(signed(self.pfx_build, 32).read_bytes())
        text = pefile.PE(data=bytes(changed)).sections[0]
        changed[text.PointerToRawData + 16] ^= 0xFF
        tampered = WORK / "tampered.exe"
        tampered.write_bytes(changed)
        result = verify(tampered)
        self.assertNotRegex(result.stdout, SIGNATURE_OK)
        self.assertNotEqual(result.returncode, 0)

    def test_the_signature_is_all_that_was_added(self):
        for name, _, build in self.signings():
            for bits in (32, 64):
                with self.subTest(name, bits=bits):
                    built = builds.launcher(BUILD, bits).read_bytes()
                    self.assertEqual((build / f"win{bits}/drvsetup.exe").read_bytes(), built,
                                     "the unsigned file must stay as built")
                    data = signed(build, bits).read_bytes()
                    pe = pefile.PE(data=data)
                    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
                        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
                    # One WIN_CERTIFICATE at the end of the file: revision
                    # 2.0, PKCS#7 signed data.
                    self.assertEqual(table.VirtualAddress + table.Size, len(data))
                    length, revision, kind = struct.unpack_from("<IHH", data, table.VirtualAddress)
                    self.assertEqual((revision, kind), (0x0200, 0x0002))
                    self.assertLessEqual(length, table.Size)
                    stripped = WORK / f"stripped-{name}{bits}.exe"
                    subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed(build, bits)),
                                    "-out", str(stripped)], check=True, capture_output=True)
                    self.assertEqual(stripped.read_bytes(), built)

    def test_a_failure_leaves_the_earlier_pair_as_it_was(self):
        password = {"DRVSETUP_SIGN_PASSWORD": PASSWORD}
        with socket.socket() as probe:  # a port on which nothing listens
            probe.bind(("127.0.0.1", 0))
            closed = f"http://127.0.0.1:{probe.getsockname()[1]}/"
        cases = (
            ("wrong password", pfx_args(), {"DRVSETUP_SIGN_PASSWORD": "wrong " + PASSWORD}, None,
             r"could not sign win32/drvsetup\.exe with .*signer\.pfx: .*[Ww]rong password"),
            ("wrong PIN", token_args(), {"DRVSETUP_SIGN_PIN": "0000000000"}, None,
             r"could not sign win32/drvsetup\.exe with pkcs11:token="),
            ("no such key in the token", token_args(key=f"pkcs11:token={TOKEN};object=absent;type=private"),
             {"DRVSETUP_SIGN_PIN": PIN}, None, r"could not sign win32/drvsetup\.exe with pkcs11:"),
            ("time-stamp server gone", pfx_args(closed), password, None,
             rf"could not sign win32/drvsetup\.exe .*: no timestamp from {closed}: "),
            # The 32-bit file signs; the 64-bit one cannot.
            ("64-bit file damaged", pfx_args(), password, b"MZ but not an executable",
             r"could not sign win64/drvsetup\.exe with "),
        )
        for number, (name, args, secrets, damage, message) in enumerate(cases):
            with self.subTest(name):
                build = fresh_build(f"failure-{number}", signed_from=self.pfx_build)
                if damage:
                    (build / "win64/drvsetup.exe").write_bytes(damage)
                before = {bits: (signed(build, bits).stat().st_ino, signed(build, bits).read_bytes())
                          for bits in (32, 64)}
                run = Run(args, build, secrets)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertRegex(run.stderr, r"^sign\.sh: osslsigncode " + message)
                self.assertEqual(run.stdout, "")
                for bits in (32, 64):
                    self.assertEqual((signed(build, bits).stat().st_ino, signed(build, bits).read_bytes()),
                                     before[bits], f"win{bits}/signed/drvsetup.exe changed")
                self.assertEqual(sorted(p.name for p in build.iterdir()), ["win32", "win64"],
                                 "the scratch folder is removed")
                self.assertEqual(run.leaks, [])

    def test_a_kill_leaves_the_earlier_pair_as_it_was(self):
        build = fresh_build("killed", signed_from=self.pfx_build)
        before = {bits: signed(build, bits).read_bytes() for bits in (32, 64)}
        TSA.delay = 1  # the first signing waits for its stamp while sign.sh is told to end
        try:
            run = Run(pfx_args(TSA.url), build, {"DRVSETUP_SIGN_PASSWORD": PASSWORD}, terminate=True)
        finally:
            TSA.delay = 0
        self.assertGreater(run.signers, 0)
        self.assertEqual(run.returncode, 143, run.stdout + run.stderr)
        self.assertEqual({bits: signed(build, bits).read_bytes() for bits in (32, 64)}, before)
        self.assertEqual(sorted(p.name for p in build.iterdir()), ["win32", "win64"], "the scratch folder is removed")

    def test_usage_errors(self):
        build = fresh_build("usage")
        pfx = ["--pfx", WORK / "signer.pfx"]
        cases = (
            [],
            [*pfx, "extra"],
            ["extra", *pfx],
            ["--pfx"],
            ["--pfx", ""],
            [*pfx, *pfx],
            ["--timestamp", TSA.url, "--timestamp", TSA.url, *pfx],
            ["--timestamp", TSA.url],
            [*pfx, "--cert", WORK / "signer.pem"],
            ["--pkcs11-module", SOFTHSM, "--cert", WORK / "signer.pem"],
            [*token_args(), "--pfx", WORK / "signer.pfx"],
            ["--password", "old-style", *pfx],
            [WORK / "signer.pfx", "old-style"],
        )
        for args in cases:
            with self.subTest(args=[str(a) for a in args]):
                run = Run(args, build, {"DRVSETUP_SIGN_PASSWORD": PASSWORD})
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertRegex(run.stderr, r"^usage: tools/sign\.sh \[--timestamp URL\] --pfx CERTIFICATE\.pfx\n"
                                             r" +tools/sign\.sh \[--timestamp URL\] --pkcs11-module MODULE\.so "
                                             r"--key PKCS11-URI --cert CERTIFICATE\.pem\n$")
                self.assertFalse((build / "win32/signed").exists())

    def test_what_is_missing_is_named(self):
        build = fresh_build("missing")
        pfx, pin = {"DRVSETUP_SIGN_PASSWORD": PASSWORD}, {"DRVSETUP_SIGN_PIN": PIN}
        cases = (
            (["--pfx", WORK / "absent.pfx"], pfx, build, r"cannot read the certificate .*absent\.pfx$"),
            (pfx_args(), {}, build, r"DRVSETUP_SIGN_PASSWORD is not set and there is no terminal to ask for it on$"),
            (token_args(), {}, build, r"DRVSETUP_SIGN_PIN is not set and there is no terminal to ask for it on$"),
            (pfx_args(), pfx, WORK / "nothing built",
             r".*win32/drvsetup\.exe is missing: tools/build\.sh win32 win64 builds both \(for a signed release, "
             r"give these options to tools/release\.sh instead\)$"),
            (["--pkcs11-module", WORK / "absent.so", *token_args()[2:]], pin, build,
             r"cannot read the PKCS#11 module .*absent\.so$"),
            (token_args(key="signer"), pin, build, r"the key must be a PKCS#11 URI \(pkcs11:\.\.\.\), not signer$"),
            ([*token_args()[:4], "--cert", WORK / "absent.pem"], pin, build,
             r"cannot read the certificate .*absent\.pem$"),
        )
        for args, secrets, folder, message in cases:
            with self.subTest(args=[str(a) for a in args]):
                run = Run(args, folder, secrets)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertRegex(run.stderr.strip(), r"^sign\.sh: " + message)
                self.assertFalse((build / "win32/signed").exists())

    def test_asks_on_a_terminal_without_echo(self):
        build = fresh_build("terminal")
        master, terminal = pty.openpty()
        process = subprocess.Popen([str(SIGN), *map(str, pfx_args())], stdin=terminal, stdout=terminal,
                                   stderr=terminal, env={"PATH": "/usr/bin:/bin", "DRVSETUP_BUILD": str(build)})
        os.close(terminal)
        screen = b""
        try:
            deadline = time.monotonic() + 30
            while b"Password of " not in screen and time.monotonic() < deadline:
                if select.select([master], [], [], 0.1)[0]:
                    screen += os.read(master, 4096)
            self.assertRegex(screen, rb"^Password of .*signer\.pfx: $")
            # The terminal shares its settings with both ends.
            self.assertFalse(termios.tcgetattr(master)[3] & termios.ECHO, "echo is off at the prompt")
            os.write(master, PASSWORD.encode() + b"\n")
            while time.monotonic() < deadline:
                if select.select([master], [], [], 0.1)[0]:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:  # every end of the terminal closed
                        break
                    if not chunk:
                        break
                    screen += chunk
                elif process.poll() is not None:
                    break
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            os.close(master)
        self.assertEqual(process.returncode, 0, screen)
        self.assertNotIn(PASSWORD.encode(), screen)
        self.assertIn(f"signed {signed(build, 64)}".encode(), screen)
        self.assertRegex(verify(signed(build, 32)).stdout, SIGNATURE_OK)

    def test_signed_launcher_runs_under_wine(self):
        wow64 = wine_prefix.CONFIGURATIONS["wow64"]
        session = wine_prefix.session(BUILD, wow64)
        self.addCleanup(session.shutdown)
        wine_prefix.prepare(session, BUILD, wow64)
        case = WORK / "case"
        case.mkdir()
        shutil.copy(builds.stand_in(BUILD, 32), case)
        shutil.copy(builds.stand_in(BUILD, 64), case)
        program = case / wine_prefix.launcher_name("win2008")
        shutil.copy(signed(self.pfx_build, 32), program)
        record = case / "record.bin"

        def attempt():
            stand_in.remove(record)
            return session.run(program, ["/q"], cwd=case, extra_env=stand_in.environment(record),
                               installer_ended=stand_in.ended(record))

        status, output = session.attempt("the signed launcher", attempt)
        self.assertEqual(output, b"\r\nMicrosoft Windows Server 2008 Standard Edition Service Pack 2 "
                                 b"(build 6002), 64-bit\r\nInstalling drivers...")
        self.assertEqual(status, 0)
        received = stand_in.read(record)
        self.assertTrue(re.search(r"\\dpinst64\.exe$", received.module, re.IGNORECASE), received.module)
        self.assertEqual(received.arguments, ["/q"])


def main():
    global BUILD
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = pathlib.Path(sys.argv[1]).resolve()
    # The launchers are signed, and the 32-bit one runs beside both stand-ins.
    try:
        for bits in (32, 64):
            builds.launcher(BUILD, bits)
            builds.stand_in(BUILD, bits)
    except builds.Missing as missing:
        builds.unavailable(missing)
    wow64 = wine_prefix.CONFIGURATIONS["wow64"]
    missing = wine_prefix.missing_wine(BUILD, wow64, wine_prefix.session(BUILD, wow64).path)
    if missing:
        builds.unavailable(missing)
    program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
