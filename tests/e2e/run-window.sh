#!/usr/bin/env bash
# The real window under Xvfb and openbox: first start with defaults, saved geometry restored, the page
# booting to ready, the page's requests to the window, geometry written at close (window manager and page
# close), maximized state, media loaded from the asset server, the media viewer over a scanned folder, a
# media folder added through the folder chooser, files leaving the window (clipboard, default program,
# folder, drag out), the comic reader going full screen and back, and the fatal exit when
# the catalog cannot be opened. Usage: run-window.sh BUILD_DIR
set -uo pipefail

build=$(cd "${1:?usage: run-window.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
artifacts=$root/test-artifacts/window
mkdir -p "$artifacts"
rm -f "$artifacts"/*
work=$(mktemp -d /tmp/lorvane-window.XXXXXX)
helpers=()

cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The program checks for leaks as it ends (a leak turns its exit code into 1, which the checks below see).
# Full allocation stacks let the suppressions name the platform libraries' functions.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:fast_unwind_on_malloc=0"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
passed=0
failed=0

check() {  # check DESCRIPTION COMMAND...
  local description=$1
  shift
  boot_phase=
  if "$@"; then
    echo "ok - $description"
    passed=$((passed + 1))
  else
    echo "not ok - $description"
    [ -n "$boot_phase" ] && echo "    boot phase: $boot_phase"
    failed=$((failed + 1))
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

now_ms() { date +%s%3N; }
eventually() {  # eventually SECONDS COMMAND...: the command succeeds before the deadline (its last words shown)
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$(now_ms)" -lt "$deadline" ] || { "$@"; return 1; }
    sleep 0.05
  done
}

for tool in Xvfb openbox xdotool xwininfo xprop import WebKitWebDriver curl node gst-launch-1.0 sqlite3 dbus-daemon xclip cc; do
  command -v "$tool" >/dev/null || { echo "not ok - $tool is missing (scripts/setup installs it)"; failed=1; finish; }
done
[ -x "$build/lorvane" ] || { echo "not ok - $build/lorvane was not built"; failed=1; finish; }

# A display of our own, with a window manager: moves, maximising and Alt+F4 need one.
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
helpers+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display
openbox >"$work/openbox.log" 2>&1 &
helpers+=($!)
# The window manager announces itself on the root window once it manages windows.
eventually 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  { echo "not ok - the window manager did not start"; failed=1; finish; }

# The data folder sits beside the executable, so the program is copied (a link would resolve back to the
# build folder) into a folder whose data folder is a temporary one.
app=$work/app
mkdir -p "$app"
cp "$build/lorvane" "$app/lorvane"
data=$app/data
settings=$data/settings.json

free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}
json_value() {  # the "value" of a WebDriver answer on stdin, as JSON text
  node -e 'let d = ""; process.stdin.on("data", (c) => (d += c)).on("end", () => {
    try { console.log(JSON.stringify(JSON.parse(d).value)); } catch { console.log("null"); } })'
}
script_body() { node -e 'console.log(JSON.stringify({script: process.argv[1], args: []}))' "$1"; }

app_pid=
app_log=
started_at=
driver_pid=
driver_port=
session=

start_app() {  # start_app NAME: the program with no arguments, drivable by WebKitWebDriver
  app_log=$work/$1.log
  inspector_port=$(free_port)
  started_at=$(now_ms)
  WEBKIT_INSPECTOR_SERVER=127.0.0.1:$inspector_port "$app/lorvane" </dev/null >"$app_log" 2>&1 &
  app_pid=$!
}

exit_code=
wait_exit() {  # wait_exit SECONDS: sets exit_code to the program's, or 124 when it had to be killed
  local deadline=$(($(now_ms) + $1 * 1000))
  while kill -0 "$app_pid" 2>/dev/null && [ "$(now_ms)" -lt "$deadline" ]; do sleep 0.1; done
  if kill -0 "$app_pid" 2>/dev/null; then
    kill -9 "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    exit_code=124
    return
  fi
  exit_code=0
  wait "$app_pid" || exit_code=$?
}

window_id=
find_window() {
  window_id=
  for _ in $(seq 300); do
    window_id=$(xdotool search --onlyvisible --name '^Lorvane$' 2>/dev/null | head -1)
    [ -n "$window_id" ] && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

geometry() {  # "X Y WIDTH HEIGHT" of the window, outer position and inner size
  xwininfo -id "$window_id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, y, w, h}'
}

# WebDriver attaches to the running program through its inspector port.
attach_driver() {
  driver_port=$(free_port)
  WebKitWebDriver --port="$driver_port" --target="127.0.0.1:$inspector_port" >"$work/driver.log" 2>&1 &
  driver_pid=$!
  helpers+=("$driver_pid")
  session=
  for _ in $(seq 100); do
    session=$(curl -s -m 5 -X POST -H 'Content-Type: application/json' -d '{"capabilities":{"alwaysMatch":{}}}' \
      "http://127.0.0.1:$driver_port/session" 2>/dev/null |
      json_value | sed -n 's/.*"sessionId":"\([^"]*\)".*/\1/p')
    [ -n "$session" ] && return 0
    sleep 0.1
  done
  return 1
}

detach_driver() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null
  wait "$driver_pid" 2>/dev/null
  driver_pid=
}

page_eval() {  # page_eval SCRIPT: the script's JSON value
  local body
  body=$(script_body "$1")
  curl -s -m 5 -X POST -H 'Content-Type: application/json' -d "$body" \
    "http://127.0.0.1:$driver_port/session/$session/execute/sync" |
    json_value
}

