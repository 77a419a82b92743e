#!/usr/bin/python3
"""The trial time-stamp server (tools/trial_timestamp_server.py) as a person
starts it: it prints its URL, answers an RFC 3161 query with a time stamp
that verifies against the CA it names, keeps that CA for its next start, and
ends on Ctrl-C. Needs openssl alone.

    trial_timestamp_server_test.py
"""
import pathlib
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVER = ROOT / "tools/trial_timestamp_server.py"
PYTHON = "/usr/bin/python3"


class TrialServer(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="trial-tsa-test."))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.folder)])

    def start(self):
        process = subprocess.Popen([PYTHON, str(SERVER), str(self.folder / "tsa")], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.stderr.close)
        lines = [process.stdout.readline() for _ in range(3)]
        self.assertRegex(lines[0], r"^serving time stamps at http://127\.0\.0\.1:\d+/\n$", process.stderr.read()
                         if process.poll() is not None else "")
        return process, lines[0].split()[-1], lines

    def stamp(self, url):
        data = self.folder / "signed-data"
        data.write_bytes(b"what a signature covers")
        query = subprocess.run(["openssl", "ts", "-query", "-data", str(data), "-sha256", "-cert"],
                               check=True, capture_output=True).stdout
        request = urllib.request.Request(url, data=query, headers={"Content-Type": "application/timestamp-query"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            (self.folder / "reply.tsr").write_bytes(answer.read())
        return subprocess.run(["openssl", "ts", "-verify", "-data", str(data), "-in", str(self.folder / "reply.tsr"),
                               "-CAfile", str(self.folder / "tsa/ca.pem")], capture_output=True, text=True)

    def test_a_stamp_verifies_against_the_named_ca_and_ctrl_c_ends_it(self):
        process, url, lines = self.start()
        self.assertEqual(lines[1], f"sign with:   tools/sign.sh --timestamp {url} ...\n")
        self.assertEqual(lines[2], "verify with: osslsigncode verify -in FILE -CAfile YOUR-CA.pem "
                                   f"-TSA-CAfile {self.folder / 'tsa/ca.pem'}\n")
        verified = self.stamp(url)
        self.assertEqual(verified.stdout, "Verification: OK\n", verified.stderr)
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=60), 0, process.stderr.read())

    def test_the_next_start_keeps_the_ca(self):
        process, _, _ = self.start()
        ca = (self.folder / "tsa/ca.pem").read_bytes()
        process.send_signal(signal.SIGINT)
        process.wait(timeout=60)
        process, url, _ = self.start()
        self.assertEqual((self.folder / "tsa/ca.pem").read_bytes(), ca)
        self.assertEqual(self.stamp(url).stdout, "Verification: OK\n")

    def test_usage(self):
        for args in ([], ["a", "b", "c"], ["folder", "port"]):
            with self.subTest(args=args):
                result = subprocess.run([PYTHON, str(SERVER), *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertIn("tools/trial_timestamp_server.py FOLDER [PORT]", result.stderr)


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    unittest.main()
