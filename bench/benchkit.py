"""Shared pieces of bench/run and bench/soak: the Release build, a drive laid
out from drive/, uploads of each kind, and runners that start one program
(with its output in a file, or on a pseudo-terminal) and give back its wall
time and peak memory."""

import fcntl
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zipfile
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-bench"

# The standard anti-virus test file: every scanner reports it, and it harms nothing.
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")


def build(targets=("talvo", "talvo-command", "talvo-peak-rss", "talvo-spool", "talvo-zipcheck",
                   "talvo-clamdid", "talvo-clamdscan")):
    """Installs what is missing, configures build-bench for Release and builds the
    programs; returns their paths."""
    if subprocess.call([str(ROOT / "tools" / "install-deps")]) != 0:
        sys.exit("cannot install the packages the benchmarks need")
    BUILD.mkdir(exist_ok=True)
    log = BUILD / "bench-build.log"
    with open(log, "w") as out:
        steps = [
            ["cmake", "-S", str(ROOT), "-B", str(BUILD), "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
            ["cmake", "--build", str(BUILD), "-j", str(os.cpu_count() or 1), "--target", *targets],
        ]
        for step in steps:
            if subprocess.call(step, stdout=out, stderr=subprocess.STDOUT) != 0:
                sys.exit(f"build failed ({' '.join(step[:2])}): see {log}")
    return {"talvo": BUILD / "talvo", "talvo-command": BUILD / "interpreter" / "talvo-command",
            "talvo-peak-rss": BUILD / "bench" / "talvo-peak-rss", "talvo-spool": BUILD / "talvo-spool",
            "talvo-zipcheck": BUILD / "zipcheck" / "talvo-zipcheck"}


# The folder of the built integrity reader, which the integrity test finds on
# PATH as an installed one would be found (and which the drives' rules let
# the tools read), and which the baselines call the same way.
ZIPCHECK_DIR = BUILD / "zipcheck"


@dataclass
class Outcome:
    seconds: float
    max_rss_kib: int
    status: int  # as os.waitstatus_to_exitcode gives it: negative for a signal


def run(argv, cwd, env, stdout=os.devnull, stdin=os.devnull):
    """Starts argv in its own session (so that no program finds the caller's
    terminal), waits for it and measures it. stdout is a path."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, str(stdout), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_DUP2, 1, 2),
    ]
    here = os.getcwd()
    os.chdir(cwd)  # posix_spawn has no working directory of its own here
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(str(argv[0]), [str(a) for a in argv], env, file_actions=actions, setsid=True)
        _, status, usage = os.wait4(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.chdir(here)
    return Outcome(seconds, usage.ru_maxrss, os.waitstatus_to_exitcode(status))


def run_on_terminal(argv, cwd, env, stdout=None, columns=80, rows=25):
    """Starts argv in its own session on a new pseudo-terminal of this size,
    its controlling terminal and its standard input and error; standard
    output too, unless stdout names a file. Reads everything it writes to the
    terminal while it runs, as a terminal would, and measures it."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    output = open(stdout, "wb") if stdout else None
    try:
        start = time.perf_counter()
        process = subprocess.Popen(
            [str(a) for a in argv], cwd=cwd, env=env, stdin=slave, stdout=output or slave, stderr=slave,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        slave = -1
        ended = os.pidfd_open(process.pid)
        try:
            while True:
                ready, _, _ = select.select([master, ended], [], [])
                if master in ready:
                    try:
                        if not os.read(master, 65536):
                            break
                    except OSError:  # EIO: nobody holds the terminal any more
                        break
                if ended in ready:
                    break
            _, status, usage = os.wait4(process.pid, 0)
            seconds = time.perf_counter() - start
        finally:
            os.close(ended)
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
        if output:
            output.close()
    return Outcome(seconds, usage.ru_maxrss, os.waitstatus_to_exitcode(status))


def base_environment():
    keep = ("PATH", "HOME", "LANG", "LC_ALL", "TMPDIR")
    env = {k: v for k, v in os.environ.items() if k in keep}
    env["PATH"] = f"{ZIPCHECK_DIR}:{env.get('PATH', '/usr/bin:/bin')}"
    return env


def drive_environment(drive):
    env = base_environment()
    env["TALVO_ROOT"] = str(drive)
    env["COMSPEC"] = "\\COMMAND.COM"
    return env


def lay_out_drive(drive, programs):
    """A drive as an operator sets one up: the files of drive/, and
    COMMAND.COM a link to the built interpreter."""
    drive = Path(drive)
    drive.mkdir(parents=True, exist_ok=True)
    source = ROOT / "drive"
    if not any(source.glob("*.bat")):
        sys.exit("drive/ holds no batch files yet")
    for item in source.iterdir():
        if item.name.startswith(".") or item.name.lower() in ("cmakelists.txt", "readme.md"):
            continue
        target = drive / item.name
        if item.is_dir():
            shutil.copytree(item, target, dirs_exist_ok=True)
        else:
            shutil.copy2(item, target)
    with open(drive / "confine.lst", "a") as rules:
        rules.write(f"read {ZIPCHECK_DIR}\n{ZIPCHECK_DIR}/talvo-clamdid read /proc\n"
                    f"{ZIPCHECK_DIR}/talvo-clamdscan read /proc\n")
    link = drive / "COMMAND.COM"
    if link.exists() or link.is_symlink():
        link.unlink()
    link.symlink_to(programs["talvo-command"])
    return drive


def write_upload(path, kind, size=0):
    """Writes a ZIP archive of the kind "clean", "damaged" or "infected"; with
    a size, a stored entry of text more makes it about that many bytes."""
    path = Path(path)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("readme.txt", "An upload for the check run.\r\n" * 20)
        archive.writestr("data/numbers.txt", "".join(f"{i}\r\n" for i in range(200)))
        info = zipfile.ZipInfo("readonly.txt")
        info.external_attr = 0o100444 << 16  # extracted read-only, as some uploads are
        archive.writestr(info, "read-only entry\r\n")
        if kind == "infected":
            archive.writestr("tools/eicar.com", EICAR)
        if size:
            line = "Filler of a larger upload, line by line.\r\n"
            archive.writestr("filler.txt", line * max(1, (size - 2000) // len(line)))
    if kind == "damaged":
        # Stored entries: a changed byte inside the first entry's data breaks its CRC.
        data = bytearray(path.read_bytes())
        offset = 30 + len("readme.txt") + 10
        data[offset] ^= 0xFF
        path.write_bytes(bytes(data))


def median(values):
    return statistics.median(values)


def temporary_directory(prefix):
    return Path(tempfile.mkdtemp(prefix=prefix))
