#!/usr/bin/env python3
"""Watcher storm: creates, renames and deletes (10,000 in 10 s by default) across 20 subfolders of a watched
folder while `lorvane-headless serve` runs. Afterwards the catalog's set of paths must equal the disk's.
Prints one JSON line of figures: the time from the last change to a consistent catalog, the threads of the
process, the memory of the process before, at its peak and at the end.

The storm must not start threads of its own for catalog work: every job runs on the one metadata worker.
The data-parallel pool's threads, made by the worker thread the first time it parses, inherit its name, so
the count of threads by that name is taken once the scanned folder has been analysed, and must not grow.

  bench/watcher_storm.py BUILD_DIR [--ops N] [--seconds S] [--overflow [--queue-limit N]]

--overflow lowers fs.inotify.max_queued_events (root only) while the watcher is created, so that the storm
overflows its queue; the setting is restored as soon as the watcher stands, and in any case before the
script ends. The catalog must equal the disk all the same, through the rescan that follows an overflow.
Exit status 0 when the catalog equalled the disk, the worker stayed one thread and memory stayed bounded.
"""
import argparse
import json
import os
import random
import shutil
import re
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

QUEUE_LIMIT_FILE = "/proc/sys/fs/inotify/max_queued_events"
SUBFOLDERS = 20
INITIAL_PER_FOLDER = 25
WORKER_COMM = "lorvane-metadata-worker"[:15]  # the kernel keeps 15 characters of a thread's name