# page_eval_async SCRIPT [COMMAND...]: the value the script hands to its callback; COMMAND runs the moment
# before the script is sent.
page_eval_async() {
  local body
  body=$(script_body "$1")
  "${@:2}"
  curl -s -m 10 -X POST -H 'Content-Type: application/json' -d "$body" \
    "http://127.0.0.1:$driver_port/session/$session/execute/async" |
    json_value
}

# The page's dark-scheme query after `set_window_theme` with THEME (a JSON value), or the command's error.
theme_after() {
  page_eval_async 'const done = arguments[arguments.length - 1];
    fetch("lorvane://app/ipc/set_window_theme", {method: "POST", body: JSON.stringify({theme: '"$1"'})})
      .then(async (r) => r.ok ? setTimeout(() => done(matchMedia("(prefers-color-scheme: dark)").matches), 300)
                              : done(await r.text()));'
}

# The text of the answer to the shell request NAME with the JSON body BODY, or "status N: text", as a JSON
# string; COMMAND runs the moment before the request is sent.
shell_request() {  # shell_request NAME BODY [COMMAND...]
  page_eval_async 'const done = arguments[arguments.length - 1];
    fetch("lorvane://app/ipc/" + encodeURIComponent("'"$1"'"), {method: "POST", body: '"'$2'"'})
      .then(async (r) => { const text = await r.text(); done(r.ok ? text : `status ${r.status}: ${text}`); });' "${@:3}"
}

