#!/usr/bin/env python3
"""Rename storm: every catalogued file of a watched folder renamed in place in one burst, as a batch renamer
does, with 10 of its folders moved out of it, 5 folders moved in and 10 renamed, while `lorvane-headless
serve` runs. For each burst size it prints one JSON line: the seconds from the end of the burst to a
catalog equal to the disk, and the CPU time the process spent from the start of the burst until then, in
all and per renamed file, beside the machine's load average (1, 5 and 15 minutes) at the burst, since the
figures of a shared machine say little without it.

  bench/rename_storm.py BUILD_DIR [--files N ...] [--limit SECONDS]

The files are spread over 50 folders of the watched folder; the 5 folders moved in come from beside it,
each with as many files as one of the 50. The catalog is scanned and analysed before the burst, so that
the figures hold the watcher's work alone. Exit status 0 when every burst ended with the catalog equal to
the disk within the limit.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import watcher_storm  # noqa: E402  (the storm's helpers: files, calls, the catalog's and the disk's paths)

FOLDERS = 50
MOVED_OUT = 10
MOVED_IN = 5
RENAMED_FOLDERS = 10


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def make_folder(folder, count, picture):
    os.makedirs(folder)
    for k in range(count):
        with open(os.path.join(folder, f"i{k:05d}.png"), "wb") as out:
            out.write(picture)


def burst(root, outside, parked):
    """Renames every file of the watched folder in place, then moves and renames folders."""
    folders = sorted(os.path.join(root, name) for name in os.listdir(root))
    for folder in folders:
        for name in os.listdir(folder):
            os.rename(os.path.join(folder, name), os.path.join(folder, "r" + name))
    for folder in folders[:MOVED_OUT]:
        os.rename(folder, os.path.join(parked, os.path.basename(folder)))
    for name in sorted(os.listdir(outside))[:MOVED_IN]:
        os.rename(os.path.join(outside, name), os.path.join(root, name))
    for folder in folders[MOVED_OUT:MOVED_OUT + RENAMED_FOLDERS]:
        os.rename(folder, folder + "-renamed")


def run(build, files, limit_s):
    scratch = tempfile.mkdtemp(prefix="lorvane-renames-")
    data = os.path.join(scratch, "data")
    root = os.path.join(scratch, "media")
    outside = os.path.join(scratch, "outside")
    parked = os.path.join(scratch, "parked")
    os.makedirs(parked)
    per_folder = max(1, files // FOLDERS)
    picture = watcher_storm.png_bytes(7)
    for i in range(FOLDERS):
        make_folder(os.path.join(root, f"f{i:02d}"), per_folder, picture)
    for i in range(MOVED_IN):
        make_folder(os.path.join(outside, f"in{i}"), per_folder, picture)
    log_path = os.path.join(scratch, "serve.log")
    log = open(log_path, "w")
    child, base = watcher_storm.start_serve(build, data, log)
    result = {"files": per_folder * FOLDERS, "moved_out": MOVED_OUT, "moved_in": MOVED_IN,
              "renamed_folders": RENAMED_FOLDERS}
    try:
        watcher_storm.call(base, "start_background_workers")
        watcher_storm.call(base, "scan_folder", {"folderPath": root})
        catalog = os.path.join(data, "lorvane.db")
        if watcher_storm.wait_consistent(catalog, root, 600) is None:
            raise RuntimeError("the scanned catalog never equalled the disk")
        watcher_storm.wait_analysed(catalog, 1200)

        result["load_average"] = [round(load, 2) for load in os.getloadavg()]
        cpu_before = cpu_seconds(child.pid)
        started = time.monotonic()
        burst(root, outside, parked)
        result["burst_seconds"] = round(time.monotonic() - started, 3)
        settled = watcher_storm.wait_consistent(catalog, root, limit_s)
        cpu = cpu_seconds(child.pid) - cpu_before
        result["consistent"] = settled is not None
        result["seconds_to_consistent"] = None if settled is None else round(settled, 3)
        result["cpu_seconds"] = round(cpu, 2)
        result["cpu_ms_per_file"] = round(cpu * 1000 / result["files"], 3)
        if settled is None:
            on_disk = watcher_storm.disk_paths(root)
            in_catalog = watcher_storm.catalog_paths(catalog, root)
            result["missing_from_catalog"] = len(on_disk - in_catalog)
            result["stale_in_catalog"] = len(in_catalog - on_disk)
        result["files_at_end"] = len(watcher_storm.disk_paths(root))
    finally:
        watcher_storm.stop_serve(child, log, result)
        shutil.rmtree(scratch, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--files", type=int, nargs="+", default=[10_000, 25_000, 50_000])
    parser.add_argument("--limit", type=float, default=300.0, help="seconds a burst may take to settle")
    options = parser.parse_args()
    results = []
    for files in options.files:
        result = run(os.path.abspath(options.build), files, options.limit)
        print(json.dumps(result), flush=True)
        results.append(result)
    settled = [r for r in results if r["consistent"]]
    if len(settled) > 1:
        first, last = settled[0], settled[-1]
        print(json.dumps({
            "files_ratio": round(last["files"] / first["files"], 2),
            "seconds_ratio": round(last["seconds_to_consistent"] / max(first["seconds_to_consistent"], 1e-3), 2),
            "cpu_ratio": round(last["cpu_seconds"] / max(first["cpu_seconds"], 1e-3), 2),
        }))
    return 0 if len(settled) == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
