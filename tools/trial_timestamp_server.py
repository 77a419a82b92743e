#!/usr/bin/python3
"""An RFC 3161 time-stamp server on 127.0.0.1, for a trial of signing with a
time stamp before a real time-stamping service is at hand. `openssl ts
-reply` answers each request, with a certificate of a throwaway CA.

    tools/trial_timestamp_server.py FOLDER [PORT]

FOLDER keeps the throwaway CA (ca.pem, ca.key) and the server's certificate
(tsa.pem, tsa.key), made there on the first start and used again on the
next. It prints the server's URL for `tools/sign.sh --timestamp URL` and the
CA to name for osslsigncode's -TSA-CAfile, then serves until it is stopped
(Ctrl-C). Time stamps from it verify only where its CA is named: never ship
a file stamped by it.
"""
import http.server
import pathlib
import subprocess
import sys
import threading
import time


def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)


def throwaway_tsa(folder):
    """A CA and a time-stamping certificate issued by it, unless the folder
    has them already."""
    if (folder / "tsa.pem").exists():
        return
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-subj", "/CN=drvsetup trial time-stamp CA",
            "-addext", "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign",
            "-keyout", folder / "ca.key", "-out", folder / "ca.pem")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
            "-subj", "/CN=drvsetup trial time stamps", "-CA", folder / "ca.pem", "-CAkey", folder / "ca.key",
            "-addext", "basicConstraints=CA:false", "-addext", "extendedKeyUsage=critical,timeStamping",
            "-keyout", folder / "tsa.key", "-out", folder / "tsa.pem")


class TimeStampServer(http.server.HTTPServer):
    """Serves from a thread of its own. The folder holds tsa.pem, tsa.key
    and the CA that issued them, ca.pem. `delay` holds each answer back, so
    that a signing lasts long enough to be watched."""

    def __init__(self, folder, port=0):
        if not (folder / "tsa-serial").exists():
            (folder / "tsa-serial").write_text("01\n")
        self.config = folder / "tsa.cnf"
        self.config.write_text(
            "[tsa]\ndefault_tsa = stamps\n[stamps]\n"
            f"serial = {folder / 'tsa-serial'}\nsigner_cert = {folder / 'tsa.pem'}\n"
            f"signer_key = {folder / 'tsa.key'}\ncerts = {folder / 'ca.pem'}\n"
            "signer_digest = sha256\ndefault_policy = 1.3.6.1.4.1.55738.1\n"
            "digests = sha1, sha256, sha384, sha512\naccuracy = secs:1\ness_cert_id_alg = sha256\n")
        self.folder = folder
        self.requests = 0
        self.delay = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", port), TimeStampHandler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/"

    def stop(self):
        self.shutdown()
        self.server_close()
        self.thread.join()


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        server = self.server
        with server.lock:
            server.requests += 1
            (server.folder / "query.tsq").write_bytes(query)
            answer = subprocess.run(["openssl", "ts", "-reply", "-config", str(server.config),
                                     "-queryfile", str(server.folder / "query.tsq"), "-out", "/dev/stdout"],
                                    capture_output=True)
        time.sleep(server.delay)
        if answer.returncode != 0:
            self.send_error(500, answer.stderr.decode(errors="replace").splitlines()[0])
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer.stdout)))
        self.end_headers()
        self.wfile.write(answer.stdout)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and not sys.argv[2].isdigit()):
        sys.exit(__doc__)
    folder = pathlib.Path(sys.argv[1]).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    throwaway_tsa(folder)
    server = TimeStampServer(folder, int(sys.argv[2]) if len(sys.argv) == 3 else 0)
    print(f"serving time stamps at {server.url}", flush=True)
    print(f"sign with:   tools/sign.sh --timestamp {server.url} ...")
    print(f"verify with: osslsigncode verify -in FILE -CAfile YOUR-CA.pem -TSA-CAfile {folder / 'ca.pem'}",
          flush=True)
    try:
        server.thread.join()
    except KeyboardInterrupt:
        server.stop()


if __name__ == "__main__":
    main()
