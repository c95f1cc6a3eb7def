#!/usr/bin/env bash
# The downloader at work on a sample game served from this machine.
#
# Installs what is missing, builds the program with its documents at http://127.0.0.1:PORT,
# generates a sample game, serves it with a private nginx (rate-limited so the progress can be
# watched) and starts the downloader with a private HOME under the demo's build folder, so the
# desktop entries, the registry store, the work folder and the install root (~/Games/Orvane)
# land there. With DISPLAY set the window opens for you. Without one the demo runs under Xvfb,
# caps the speed through the window's right-click menu (10 MB/s, 1 MB/s with --small), clicks
# the download button, saves screenshots and prints where the game was installed.
#
#   scripts/demo.sh [--small]
# Environment: DEMO_BUILD_DIR (default build-demo), DEMO_PORT (18090), DEMO_SIZE_MB (300;
# --small makes it 20), DEMO_RATE (nginx limit_rate per response; 25m, or 2m with --small).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

size_mb=${DEMO_SIZE_MB:-300}
rate=${DEMO_RATE:-25m}
# In the speed menu the arrow key goes through the title, Unlimited, 50, 20, 10, 5, 2, 1 MB/s.
cap="10 MB/s"
cap_downs=5
for arg in "$@"; do
  case "$arg" in
  --small)
    size_mb=20
    rate=${DEMO_RATE:-2m}
    cap="1 MB/s"
    cap_downs=8
    ;;
  -h | --help)
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "unknown argument: $arg (try --help)" >&2
    exit 2
    ;;
  esac
done
port=${DEMO_PORT:-18090}
demo=${DEMO_BUILD_DIR:-$root/build-demo}
server="$demo/server"
home="$demo/home"
shots="$demo/screenshots"
install="$home/Games/Orvane/Quorlan"
# The frame is 620 x 500 and centred; the download button's centre is at (534, 398) in it, and
# (245, 385) is bare frame between the file name and the speed.
readonly frame_size="620x500"
readonly download_button="534 398"
readonly bare_frame="245 385"
readonly window_wait=180
readonly download_wait=1800

say() { echo "[demo] $*"; }

"$root/scripts/install-deps.sh"

say "building the downloader for http://127.0.0.1:$port"
cmake -S "$root" -B "$demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISKO_BUILD_TESTS=OFF -DBRISKO_BUILD_BENCH=OFF \
  -DBRISKO_PROFILE=3 -DBRISKO_QUORLAN_BASE_URL="http://127.0.0.1:$port" >/dev/null
cmake --build "$demo" --target brisko -j"$(nproc)"
program="$demo/brisko"

stamp="$server/www/.made-for"
if [ "$(cat "$stamp" 2>/dev/null)" != "$port $size_mb" ]; then
  say "generating a sample game of about $size_mb MB"
  rm -rf "$server/www"
  python3 "$root/scripts/make_sample_game.py" "$server/www" --base-url "http://127.0.0.1:$port" --size-mb "$size_mb"
  echo "$port $size_mb" >"$stamp"
fi

program_pid=
xvfb_pid=
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill -TERM -- "-$program_pid" 2>/dev/null || true
  fi
  bash "$root/scripts/game_server.sh" stop "$server" || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "serving it on 127.0.0.1:$port at $rate per response"
bash "$root/scripts/game_server.sh" start "$server" "$port" "$rate"

# Every run starts as a new player: no earlier install, resume record or shortcut.
rm -rf "$home"
mkdir -p "$home" "$shots"
player_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
  XDG_DATA_HOME="$home/.local/share" NO_AT_BRIDGE=1)

report() {
  echo
  if [ -f "$install/INSTALLED.txt" ]; then
    say "the game was installed in $install"
    say "$install/INSTALLED.txt exists:"
    sed 's/^/    /' "$install/INSTALLED.txt"
  else
    say "the game is not (yet) installed; its folder is $install"
  fi
  say "desktop entries: $(ls "$home/Desktop" 2>/dev/null | tr '\n' ' ')"
}

if [ -n "${DISPLAY:-}" ]; then
  say "opening the window on $DISPLAY"
  # The private HOME hides the user's X authority file, so name it.
  status=0
  env "${player_env[@]}" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}" "$program" || status=$?
  say "the downloader ended with status $status"
  report
  exit 0
