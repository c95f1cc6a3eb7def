# Sourced by the Windows program's scenarios: the real .exe under Wine inside a private Xvfb, in a
# Wine prefix of its own, against the Linux scenarios' nginx and sample game (made with
# --windows: the game's programs are command scripts). The helpers of tests/e2e/e2e_lib.sh that
# know nothing of the Linux program (waits, logs, failures) are used as they are.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e_lib.sh"

W_PORT=${BRISKO_WINDOWS_E2E_PORT:-18111}
W_PROGRAM="$E2E_BUILD/test-programs/windows-e2e/brisko-quorlan.exe"
W_READER="$E2E_BUILD/test-programs/brisko_shell_link_reader.exe"
readonly W_TITLE="Quorlan Downloader"
readonly W_INSTALL_WIN='C:\Program Files (x86)\Orvane\Quorlan'
readonly W_UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorlan'
readonly W_CLIENT_KEY='HKCU\Software\Orvane\Ruvuviri\Quorlan'

# w_begin NAME SIZE_MB RATE: a fresh folder and Wine prefix, a display, a sample game and its server.
w_begin() {
  W_NAME=$1
  local size=$2 rate=$3 tool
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
  E2E_ACCESS_LOG="$E2E_SERVER/nginx/access.log"
  E2E_XVFB_PID=
  E2E_PID=
  W_RUN=0
  mkdir -p "$E2E_SHOTS" "$E2E_DIR/home" "$E2E_DIR/prefix"
  rm -f "$E2E_SHOTS/$W_NAME"-*.png
  trap w_end EXIT

  # The Wine prefix is this scenario's own; its server goes with it.
  export WINEPREFIX="$E2E_DIR/prefix" HOME="$E2E_DIR/home" WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  W_DRIVE="$WINEPREFIX/drive_c"
  W_INSTALL="$W_DRIVE/Program Files (x86)/Orvane/Quorlan"

  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$E2E_DIR/display" >"$E2E_DIR/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  wait_until 30 test -s "$E2E_DIR/display" || e2e_fail "Xvfb did not start: $(cat "$E2E_DIR/xvfb.log")"
  export DISPLAY=":$(head -n1 "$E2E_DIR/display")"

  python3 "$E2E_SOURCE/scripts/make_sample_game.py" "$E2E_WWW" --base-url "http://127.0.0.1:$W_PORT" \
    --size-mb "$size" --windows >/dev/null
  bash "$E2E_SOURCE/scripts/game_server.sh" start "$E2E_SERVER" "$W_PORT" "$rate"
  wineboot -i >/dev/null 2>&1 || e2e_fail "wineboot could not make the prefix"
  e2e_log "$W_NAME: game served on port $W_PORT, display $DISPLAY, folder $E2E_DIR"
}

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
  [ "$status" -eq 0 ] || e2e_show_left "$W_NAME" "$E2E_DIR"/run*.out "$W_DRIVE"/ProgramData/Orvane/*/*/*.log
  rm -rf "$E2E_DIR"
  exit "$status"
}

# w_launch [ARGUMENT ...]: starts the program in a session of its own; sets E2E_PID, W_RUN and
# E2E_LOG_START.
w_launch() {
  W_RUN=$((W_RUN + 1))
  E2E_LOG_START=$(wc -l <"$E2E_ACCESS_LOG")
  setsid wine "$W_PROGRAM" "$@" >"$E2E_DIR/run$W_RUN.out" 2>&1 &
  E2E_PID=$!
}

# w_find_window TITLE [SIZE]: Wine gives each top-level window an X window of its title; sets W_WINDOW.
w_find_window() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    if [ -z "${2:-}" ] || xdotool getwindowgeometry "$id" 2>/dev/null | grep "Geometry: $2" >/dev/null; then
      W_WINDOW=$id
      return 0
    fi
  done
  return 1
}

w_frame_or_exit() {
  W_WINDOW=
  w_find_window "$W_TITLE" "$E2E_FRAME_SIZE" || e2e_gone "$E2E_PID"
}

# Waits until the program shows its frame; sets E2E_FRAME.
w_wait_frame() {
  wait_until "$E2E_WINDOW_WAIT" w_frame_or_exit
  ! e2e_gone "$E2E_PID" || e2e_fail "run $W_RUN ended before showing its window"
  [ -n "${W_WINDOW:-}" ] || e2e_fail "run $W_RUN showed no window within $E2E_WINDOW_WAIT s"
  E2E_FRAME=$W_WINDOW
}

w_click() {
  # shellcheck disable=SC2086
  xdotool mousemove --window "$E2E_FRAME" $1 click 1
}

# The last run of a kept download, at the line's speed: the program offers RESUME, goes on and
# installs the game (w_check_installed).
w_resume_to_the_end() {
  bash "$E2E_SOURCE/scripts/game_server.sh" rate "$E2E_SERVER" 0
  w_launch
  w_wait_frame
  w_screenshot resume-offered
  w_click "$E2E_START_BUTTON"
  w_wait_exit "$E2E_DOWNLOAD_WAIT"
  w_check_installed
}

# w_answer TITLE KEY: waits for the message box of that title and answers it with a key (the
# underlined letter of a button, or Return for the default one).
# A box already answered is not answered again: a box of the same title that follows is a new one.
w_answer() {
  local answered=${W_ANSWERED:-}
  wait_until 60 w_new_box "$1" "$answered" || e2e_fail "run $W_RUN showed no \"$1\" box"
  timeout 20 import -window "$W_WINDOW" "$E2E_SHOTS/$W_NAME-box-$(tr ' ' _ <<<"$1").png" 2>/dev/null || true
  xdotool windowfocus --sync "$W_WINDOW" key --clearmodifiers "$2"
  W_ANSWERED="$answered $W_WINDOW"
}

