# Sourced by the end-to-end scenarios: the real program against a private nginx serving a
# generated sample game, on a private Xvfb, driven with xdotool like a player would.
# Everything a scenario writes stays in its own temporary folder (HOME included); screenshots go
# to $BRISKO_BUILD_DIR/e2e-screenshots. Every process started here is ended on exit.
set -euo pipefail

E2E_SOURCE=${BRISKO_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
E2E_BUILD=${BRISKO_BUILD_DIR:?BRISKO_BUILD_DIR names the build folder}
E2E_CHECK=(python3 "$E2E_SOURCE/tests/e2e/e2e_check.py")

# The frame is 620 x 500; controls sit at fixed places in it.
readonly E2E_FRAME_SIZE="620x500"
readonly E2E_START_BUTTON="534 398" # download, resume and pause share this place
readonly E2E_CLOSE_BUTTON="602 17"
# GTK response id for a Yes button; the dialog answerer answers OK when given nothing.
readonly E2E_YES=-8
# Bounds of the waits; generous, since the machine may be busy with other builds.
readonly E2E_WINDOW_WAIT=180
readonly E2E_DOWNLOAD_WAIT=300

e2e_log() { echo "[$(date +%T)] $*"; }

e2e_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, polling every 0.1 s; false after SECONDS.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# e2e_begin NAME PORT SIZE_MB RATE [FAULT] [OPTION...]: a fresh folder, a display, a sample game
# and its server (FAULT: see scripts/game_server.sh; the OPTIONs, which start with "--", go to
# make_sample_game.py).
e2e_begin() {
  E2E_NAME=$1
  E2E_PORT=$2
  local size=$3 rate=$4 fault=
  shift 4
  if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    fault=$1
    shift
  fi
  local game_options=("$@")
  for tool in Xvfb xdotool nginx curl python3 import; do
    if ! command -v "$tool" >/dev/null; then
      echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)"
      exit 1
    fi
  done
  E2E_PROGRAM="$E2E_BUILD/test-programs/e2e-$E2E_PORT/brisko"
  [ -x "$E2E_PROGRAM" ] || e2e_fail "$E2E_PROGRAM is not built"
  [ -f "$E2E_BUILD/test-programs/brisko_dialog_answerer.so" ] || e2e_fail "the dialog answerer is not built"

  E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-$E2E_NAME.XXXXXX")
  E2E_SHOTS="$E2E_BUILD/e2e-screenshots"
  mkdir -p "$E2E_SHOTS" "$E2E_DIR/home"
  rm -f "$E2E_SHOTS/$E2E_NAME"-*.png
  E2E_HOME="$E2E_DIR/home"
  E2E_DATA="$E2E_HOME/.local/share"
  E2E_INSTALL="$E2E_HOME/Games/Orvane/Quorlan"
  E2E_SERVER="$E2E_DIR/server"
  E2E_WWW="$E2E_SERVER/www"
  E2E_DATE=$(date +%F)
  E2E_RUN=0
  E2E_PID=
  E2E_ALL_PIDS=()
  E2E_XVFB_PID=
  E2E_ENV=()
  E2E_ARGS=()
  trap e2e_end EXIT

  # -displayfd lets the server take a free display number, so scenarios never collide. Without
  # -noreset the server resets when a run's program, its last client, exits, and a run started
  # right after can find no display.
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$E2E_DIR/display" >"$E2E_DIR/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  wait_until 30 test -s "$E2E_DIR/display" || e2e_fail "Xvfb did not start: $(cat "$E2E_DIR/xvfb.log")"
  export DISPLAY=":$(head -n1 "$E2E_DIR/display")"

  python3 "$E2E_SOURCE/scripts/make_sample_game.py" "$E2E_WWW" --base-url "http://127.0.0.1:$E2E_PORT" \
    --size-mb "$size" "${game_options[@]}" >/dev/null
  bash "$E2E_SOURCE/scripts/game_server.sh" start "$E2E_SERVER" "$E2E_PORT" "$rate" "$fault"
  E2E_ACCESS_LOG="$E2E_SERVER/nginx/access.log"
  e2e_log "$E2E_NAME: game served on port $E2E_PORT, display $DISPLAY, folder $E2E_DIR"
}

