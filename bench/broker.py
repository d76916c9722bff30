#!/usr/bin/env python3
"""Checks through a RabbitMQ broker against the same checks made locally, on a
private broker node of its own (started and stopped here):

  (a) one check of a 100 KB upload: talvo-spool check --broker with one
      worker  /  talvo-spool check on a drive (goal at most 1.1);
  (a') the same check through the running services: one upload at a time
      dropped into the spool of a watch --broker front-end with that worker
      /  into the spool of a local watch with one drive, from the upload's
      arrival to its filed JSON line (no goal of its own: it shows what the
      broker adds once the front-end's connection is up, which (a) pays
      with every one-shot check);
  (b) uploads a second: watch --broker with two worker processes of one
      drive each  /  a local watch with two drives (goal at least 0.9).

  bench/broker.py [--build DIR] [--repetitions N] [--uploads N]
    --build DIR   a build tree with talvo, talvo-command, talvo-zipcheck and
                  talvo-spool (default: build)
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NODE_SCRIPT = ROOT / "tests" / "spool" / "broker_node.sh"
CTL = "/usr/lib/rabbitmq/bin/rabbitmqctl"


def upload(path, size=100 * 1024, seed=0):
    """A clean archive of about `size` bytes that does not compress."""
    rnd = random.Random(seed)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("data.bin", bytes(rnd.getrandbits(8) for _ in range(size)))


def default_drive(build, target):
    target.mkdir(parents=True)
    for item in (ROOT / "drive").iterdir():
        if item.is_file() and not item.name.startswith(".") and item.name.lower() not in ("cmakelists.txt", "readme.md"):
            shutil.copyfile(item, target / item.name)
    zipcheck_dir = build / "zipcheck"
    with open(target / "confine.lst", "a") as rules:
        rules.write(f"read {zipcheck_dir}\n")
    return target


class Node:
    def __init__(self, folder):
        self.folder = folder
        subprocess.run(["sh", str(NODE_SCRIPT), "start", str(folder)], check=True, stdout=subprocess.DEVNULL)
        self.env = dict(line.split("=", 1) for line in (folder / "node.env").read_text().split())
        self.ctl("add_vhost", "bench")
        self.ctl("add_user", "bench", "bench-password")
        self.ctl("set_permissions", "-p", "bench", "bench", ".*", ".*", ".*")
        self.url = f"amqp://bench:bench-password@127.0.0.1:{self.env['TALVO_TEST_AMQP_PORT']}/bench"

    def ctl(self, *args):
        env = {"HOME": self.env["TALVO_TEST_HOME"], "ERL_EPMD_PORT": self.env["TALVO_TEST_EPMD_PORT"],
               "PATH": "/usr/bin:/bin"}
        subprocess.run([CTL, "-n", self.env["TALVO_TEST_NODE"], *args], check=True, env=env, stdout=subprocess.DEVNULL)

    def stop(self):
        subprocess.run(["sh", str(NODE_SCRIPT), "stop", str(self.folder)], stdout=subprocess.DEVNULL)


def lines(path):
    try:
        return sum(1 for _ in open(path))
    except FileNotFoundError:
        return 0


def file_size(path):
    try:
        return os.stat(path).st_size
    except FileNotFoundError:
        return 0


def arrival_to_filing(spool, out, template, staging, number):
    """Seconds from one upload's arrival in SPOOL to its JSON line in OUT."""
    staged = staging / f"u{number}.zip"
    shutil.copyfile(template, staged)
    before = file_size(out)
    begin = time.perf_counter()
    os.rename(staged, spool / staged.name)
    deadline = time.monotonic() + 300
    while file_size(out) == before or not open(out, "rb").read().endswith(b"\n"):
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for a check")
        time.sleep(0.0002)
    return time.perf_counter() - begin


