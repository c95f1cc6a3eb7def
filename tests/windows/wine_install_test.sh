#!/usr/bin/env bash
# The Windows program's first install, under Wine inside Xvfb, against the same nginx and
# sample game as the Linux scenarios (the game's programs as command scripts): the download
# button takes the game from nothing to installed, the files byte-exact, the shortcuts as the
# shell reads them, the registry values, and the setup program started. Screenshots go to
# $BRISKO_BUILD_DIR/windows-screenshots.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e_lib.sh"

W_NAME=wine_install
W_PORT=${BRISKO_WINDOWS_E2E_PORT:-18111}
W_PROGRAM="$E2E_BUILD/test-programs/windows-e2e/brisko-quorlan.exe"
W_READER="$E2E_BUILD/test-programs/brisko_shell_link_reader.exe"
readonly W_TITLE="Quorlan Downloader"
readonly W_INSTALL_WIN='C:\Program Files (x86)\Orvane\Quorlan'
readonly W_UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorlan'
readonly W_CLIENT_KEY='HKCU\Software\Orvane\Ruvuviri\Quorlan'

for tool in Xvfb xdotool nginx python3 import wine wineboot wineserver winepath; do
  command -v "$tool" >/dev/null || e2e_fail "$tool is not installed"
done
[ -f "$W_PROGRAM" ] || e2e_fail "$W_PROGRAM is not built"
[ -f "$W_READER" ] || e2e_fail "$W_READER is not built"

E2E_NAME=$W_NAME
E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/brisko-wine-$W_NAME.XXXXXX")
E2E_SHOTS="$E2E_BUILD/windows-screenshots"
E2E_SERVER="$E2E_DIR/server"
E2E_WWW="$E2E_SERVER/www"
E2E_XVFB_PID=
E2E_PID=
W_RUN=0
mkdir -p "$E2E_SHOTS" "$E2E_DIR/home" "$E2E_DIR/prefix"
rm -f "$E2E_SHOTS/$W_NAME"-*.png

# The Wine prefix is this scenario's own; its server goes with it.
export WINEPREFIX="$E2E_DIR/prefix" HOME="$E2E_DIR/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
W_DRIVE="$WINEPREFIX/drive_c"
W_INSTALL="$W_DRIVE/Program Files (x86)/Orvane/Quorlan"

w_end() {
  local status=$?
  trap - EXIT
  if [ -n "$E2E_PID" ] && ! e2e_gone "$E2E_PID"; then
    kill -TERM -- "-$E2E_PID" 2>/dev/null || true
    wait_until 10 e2e_gone "$E2E_PID" || kill -KILL -- "-$E2E_PID" 2>/dev/null || true
  fi
  wineserver -k 2>/dev/null || true
  bash "$E2E_SOURCE/scripts/game_server.sh" stop "$E2E_SERVER" 2>/dev/null || true
  [ -z "$E2E_XVFB_PID" ] || kill "$E2E_XVFB_PID" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    echo "--- $W_NAME failed; what the runs left:" >&2
    for f in "$E2E_DIR"/run*.out "$W_DRIVE"/ProgramData/Orvane/*/*/*.log "$E2E_SERVER/nginx/access.log" \
      "$E2E_SERVER/nginx/error.log"; do
      [ -f "$f" ] && { echo "== $f" >&2; tail -n 40 "$f" >&2; }
    done
  fi
  rm -rf "$E2E_DIR"
  exit "$status"
}
trap w_end EXIT

Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$E2E_DIR/display" >"$E2E_DIR/xvfb.log" 2>&1 &
E2E_XVFB_PID=$!
wait_until 30 test -s "$E2E_DIR/display" || e2e_fail "Xvfb did not start: $(cat "$E2E_DIR/xvfb.log")"
export DISPLAY=":$(head -n1 "$E2E_DIR/display")"

python3 "$E2E_SOURCE/scripts/make_sample_game.py" "$E2E_WWW" --base-url "http://127.0.0.1:$W_PORT" \
  --size-mb 4 --windows >/dev/null
bash "$E2E_SOURCE/scripts/game_server.sh" start "$E2E_SERVER" "$W_PORT" 2m
wineboot -i >/dev/null 2>&1 || e2e_fail "wineboot could not make the prefix"
e2e_log "$W_NAME: game served on port $W_PORT, display $DISPLAY, folder $E2E_DIR"

w_launch() {
  W_RUN=$((W_RUN + 1))
  setsid wine "$W_PROGRAM" >"$E2E_DIR/run$W_RUN.out" 2>&1 &
  E2E_PID=$!
}

# Wine gives the frame an X window of the frame's size and title.
w_find_frame() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$W_TITLE\$" 2>/dev/null); do
    if xdotool getwindowgeometry "$id" 2>/dev/null | grep "Geometry: $E2E_FRAME_SIZE" >/dev/null; then
      E2E_FRAME=$id
      return 0
    fi
  done
  return 1
}

w_frame_or_exit() {
  E2E_FRAME=
  w_find_frame || e2e_gone "$E2E_PID"
}

