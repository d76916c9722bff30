"""The measurements of bench/run around a resident ClamAV daemon: the whole
check against the shortest sound shell script, a crowded upload folder, a
signature database of realistic size, batch lines against dash, and drives
side by side. Each is a ratio of two programs measured in one run."""

import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import benchkit

SHORTEST_SCRIPT = Path(__file__).resolve().parent / "shortest_check.sh"

# The upload of the measurements against the shortest script.
UPLOAD_SIZE = 100 * 1024

# The sizes of the synthetic database of realistic size, at --db-scale 1.
REALISTIC_MD5 = 3_000_000
REALISTIC_SHA256 = 1_000_000
REALISTIC_BODY = 50_000


class ClamDaemon:
    """clamd on a Unix socket of its own in the work directory, with the
    signatures of database_directory; started here, stopped by stop()."""

    def __init__(self, folder, database_directory, threads=16, bound=600):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        (self.folder / "tmp").mkdir(exist_ok=True)
        self.socket = self.folder / "clamd.sock"
        config = self.folder / "clamd.conf"
        config.write_text(
            f"LocalSocket {self.socket}\n"
            f"DatabaseDirectory {database_directory}\n"
            f"TemporaryDirectory {self.folder / 'tmp'}\n"
            "Foreground yes\nSelfCheck 0\nAlertEncrypted yes\nAlertExceedsMax yes\n"
            f"MaxThreads {threads}\nMaxConnectionQueueLength 64\n")
        clamd = shutil.which("clamd") or "/usr/sbin/clamd"
        self.output = open(self.folder / "clamd.out", "wb")
        self.process = subprocess.Popen([clamd, "-c", str(config)], stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + bound
        while not self.answers():
            if self.process.poll() is not None:
                sys.exit(f"clamd ended before it answered: see {self.folder / 'clamd.out'}")
            if time.monotonic() > deadline:
                self.stop()
                sys.exit(f"clamd did not answer within {bound} s: see {self.folder / 'clamd.out'}")
            time.sleep(0.1)

    def answers(self):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(5)
                s.connect(str(self.socket))
                s.sendall(b"zPING\0")
                return s.recv(16).startswith(b"PONG")
        except OSError:
            return False

    def client_config(self, where):
        path = Path(where) / "clamd.cfg"
        path.write_text(f"LocalSocket {self.socket}\n")
        return path

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()


def small_database(work):
    folder = Path(work) / "small-db"
    folder.mkdir(exist_ok=True)
    shutil.copyfile(benchkit.ROOT / "drive" / "talvo.hdb", folder / "talvo.hdb")
    return folder


def realistic_database(scale):
    """The synthetic database of realistic size, made once and kept under
    build-bench: random MD5 and SHA-256 hash signatures and body signatures
    of random bytes, none of which matches anything real."""
    md5, sha256, body = (max(1, int(n * scale)) for n in (REALISTIC_MD5, REALISTIC_SHA256, REALISTIC_BODY))
    folder = benchkit.BUILD / "bench-db" / f"md5-{md5}-sha256-{sha256}-body-{body}"
    done = folder / ".complete"
    if done.exists():
        return folder, (md5, sha256, body)
    print(f"making the synthetic database in {folder} ...", flush=True)
    folder.mkdir(parents=True, exist_ok=True)
    generator = random.Random(12)

    def write(name, count, line):
        with open(folder / name, "w") as out:
            for i in range(count):
                out.write(line(i))

    write("synthetic.hdb", md5,
          lambda i: f"{generator.getrandbits(128):032x}:{generator.randrange(64, 1 << 24)}:Synthetic.Md5-{i}\n")
    write("synthetic.hsb", sha256,
          lambda i: f"{generator.getrandbits(256):064x}:{generator.randrange(64, 1 << 24)}:Synthetic.Sha256-{i}\n")
    write("synthetic.ndb", body,
          lambda i: f"Synthetic.Body-{i}:0:*:{generator.getrandbits(192):048x}\n")
    shutil.copyfile(benchkit.ROOT / "drive" / "talvo.hdb", folder / "talvo.hdb")
    done.write_text("")
    return folder, (md5, sha256, body)


def prepare_check_drive(drive, programs, daemon, template, crowd=0):
    benchkit.lay_out_drive(drive, programs)
    daemon.client_config(drive)
    incoming = drive / "incoming"
    incoming.mkdir(exist_ok=True)
    for i in range(crowd):
        (incoming / f"other{i:05d}.zip").write_bytes(b"")
    shutil.copyfile(template, incoming / "upload.zip")
    return drive


def passed(drive):
    return b" Has passed inspection..." in (drive / "bench-stdout.txt").read_bytes()


def check_against_shortest_script(programs, work, repetitions, report, interleaved, median_seconds):
    """(k) The passing check through the resident daemon against the
    shortest sound shell script with clamdscan."""
    daemon = ClamDaemon(work / "k-clamd", small_database(work))
    try:
        template = work / "k-upload.zip"
        benchkit.write_upload(template, "clean", UPLOAD_SIZE)
        drive = prepare_check_drive(work / "k-drive", programs, daemon, template)
        plain = prepare_check_drive(work / "k-plain", programs, daemon, template)
        sh = shutil.which("sh") or sys.exit("sh is not installed")

        def prepare(name):
            where = drive if name == "talvo" else plain
            shutil.copyfile(template, where / "incoming" / "upload.zip")
            (where / "talvo-sy.log").unlink(missing_ok=True)

        outcomes = interleaved(
            {
                "talvo": ([programs["talvo"], "INCOMING\\UPLOAD.ZIP"], drive, benchkit.drive_environment(drive)),
                "sh": ([sh, SHORTEST_SCRIPT, "incoming/upload.zip"], plain, benchkit.base_environment()),
            },
            repetitions,
            prepare,
        )
        if not passed(drive) or b"clamscan" in (drive / "bench-stdout.txt").read_bytes():
            sys.exit(f"the check run did not pass through the daemon: see {drive / 'bench-stdout.txt'}")
        if (plain / "90210").exists():
            sys.exit(f"the shortest script did not run through: see {plain / 'bench-stdout.txt'}")
        report.ratio("(k) 100 KB passing run, clamd  vs  shortest sh",
                     median_seconds(outcomes["talvo"]), median_seconds(outcomes["sh"]), 1.6)
        ratio = median_seconds(outcomes["talvo"]) / median_seconds(outcomes["sh"])
        print(f"    aim <= 1.30  {'reached' if ratio <= 1.3 else 'not reached'}", flush=True)
    finally:
        daemon.stop()


def crowded_upload_folder(programs, work, repetitions, report, interleaved, median_seconds):
    """(l) The same check with 10,000 other files in the upload folder
    against none."""
    daemon = ClamDaemon(work / "l-clamd", small_database(work))
    try:
        template = work / "l-upload.zip"
        benchkit.write_upload(template, "clean")
        drives = {"crowded": prepare_check_drive(work / "l-crowded", programs, daemon, template, crowd=10_000),
                  "empty": prepare_check_drive(work / "l-empty", programs, daemon, template)}

        def prepare(name):
            shutil.copyfile(template, drives[name] / "incoming" / "upload.zip")
            (drives[name] / "talvo-sy.log").unlink(missing_ok=True)

        outcomes = interleaved(
            {name: ([programs["talvo"], "INCOMING\\UPLOAD.ZIP"], d, benchkit.drive_environment(d))
             for name, d in drives.items()},
            repetitions,
            prepare,
        )
        for d in drives.values():
            if not passed(d):
                sys.exit(f"the check run did not pass: see {d / 'bench-stdout.txt'}")
        report.ratio("(l) talvo passing run, 10,000 other uploads  vs  none",
                     median_seconds(outcomes["crowded"]), median_seconds(outcomes["empty"]), 1.1)
    finally:
        daemon.stop()


def realistic_database_scan(programs, work, repetitions, report, interleaved, median_seconds, scale):
    """(m) The per-upload scan with the realistic database: clamdscan
    through the resident daemon against clamscan, which loads it each time."""
    database, sizes = realistic_database(scale)
    started = time.monotonic()
    daemon = ClamDaemon(work / "m-clamd", database)
    loaded = time.monotonic() - started
    try:
        scan = work / "m-scan"
        (scan / "90210").mkdir(parents=True)
        upload = scan / "upload.zip"
        benchkit.write_upload(upload, "clean")
        subprocess.run([shutil.which("unzip") or "unzip", "-j", "-B", "-qq", str(upload), "-d", str(scan / "90210")], check=True)
        (scan / "scantemp").mkdir()
        config = daemon.client_config(scan)
        env = benchkit.base_environment()
        clamscan = shutil.which("clamscan") or sys.exit("clamscan is not installed")
        clamdscan = shutil.which("clamdscan") or sys.exit("clamdscan is not installed")
        outcomes = interleaved(
            {
                "clamscan": ([clamscan, "-r", "--no-summary", "--infected", "--alert-encrypted",
                              "--alert-exceeds-max", "--tempdir", "scantemp", "-d", str(database), "90210",
                              "upload.zip"], scan, env),
                "clamdscan": ([clamdscan, "-c", str(config), "--fdpass", "--no-summary", "--infected", "90210",
                               "upload.zip"], scan, env),
            },
            repetitions,
        )
        peak = benchkit.median([o.max_rss_kib for o in outcomes["clamscan"]])
        print(f"    database: {sizes[0]} MD5, {sizes[1]} SHA-256, {sizes[2]} body signatures; "
              f"clamd loaded it in {loaded:.1f} s; clamscan peaks at {peak / 1024:.0f} MiB", flush=True)
        report.ratio("(m) scan, realistic database: clamscan  vs  clamdscan",
                     median_seconds(outcomes["clamscan"]), median_seconds(outcomes["clamdscan"]), None)
    finally:
        daemon.stop()


# One block of batch lines of the kinds the drive's batch files are made of,
# and the same in dash.
BATCH_BLOCK = "SET TALVOX=1\r\nIF EXIST TEMP.ZZZ GOTO NEVER\r\nIF ERRORLEVEL 200 GOTO NEVER\r\nREM a remark\r\n"
DASH_BLOCK = "TALVOX=1\nif [ -e temp.zzz ]; then exit 1; fi\nif [ $? -ge 200 ]; then exit 1; fi\n# a remark\n"


def batch_lines(programs, work, repetitions, report, interleaved, median_seconds, blocks=2500):
    """(n) Batch lines per second against dash's lines per second."""
    drive = work / "n-drive"
    drive.mkdir()
    lines = 4 * blocks
    (drive / "lines.bat").write_text("@ECHO OFF\r\n" + BATCH_BLOCK * blocks + ":NEVER\r\n", newline="")
    (drive / "lines.sh").write_text(DASH_BLOCK * blocks)
    env = benchkit.drive_environment(drive)
    dash = shutil.which("dash") or sys.exit("dash is not installed")
    outcomes = interleaved(
        {
            "talvo-command": ([programs["talvo-command"], "/C LINES.BAT"], drive, env),
            "dash": ([dash, "lines.sh"], drive, env),
        },
        repetitions,
    )
    ours = lines / median_seconds(outcomes["talvo-command"])
    theirs = lines / median_seconds(outcomes["dash"])
    rate_ratio(report, "(n) batch lines/s: talvo-command  vs  dash", ours, theirs, 0.25, "lines/s")


def rate_ratio(report, label, value, baseline, at_least, unit):
    ratio = value / baseline
    met = ratio >= at_least
    report.missed += not met
    print(f"{label:<52} {value:9.0f} vs {baseline:9.0f} {unit}  ratio {ratio:5.2f}  "
          f"goal >= {at_least:.2f}  {'met' if met else 'MISSED'}", flush=True)


def drives_side_by_side(programs, work, repetitions, report, checks=6):
    """(o) Checks per second with 1, 4, 8 and 15 drives side by side, each
    making checks in a row, against as many shortest scripts."""
    daemon = ClamDaemon(work / "o-clamd", small_database(work), threads=32)
    try:
        template = work / "o-upload.zip"
        benchkit.write_upload(template, "clean", UPLOAD_SIZE)
        sh = shutil.which("sh") or sys.exit("sh is not installed")
        for count in (1, 4, 8, 15):
            sides = {}
            for kind in ("talvo", "sh"):
                sides[kind] = [prepare_check_drive(work / f"o-{kind}-{count}-{i}", programs, daemon, template)
                               for i in range(count)]

            def one_round(kind):
                started = time.perf_counter()
                running = []
                for drive in sides[kind]:
                    shutil.copyfile(template, drive / "incoming" / "upload.zip")
                    (drive / "talvo-sy.log").unlink(missing_ok=True)
                    if kind == "talvo":
                        argv, env = [str(programs["talvo"]), "INCOMING\\UPLOAD.ZIP"], benchkit.drive_environment(drive)
                    else:
                        argv, env = [sh, str(SHORTEST_SCRIPT), "incoming/upload.zip"], benchkit.base_environment()
                    loop = f'for i in $(seq {checks}); do "$@" || exit 1; done'
                    out = open(drive / "bench-stdout.txt", "wb")
                    running.append((drive, out, subprocess.Popen(
                        ["sh", "-c", loop, "loop", *argv], cwd=drive, env=env,
                        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)))
                for drive, out, process in running:
                    status = process.wait()
                    out.close()
                    if status != 0:
                        sys.exit(f"{kind} on {drive} ended with status {status}: see {drive / 'bench-stdout.txt'}")
                    if kind == "talvo" and (drive / "bench-stdout.txt").read_bytes().count(
                            b" Has passed inspection...") != checks:
                        sys.exit(f"not every check passed: see {drive / 'bench-stdout.txt'}")
                return count * checks / (time.perf_counter() - started)

            rates = {"talvo": [], "sh": []}
            for round_number in range(-1, repetitions):
                order = ("talvo", "sh") if round_number % 2 == 0 else ("sh", "talvo")
                for kind in order:
                    rate = one_round(kind)
                    if round_number >= 0:
                        rates[kind].append(rate)
            rate_ratio(report, f"(o) checks/s, {count:2d} drives: talvo  vs  shortest sh",
                       benchkit.median(rates["talvo"]), benchkit.median(rates["sh"]), 0.6, "checks/s")
            for kind in sides:
                for drive in sides[kind]:
                    shutil.rmtree(drive, ignore_errors=True)
    finally:
        daemon.stop()