# e2e_rate RATE: the server's cap for connections opened from now on (0: none), so that a
# scenario pays for a slow transfer only while it tests something during it.
e2e_rate() {
  bash "$E2E_SOURCE/scripts/game_server.sh" rate "$E2E_SERVER" "$1"
}

e2e_end() {
  local status=$?
  trap - EXIT
  local pid
  for pid in "${E2E_ALL_PIDS[@]}"; do
    if ! e2e_gone "$pid"; then
      kill -TERM -- "-$pid" 2>/dev/null || true
      wait_until 10 e2e_gone "$pid" || kill -KILL -- "-$pid" 2>/dev/null || true
    fi
  done
  bash "$E2E_SOURCE/scripts/game_server.sh" stop "$E2E_SERVER" 2>/dev/null || true
  [ -z "$E2E_XVFB_PID" ] || kill "$E2E_XVFB_PID" 2>/dev/null || true
  [ "$status" -eq 0 ] || e2e_show_left "$E2E_NAME" "$E2E_DIR"/run*.out "$E2E_DIR"/run*.dialogs \
    "$E2E_DATA"/Orvane/*/*/*.log
  rm -rf "$E2E_DIR"
  exit "$status"
}

# After a failure: the last lines of what the runs left (the files given, the server's logs).
e2e_show_left() {
  local name=$1 f
  shift
  echo "--- $name failed; what the runs left:" >&2
  for f in "$@" "$E2E_ACCESS_LOG" "$E2E_SERVER/nginx/error.log"; do
    [ -f "$f" ] && { echo "== $f" >&2; tail -n 40 "$f" >&2; }
  done
  return 0
}

# True when the process has ended; a child that ended stays a zombie until it is waited for.
e2e_gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat:0:1}" = Z ]
}

# e2e_launch [ANSWERS]: starts the program in a session of its own, as the player would, with
# a private environment plus E2E_ENV (VARIABLE=VALUE words); ANSWERS are the dialog answerer's
# GTK response ids, comma-separated; E2E_ARGS are the program's arguments.
# Sets E2E_PID, E2E_RUN, E2E_LOG_START (access-log lines before this run) and
# E2E_DAY_LOG_START (bytes of the day logs before this run). With E2E_FILE_SIZE_LIMIT_KB set,
# the program runs under that file-size limit with SIGXFSZ ignored, so that a write past the
# limit fails as it does on a full disk. The private Xvfb has
# no access control, so no X authority file is passed; nor is a Wayland socket, which would take
# the window away from the Xvfb that xdotool drives.
e2e_launch() {
  E2E_RUN=$((E2E_RUN + 1))
  E2E_LOG_START=$(wc -l <"$E2E_ACCESS_LOG")
  E2E_DAY_LOG_START=$(e2e_day_log | wc -c)
  local program=("$E2E_PROGRAM")
  if [ -n "${E2E_FILE_SIZE_LIMIT_KB:-}" ]; then
    # shellcheck disable=SC2016
    program=(bash -c 'trap "" XFSZ; ulimit -f "$1"; exec "$0"' "$E2E_PROGRAM" "$E2E_FILE_SIZE_LIMIT_KB")
  fi
  setsid env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$E2E_HOME" \
    XDG_CONFIG_HOME="$E2E_HOME/.config" XDG_CACHE_HOME="$E2E_HOME/.cache" XDG_DATA_HOME="$E2E_DATA" \
    LANG=C.UTF-8 NO_AT_BRIDGE=1 \
    LD_PRELOAD="$E2E_BUILD/test-programs/brisko_dialog_answerer.so" \
    BRISKO_DIALOG_LOG="$E2E_DIR/run$E2E_RUN.dialogs" BRISKO_DIALOG_ANSWERS="${1:-}" "${E2E_ENV[@]}" \
    "${program[@]}" "${E2E_ARGS[@]}" >"$E2E_DIR/run$E2E_RUN.out" 2>&1 &
  E2E_PID=$!
  E2E_ALL_PIDS+=("$E2E_PID")
}