fi

# No display: a private Xvfb, and xdotool plays the user.
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { say "$tool is missing"; exit 1; }
done
# The redirection happens in the background child, so an old file must not be there to be read.
rm -f "$demo/xvfb.display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$demo/xvfb.display" >"$demo/xvfb.log" 2>&1 &
xvfb_pid=$!

# wait_until SECONDS COMMAND...: polls COMMAND every 0.1 s.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
wait_until 30 test -s "$demo/xvfb.display" || { say "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$demo/xvfb.display")"
say "no display given: running under Xvfb on $DISPLAY"

# Without WAYLAND_DISPLAY, so that a Wayland desktop does not take the window from the Xvfb.
setsid env -u WAYLAND_DISPLAY "${player_env[@]}" "$program" >"$demo/brisko.out" 2>&1 &
program_pid=$!

# A child that ended stays a zombie until it is waited for.
running() {
  local stat
  stat=$(cat "/proc/$program_pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
frame=
find_frame() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
    if xdotool getwindowgeometry "$id" 2>/dev/null | grep "Geometry: $frame_size" >/dev/null; then
      frame=$id
      return 0
    fi
  done
  ! running
}
wait_until "$window_wait" find_frame
[ -n "$frame" ] || { say "the window did not appear; see $demo/brisko.out"; exit 1; }

# import waits for ever on a window that vanished while it reads it.
shot() { timeout 20 import -window "$frame" "$1" 2>/dev/null; }
# The news page is drawn a moment after the frame; its headline is red.
news_drawn() {
  shot "$shots/start.png" &&
    [ "$(convert "$shots/start.png" -crop 300x30+36+62 +repage -format '%[fx:maxima.r-maxima.b>0.4]' info:)" = 1 ]
}
wait_until 30 news_drawn || true
say "screenshot: $shots/start.png"

# The cap comes first, so the download never runs above it.
say "choosing $cap in the speed menu (right click on the window)"
# shellcheck disable=SC2086
xdotool mousemove --window "$frame" $bare_frame click 3
# The menu takes a moment to map and grab the keyboard.
sleep 0.5
# shellcheck disable=SC2046
xdotool key --delay 100 $(printf 'Down %.0s' $(seq 1 "$cap_downs")) Return
settings=
settings_kept() {
  settings=$(find "$home/.local/share/Orvane" -name settings.json 2>/dev/null | head -n1)
  [ -n "$settings" ]
}
wait_until 10 settings_kept || true
say "kept in the work folder: $(tr -d ' \n' <"${settings:-/dev/null}" 2>/dev/null)"

say "clicking the download button"
# shellcheck disable=SC2086
xdotool mousemove --window "$frame" $download_button click 1

pack="$install/GameData.pak"
pack_size=$(stat -c %s "$server/www/installer/Quorlan/game/GameData.pak")
# Two thirds in, the speed shown is the rate under the limit chosen above.
under_way() { [ "$(stat -c %s "$pack" 2>/dev/null || echo 0)" -ge $((pack_size * 2 / 3)) ] || ! running; }
wait_until "$download_wait" under_way
shot "$shots/downloading.png" && say "screenshot: $shots/downloading.png"

# Extraction starts once every file is on disk; the first extracted folder shows it.
extracting() { [ -d "$install/textures" ] || ! running; }
wait_until "$download_wait" extracting
shot "$shots/extracting.png" && say "screenshot: $shots/extracting.png"

# The last picture of the window before the program ends is the end screenshot.
last_shot() {
  if shot "$demo/last.png"; then mv "$demo/last.png" "$shots/end.png"; fi
  ! running
}
wait_until "$download_wait" last_shot || { say "the download did not finish in $download_wait s"; exit 1; }
[ -f "$shots/end.png" ] && say "screenshot: $shots/end.png"

status=0
wait "$program_pid" || status=$?
program_pid=
say "the downloader ended with status $status"
# The setup program is started detached; give it a moment to write its file.
wait_until 30 test -s "$install/INSTALLED.txt" || true
report
[ "$status" -eq 0 ] && [ -f "$install/INSTALLED.txt" ]
