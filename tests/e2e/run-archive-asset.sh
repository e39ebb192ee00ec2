#!/usr/bin/env bash
# The archive-asset scheme from outside: `lorvane-headless serve` from the build folder $1 on a catalog
# holding one archive, asked with curl for an entry (whole and one range), a cover and a display copy,
# and for archive paths it must refuse; failed requests leave their records in error.jsonl.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:?usage: tests/e2e/run-archive-asset.sh BUILD_DIR}"
headless="$build/lorvane-headless"
if [ ! -x "$headless" ]; then
  echo "run-archive-asset: $headless is missing; build it first" >&2
  exit 1
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}

work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/media" "$work/elsewhere" "$work/data"
python3 tests/e2e/make_archive_fixture.py "$work/media/book.zip"
cp "$work/media/book.zip" "$work/elsewhere/loose.zip"
json_text() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }
url_text() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
archive="$work/media/book.zip"
id=$(python3 -c 'import hashlib, sys; print(hashlib.md5(sys.argv[1].lower().encode()).hexdigest())' "$archive")

start_server() {
  : >"$work/serve.out"
  "$headless" serve --data "$work/data" >"$work/serve.out" 2>>"$work/serve.err" &
  server=$!
  page="" base=""
  for _ in $(seq 1 600); do  # a minute: a loaded machine starts the sanitizer build slowly
    page=$(sed -n 's/^serving \(http:[^ ]*\) .*/\1/p' "$work/serve.out")
    base=$(sed -n 's/^assets at //p' "$work/serve.out")
    [ -n "$page" ] && [ -n "$base" ] && return 0
    sleep 0.1
  done
  echo "run-archive-asset: the server did not start" >&2
  cat "$work/serve.err" >&2
  exit 1
}
stop_server() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
}
start_server
# The catalog gets its archive as the page's boot and folder dialog would put it there.
ipc() { curl -sf -X POST -H 'Content-Type: application/json' --data "$2" "${page}ipc/$1" >/dev/null; }
ipc start_background_workers '{}'
ipc scan_folder "{\"folderPath\": $(json_text "$work/media")}"

failures=0
passed=0
# check NAME EXPECTED_STATUS EXPECTED_TYPE QUERY [curl options...]: the status and Content-Type of one GET
# (or HEAD with -I) of archive-asset with that query; the body is left in $work/body.
check() {
  local name=$1 status=$2 type=$3 query=$4
  shift 4
  local got
  got=$(curl -s -o "$work/body" -D "$work/headers" -w '%{http_code} %{content_type}' "$@" "${base}archive-asset/?$query")
  if [ "$got" = "$status $type" ]; then
    passed=$((passed + 1))
    echo "ok   $name: $got"
  else
    failures=$((failures + 1))
    echo "FAIL $name: expected '$status $type', got '$got'; body: $(head -c 200 "$work/body")"
  fi
}
expect() {
  if eval "$2"; then passed=$((passed + 1)); echo "ok   $1"; else failures=$((failures + 1)); echo "FAIL $1"; fi
}

check "entry" 200 "image/png" "id=$id&entry=001.png&m=1"
same_as_entry() {
  python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]) != open(sys.argv[3], "rb").read())' \
    "$archive" "$1" "$work/body"
}
expect "entry bytes are the entry's" "same_as_entry 001.png"
check "entry range" 206 "video/mp4" "id=$id&entry=clip.mp4" -H "Range: bytes=100-199"
expect "range is 100 bytes" "[ \$(stat -c %s '$work/body') -eq 100 ] && grep -qi '^content-range: bytes 100-199/1048576' '$work/headers'"
check "entry HEAD" 200 "video/mp4" "id=$id&entry=clip.mp4" -I
expect "HEAD states the entry's size" "grep -qi '^content-length: 1048576' '$work/headers'"
check "text entry" 200 "text/plain; charset=utf-8" "id=$id&entry=notes.txt"
check "cover" 200 "image/jpeg" "id=$id&cover=1&index=0&m=1"
expect "cover is a JPEG" "head -c 3 '$work/body' | od -An -tx1 | grep -q 'ff d8 ff'"
check "cover again (stored)" 200 "image/jpeg" "id=$id&cover=1&index=0&retry=1"
check "cover in full" 200 "image/png" "id=$id&cover=1&full=1"
check "display copy" 200 "image/jpeg" "id=$id&entry=002.jpg"
expect "display copy is far smaller than the 9 MiB page" "[ \$(stat -c %s '$work/body') -lt 1048576 ]"
check "page in full" 200 "image/jpeg" "id=$id&entry=002.jpg&full=1"
expect "full page is the entry itself" "same_as_entry 002.jpg"
check "catalogued path" 200 "image/png" "path=$(url_text "$archive")&entry=001.png"
check "uncatalogued path" 403 "text/plain; charset=utf-8" "path=$(url_text "$work/elsewhere/loose.zip")&entry=001.png"
expect "refusal text" "grep -qx 'Archive path is not catalogued, previewed or open' '$work/body'"
check "path of another file" 403 "text/plain; charset=utf-8" "path=$(url_text /etc/hostname.zip)&entry=x"
check "unknown id" 404 "text/plain; charset=utf-8" "id=0123&entry=001.png"
check "missing entry" 404 "text/plain; charset=utf-8" "id=$id&entry=nothing.png"
expect "failed requests are logged with the run id" \
  "[ \$(grep -c '\"category\":\"archive_asset\".*\"run_id\"' '$work/data/error.jsonl') -eq 4 ]"

expect "one stored cover" "[ \$(sqlite3 '$work/data/lorvane.db' 'SELECT count(*) FROM archive_thumbnails') -eq 1 ]"

# After a restart the cover comes from its stored row: marked here, so only the row can answer it.
stop_server
sqlite3 "$work/data/lorvane.db" "UPDATE archive_thumbnails SET data = CAST('stored cover' AS BLOB)"
start_server
check "cover after a restart" 200 "image/jpeg" "id=$id&cover=1&index=0"
expect "served from the stored row" "[ \"\$(cat '$work/body')\" = 'stored cover' ]"
stop_server

if grep -q "ERROR: \(AddressSanitizer\|LeakSanitizer\)\|runtime error:" "$work/serve.err"; then
  failures=$((failures + 1))
  echo "FAIL the server reported a sanitizer error:"
  cat "$work/serve.err"
fi
echo "archive-asset: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