def png_bytes(seed):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes([(seed + y) % 256, seed % 256, 7]) for y in range(4))
    header = struct.pack(">IIBBBBB", 1, 4, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def start_serve(build, data, log):
    """Starts `serve` on a port of its choosing, its output into `log` (a file open for writing); answers
    the process and the address it printed on its first line."""
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=0"))
    child = subprocess.Popen(
        [os.path.join(build, "lorvane-headless"), "serve", "--data", data, "--port", "0"],
        stdout=log, stderr=subprocess.STDOUT, env=env,
    )
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        with open(log.name, errors="replace") as text:
            found = re.search(r"^serving (http://127\.0\.0\.1:\d+/)", text.read(), re.MULTILINE)
        if found:
            return child, found.group(1)
        if child.poll() is not None:
            raise RuntimeError(f"serve ended with {child.returncode} before it listened")
        time.sleep(0.05)
    child.kill()
    child.wait()
    raise RuntimeError("serve did not say where it listens")


def call(base, name, args=None, timeout=600):
    request = urllib.request.Request(
        f"{base}ipc/{name}", data=json.dumps(args or {}).encode(), headers={"Content-Type": "application/json"}
    )
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return response.read().decode()


def disk_paths(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.join(folder, name))
    return found


def catalog_paths(catalog, root):
    connection = sqlite3.connect(f"file:{catalog}?mode=ro", uri=True, timeout=5)
    try:
        rows = connection.execute(
            "SELECT d.path || '/' || i.file_name FROM items i JOIN directories d ON d.id = i.directory_id "
            "WHERE d.path = ? OR substr(d.path, 1, ?) = ?",
            (root, len(root) + 1, root + "/"),
        ).fetchall()
    finally:
        connection.close()
    return {row[0] for row in rows}


def wait_consistent(catalog, root, limit_s):
    """Seconds until the catalog equals the disk (polled every 100 ms); None when it never did."""
    start = time.monotonic()
    expected = disk_paths(root)
    while time.monotonic() - start < limit_s:
        try:
            if catalog_paths(catalog, root) == expected:
                return time.monotonic() - start
        except sqlite3.OperationalError:
            pass
        time.sleep(0.1)
    return None


def wait_analysed(catalog, limit_s):
    """Waits until no item is pending analysis (has_metadata below 2), at most `limit_s`."""
    start = time.monotonic()
    while time.monotonic() - start < limit_s:
        connection = sqlite3.connect(f"file:{catalog}?mode=ro", uri=True, timeout=5)
        try:
            if connection.execute("SELECT COUNT(*) FROM items WHERE has_metadata < 2").fetchone()[0] == 0:
                return
        except sqlite3.OperationalError:
            pass
        finally:
            connection.close()
        time.sleep(0.2)


class Sampler(threading.Thread):
    """Samples the process's threads and resident memory every 100 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.max_workers = 0
        self.max_threads = 0
        self.rss_kb = []
        self.stopping = threading.Event()

    def sample(self):
        workers = threads = 0
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                with open(f"/proc/{self.pid}/task/{task}/comm") as comm:
                    threads += 1
                    workers += comm.read().strip() == WORKER_COMM
            except OSError:
                pass
        self.max_workers = max(self.max_workers, workers)
        self.max_threads = max(self.max_threads, threads)
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    self.rss_kb.append(int(line.split()[1]))

    def run(self):
        while not self.stopping.wait(0.1):
            try:
                self.sample()
            except OSError:
                return


def storm(root, ops, seconds, rng):
    """The changes, spread evenly over `seconds`; answers the counts of each kind."""
    folders = [os.path.join(root, f"sub{i:02d}") for i in range(SUBFOLDERS)]
    files = [os.path.join(f, name) for f in folders for name in os.listdir(f)]
    counts = {"create": 0, "rename": 0, "delete": 0}
    start = time.monotonic()
    for n in range(ops):
        if n % 50 == 0:
            ahead = start + seconds * n / ops - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        roll = rng.random()
        if roll < 0.5 or len(files) < 10:
            path = os.path.join(rng.choice(folders), f"c{n}.png")
            with open(path, "wb") as out:
                out.write(png_bytes(n))
            files.append(path)
            counts["create"] += 1
            continue
        index = rng.randrange(len(files))
        files[index], files[-1] = files[-1], files[index]
        path = files.pop()
        if roll < 0.75:
            target = os.path.join(rng.choice(folders), f"r{n}.png")
            os.rename(path, target)
            files.append(target)
            counts["rename"] += 1
        else:
            os.remove(path)
            counts["delete"] += 1
    counts["storm_seconds"] = round(time.monotonic() - start, 3)
    return counts


def run(build, ops, seconds, overflow, queue_limit, rng):
    scratch = tempfile.mkdtemp(prefix="lorvane-storm-")
    data = os.path.join(scratch, "data")
    root = os.path.join(scratch, "media")
    for i in range(SUBFOLDERS):
        folder = os.path.join(root, f"sub{i:02d}")
        os.makedirs(folder)
        for k in range(INITIAL_PER_FOLDER):
            with open(os.path.join(folder, f"i{k}.png"), "wb") as out:
                out.write(png_bytes(k))
    log_path = os.path.join(scratch, "serve.log")
    log = open(log_path, "w")
    child, base = start_serve(build, data, log)
    saved_limit = None
    result = {"ops": ops, "overflow_run": overflow}
    try:
        for _ in range(300):
            try:
                call(base, "get_app_settings", timeout=2)
                break
            except OSError:
                time.sleep(0.1)
        if overflow:
            with open(QUEUE_LIMIT_FILE) as current:
                saved_limit = current.read().strip()
            with open(QUEUE_LIMIT_FILE, "w") as lowered:
                lowered.write(str(queue_limit))
        try:
            # The limit is taken when the watcher is created, so it stands for this watcher only.
            call(base, "start_background_workers")
        finally:
            if saved_limit is not None:
                with open(QUEUE_LIMIT_FILE, "w") as restored:
                    restored.write(saved_limit)
        call(base, "scan_folder", {"folderPath": root})
        catalog = os.path.join(data, "lorvane.db")
        if wait_consistent(catalog, root, 60) is None:
            raise RuntimeError("the scanned catalog never equalled the disk")
        wait_analysed(catalog, 120)

        sampler = Sampler(child.pid)
        sampler.sample()
        rss_start = sampler.rss_kb[-1]
        workers_before = sampler.max_workers
        threads_before = sampler.max_threads
        sampler.max_workers = sampler.max_threads = 0
        sampler.start()
        result.update(storm(root, ops, seconds, rng))
        settled = wait_consistent(catalog, root, 300)
        sampler.stopping.set()
        sampler.join()
        sampler.sample()
        result["seconds_to_consistent"] = None if settled is None else round(settled, 3)
        result["consistent"] = settled is not None
        if settled is None:
            on_disk = disk_paths(root)
            in_catalog = catalog_paths(catalog, root)
            result["missing_from_catalog"] = len(on_disk - in_catalog)
            result["stale_in_catalog"] = len(in_catalog - on_disk)
        result["files_at_end"] = len(disk_paths(root))
        result["worker_named_threads_before"] = workers_before
        result["worker_named_threads_max"] = sampler.max_workers
        result["threads_before"] = threads_before
        result["threads_max"] = sampler.max_threads
        result["rss_mb_start"] = round(rss_start / 1024, 1)
        result["rss_mb_peak"] = round(max(sampler.rss_kb) / 1024, 1)
        result["rss_mb_end"] = round(sampler.rss_kb[-1] / 1024, 1)
    finally:
        if saved_limit is not None:
            with open(QUEUE_LIMIT_FILE) as current:
                if current.read().strip() != saved_limit:
                    with open(QUEUE_LIMIT_FILE, "w") as restored:
                        restored.write(saved_limit)
        stop_serve(child, log, result)
        shutil.rmtree(scratch, ignore_errors=True)
    return result


def stop_serve(child, log, result):
    """Ends `serve` as a user would and adds to `result` its exit status and its lines about lost events."""
    child.send_signal(signal.SIGTERM)
    try:
        child.wait(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    log.close()
    with open(log.name, errors="replace") as text:
        output = text.read()
    result["overflow_lines"] = output.count("[Watcher] Change events were lost")
    result["refused_retry_lines"] = output.count("[Watcher] Delayed retry queue is full")
    result["exit_code"] = child.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--ops", type=int, default=10_000)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--overflow", action="store_true")
    parser.add_argument("--queue-limit", type=int, default=64)
    parser.add_argument("--max-rss-growth-mb", type=float, default=512.0)
    parser.add_argument("--seed", type=int, default=16)
    options = parser.parse_args()
    if options.overflow and (os.geteuid() != 0 or not os.access(QUEUE_LIMIT_FILE, os.W_OK)):
        print(json.dumps({"skipped": f"--overflow needs root and a writable {QUEUE_LIMIT_FILE}"}))
        return 0
    result = run(os.path.abspath(options.build), options.ops, options.seconds, options.overflow,
                 options.queue_limit, random.Random(options.seed))
    print(json.dumps(result))
    growth = result["rss_mb_peak"] - result["rss_mb_start"]
    ok = (result["consistent"] and result["worker_named_threads_max"] <= result["worker_named_threads_before"]
          and growth <= options.max_rss_growth_mb)
    if options.overflow and result["overflow_lines"] == 0:
        print("the queue never overflowed: lower --queue-limit", file=sys.stderr)
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
