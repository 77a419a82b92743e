#!/usr/bin/env python3
"""Measures the launcher's cost under Wine, side by side with what it replaces.

    tools/benchmark/benchmark.py [ROUNDS]     (run by tools/benchmark.sh)

In one run, with one persistent wineserver, each candidate starts the same
stand-in installer and waits for it; the candidates run in turn, round after
round, and each is quoted by its median wall time:
  drvsetup   the launcher, without a settings file beside it and with one
             (default arguments and a log, which it writes each run)
  minimal    tools/benchmark/minimal_launcher.cpp, the least any launcher costs
  batch      tools/benchmark/wrapper.cmd, started through cmd.exe
Both word sizes are measured: the shipped 32-bit files (and the 32-bit
cmd.exe) as WOW64 processes started on Wine's 32-bit loader, natively or
through qemu-user as tools/wine/code_path.py chooses (the output says which;
it lays out the emulated path's Wine where that is the one), and the 64-bit
builds (and cmd.exe) on the same wine64.
"""
import pathlib
import shutil
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(ROOT / "tools/wine"))
import code_path  # noqa: E402
from builds import Missing, launcher, minimal_launcher, stand_in  # noqa: E402


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 21
    work = BUILD / "wine/benchmark"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        for bits in (32, 64):
            shutil.copy(stand_in(BUILD, bits), work)
            shutil.copy(launcher(BUILD, bits), work / f"drvsetup{bits}.exe")
            shutil.copy(minimal_launcher(BUILD, bits), work / f"minimal{bits}.exe")
    except Missing as missing:
        sys.exit(f"benchmark.py: {missing}")
    shutil.copy(ROOT / "tools/benchmark/wrapper.cmd", work)
    # The same launchers beside a settings file, logging each run.
    settings = work / "settings"
    settings.mkdir()
    for bits in (32, 64):
        shutil.copy(stand_in(BUILD, bits), settings)
        shutil.copy(work / f"drvsetup{bits}.exe", settings)

    try:  # the emulated path's Wine laid out where that is the path
        path = code_path.prepare(BUILD, code_path.chosen())
    except code_path.Unavailable as unavailable:
        sys.exit(f"benchmark.py: {unavailable}")
    session = code_path.session(BUILD, "benchmark", path)
    from wine_session import windows_path  # noqa: E402
    (settings / "drvsetup.ini").write_text(
        f"[drvsetup]\r\narguments=/q /se\r\nlog={windows_path(settings)}\\drvsetup.log\r\n", encoding="utf-8")
    candidates = {
        "drvsetup 32-bit": ["drvsetup32.exe"],
        "drvsetup+ini 32-bit": ["settings/drvsetup32.exe"],
        "minimal 32-bit": ["minimal32.exe"],
        "drvsetup 64-bit": ["drvsetup64.exe"],
        "drvsetup+ini 64-bit": ["settings/drvsetup64.exe"],
        "minimal 64-bit": ["minimal64.exe"],
        "batch 64-bit": ["cmd.exe", "/c", "wrapper.cmd"],
        # The same wrapper in the 32-bit cmd.exe: where every 32-bit process
        # runs through qemu-user, only like compares with like. By its file,
        # it starts on the 32-bit loader as the 32-bit launchers do
        # (WineSession.command()).
        "batch 32-bit": [session.prefix / "drive_c/windows/syswow64/cmd.exe", "/c", "wrapper.cmd"],
    }
    samples = {name: [] for name in candidates}
    def timed(command):
        start = time.perf_counter()
        status, _ = session.run(command[0], command[1:], cwd=work)
        return status, time.perf_counter() - start

    try:
        session.boot()  # one persistent wineserver for the whole run
        for round_number in range(rounds + 2):  # the first two rounds warm up
            for name, command in candidates.items():
                # A run the emulation lost is made again, and only the run
                # that ended is timed.
                status, elapsed = session.attempt(name, lambda: timed(command))
                if status != 0:
                    raise RuntimeError(f"{name} ended with status {status}")
                if round_number >= 2:
                    samples[name].append(elapsed)
    finally:
        session.shutdown()

    median = {name: statistics.median(values) for name, values in samples.items()}
    print(f"Median wall time of starting the stand-in installer and waiting for it "
          f"({rounds} rounds, one persistent wineserver; 32-bit programs {path}):")
    for name, value in median.items():
        print(f"  {name:20} {value * 1000:8.1f} ms")
    print("Ratios of medians:")
    for bits in ("32", "64"):
        print(f"  drvsetup/minimal {bits}-bit:        "
              f"{median[f'drvsetup {bits}-bit'] / median[f'minimal {bits}-bit']:.3f}")
        print(f"  drvsetup+ini/minimal {bits}-bit:    "
              f"{median[f'drvsetup+ini {bits}-bit'] / median[f'minimal {bits}-bit']:.3f}")
        print(f"  drvsetup/batch wrapper {bits}-bit:  "
              f"{median[f'drvsetup {bits}-bit'] / median[f'batch {bits}-bit']:.3f}")


if __name__ == "__main__":
    main()