w_wait_frame() {
  wait_until "$E2E_WINDOW_WAIT" w_frame_or_exit
  ! e2e_gone "$E2E_PID" || e2e_fail "run $W_RUN ended before showing its window"
  [ -n "${E2E_FRAME:-}" ] || e2e_fail "run $W_RUN showed no window within $E2E_WINDOW_WAIT s"
}

w_screenshot() {
  timeout 20 import -window "$E2E_FRAME" "$E2E_SHOTS/$W_NAME-$1.png" 2>/dev/null || true
}

w_partly_downloaded() {
  local have total
  have=$(stat -c %s "$W_INSTALL/$1" 2>/dev/null || echo 0)
  total=$(stat -c %s "$E2E_WWW/installer/Quorlan/game/$1")
  [ "$have" -ge $((total * $2 / 100)) ]
}

# The value of a registry value as "TYPE DATA", read through Wine's own reg tool from the view
# a 32-bit program sees.
w_reg_value() {
  wine reg query "$1" /v "$2" /reg:32 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 \{1,\}\(REG_[A-Z_]*\) \{1,\}\(.*\)\$/\1 \2/p"
}

w_expect_value() {
  local got
  got=$(w_reg_value "$1" "$2")
  [ "$got" = "REG_SZ $3" ] || e2e_fail "$1 $2 is \"$got\", expected \"REG_SZ $3\""
}

e2e_log "download"
w_launch
w_wait_frame
w_screenshot start
xdotool mousemove --window "$E2E_FRAME" $E2E_START_BUTTON click 1
wait_until 60 w_partly_downloaded GameData.pak 10 || e2e_fail "the download did not start"
w_screenshot downloading
wait_until "$E2E_DOWNLOAD_WAIT" e2e_gone "$E2E_PID" || e2e_fail "run $W_RUN still running after $E2E_DOWNLOAD_WAIT s"
status=0
wait "$E2E_PID" || status=$?
E2E_PID=
[ "$status" -eq 0 ] || e2e_fail "run $W_RUN ended with status $status, expected 0"

e2e_log "the installation"
"${E2E_CHECK[@]}" install "$E2E_WWW" "$W_INSTALL"
# The execute target, a command script, is started through the shell and not waited for.
wait_until 60 test -s "$W_INSTALL/INSTALLED.txt" || e2e_fail "setup.cmd did not write INSTALLED.txt"
grep -qF "installed in $W_INSTALL_WIN\\" "$W_INSTALL/INSTALLED.txt" ||
  e2e_fail "INSTALLED.txt does not name the install folder: $(cat "$W_INSTALL/INSTALLED.txt")"
work=$(ls -d "$W_DRIVE/ProgramData/Orvane/brisko-quorlan"/*/ 2>/dev/null | head -n1)
[ -n "$work" ] || e2e_fail "no work folder under C:\\ProgramData\\Orvane\\brisko-quorlan"
[ ! -e "${work}resumer.xml" ] || e2e_fail "resumer.xml is still there after the installation"
errors=$(cat "$work"*.log | grep '\[E\]' || true)
[ -z "$errors" ] || e2e_fail "the day log has error records: $errors"

e2e_log "the registry"
w_expect_value "$W_UNINSTALL_KEY" DisplayName Quorlan
w_expect_value "$W_UNINSTALL_KEY" DisplayVersion 1.0.0
w_expect_value "$W_UNINSTALL_KEY" Publisher Orvane
w_expect_value "$W_UNINSTALL_KEY" InstallLocation "$W_INSTALL_WIN"
w_expect_value "$W_UNINSTALL_KEY" DisplayIcon "$W_INSTALL_WIN\\bin\\launcher.cmd"
w_expect_value "$W_UNINSTALL_KEY" URLInfoAbout "http://127.0.0.1:$W_PORT/about"
date_value=$(w_reg_value "$W_UNINSTALL_KEY" InstallDate)
case "$date_value" in
"REG_SZ $(date +%F)" | "REG_SZ $(date -d '-1 day' +%F)") ;;
*) e2e_fail "InstallDate is \"$date_value\"" ;;
esac
w_expect_value "$W_CLIENT_KEY" exe_path "$W_INSTALL_WIN\\bin\\launcher.cmd"

e2e_log "the shortcuts"
desktop=$(winepath -u "$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')\\Desktop" 2>/dev/null)
links=$(cd "$desktop" && ls -- *.lnk 2>/dev/null | sort | tr '\n' '|')
[ "$links" = "Quorlan Client.lnk|Quorlan.lnk|" ] || e2e_fail "the desktop has the shortcuts \"$links\""
for link in "Quorlan.lnk" "Quorlan Client.lnk"; do
  read_back=$(wine "$W_READER" "$(winepath -w "$desktop/$link")" 2>/dev/null | tr -d '\r' | tr '\n' '|')
  expected="$W_INSTALL_WIN\\bin\\launcher.cmd||$W_INSTALL_WIN\\bin|"
  [ "$read_back" = "$expected" ] || e2e_fail "$link reads \"$read_back\", expected \"$expected\""
done
e2e_log "$W_NAME: passed"
