#!/usr/bin/env python3
"""Cover bombs: archives whose first picture is a header the thumbnailer decodes (PNG of 1 x 1, PNG, JPEG,
WebP and BMP of 4000 x 4000) ahead of zeros up to a GiB, deflated to about a MiB; cap-sized ones (PNG, JPEG
and WebP heads of 8192 x 8192 ahead of zeros up to 8 bytes a pixel and the 16 MiB metadata margin); and a
progressive JPEG of 4096 x 4096 with 10,000 scans. Their covers are asked from `lorvane-headless serve`
with curl on loopback, as are honest covers (a flat 3000 x 2000 bitmap, a 64 x 48 PNG carrying a 12 MiB
workflow, an 800 x 600 PNG). It prints one JSON line a request: the status, the seconds curl took and the
growth of the process's peak resident size over its size before the request; then one line for the
honest 800 x 600 cover asked while four bombs of one kind are asked at once, for the large, the cap-sized
and the many-scan bombs.

  bench/cover_bombs.py BUILD_DIR [--repeat N] [--limit SECONDS]

Every request is bounded by --limit (30 s unless given). Exit status 0 when every request answered.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import zlib

ENTRY = 1 << 30  # the most an entry may declare to be read whole
BLOCK = 1 << 20


def deflated_zeros_after(head, zeros):
    """Raw Deflate data of `head` and `zeros` zero bytes: a MiB of zeros deflated against a window of zeros
    decodes the same after any MiB of zeros, so it is deflated once and repeated."""
    repeats = zeros // BLOCK - 1 if zeros > 2 * BLOCK else 0
    leading = zeros - repeats * BLOCK
    first = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = first.compress(head + bytes(leading)) + first.flush(zlib.Z_SYNC_FLUSH)
    if repeats:
        again = zlib.compressobj(9, zlib.DEFLATED, -15, zdict=bytes(1 << 15))
        out += (again.compress(bytes(BLOCK)) + again.flush(zlib.Z_SYNC_FLUSH)) * repeats
    return out + b"\x03\x00"  # an empty final block


def crc_with_zeros(head, zeros):
    crc = zlib.crc32(head)
    block = bytes(BLOCK)
    while zeros >= BLOCK:
        crc = zlib.crc32(block, crc)
        zeros -= BLOCK
    return zlib.crc32(bytes(zeros), crc)


def write_zip(path, name, data, size, crc, method):
    """One entry, its local header, its directory record and the end record."""
    name = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0x0800, method, 0, 0x5021, crc, len(data), size,
                        len(name), 0)
    record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0x0800, method, 0, 0x5021, crc, len(data),
                         size, len(name), 0, 0, 0, 0, 0, 0)
    directory_offset = len(local) + len(name) + len(data)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(record) + len(name), directory_offset, 0)
    with open(path, "wb") as out:
        out.write(local + name + data + record + name + end)


def png_header(width, height):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr + struct.pack(">I", zlib.crc32(b"IHDR" + ihdr))


def png_picture(width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + b"".join(bytes((x % 256, y % 256, 128)) for x in range(width)) for y in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def jpeg_head(width, height):
    return (b"\xFF\xD8\xFF\xC0" + struct.pack(">HBHHB", 17, 8, height, width, 3) +
            b"\x01\x22\x00\x02\x11\x01\x03\x11\x01")


def webp_head(width, height):
    return (b"RIFF" + struct.pack("<I", 0x40000000) + b"WEBPVP8X" + struct.pack("<II", 10, 0) +
            (width - 1).to_bytes(3, "little") + (height - 1).to_bytes(3, "little"))


def cap_size(width, height):
    """What last round's rule let a decodable cover declare: 8 bytes a pixel with two filter bytes a row, a
    sixty-fourth more for framing, and the 16 MiB metadata margin; one byte less."""
    pixels = height * (width * 8 + 2)
    return pixels + pixels // 64 + (16 << 20) - 1


def many_scan_jpeg(side, scans):
    """A flat grey progressive JPEG: a DC scan, then the same AC scan over and over, each a few bytes of
    end-of-band runs that the decoder still passes over every block for."""
    def segment(marker, body):
        return b"\xFF" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
    blocks = (side // 8) ** 2
    out = b"\xFF\xD8" + segment(0xDB, b"\x00" + bytes([1]) * 64)
    out += segment(0xC2, struct.pack(">BHHB", 8, side, side, 1) + b"\x01\x11\x00")
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")  # DC: category 0 alone, code 0
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\xE0")  # AC: runs of 2^14 bands, code 0
    out += segment(0xDA, b"\x01\x01\x00\x00\x00\x00") + bytes(blocks // 8)
    runs = blocks // 16384
    ac = segment(0xDA, b"\x01\x01\x00\x01\x3F\x00") + bytes((runs * 15 + 7) // 8)
    return out + ac * (scans - 1) + b"\xFF\xD9"


def bmp_picture(width, height):
    row = bytes((200, 120, 40)) * width + bytes((4 - width * 3 % 4) % 4)
    return bmp_head(width, height)[:54] + row * height


def png_with_workflow(width, height, size):
    node = (b'{"id":3,"type":"KSampler","pos":[863,186],"size":[315,262],'
            b'"widgets_values":[1566802087,"randomize",20,8,"euler","normal",1]},')
    workflow = b'{"nodes":[' + node * (size // len(node)) + b'{}]}'
    picture = png_picture(width, height)
    body = b"tEXtworkflow\0" + workflow
    text = struct.pack(">I", len(body) - 4) + body + struct.pack(">I", zlib.crc32(body))
    return picture[:33] + text + picture[33:]


def bmp_head(width, height):
    pixels = width * height * 3
    return (b"BM" + struct.pack("<IIIIiiHHII", 54 + pixels, 0, 54, 40, width, height, 1, 24, 0, pixels) +
            bytes(16))


def peak_reset(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_idle(pid, limit):
    """Until the process spends under a hundredth of a second of CPU in half a second, at most `limit`."""
    end = time.monotonic() + limit
    last = cpu_seconds(pid)
    while time.monotonic() < end:
        time.sleep(0.5)
        now = cpu_seconds(pid)
        if now - last < 0.01:
            return
        last = now


def curl(url, limit):
    """Starts curl on the URL; its output is 'STATUS SECONDS'."""
    return subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--max-time", str(limit), "-w",
                             "%{http_code} %{time_total}", url], stdout=subprocess.PIPE, text=True)


def answer(process):
    out, _ = process.communicate()
    status, seconds = out.split()
    return int(status), float(seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--limit", type=int, default=30)
    options = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="cover-bombs-")
    bombs = {
        "png_1x1": ("cover.png", png_header(1, 1)),
        "png": ("cover.png", png_header(4000, 4000)),
        "jpeg": ("cover.jpg", jpeg_head(4000, 4000)),
        "webp": ("cover.webp", webp_head(4000, 4000)),
        "bmp": ("cover.bmp", bmp_head(4000, 4000)),
    }
    paths = {}
    for kind, (name, head) in bombs.items():
        paths[kind] = os.path.join(folder, f"bomb_{kind}.zip")
        zeros = ENTRY - len(head)
        write_zip(paths[kind], name, deflated_zeros_after(head, zeros), ENTRY, crc_with_zeros(head, zeros), 8)
    side = 8192
    caps = {
        "cap_png": ("cover.png", png_header(side, side)),
        "cap_jpeg": ("cover.jpg", jpeg_head(side, side)),
        "cap_webp": ("cover.webp", webp_head(side, side)),
    }
    for kind, (name, head) in caps.items():
        paths[kind] = os.path.join(folder, f"bomb_{kind}.zip")
        size = cap_size(side, side)
        write_zip(paths[kind], name, deflated_zeros_after(head, size - len(head)), size,
                  crc_with_zeros(head, size - len(head)), 8)
    scans = many_scan_jpeg(4096, 10000)
    many_scans = [os.path.join(folder, f"scans_{n}.zip") for n in range(4)]
    for path in many_scans:
        write_zip(path, "cover.jpg", scans, len(scans), zlib.crc32(scans), 0)
    paths["many_scans"] = many_scans[0]
    # Copies asked only beside an honest cover, each honest archive asked once: nothing of theirs is kept
    # from an earlier request.
    beside = {"large": [paths[kind] for kind in ("png", "jpeg", "webp", "bmp")],
              "cap-sized": [paths[kind] for kind in caps] + [paths["png"]],
              "many-scan": many_scans}
    picture = png_picture(800, 600)
    honest = {}
    for what in beside:
        copies = []
        for n, original in enumerate(beside[what]):
            copies.append(os.path.join(folder, f"beside_{what}_{n}.zip"))
            shutil.copyfile(original, copies[-1])
        beside[what] = copies
        honest[what] = os.path.join(folder, f"honest_{what}.zip")
        write_zip(honest[what], "001.png", picture, len(picture), zlib.crc32(picture), 0)
    honest_covers = {"flat_bmp": ("cover.bmp", bmp_picture(3000, 2000)),
                     "workflow_png": ("cover.png", png_with_workflow(64, 48, 12 << 20))}
    for kind, (name, data) in honest_covers.items():
        paths[kind] = os.path.join(folder, f"honest_{kind}.zip")
        deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = deflate.compress(data) + deflate.flush()
        write_zip(paths[kind], name, packed, len(data), zlib.crc32(data), 8)

    server = subprocess.Popen([os.path.join(options.build, "lorvane-headless"), "serve", "--data",
                               os.path.join(folder, "data"), "--port", "0"], stdout=subprocess.PIPE, text=True)
    ok = True
    try:
        first = server.stdout.readline()
        base = first.split()[1]
        request = urllib.request.Request(base + "ipc/plugin:shell|info", data=b"{}", method="POST")
        with urllib.request.urlopen(request, timeout=options.limit) as reply:
            asset_base = json.load(reply)["asset_base"]

        # A path is served once the archive is open, as the page's archive view opens it. The opening
        # hands its entries to the background analysis, which the close takes back; what it had begun is
        # waited out, so that the figures are the covers' alone.
        known = list(paths.values()) + list(honest.values())
        for copies in beside.values():
            known += copies
        for path in known:
            for command in ("open_archive_session", "close_archive_session"):
                request = urllib.request.Request(base + "ipc/" + command, method="POST",
                                                 data=json.dumps({"archivePath": path}).encode())
                with urllib.request.urlopen(request, timeout=options.limit) as reply:
                    reply.read()
        wait_idle(server.pid, options.limit)

        def cover_url(path):
            return asset_base + "archive-asset/?" + urllib.parse.urlencode({"path": path, "cover": "1"})

        for kind in list(bombs) + list(caps) + ["many_scans"] + list(honest_covers):
            wait_idle(server.pid, options.limit)
            for attempt in range(options.repeat):
                idle = status_kib(server.pid, "VmRSS")
                peak_reset(server.pid)
                status, seconds = answer(curl(cover_url(paths[kind]), options.limit))
                growth = status_kib(server.pid, "VmHWM") - idle
                ok = ok and status != 0
                print(json.dumps({"cover": kind, "attempt": attempt, "status": status, "seconds": seconds,
                                  "peak_growth_mb": round(growth / 1024, 1)}))
        for what, bomb_paths in beside.items():
            wait_idle(server.pid, options.limit)
            idle = status_kib(server.pid, "VmRSS")
            peak_reset(server.pid)
            asked = [curl(cover_url(path), options.limit) for path in bomb_paths]
            time.sleep(0.05)
            status, seconds = answer(curl(cover_url(honest[what]), options.limit))
            bomb_answers = [answer(process) for process in asked]
            growth = status_kib(server.pid, "VmHWM") - idle
            ok = ok and status == 200
            print(json.dumps({"cover": f"honest, beside four {what} bombs", "status": status,
                              "seconds": seconds, "bombs": bomb_answers,
                              "peak_growth_mb": round(growth / 1024, 1)}))
    finally:
        server.terminate()
        server.wait(timeout=options.limit)
        shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
