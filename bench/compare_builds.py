#!/usr/bin/env python3
"""Two builds of talvo and talvo-command side by side on the passing check
run of (k): a clean upload of 100 KB scanned through a resident clamd, each
build on a drive of its own, repetitions interleaved (the order alternates),
medians compared. For a change whose effect is smaller than the noise
between two runs of bench/run.

  bench/compare_builds.py A_DIR B_DIR [--repetitions N] [--confine off] [--b-confine off]
    A_DIR, B_DIR     folders that hold talvo and talvo-command (copies of a
                     build's, or a build tree: build-bench and the like)
    --confine off    both drives with TALVO_CONFINE=off
    --b-confine off  B's drive only: with A_DIR and B_DIR the same, what
                     the confinement costs that build

Prints the median, the quartiles and the ratio B/A. Uses build-bench's
talvo-zipcheck, which bench/run builds."""

import argparse
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchkit  # noqa: E402
import speed  # noqa: E402


def programs_in(folder):
    folder = Path(folder).resolve()
    found = {}
    for name in ("talvo", "talvo-command"):
        for candidate in (folder / name, folder / "interpreter" / name):
            if candidate.is_file():
                found[name] = candidate
                break
        else:
            sys.exit(f"no {name} in {folder}")
    return found


def quartiles(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 4], ordered[len(ordered) // 2], ordered[(3 * len(ordered)) // 4]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--repetitions", type=int, default=60)
    parser.add_argument("--confine", choices=["off"])
    parser.add_argument("--b-confine", choices=["off"])
    args = parser.parse_args()
    builds = {"A": programs_in(args.a), "B": programs_in(args.b)}
    work = Path(tempfile.mkdtemp(prefix="talvo-compare-"))
    daemon = speed.ClamDaemon(work / "clamd", speed.small_database(work))
    try:
        template = work / "upload.zip"
        benchkit.write_upload(template, "clean", speed.UPLOAD_SIZE)
        drives = {name: speed.prepare_check_drive(work / name, programs, daemon, template)
                  for name, programs in builds.items()}
        seconds = {name: [] for name in builds}
        for round_number in range(-1, args.repetitions):
            order = ["A", "B"] if round_number % 2 == 0 else ["B", "A"]
            for name in order:
                drive = drives[name]
                shutil.copyfile(template, drive / "incoming" / "upload.zip")
                (drive / "talvo-sy.log").unlink(missing_ok=True)
                env = benchkit.drive_environment(drive)
                if args.confine:
                    env["TALVO_CONFINE"] = args.confine
                if args.b_confine and name == "B":
                    env["TALVO_CONFINE"] = args.b_confine
                outcome = benchkit.run([builds[name]["talvo"], "INCOMING\\UPLOAD.ZIP"], drive, env,
                                       stdout=drive / "bench-stdout.txt")
                if outcome.status != 0 or not speed.passed(drive):
                    sys.exit(f"{name} did not pass: see {drive / 'bench-stdout.txt'}")
                if round_number >= 0:
                    seconds[name].append(outcome.seconds)
        for name in builds:
            low, middle, high = quartiles(seconds[name])
            print(f"{name}: median {middle * 1000:7.2f} ms  (quartiles {low * 1000:.2f} .. {high * 1000:.2f})"
                  f"  {builds[name]['talvo-command']}")
        ratio = quartiles(seconds["B"])[1] / quartiles(seconds["A"])[1]
        print(f"B/A {ratio:.3f}")
    finally:
        daemon.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
