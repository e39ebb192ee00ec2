#!/usr/bin/env python3
"""Many-scan JPEGs against `lorvane-headless serve`: a 1.4 MB progressive JPEG of 8192 x 8192 pixels and
10,000 scans, asked as a catalogued file (`lor-asset`), as an archive entry with and without `full=1`, and
as that archive's cover; then the cover of an archive whose first picture is an 8000 x 8000 progressive
JPEG of 499 scans, and the same four requests of both once more (the verdict remembered). It prints one
JSON line a request: the status, the seconds curl took and the growth of the process's peak resident size
over its size before the request.

  bench/many_scans.py BUILD_DIR [--limit SECONDS]

Every request is bounded by --limit (30 s unless given). Exit status 0 when every request answered.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cover_bombs import (answer, curl, many_scan_jpeg, peak_reset, png_picture, status_kib,  # noqa: E402
                         wait_idle, write_zip)


def post(base, command, args, limit):
    request = urllib.request.Request(base + "ipc/" + command, method="POST", data=json.dumps(args).encode(),
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=limit) as reply:
            return reply.read()
    except urllib.error.HTTPError as error:
        sys.exit(f"{command}: {error.code} {error.read().decode(errors='replace')}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--limit", type=int, default=30)
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="many-scans-")
    media = os.path.join(folder, "media")
    os.makedirs(media)
    hostile = many_scan_jpeg(8192, 10000)
    hostile_path = os.path.join(media, "hostile.jpg")
    with open(hostile_path, "wb") as out:
        out.write(hostile)
    small = png_picture(64, 48)
    for n in range(6):
        with open(os.path.join(media, f"small_{n}.png"), "wb") as out:
            out.write(small)
    scans_zip = os.path.join(folder, "scans.zip")
    write_zip(scans_zip, "cover.jpg", hostile, len(hostile), zlib.crc32(hostile), 0)
    costly = many_scan_jpeg(8000, 499)
    costly_zip = os.path.join(folder, "costly.zip")
    write_zip(costly_zip, "cover.jpg", costly, len(costly), zlib.crc32(costly), 0)
    print(json.dumps({"hostile_bytes": len(hostile), "costly_bytes": len(costly)}))

    server = subprocess.Popen([os.path.join(options.build, "lorvane-headless"), "serve", "--data",
                               os.path.join(folder, "data"), "--port", "0"], stdout=subprocess.PIPE, text=True)
    ok = True
    try:
        base = server.stdout.readline().split()[1]
        asset_base = json.loads(post(base, "plugin:shell|info", {}, options.limit))["asset_base"]
        post(base, "start_background_workers", {}, options.limit)
        post(base, "scan_folder", {"folderPath": media}, options.limit)
        for path in (scans_zip, costly_zip):
            for command in ("open_archive_session", "close_archive_session"):
                post(base, command, {"archivePath": path}, options.limit)
        wait_idle(server.pid, options.limit)

        item_id = hashlib.md5(hostile_path.lower().encode()).hexdigest()

        def archive_url(path, **query):
            return asset_base + "archive-asset/?" + urllib.parse.urlencode({"path": path, **query})

        requests = {
            "file": asset_base + "lor-asset/?" + urllib.parse.urlencode({"id": item_id}),
            "entry": archive_url(scans_zip, entry="cover.jpg"),
            "entry_full": archive_url(scans_zip, entry="cover.jpg", full="1"),
            "cover": archive_url(scans_zip, cover="1"),
            "cover_499_scans_8000": archive_url(costly_zip, cover="1"),
        }
        for attempt in range(2):
            for what, url in requests.items():
                wait_idle(server.pid, options.limit)
                idle = status_kib(server.pid, "VmRSS")
                peak_reset(server.pid)
                status, seconds = answer(curl(url, options.limit))
                growth = status_kib(server.pid, "VmHWM") - idle
                ok = ok and status != 0
                print(json.dumps({"request": what, "attempt": attempt, "status": status, "seconds": seconds,
                                  "peak_growth_mb": round(growth / 1024, 1)}))
    finally:
        server.terminate()
        server.wait(timeout=options.limit)
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
