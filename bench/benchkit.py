"""Shared pieces of bench/run and bench/soak: the Release build, a drive laid
out from drive/, uploads of each kind, and a runner that starts one program
and gives back its wall time and peak memory."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-bench"

# The standard anti-virus test file: every scanner reports it, and it harms nothing.
EICAR = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$" b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")


def build(targets=("talvo", "talvo-command", "talvo-peak-rss", "talvo-spool")):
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
            "talvo-peak-rss": BUILD / "bench" / "talvo-peak-rss", "talvo-spool": BUILD / "talvo-spool"}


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


def base_environment():
    keep = ("PATH", "HOME", "LANG", "LC_ALL", "TMPDIR")
    return {k: v for k, v in os.environ.items() if k in keep}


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
    link = drive / "COMMAND.COM"
    if link.exists() or link.is_symlink():
        link.unlink()
    link.symlink_to(programs["talvo-command"])
    return drive


def write_upload(path, kind):
    """Writes a ZIP archive of the kind "clean", "damaged" or "infected"."""
    path = Path(path)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("readme.txt", "An upload for the check run.\r\n" * 20)
        archive.writestr("data/numbers.txt", "".join(f"{i}\r\n" for i in range(200)))
        info = zipfile.ZipInfo("readonly.txt")
        info.external_attr = 0o100444 << 16  # extracted read-only, as some uploads are
        archive.writestr(info, "read-only entry\r\n")
        if kind == "infected":
            archive.writestr("tools/eicar.com", EICAR)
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