def wait_for(condition, bound=300):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.002)
    sys.exit("timed out waiting for the checks")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--repetitions", type=int, default=30)
    parser.add_argument("--uploads", type=int, default=200)
    options = parser.parse_args()
    build = Path(options.build).resolve()
    spool_program = str(build / "talvo-spool")
    common = ["--talvo", str(build / "talvo"), "--talvo-command", str(build / "interpreter" / "talvo-command")]
    env = dict(os.environ, PATH=f"{build / 'zipcheck'}:{os.environ.get('PATH', '/usr/bin:/bin')}")
    work = Path(tempfile.mkdtemp(prefix="talvo-broker-bench-"))
    node = Node(work / "node")
    started = []

    def start(argv, log):
        process = subprocess.Popen(argv, env=env, stdout=open(log, "wb"), stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        started.append(process)
        return process

    try:
        template = work / "upload.zip"
        upload(template)
        drive_source = default_drive(build, work / "default-drive")
        # (a) one check, one worker, against the same check on a local drive.
        worker = start([spool_program, "work", "--broker", node.url, "--state", str(work / "a-worker"),
                        "--default-drive", str(drive_source), *common], work / "a-worker.log")
        local_drive = work / "a-local"
        shutil.copytree(drive_source, local_drive)
        (local_drive / "incoming").mkdir()
        (local_drive / "COMMAND.COM").symlink_to(build / "interpreter" / "talvo-command")
        files = work / "a-files"
        files.mkdir()
        (work / "a-accepted").mkdir()
        time.sleep(1)
        times = {"broker": [], "local": []}
        for round_number in range(-2, options.repetitions):
            for kind in (("broker", "local") if round_number % 2 == 0 else ("local", "broker")):
                shutil.copyfile(template, files / "upload.zip")
                if kind == "broker":
                    argv = [spool_program, "check", "--broker", node.url, "--frontend", "bench",
                            "--state", str(work / "a-front"), "--accepted", str(work / "a-accepted")]
                else:
                    argv = [spool_program, "check", "--drive", str(local_drive), "--accepted", str(work / "a-accepted"),
                            "--talvo", str(build / "talvo")]
                begin = time.perf_counter()
                status = subprocess.call([*argv, str(files / "upload.zip")], env=env, cwd=files,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                seconds = time.perf_counter() - begin
                if status != 0:
                    sys.exit(f"the {kind} check ended with {status}")
                for filed in (work / "a-accepted").iterdir():
                    filed.unlink()
                if round_number >= 0:
                    times[kind].append(seconds)
        broker, local = statistics.median(times["broker"]), statistics.median(times["local"])
        ratio = broker / local
        print(f"(a) one 100 KB check: through the broker {broker * 1000:.1f} ms  /  local {local * 1000:.1f} ms"
              f" = {ratio:.2f}  (goal <= 1.1{'' if ratio <= 1.1 else ', MISSED'})")

        # (a') the same check through a running front-end and a running local watch.
        spools = {kind: work / f"a2-{kind}-spool" for kind in ("broker", "local")}
        outs = {kind: work / f"a2-{kind}.json" for kind in ("broker", "local")}
        for kind in spools:
            spools[kind].mkdir()
            (work / f"a2-{kind}-staging").mkdir()
        start([spool_program, "watch", str(spools["broker"]), "--broker", node.url, "--frontend", "bench-a2",
               "--state", str(work / "a2-front"), "--json", str(outs["broker"])], work / "a2-front.log")
        start([spool_program, "watch", str(spools["local"]), "--workers", "1", "--state", str(work / "a2-local"),
               "--default-drive", str(drive_source), "--json", str(outs["local"]), *common], work / "a2-local.log")
        time.sleep(2)
        times = {"broker": [], "local": []}
        for round_number in range(-2, options.repetitions):
            for kind in (("broker", "local") if round_number % 2 == 0 else ("local", "broker")):
                seconds = arrival_to_filing(spools[kind], outs[kind], template, work / f"a2-{kind}-staging",
                                            round_number + 2)
                if round_number >= 0:
                    times[kind].append(seconds)
        broker, local = statistics.median(times["broker"]), statistics.median(times["local"])
        print(f"(a') one 100 KB check through the running services: front-end and worker {broker * 1000:.1f} ms"
              f"  /  local watch {local * 1000:.1f} ms = {broker / local:.2f}")
        worker.terminate()
        worker.wait()

        # (b) throughput: two worker processes against a local watch of two drives.
        rates = {}
        for kind in ("broker", "local"):
            spool = work / f"b-{kind}-spool"
            spool.mkdir()
            out = work / f"b-{kind}.json"
            processes = []
            if kind == "broker":
                for n in (1, 2):
                    processes.append(start([spool_program, "work", "--broker", node.url, "--state",
                                            str(work / f"b-worker-{n}"), "--default-drive", str(drive_source), *common],
                                           work / f"b-worker-{n}.log"))
                processes.append(start([spool_program, "watch", str(spool), "--broker", node.url, "--frontend", "bench-b",
                                        "--state", str(work / "b-front"), "--json", str(out)], work / "b-front.log"))
            else:
                processes.append(start([spool_program, "watch", str(spool), "--workers", "2", "--state",
                                        str(work / "b-local"), "--default-drive", str(drive_source), "--json", str(out),
                                        *common], work / "b-local.log"))
            time.sleep(2)
            staging = work / f"b-{kind}-staging"
            staging.mkdir()
            for i in range(options.uploads):
                shutil.copyfile(template, staging / f"u{i}.zip")
            begin = time.perf_counter()
            for i in range(options.uploads):
                os.rename(staging / f"u{i}.zip", spool / f"u{i}.zip")
            wait_for(lambda: lines(out) >= options.uploads)
            rates[kind] = options.uploads / (time.perf_counter() - begin)
            for process in processes:
                process.terminate()
                process.wait()
        ratio = rates["broker"] / rates["local"]
        print(f"(b) uploads/s: two workers through the broker {rates['broker']:.1f}  /  local watch of two drives "
              f"{rates['local']:.1f} = {ratio:.2f}  (goal >= 0.9{'' if ratio >= 0.9 else ', MISSED'})")
    finally:
        for process in started:
            if process.poll() is None:
                process.terminate()
                process.wait()
        node.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