w_new_box() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    case " $2 " in *" $id "*) continue ;; esac
    W_WINDOW=$id
    return 0
  done
  return 1
}

w_screenshot() {
  timeout 20 import -window "$E2E_FRAME" "$E2E_SHOTS/$W_NAME-$1.png" 2>/dev/null || true
}

# w_wait_exit SECONDS: waits for the program to end; sets E2E_STATUS.
w_wait_exit() {
  wait_until "$1" e2e_gone "$E2E_PID" || e2e_fail "run $W_RUN still running after $1 s"
  E2E_STATUS=0
  wait "$E2E_PID" || E2E_STATUS=$?
  E2E_PID=
}

w_size() {
  stat -c %s "$W_INSTALL/$1" 2>/dev/null || echo 0
}

w_partly_downloaded() {
  local total
  total=$(stat -c %s "$E2E_WWW/installer/Quorlan/game/$1")
  [ "$(w_size "$1")" -ge $((total * $2 / 100)) ]
}

# w_transfers_ended NAME COUNT: true once COUNT transfers of a game file this run started have
# ended (nginx logs a request when its answer ends, whole or cut off).
w_transfers_ended() {
  [ "$(tail -n +$((E2E_LOG_START + 1)) "$E2E_ACCESS_LOG" | grep -c "^GET /installer/Quorlan/game/$1 ")" -ge "$2" ]
}

# The work folder of the program, under the common application-data folder.
w_work_folder() {
  ls -d "$W_DRIVE/ProgramData/Orvane/brisko-quorlan"/*/ 2>/dev/null | head -n1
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

w_desktop() {
  winepath -u "$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')\\Desktop" 2>/dev/null
}

# The Start menu's programs folder of the user.
w_start_menu() {
  winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')\Microsoft\Windows\Start Menu\Programs" 2>/dev/null
}

# The desktop's shortcuts, sorted, each followed by "|".
w_links() {
  (cd "$(w_desktop)" && { ls -- *.lnk 2>/dev/null || true; } | sort | tr '\n' '|')
}

# w_expect_link NAME TARGET ARGUMENTS FOLDER: the shortcut as the shell reads it.
w_expect_link() {
  local read_back expected="$2|$3|$4|"
  read_back=$(wine "$W_READER" "$(winepath -w "$(w_desktop)/$1")" 2>/dev/null | tr -d '\r' | tr '\n' '|')
  [ "$read_back" = "$expected" ] || e2e_fail "$1 reads \"$read_back\", expected \"$expected\""
}

# The checks of a finished installation: files, setup program, work folder, registry, shortcuts.
w_check_installed() {
  [ "$E2E_STATUS" -eq 0 ] || e2e_fail "run $W_RUN ended with status $E2E_STATUS, expected 0"
  "${E2E_CHECK[@]}" install "$E2E_WWW" "$W_INSTALL"
  # The execute target, a command script, is started through the shell and not waited for.
  wait_until 60 test -s "$W_INSTALL/INSTALLED.txt" || e2e_fail "setup.cmd did not write INSTALLED.txt"
  grep -qF "installed in $W_INSTALL_WIN\\" "$W_INSTALL/INSTALLED.txt" ||
    e2e_fail "INSTALLED.txt does not name the install folder: $(cat "$W_INSTALL/INSTALLED.txt")"
  local work errors date_value
  work=$(w_work_folder)
  [ -n "$work" ] || e2e_fail "no work folder under C:\\ProgramData\\Orvane\\brisko-quorlan"
  [ ! -e "${work}resumer.xml" ] || e2e_fail "resumer.xml is still there after the installation"
  errors=$(cat "$work"*.log | grep '\[E\]' || true)
  [ -z "$errors" ] || e2e_fail "the day log has error records: $errors"

  w_expect_value "$W_UNINSTALL_KEY" DisplayName Quorlan
  w_expect_value "$W_UNINSTALL_KEY" DisplayVersion 1.0.0
  w_expect_value "$W_UNINSTALL_KEY" Publisher Orvane
  w_expect_value "$W_UNINSTALL_KEY" InstallLocation "$W_INSTALL_WIN"
  w_expect_value "$W_UNINSTALL_KEY" DisplayIcon "$W_INSTALL_WIN\\bin\\launcher.cmd"
  w_expect_value "$W_UNINSTALL_KEY" URLInfoAbout "http://127.0.0.1:$W_PORT/about"
  w_expect_value "$W_UNINSTALL_KEY" UninstallString "\"$(winepath -w "$W_PROGRAM" 2>/dev/null)\" --uninstall"
  date_value=$(w_reg_value "$W_UNINSTALL_KEY" InstallDate)
  case "$date_value" in
  "REG_SZ $(date +%F)" | "REG_SZ $(date -d '-1 day' +%F)") ;;
  *) e2e_fail "InstallDate is \"$date_value\"" ;;
  esac
  w_expect_value "$W_CLIENT_KEY" exe_path "$W_INSTALL_WIN\\bin\\launcher.cmd"

  # Exactly the game's two shortcuts: no continue shortcut is left behind.
  local links
  links=$(w_links)
  [ "$links" = "Quorlan Client.lnk|Quorlan.lnk|" ] || e2e_fail "the desktop has the shortcuts \"$links\""
  w_expect_link "Quorlan.lnk" "$W_INSTALL_WIN\\bin\\launcher.cmd" "" "$W_INSTALL_WIN\\bin"
  w_expect_link "Quorlan Client.lnk" "$W_INSTALL_WIN\\bin\\launcher.cmd" "" "$W_INSTALL_WIN\\bin"
}
