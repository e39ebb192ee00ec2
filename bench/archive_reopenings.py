#!/usr/bin/env python3
"""Archive reopenings: an archive of small pictures, each carrying a ComfyUI prompt and workflow of about
20 KB (5,000 of them make about 113 MB), opened and closed again and again through `lorvane-headless
serve`, as the page's archive view does each time a reader enters and leaves it: the archive's folder is
scanned into the catalog, then each round opens the archive by its item id, asks for its preview and
closes it again (`--by-path` takes the path-based twins instead). The first opening hands every entry to
the background analysis, which is waited out before the close (until an opening lists no entry pending);
later openings restore the stored results. It prints one JSON line a round: the opening's seconds and
answer size, and the process's resident size once the close and what follows it have settled; then a line
with every round's resident size and the last round's growth over the first.

  bench/archive_reopenings.py BUILD_DIR [--pictures N] [--rounds N] [--limit SECONDS] [--by-path]

Exit status 0 when every command answered.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zipfile
import zlib

from cover_bombs import status_kib, wait_idle


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def workflow(rng, number, size):
    """A ComfyUI workflow of about `size` bytes: the usual nodes, then notes of random words to fill it."""
    nodes = [
        {"id": 4, "type": "CheckpointLoaderSimple", "widgets_values": ["model_%d.safetensors" % (number % 7)]},
        {"id": 6, "type": "CLIPTextEncode", "widgets_values": ["a picture number %d, masterpiece" % number]},
        {"id": 7, "type": "CLIPTextEncode", "widgets_values": ["blurry"]},
        {"id": 3, "type": "KSampler", "widgets_values": [number, "fixed", 20, 7.0, "euler", "normal", 1.0]},
    ]
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"]
    text = json.dumps({"nodes": nodes, "links": [], "version": 0.4})
    note = 100
    while len(text) < size:
        filler = " ".join(rng.choice(words) + str(rng.randrange(10000)) for _ in range(60))
        nodes.append({"id": note, "type": "Note", "widgets_values": [filler]})
        note += 1
        text = json.dumps({"nodes": nodes, "links": [], "version": 0.4})
    return text


def prompt(number):
    return json.dumps({
        "3": {"class_type": "KSampler", "inputs": {"seed": number, "steps": 20, "cfg": 7.0,
                                                   "sampler_name": "euler", "scheduler": "normal",
                                                   "denoise": 1.0, "model": ["4", 0], "positive": ["6", 0],
                                                   "negative": ["7", 0], "latent_image": ["5", 0]}},
        "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "model_%d.safetensors" % (number % 7)}},
        "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 64, "height": 64, "batch_size": 1}},
        "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "a picture number %d, masterpiece" % number,
                                                         "clip": ["4", 1]}},
        "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "blurry", "clip": ["4", 1]}},
    })


def picture(rng, number, workflow_bytes):
    """A 64 x 64 grey PNG with the prompt and the workflow in tEXt chunks, as ComfyUI writes them."""
    rows = b"".join(b"\x00" + bytes([number % 256]) * 64 for _ in range(64))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 0, 0, 0, 0)) +
            chunk(b"tEXt", b"prompt\x00" + prompt(number).encode()) +
            chunk(b"tEXt", b"workflow\x00" + workflow(rng, number, workflow_bytes).encode()) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_archive(path, pictures, workflow_bytes):
    rng = random.Random(7)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for number in range(pictures):
            archive.writestr("pages/%05d.png" % number, picture(rng, number, workflow_bytes))


def call(base, command, args, limit):
    request = urllib.request.Request(base + "ipc/" + command, method="POST", data=json.dumps(args).encode())
    try:
        with urllib.request.urlopen(request, timeout=limit) as reply:
            return reply.read()
    except urllib.error.HTTPError as failure:
        raise RuntimeError("%s: %s" % (command, failure.read().decode(errors="replace"))) from None


def item_id(path):
    """The catalog's id of a file: the MD5 of its path key (separators made "/", no trailing one, lower case)."""
    key = path.replace("\\", "/").rstrip("/").lower()
    return hashlib.md5(key.encode()).hexdigest()


def pending_entries(answer):
    items = answer["items"] if isinstance(answer, dict) else answer
    return sum(1 for item in items if item.get("has_metadata", 0) < 2)


class Roads:
    """The page's opening, preview and close by the archive's item id, or the path-based twins."""

    def __init__(self, base, path, by_path, limit):
        self.base, self.path, self.by_path, self.limit = base, path, by_path, limit
        if not by_path:
            call(base, "start_background_workers", {}, limit)
            call(base, "scan_folder", {"folderPath": os.path.dirname(path)}, limit)

    def open(self):
        if self.by_path:
            return call(self.base, "open_archive_session", {"archivePath": self.path}, self.limit)
        answer = call(self.base, "open_archive_by_id", {"archiveId": item_id(self.path)}, self.limit)
        call(self.base, "get_archive_preview_by_id", {"archiveId": item_id(self.path)}, self.limit)
        return answer

    def close(self):
        if self.by_path:
            call(self.base, "close_archive_session", {"archivePath": self.path}, self.limit)
        else:
            call(self.base, "close_archive_by_id", {"archiveId": item_id(self.path)}, self.limit)


def wait_analysed(roads, server, limit):
    """Until an opening lists no entry still pending, at most `limit` seconds."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        wait_idle(server.pid, limit)
        if pending_entries(json.loads(roads.open())) == 0:
            return
    raise TimeoutError("the archive's entries were not analysed within %d s" % limit)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--pictures", type=int, default=5000)
    parser.add_argument("--workflow-bytes", type=int, default=21500)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--limit", type=int, default=600)
    parser.add_argument("--by-path", action="store_true")
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="archive-reopenings-")
    path = os.path.join(folder, "pictures.zip")
    write_archive(path, options.pictures, options.workflow_bytes)
    print(json.dumps({"archive_mb": round(os.path.getsize(path) / 1e6, 1), "pictures": options.pictures}))
    server = subprocess.Popen([os.path.join(options.build, "lorvane-headless"), "serve", "--data",
                               os.path.join(folder, "data"), "--port", "0"], stdout=subprocess.PIPE, text=True)
    ok = True
    resident = []
    try:
        base = server.stdout.readline().split()[1]
        roads = Roads(base, path, options.by_path, options.limit)
        for round_number in range(1, options.rounds + 1):
            start = time.monotonic()
            answer = roads.open()
            seconds = time.monotonic() - start
            if round_number == 1:
                wait_analysed(roads, server, options.limit)
            wait_idle(server.pid, options.limit)
            roads.close()
            wait_idle(server.pid, options.limit)
            resident.append(status_kib(server.pid, "VmRSS"))
            print(json.dumps({"round": round_number, "open_s": round(seconds, 3), "answer_mb":
                              round(len(answer) / 1e6, 1), "resident_after_close_mb":
                              round(resident[-1] / 1024, 1)}), flush=True)
        print(json.dumps({"resident_after_close_mb": [round(kib / 1024) for kib in resident],
                          "last_above_first_mb": round((resident[-1] - resident[0]) / 1024, 1)}))
    except Exception as failure:  # a command that failed or timed out
        print(json.dumps({"error": str(failure)}))
        ok = False
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