boot_phase=
wait_ready() {  # the page marks its boot phase on its root; "ready" ends the boot
  local deadline=$(($(now_ms) + 20000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    boot_phase=$(page_eval 'return document.querySelector("[data-boot-phase]")?.getAttribute("data-boot-phase") ?? null' 2>/dev/null)
    [ "$boot_phase" = '"ready"' ] && return 0
    sleep 0.1
  done
  return 1
}

setting() {  # setting KEY: the value as written in settings.json (one key per line, two-space indent)
  sed -n "s/^  \"$1\": \(.*\)\$/\1/p" "$settings" | sed 's/,$//'
}

startup_ms() {  # from the launch to the page's first answered command
  local answered
  answered=$(sed -n 's/^lorvane: first command answered at \([0-9]*\) ms$/\1/p' "$app_log" | head -1)
  [ -n "$answered" ] && echo $((answered - started_at))
}

close_with_window_manager() {
  xdotool windowactivate --sync "$window_id" >/dev/null 2>&1
  xdotool key --clearmodifiers alt+F4
}

equals() { [ "$1" = "$2" ] || { echo "    expected [$2], got [$1]"; return 1; }; }

# Events reach the page through its entry point; a wrapper records what arrives.
record_window_events() {
  page_eval 'const deliver = window.__lorvaneEmit; window.__seen = [];
    window.__lorvaneEmit = (name, payload) => { window.__seen.push([name, JSON.parse(payload)]); return deliver?.(name, payload); };
    return true' >/dev/null
}
heard() {  # heard EVENT PAYLOAD: the page has heard the window's event with that payload (JSON text)
  local seen
  seen=$(page_eval 'return window.__seen.filter(([n]) => n.startsWith("lorvane://window-")).map(([n, p]) => n + " " + JSON.stringify(p)).join("\n")')
  grep -qF "lorvane://$1 ${2//\"/\\\"}" <<<"$seen" || { echo "    heard: $seen"; return 1; }
}
# The page has drawn what it holds: two frames of its own have passed (a screenshot then shows them).
painted() {
  equals "$(page_eval_async 'const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));')" true
}
geometry_is() { equals "$(geometry)" "$1"; }

# 1. First start: no data folder, so the defaults size the window; the user moves and resizes it and
#    closes it through the window manager.
start_app first
check "first start shows the window titled Lorvane" find_window
check "first start creates the data folder with the web view's folder" test -d "$data/.webview"
read -r x y width height <<<"$(geometry)"
check "first start restores the default size 1280x800" equals "$width x $height" "1280 x 800"
check "the driver attaches to the window" attach_driver
check "the page boots to ready" wait_ready
first_startup=$(startup_ms)
record_window_events
# The undecorated window has resize zones along its edges: a drag from the right edge widens it.
read -r x y width height <<<"$(geometry)"
xdotool mousemove $((x + width - 2)) $((y + height / 2)) sleep 0.2 mousedown 1 sleep 0.2 \
  mousemove $((x + width + 98)) $((y + height / 2)) sleep 0.3 mouseup 1
check "a drag from the right edge resizes the window" eventually 5 geometry_is "$x $y $((width + 100)) $height"
xdotool windowmove "$window_id" 120 90
xdotool windowsize "$window_id" 1000 700
check "the page hears the window move" eventually 5 heard window-moved '{"x":120,"y":90}'
check "the page hears the window resize" eventually 5 heard window-resized '{"width":1000,"height":700}'
detach_driver
close_with_window_manager
wait_exit 15
check "closing through the window manager exits with 0" equals "$exit_code" 0
check "the close stored the moved and resized geometry" \
  equals "$(setting window_x) $(setting window_y) $(setting window_width) $(setting window_height) $(setting is_maximized)" \
  "120.0 90.0 1000.0 700.0 false"

# 2. The saved geometry comes back; `relaunch_app` saves the geometry and starts the program anew.
start_app second
check "second start shows the window" find_window
read -r x y width height <<<"$(geometry)"
check "second start restores the saved position and size" equals "$x $y $width $height" "120 90 1000 700"
check "the driver attaches again" attach_driver
check "the page boots to ready again" wait_ready
second_startup=$(startup_ms)
record_window_events
painted
import -window root "$artifacts/window.png" 2>/dev/null
check "a screenshot was taken" test -s "$artifacts/window.png"
check "set_window_theme dark darkens the page" equals "$(theme_after '"dark"')" true
check "set_window_theme light lightens it" equals "$(theme_after '"light"')" false
check "set_window_theme refuses Dark by name" equals "$(theme_after '"Dark"')" '"unsupported theme: Dark"'
shell_info=$(shell_request 'plugin:shell|info' '{}')
scheme_info() { [[ $1 =~ ^\"\{\\\"transport\\\":\\\"scheme\\\",\\\"asset_base\\\":\\\"http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/\\\"\}\"$ ]]; }
check "the shell tells the page it runs in the window, with the asset server's base" scheme_info "$shell_info"
check "the window answers its inner size" \
  equals "$(shell_request 'plugin:window|inner_size' '{}')" '"{\"width\":1000,\"height\":700}"'
check "the window answers that it is not maximized" equals "$(shell_request 'plugin:window|is_maximized' '{}')" '"false"'
check "a window request with a bad size is refused by the argument reader" \
  equals "$(shell_request 'plugin:window|set_size' '{"width":0,"height":700}')" \
  '"status 400: invalid args `width` for command `plugin:window|set_size`: expected a positive size"'
xdotool windowmove "$window_id" 300 200
# The program saves what it has been told of its window.
eventually 5 heard window-moved '{"x":300,"y":200}'
old_pid=$app_pid
page_eval 'fetch("lorvane://app/ipc/relaunch_app", {method: "POST", body: "{}"}); return true' >/dev/null 2>&1
wait_exit 15
detach_driver
check "relaunch_app ends the running program with 0" equals "$exit_code" 0
check "relaunch_app stored the new position" equals "$(setting window_x) $(setting window_y)" "300.0 200.0"
# The new process is no child of this script: it is found by its window, whose id the X server may
# well hand out again, so by the process behind it.
relaunched=
relaunched_pid=
for _ in $(seq 300); do
  for candidate in $(xdotool search --onlyvisible --name '^Lorvane$' 2>/dev/null); do
    pid=$(xdotool getwindowpid "$candidate" 2>/dev/null)
    if [ -n "$pid" ] && [ "$pid" != "$old_pid" ]; then relaunched=$candidate relaunched_pid=$pid; fi
  done
  [ -n "$relaunched" ] && break
  sleep 0.1
done
check "the relaunched program shows its window" test -n "$relaunched"
if [ -n "$relaunched" ]; then
  window_id=$relaunched
  read -r x y width height <<<"$(geometry)"
  check "the relaunched window stands where the old one was left" equals "$x $y $width $height" "300 200 1000 700"
  close_with_window_manager
  for _ in $(seq 150); do kill -0 "$relaunched_pid" 2>/dev/null || break; sleep 0.1; done
  check "the relaunched program ends when its window is closed" bash -c "! kill -0 $relaunched_pid 2>/dev/null"
fi

# 3. A window saved maximized starts maximized; the page's own close request keeps the last normal
#    geometry and marks it maximized.
sed -i 's/^  "is_maximized": .*,$/  "is_maximized": true,/' "$settings"
start_app maximized
check "a maximized start shows the window" find_window
check "the driver attaches to the maximized window" attach_driver
check "the window is maximized" eventually 5 bash -c "xprop -id $window_id _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_VERT"
answers() { equals "$(shell_request "$1" '{}')" "$2"; }
check "the window answers that it is maximized" eventually 5 answers 'plugin:window|is_maximized' '"true"'
page_eval 'fetch("lorvane://app/ipc/" + encodeURIComponent("plugin:window|close"), {method: "POST", body: "{}"}); return true' >/dev/null 2>&1
wait_exit 15
detach_driver
check "the page's close request exits with 0" equals "$exit_code" 0
check "the maximized close kept the normal geometry" \
  equals "$(setting window_x) $(setting window_y) $(setting window_width) $(setting window_height) $(setting is_maximized)" \
  "300.0 200.0 1000.0 700.0 true"

# 4. Media from the asset server: a picture, a video made here and an Ogg audio file, catalogued while the
#    program is closed, load in the web view from their lor-asset URLs; the video plays, and a seek to its
#    middle lands within 300 ms.
media=$work/media
mkdir -p "$media"
gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! pngenc ! \
  filesink location="$media/picture.png" >/dev/null 2>&1
gst-launch-1.0 -q videotestsrc num-buffers=300 ! video/x-raw,width=320,height=240,framerate=30/1 ! \
  vp8enc deadline=1 ! webmmux ! filesink location="$media/clip.webm" >/dev/null 2>&1
gst-launch-1.0 -q audiotestsrc num-buffers=200 ! audioconvert ! vorbisenc ! oggmux ! \
  filesink location="$media/tone.ogg" >/dev/null 2>&1
check "the test media were made" test -s "$media/picture.png" -a -s "$media/clip.webm" -a -s "$media/tone.ogg"
item_id() { printf '%s' "${1,,}" | md5sum | cut -d' ' -f1; }
catalogue() {  # catalogue ID NAME TYPE (the ids a scan gives them, so the start-up rescan keeps them)
  sqlite3 "$data/lorvane.db" "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size,
    created_at, modified_at) SELECT '$1', id, '$2', '${2##*.}', '$3', $(stat -c %s "$media/$2"), 0, 0
    FROM directories WHERE path = '$media'"
}
# A watched folder holds them: items under none are removed when the program starts.
sqlite3 "$data/lorvane.db" "INSERT INTO directories (path) VALUES ('$media');
  INSERT INTO watched_folders (path, added_at) VALUES ('$media', 0)"
catalogue "$(item_id "$media/picture.png")" picture.png image
catalogue "$(item_id "$media/clip.webm")" clip.webm video
catalogue "$(item_id "$media/tone.ogg")" tone.ogg audio
start_app media
check "the media start shows the window" find_window
check "the driver attaches for the media" attach_driver
check "the page boots to ready with the media catalogued" wait_ready
asset_base=$(page_eval_async 'const done = arguments[arguments.length - 1];
  fetch("lorvane://app/ipc/" + encodeURIComponent("plugin:shell|info"), {method: "POST", body: "{}"})
    .then((r) => r.json()).then((info) => done(info.asset_base), (e) => done(String(e)));')
is_asset_base() { [[ $1 =~ ^\"http://127\.0\.0\.1:[0-9]+/[0-9a-f]{32}/\"$ ]]; }
check "the shell names the asset server's base" is_asset_base "$asset_base"
page_eval 'const base = '"$asset_base"';
  const url = (id) => base + "lor-asset/?id=" + encodeURIComponent(id) + "&m=1";
  const media = (window.__media = {});
  const picture = new Image();
  picture.onload = () => (media.picture = picture.naturalWidth + "x" + picture.naturalHeight);
  picture.onerror = () => (media.picture = "error");
  picture.src = url("'"$(item_id "$media/picture.png")"'");
  const audio = document.createElement("audio");
  audio.preload = "metadata";
  audio.onloadedmetadata = () => (media.audio = audio.duration > 0 ? "loaded" : "no duration");
  audio.onerror = () => (media.audio = "error " + audio.error?.code);
  audio.src = url("'"$(item_id "$media/tone.ogg")"'");
  const video = document.createElement("video");
  video.muted = true;
  video.onerror = () => (media.video = "error " + video.error?.code);
  video.src = url("'"$(item_id "$media/clip.webm")"'");
  document.body.appendChild(video);
  video.play().then(() => (media.playing = true), (e) => (media.video = "play failed: " + e));
  return true' >/dev/null
media_state() {  # media_state KEY: the recorded value, after up to 10 seconds
  local value
  for _ in $(seq 100); do
    value=$(page_eval "return window.__media?.$1 ?? null")
    [ "$value" != null ] && [ -n "$value" ] && break
    sleep 0.1
  done
  echo "$value"
}
check "the picture loads from lor-asset" equals "$(media_state picture)" '"64x48"'
check "the Ogg audio loads from lor-asset" equals "$(media_state audio)" '"loaded"'
played=
for _ in $(seq 100); do
  played=$(page_eval 'const v = document.querySelector("video"); return v && v.currentTime > 0.5 ? "playing" : (window.__media.video ?? null)')
  [ "$played" != null ] && break
  sleep 0.1
done
check "the video plays: its time advances" equals "$played" '"playing"'
page_eval 'const v = document.querySelector("video"); const media = window.__media;
  v.addEventListener("seeked", () => { media.seek_ms = Math.round(performance.now() - media.seek_from);
    media.seek_to = v.currentTime; }, {once: true});
  media.middle = v.duration / 2; media.seek_from = performance.now(); v.currentTime = media.middle; return true' >/dev/null
seek_ms=$(media_state seek_ms)
landed=$(page_eval 'const m = window.__media; return Math.abs(m.seek_to - m.middle) < 0.5')
check "a seek to the middle of the video lands within 300 ms (took ${seek_ms} ms)" \
  bash -c "[ '$seek_ms' != null ] && [ '$seek_ms' -le 300 ] && [ '$landed' = true ]"
detach_driver
close_with_window_manager
wait_exit 15
check "the media window closes with 0" equals "$exit_code" 0

# 4b. The viewer in the window: a scanned folder's ComfyUI picture, WebM clip and Ogg tone open from their
#     tiles; the clip plays and seeks with the viewer's keys, the tone shows its waveform, and the picture
#     shows its generation metadata in the panel beside it.
shown=$work/shown
mkdir -p "$shown"
# Pictures enough to hold the arrow key over.
node --input-type=module -e '
  import { pngBytes } from "'"$root"'/tests/e2e/support.mjs";
  import { writeFileSync } from "node:fs";
  for (let n = 0; n < 120; n++) writeFileSync(`${process.argv[1]}/held-${String(n).padStart(3, "0")}.png`, pngBytes(32, 24, [n * 2, 90, 160]));' "$shown"
# Older than the three files made below, so that those stay among the first tiles.
touch -d '-1 hour' "$shown"/held-*.png
node --input-type=module -e '
  import { pngBytes } from "'"$root"'/tests/e2e/support.mjs";
  import { writeFileSync } from "node:fs";
  const prompt = JSON.stringify({
    1: { class_type: "CheckpointLoaderSimple", inputs: { ckpt_name: "windowModel_v2.safetensors" } },
    2: { class_type: "CLIPTextEncode", inputs: { text: "a paper crane on a desk", clip: ["1", 1] } },
    3: { class_type: "CLIPTextEncode", inputs: { text: "blurry", clip: ["1", 1] } },
    4: { class_type: "KSampler", inputs: { seed: 4242, steps: 20, cfg: 5, sampler_name: "euler",
         model: ["1", 0], positive: ["2", 0], negative: ["3", 0] } },
  });
  writeFileSync(process.argv[1], pngBytes(640, 400, [200, 90, 140], { prompt }));' "$shown/crane.png"
gst-launch-1.0 -q videotestsrc num-buffers=300 ! video/x-raw,width=320,height=240,framerate=30/1 ! \
  vp8enc deadline=1 ! webmmux ! filesink location="$shown/clip.webm" >/dev/null 2>&1
gst-launch-1.0 -q audiotestsrc num-buffers=200 ! audioconvert ! vorbisenc ! oggmux ! \
  filesink location="$shown/tone.ogg" >/dev/null 2>&1
start_app viewer
check "the viewer start shows the window" find_window
check "the driver attaches for the viewer" attach_driver
check "the page boots to ready for the viewer" wait_ready
scan_in_page() {  # scan_in_page FOLDER: the page's scan_folder request, "scanned" or its failure
  page_eval_async 'const done = arguments[arguments.length - 1];
    fetch("lorvane://app/ipc/scan_folder", {method: "POST", body: JSON.stringify({folderPath: "'"$1"'"})})
      .then((r) => done(r.ok ? "scanned" : "status " + r.status), (e) => done(String(e)));'
}
check "the viewer's folder is scanned" equals "$(scan_in_page "$shown")" '"scanned"'
tile_count() {
  local count
  for _ in $(seq 100); do
    count=$(page_eval 'return ["'"$(item_id "$shown/crane.png")"'", "'"$(item_id "$shown/clip.webm")"'", "'"$(item_id "$shown/tone.ogg")"'"]
      .filter((id) => document.querySelector(`[data-tile-id="${id}"]`)).length')
    [ "$count" = 3 ] && return 0
    sleep 0.1
  done
  return 1
}
check "the scanned files show as tiles" tile_count
open_tile() { page_eval 'document.querySelector("[data-tile-id=\"'"$(item_id "$1")"'\"]").click(); return true' >/dev/null; }
viewer_value() {  # viewer_value SCRIPT: the script's value once it is not null, after up to 10 seconds
  local value
  for _ in $(seq 100); do
    value=$(page_eval "$1")
    [ "$value" != null ] && [ -n "$value" ] && break
    sleep 0.1
  done
  echo "$value"
}
open_tile "$shown/clip.webm"
check "the clip plays in the viewer: its time advances" equals \
  "$(viewer_value 'const v = document.querySelector("video[data-viewer-video]"); return v && v.currentTime > 0.5 ? "playing" : null')" '"playing"'
xdotool windowactivate --sync "$window_id" >/dev/null 2>&1
xdotool key --clearmodifiers space
paused_at=$(viewer_value 'const v = document.querySelector("video[data-viewer-video]"); return v.paused ? v.currentTime : null')
xdotool key --clearmodifiers l
check "the L key seeks the paused clip 5 s on (from $paused_at s)" equals \
  "$(viewer_value 'const v = document.querySelector("video[data-viewer-video]");
     return !v.seeking && Math.abs(v.currentTime - ('"$paused_at"' + 5)) < 0.05 ? "seeked" : null')" '"seeked"'
check "the footer shows the new time of the clip" equals \
  "$(viewer_value 'const t = document.querySelector("[data-viewer-time]")?.textContent; return /^00:0[5-9] \/ 00:10$/.test(t) ? "shown" : t')" '"shown"'
xdotool key --clearmodifiers Escape
open_tile "$shown/tone.ogg"
check "the tone shows its waveform" equals \
  "$(viewer_value 'const c = document.querySelector("canvas[data-viewer-waveform]"); if (!c) return null;
     const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data; let n = 0;
     for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++; return n > 2000 ? "drawn" : null')" '"drawn"'
page_eval 'document.querySelector("audio[data-viewer-audio]").play(); return true' >/dev/null
check "the waveform lights up while the tone plays" equals \
  "$(viewer_value 'return document.querySelector("canvas[data-viewer-waveform=playing]") ? "playing" : null')" '"playing"'
xdotool key --clearmodifiers Escape
open_tile "$shown/crane.png"
check "the panel beside the picture shows its prompt, seed and model" equals \
  "$(viewer_value 'const p = document.querySelector("[data-metadata-panel]")?.innerText ?? "";
     return ["a paper crane on a desk", "Seed: 4242", "モデル: windowModel_v2.safetensors"].every((t) => p.includes(t)) &&
       document.querySelector("img[data-viewer-picture=ready]") ? "shown" : null')" '"shown"'
painted
import -window "$window_id" "$artifacts/viewer.png" 2>/dev/null
check "a screenshot of the viewer with its panel was taken" test -s "$artifacts/viewer.png"
# Holding the arrow key for 3 s (84 presses 36 ms apart, and the X server repeating the held key): the page
# logs each step shown and the release as the keyboard stamped it, on its own clock. The web view hands the
# page its key events in order, so once the release has arrived every press has been handled.
page_eval 'const log = (window.__held = { shown: [], releasedAt: null });
  window.addEventListener("keyup", (event) => (log.releasedAt = event.timeStamp), true);
  const footer = () => document.querySelector("[data-viewer-position]")?.textContent;
  let last = footer();
  new MutationObserver(() => {
    const now = footer();
    if (now !== last && now !== undefined) log.shown.push({ at: performance.now(), position: now });
    last = now;
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true' >/dev/null
held_position=$(page_eval 'return document.querySelector("[data-viewer-position]").textContent')
held_position=${held_position//\"/}
held_key=Right
[ "${held_position%% /*}" -gt $(( ${held_position##*/ } / 2 )) ] && held_key=Left
xdotool windowactivate --sync "$window_id" >/dev/null 2>&1
xdotool keydown --delay 36 $(printf "$held_key %.0s" $(seq 84))
xdotool keyup "$held_key"
# "STEPS STEPS_AFTER_THE_RELEASE POSITION..." once the release has reached the page and the last step is
# shown.
held=
release_handled() {
  held=$(page_eval 'const log = window.__held;
    if (log.releasedAt === null || document.querySelector("[data-viewer]")?.getAttribute("data-viewer-stepping") !== "idle") return null;
    const after = log.shown.filter((step) => step.at > log.releasedAt).map((step) => step.position.replace(/ /g, ""));
    return [log.shown.length, after.length, ...after].join(" ")')
  held=${held//\"/}
  [ "$held" != null ]
}
eventually 60 release_handled
read -r held_steps held_after held_positions <<<"$held"
check "the held arrow key stepped through the pictures ($held_steps steps from $held_position)" test "$held_steps" -ge 3
check "the held arrow key stops within one step of its release ($held_after steps after it: $held_positions)" \
  test "$held_after" -le 1
detach_driver
close_with_window_manager
wait_exit 15
check "the viewer window closes with 0" equals "$exit_code" 0

# 4c. The comic reader in the window: a scanned folder's ZIP comic opens from its tile and as a comic; the
#     reader takes the window full screen, shows a double spread and gives the window back at its button.
comic=$work/comic
mkdir -p "$comic"
node --input-type=module -e '
  import { pngBytes, writeZip } from "'"$root"'/tests/e2e/support.mjs";
  writeZip(process.argv[1], Array.from({ length: 12 }, (_, n) =>
    [`${String(n + 1).padStart(3, "0")}.png`, pngBytes(600, 850, n % 2 ? [220, 140, 40 + n * 15] : [40, 120 + n * 10, 220])]));' "$comic/book.zip"
check "the comic was made" test -s "$comic/book.zip"
start_app comic
check "the comic start shows the window" find_window
check "the driver attaches for the comic" attach_driver
check "the page boots to ready for the comic" wait_ready
check "the comic's folder is scanned" equals "$(scan_in_page "$comic")" '"scanned"'
check "the comic shows as a tile" equals \
  "$(viewer_value 'return document.querySelector("[data-tile-id=\"'"$(item_id "$comic/book.zip")"'\"]") ? "shown" : null')" '"shown"'
open_tile "$comic/book.zip"
check "the archive opens from its tile with its comic button" equals \
  "$(viewer_value 'const b = document.querySelector("button[title^=\"このアーカイブをコミックモードで開く\"]"); if (!b) return null;
     b.click(); return "opened"')" '"opened"'
window_state() { xprop -id "$window_id" _NET_WM_STATE; }
fullscreen_is() {  # fullscreen_is yes|no: the window manager's state, after up to 5 seconds
  for _ in $(seq 50); do
    if window_state | grep -q _NET_WM_STATE_FULLSCREEN; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
    sleep 0.1
  done
  echo "    _NET_WM_STATE: $(window_state)"
  return 1
}
check "the reader takes the window full screen" fullscreen_is yes
check "the reader shows the first two pages as a double spread" equals \
  "$(viewer_value 'const p = [...document.querySelectorAll("[data-testid=comic-double] img")];
     return p.length === 2 && p.every((img) => img.complete && img.naturalWidth === 600) ? "shown" : null')" '"shown"'
check "the page field names the spread right to left" equals \
  "$(page_eval 'return document.querySelector("[data-testid=comic-page-field]")?.textContent')" '"P. 2 - 1 / 12 (17%)"'
painted
import -window root "$artifacts/comic-double-spread.png" 2>/dev/null
check "a screenshot of the double spread full screen was taken" test -s "$artifacts/comic-double-spread.png"
page_eval 'document.querySelector("[data-testid=comic-reader] button[title^=\"全画面を解除\"]").click(); return true' >/dev/null
check "the reader's button gives the window back from full screen" fullscreen_is no
check "the reader shows the button to go full screen again" equals \
  "$(viewer_value 'return document.querySelector("[data-testid=comic-reader] button[title=\"全画面 (F / F11)\"]") ? "shown" : null')" '"shown"'
painted
import -window "$window_id" "$artifacts/comic-windowed.png" 2>/dev/null
xdotool windowactivate --sync "$window_id" >/dev/null 2>&1
xdotool key --clearmodifiers f
check "the F key takes the window full screen again" fullscreen_is yes
xdotool key --clearmodifiers q
check "closing the reader leaves full screen" fullscreen_is no
check "the reader is closed" equals \
  "$(viewer_value 'return document.querySelector("[data-testid=comic-reader]") ? null : "closed"')" '"closed"'
detach_driver
close_with_window_manager
wait_exit 15
check "the comic window closes with 0" equals "$exit_code" 0

# 5. Adding a media folder through the desktop's folder chooser: the sidebar's add button opens it, a
#    folder typed into its location field comes back to the page, which shows the folder's row; the scan
#    fills the gallery, whose tiles show the folder's pictures from lor-asset.
chosen=$work/chosen
mkdir -p "$chosen"
cp "$media/picture.png" "$chosen/"
# Test patterns of several sizes, so the screenshot shows which tile holds which picture.
pictures=(picture.png)
for spec in 1:96:64 4:64:96 6:80:80 13:120:60 18:72:72; do
  IFS=: read -r pattern w h <<<"$spec"
  gst-launch-1.0 -q videotestsrc pattern="$pattern" num-buffers=1 ! video/x-raw,width="$w",height="$h" ! pngenc ! \
    filesink location="$chosen/pattern-$pattern.png" >/dev/null 2>&1
  pictures+=("pattern-$pattern.png")
done
check "the chosen folder's pictures were made" test -s "$chosen/pattern-18.png"
# GTK's file chooser keeps a few small strings of its folder loading to the end (libgtk-3 has no symbols
# here, so no suppression can name them): this start leaves the leak check to the others.
leak_checked=$ASAN_OPTIONS
export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
start_app chooser
export ASAN_OPTIONS=$leak_checked
check "the chooser start shows the window" find_window
check "the driver attaches for the chooser" attach_driver
check "the page boots to ready for the chooser" wait_ready
# The click waits for the dialog's answer, so it is made after the script has returned.
page_eval 'setTimeout(() => document.querySelector("[title=\"メディアフォルダを追加\"]").click(), 0); return true' >/dev/null
chooser_id=
find_chooser() {
  for _ in $(seq 100); do
    chooser_id=$(xdotool search --onlyvisible --name '^メディアフォルダを選択$' 2>/dev/null | head -1)
    [ -n "$chooser_id" ] && return 0
    sleep 0.1
  done
  return 1
}
check "the add button opens the folder chooser titled メディアフォルダを選択" find_chooser
import -window root "$artifacts/folder-chooser.png" 2>/dev/null
if [ -n "$chooser_id" ]; then
  xdotool windowactivate --sync "$chooser_id" >/dev/null 2>&1
  # The chooser opens on its recent files, where a typed location goes nowhere: Alt+Home leaves them first.
  # Typing is slow while the location field completes each name.
  xdotool key --clearmodifiers alt+Home sleep 1 key ctrl+l sleep 0.5 type --delay 30 "$chosen/"
  # The first Return takes the completion, the next ones open the folder and choose it.
  chooser_gone() { ! xdotool search --onlyvisible --name '^メディアフォルダを選択$' >/dev/null 2>&1; }
  for _ in $(seq 10); do
    xdotool key --clearmodifiers Return
    eventually 3 chooser_gone && break
  done
fi
folder_row=
wait_row() {
  for _ in $(seq 100); do
    folder_row=$(page_eval 'return document.querySelector("[data-folder-row=\"'"$chosen"'\"]") ? "shown" : null')
    [ "$folder_row" = '"shown"' ] && return 0
    sleep 0.1
  done
  return 1
}
check "the chosen folder comes back to the page and shows as a row of the sidebar" wait_row
import -window root "$artifacts/folder-added.png" 2>/dev/null
# The gallery also shows the items catalogued by hand for the media start; the folder's tiles are found by
# their ids (the MD5 of the lower-cased path, as the scan writes them).
tile_ids=$(for name in "${pictures[@]}"; do printf '%s' "$chosen/$name" | tr 'A-Z' 'a-z' | md5sum | cut -c1-32; done |
  node -e 'console.log(JSON.stringify(require("fs").readFileSync(0, "utf8").trim().split("\n")))')
# Each tile's picture, loaded, with the URL it came from: "WIDTHxHEIGHT URL" per line.
gallery_tiles=
wait_tiles() {
  for _ in $(seq 150); do
    gallery_tiles=$(page_eval 'const images = '"$tile_ids"'.map((id) => document.querySelector(`[data-tile-id="${id}"] img`));
      return images.every((img) => img && img.complete && img.naturalWidth > 0)
        ? images.map((img) => img.naturalWidth + "x" + img.naturalHeight + " " + img.src).sort().join("\n") : null')
    [ "$gallery_tiles" != null ] && [ -n "$gallery_tiles" ] && return 0
    sleep 0.1
  done
  return 1
}
check "the gallery shows the ${#pictures[@]} pictures of the scanned folder in its tiles" wait_tiles
tile_sizes=$(node -e 'console.log((JSON.parse(process.argv[1]) ?? "").split("\n").map((l) => l.split(" ")[0]).sort().join(" "))' "$gallery_tiles")
check "the tiles' pictures have the files' own sizes" equals "$tile_sizes" "$(printf '%s\n' 120x60 64x48 64x96 72x72 80x80 96x64 | sort | tr '\n' ' ' | sed 's/ $//')"
from_asset_server() {
  node -e 'const urls = (JSON.parse(process.argv[1]) ?? "").split("\n").map((l) => l.split(" ")[1]);
    process.exit(urls.every((u) => /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/lor-asset\/\?id=[0-9a-f]{32}&m=\d+$/.test(u)) ? 0 : 1)' "$1"
}
check "every tile's picture came from its lor-asset URL on the asset server" from_asset_server "$gallery_tiles"
painted
import -window root "$artifacts/gallery-tiles.png" 2>/dev/null
check "a screenshot of the gallery's tiles was taken" test -s "$artifacts/gallery-tiles.png"
detach_driver
close_with_window_manager
wait_exit 15
check "the chooser window closes with 0" equals "$exit_code" 0

# 6. Files leaving the window: the clipboard holds a copied file as a file manager's copy, the default
#    program of its type gets the file, a reveal without a file manager opens the folder, and a drag from
#    the window drops the item's file on another program. A private session bus and XDG folders register
#    a recorder program as the default for plain text and folders.
desktop=$work/desktop
mkdir -p "$desktop/data/applications" "$desktop/config"
recorded=$desktop/recorded
printf '#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a" >> "%s"; done\n' "$recorded" >"$desktop/record"
chmod +x "$desktop/record"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%f\nMimeType=text/plain;inode/directory;\n' \
  "$desktop/record" >"$desktop/data/applications/lorvane-recorder.desktop"
printf '[Default Applications]\ntext/plain=lorvane-recorder.desktop\ninode/directory=lorvane-recorder.desktop\n' \
  >"$desktop/config/mimeapps.list"
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null)
helpers+=("$(sed -n 2p <<<"$bus")")
copied="$media/it’s a copy 写真.png"
cp "$media/picture.png" "$copied"
echo "plain text" >"$media/note.txt"
file_uri() { python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1], safe="/!$&'"'"'()*+,;=:@"))' "$1"; }
recorded_line() {  # recorded_line N: the Nth argument the recorder got, after up to 5 seconds
  for _ in $(seq 50); do
    [ "$(wc -l <"$recorded" 2>/dev/null || echo 0)" -ge "$1" ] && break
    sleep 0.1
  done
  sed -n "${1}p" "$recorded" 2>/dev/null
}
cc "$root/tests/e2e/drop_target.c" -o "$work/drop_target" $(pkg-config --cflags --libs gtk+-3.0)
"$work/drop_target" 1500 100 >"$work/dropped" 2>"$work/drag_felt" &
helpers+=($!)
# An item whose file goes after the program started, just before the drag asks for it (the watcher would
# drop it from the catalog a moment later).
echo gone >"$media/gone.png"
catalogue "$(item_id "$media/gone.png")" gone.png image
# A maximized window would cover the drop target.
sed -i 's/^  "is_maximized": true/  "is_maximized": false/' "$settings"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus") XDG_DATA_HOME=$desktop/data XDG_CONFIG_HOME=$desktop/config \
  start_app desktop
check "the desktop start shows the window" find_window
check "the driver attaches for the desktop actions" attach_driver
check "the page boots to ready for the desktop actions" wait_ready
json_string() { node -e 'console.log(JSON.stringify(process.argv[1]))' "$1"; }
check "copy_file_to_clipboard answers" equals "$(shell_request copy_file_to_clipboard "{\"path\":$(json_string "$copied")}")" '"null"'
check "the clipboard holds the file as text/uri-list" \
  equals "$(xclip -selection clipboard -o -t text/uri-list 2>&1 | tr -d '\r')" "$(file_uri "$copied")"
check "the clipboard holds the file as a copy for file managers" \
  equals "$(xclip -selection clipboard -o -t x-special/gnome-copied-files 2>&1)" "copy
$(file_uri "$copied")"
check "open_file_with_default_app answers" \
  equals "$(shell_request open_file_with_default_app "{\"path\":$(json_string "$media/note.txt")}")" '"null"'
check "the default program for plain text got the file" equals "$(recorded_line 1)" "$media/note.txt"
check "show_item_in_explorer answers without a file manager" \
  equals "$(shell_request show_item_in_explorer '{"id":"'"$(item_id "$media/picture.png")"'"}')" '"null"'
check "without a file manager the folder is opened" equals "$(recorded_line 2)" "$media"
read -r x y width height <<<"$(geometry)"
# The drag starts once the request reaches the window: until then the pointer, held down, moves over the
# drop target in vain, so it keeps moving there until the target has felt drag number N.
drag_felt() {  # drag_felt N
  [ "$(grep -c '^motion$' "$work/drag_felt")" -ge "$1" ] && return 0
  xdotool mousemove $((1600 + RANDOM % 50)) $((200 + RANDOM % 50))
  return 1
}
start_drag() {  # start_drag N: the held pointer drags the picture over the drop target, its Nth drag
  xdotool mousemove $((x + width / 2)) $((y + height / 2)) sleep 0.2 mousedown 1 sleep 0.2
  shell_request start_item_drag '{"ids":["'"$(item_id "$media/picture.png")"'"]}' >"$work/drag_answer" &
  drag_request=$!
  eventually 10 drag_felt "$1"
}
dropped() { equals "$(cat "$work/dropped")" "$(file_uri "$media/picture.png")"; }
start_drag 1
xdotool mouseup 1
wait "$drag_request"
check "start_item_drag answers once the drop is over" equals "$(cat "$work/drag_answer")" '"null"'
check "the drop target received the item's file" eventually 5 dropped
start_drag 2
xdotool mousemove $((x + width / 2 + 40)) $((y + height / 2 + 40)) sleep 0.3 key Escape sleep 0.3 mouseup 1
wait "$drag_request"
check "a drag cancelled with Escape answers as a drop does" equals "$(cat "$work/drag_answer")" '"null"'
check "a drag of an item whose file is gone fails with the system's text" \
  equals "$(shell_request start_item_drag '{"ids":["'"$(item_id "$media/gone.png")"'"]}' rm "$media/gone.png")" \
  '"status 400: No such file or directory"'
detach_driver
close_with_window_manager
wait_exit 15
check "the desktop window closes with 0" equals "$exit_code" 0

# 7. A catalog that cannot be opened ends start-up: a plain file stands where the data folder belongs.
rm -rf "$data"
echo "not a folder" >"$data"
start_app broken
wait_exit 20
check "a catalog that cannot be opened exits with 101" equals "$exit_code" 101
check "the fatal message names the database" grep -q '^Failed to initialize database: ' "$app_log"

cp "$work"/*.log "$artifacts"/ 2>/dev/null
echo "start-up to the first answered command: first start ${first_startup:-?} ms, second start ${second_startup:-?} ms"
finish
