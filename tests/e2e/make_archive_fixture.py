#!/usr/bin/env python3
"""Writes the archive the archive-asset script test serves: a 1200 x 800 PNG cover, a JPEG page padded to
9 MiB (so it is served as its display copy), a Deflate-compressed video entry and a text entry.

Usage: make_archive_fixture.py OUT.zip"""
import base64
import struct
import sys
import zipfile
import zlib

# 32 x 24 pixels, baseline, 4:2:0.
TINY_JPEG = base64.b64decode("/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/2wBDAQkJCQwLDBgNDRgyIRwhMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjIyMjL/wAARCAAYACADASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDi6K9L/wCFS/8AUb/8lP8A7Oj/AIVL/wBRv/yU/wDs6+G/tjBfz/g/8j9Z/t7L/wDn5+Ev8j5oor0v/hUv/Ub/APJT/wCzo/4VL/1G/wDyU/8As6+m/tjBfz/g/wDI/Dv7ey7/AJ+fhL/I+l6KKK/ID6s8zooor6c/DT//2Q==")


def png(width, height):
    """Four flat quadrants: red, green / blue, white."""
    colours = [(b"\xff\x00\x00", b"\x00\xff\x00"), (b"\x00\x00\xff", b"\xff\xff\xff")]
    rows = []
    for y in range(height):
        left, right = colours[0 if y < height // 2 else 1]
        rows.append(b"\x00" + left * (width // 2) + right * (width - width // 2))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
            + chunk(b"IEND", b""))


def padded_jpeg(size):
    """The JPEG with comment segments after its SOI until it is at least `size` bytes."""
    pieces = [TINY_JPEG[:2]]
    total = len(TINY_JPEG)
    while total < size:
        body = min(65533, size - total)
        pieces.append(b"\xff\xfe" + struct.pack(">H", body + 2) + b"c" * body)
        total += body + 4
    pieces.append(TINY_JPEG[2:])
    return b"".join(pieces)


def main():
    with zipfile.ZipFile(sys.argv[1], "w") as archive:
        archive.writestr(zipfile.ZipInfo("001.png"), png(1200, 800), zipfile.ZIP_STORED)
        archive.writestr(zipfile.ZipInfo("002.jpg"), padded_jpeg(9 << 20), zipfile.ZIP_DEFLATED)
        archive.writestr(zipfile.ZipInfo("clip.mp4"), bytes(range(256)) * 4096, zipfile.ZIP_DEFLATED)
        archive.writestr(zipfile.ZipInfo("notes.txt"), "hello archive\n", zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    main()