e2e_find_frame() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$E2E_PID" 2>/dev/null); do
    if xdotool getwindowgeometry "$id" 2>/dev/null | grep "Geometry: $E2E_FRAME_SIZE" >/dev/null; then
      E2E_FRAME=$id
      return 0
    fi
  done
  return 1
}

# Waits until the program shows its frame; sets E2E_FRAME.
e2e_wait_frame() {
  wait_until "$E2E_WINDOW_WAIT" e2e_frame_or_exit
  ! e2e_gone "$E2E_PID" || e2e_fail "run $E2E_RUN ended before showing its window"
  [ -n "${E2E_FRAME:-}" ] || e2e_fail "run $E2E_RUN showed no window within $E2E_WINDOW_WAIT s"
}

e2e_frame_or_exit() {
  E2E_FRAME=
  e2e_find_frame || e2e_gone "$E2E_PID"
}

# e2e_click "X Y": one left click at a place of the frame.
e2e_click() {
  # shellcheck disable=SC2086
  xdotool mousemove --window "$E2E_FRAME" $1 click 1
}

# e2e_wait_exit SECONDS: waits for the program to end; sets E2E_STATUS.
e2e_wait_exit() {
  wait_until "$1" e2e_gone "$E2E_PID" || e2e_fail "run $E2E_RUN still running after $1 s"
  E2E_STATUS=0
  wait "$E2E_PID" || E2E_STATUS=$?
  E2E_PID=
}

e2e_screenshot() {
  # import waits for ever on a window that vanished while it reads it.
  timeout 20 import -window "$E2E_FRAME" "$E2E_SHOTS/$E2E_NAME-$1.png" 2>/dev/null || true
}

# Size of a file of the install folder, 0 when it does not exist yet.
e2e_size() {
  stat -c %s "$E2E_INSTALL/$1" 2>/dev/null || echo 0
}

e2e_served_size() {
  stat -c %s "$E2E_WWW/installer/Quorlan/game/$1"
}

# Bytes of a file written so far: a file fetched in segments is longer than what it holds.
e2e_written() {
  local size blocks
  read -r size blocks < <(stat -c '%s %b' "$E2E_INSTALL/$1" 2>/dev/null || echo "0 0")
  blocks=$((blocks * 512))
  echo $((blocks < size ? blocks : size))
}

# True once at least PERCENT percent of a file is on disk.
e2e_partly_downloaded() {
  local name=$1 percent=$2 have total
  have=$(e2e_written "$name")
  total=$(e2e_served_size "$name")
  [ "$have" -ge $((total * percent / 100)) ]
}

# The work folder is named after the executable.
e2e_work_folder() {
  ls -d "$E2E_DATA/Orvane/$(basename "$E2E_PROGRAM")"/*/ 2>/dev/null | head -n1
}

# The day logs of the work folder, oldest first.
e2e_day_log() {
  local work
  work=$(e2e_work_folder)
  [ -z "$work" ] || cat /dev/null "$work"*.log 2>/dev/null || true
}

# The day-log records written since the current run started.
e2e_run_log() {
  e2e_day_log | tail -c +$((E2E_DAY_LOG_START + 1))
}

# The checks of a run stopped with the files kept: exit status 0, the stop question and the
# shortcut notice, a resume record that matches the files, and the "continue" shortcut. The
# record is copied to resumer-run<N>.xml for the checks of the next run.
e2e_check_kept_stop() {
  [ "$E2E_STATUS" -eq 0 ] || e2e_fail "the stopped run ended with status $E2E_STATUS, expected 0"
  "${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs" \
    "1|Stop|S_ARE_YOU_SURE_MESSAGE" "0|Shortcut Created|S_ARE_YOU_SURE_MESSAGE_YES"
  local record kept
  record="$(e2e_work_folder)resumer.xml"
  [ -f "$record" ] || e2e_fail "no resume record after a kept stop"
  kept=$("${E2E_CHECK[@]}" kept "$E2E_WWW" "$E2E_INSTALL" "$record")
  e2e_log "kept $kept bytes"
  "${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --continue-program "$E2E_PROGRAM"
  cp "$record" "$E2E_DIR/resumer-run$E2E_RUN.xml"
}

# The checks of a finished installation, shared by every scenario that completes one.
# e2e_check_installed [EXPECTED]: EXPECTED is an extended regular expression of the day-log error
# records the scenario provokes on purpose; any other error record fails.
e2e_check_installed() {
  local expected=${1:-}
  [ "$E2E_STATUS" -eq 0 ] || e2e_fail "run $E2E_RUN ended with status $E2E_STATUS, expected 0"
  "${E2E_CHECK[@]}" install "$E2E_WWW" "$E2E_INSTALL"
  "${E2E_CHECK[@]}" registered "$E2E_WWW" "$E2E_DATA" "$E2E_INSTALL" "$E2E_DATE"
  # The setup program is started detached and not waited for.
  wait_until 30 test -s "$E2E_INSTALL/INSTALLED.txt" || e2e_fail "setup.sh did not write INSTALLED.txt"
  grep -qF "installed in $E2E_INSTALL" "$E2E_INSTALL/INSTALLED.txt" ||
    e2e_fail "INSTALLED.txt does not name the install folder: $(cat "$E2E_INSTALL/INSTALLED.txt")"
  local work
  work=$(e2e_work_folder)
  [ -n "$work" ] || e2e_fail "no work folder under $E2E_DATA/Orvane/$(basename "$E2E_PROGRAM")"
  [ ! -e "${work}resumer.xml" ] || e2e_fail "resumer.xml is still there after the installation"
  local errors
  errors=$(e2e_run_log | grep '\[E\]' || true)
  [ -z "$expected" ] || errors=$(grep -Ev -- "$expected" <<<"$errors" || true)
  if [ -n "$errors" ]; then
    echo "$errors"
    e2e_fail "the day log has error records from run $E2E_RUN"
  fi
}

# The game files requested since the current run started, sorted, one "METHOD name" a line.
e2e_game_requests() {
  tail -n +$((E2E_LOG_START + 1)) "$E2E_ACCESS_LOG" | awk '$2 ~ "/installer/Quorlan/game/" { sub(".*/", "", $2); print $1, $2 }' |
    sort -u | tr '\n' ' '
}

# e2e_damage INSTALL SETUP: an extracted file deleted, a byte flipped in another, the game's setup
# program (a plain file) cut short.
e2e_damage() {
  rm "$1/textures/set0/tile1.dat"
  printf 'X' | dd of="$1/textures/readme.txt" bs=1 seek=100 conv=notrunc status=none
  truncate -s 10 "$1/$2"
}

# e2e_expect_mended INSTALL SETUP MARKER: after a repair of e2e_damage's damage, only the archive
# and the file that hold it were fetched again, the install is whole, and the setup program did
# not run again (MARKER: the text its INSTALLED.txt had before).
e2e_expect_mended() {
  local requests
  requests=$(e2e_game_requests)
  [ "$requests" = "GET Textures.zip GET $2 HEAD Textures.zip HEAD $2 " ] ||
    e2e_fail "the repair fetched more or less than the damaged files: $requests"
  "${E2E_CHECK[@]}" install "$E2E_WWW" "$1"
  [ "$(cat "$1/INSTALLED.txt")" = "$3" ] || e2e_fail "the repair ran the game's setup again"
}
