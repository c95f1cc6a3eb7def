#!/usr/bin/env bash
# An install whose extraction fails is not reported as done. (a) An archive holds an LZMA entry:
# the error box, the archives and the resume record are kept, the setup program does not run,
# nothing is registered, and the exit status is not 0. (b) The disk fills up while extracting
# (the program runs under a file-size limit that the downloads fit in but an extracted file
# does not): the full disk is reported and everything is kept; a run with room installs the game
# without fetching any file again.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

e2e_begin extraction_failure 18094 1 0

readonly UNINSTALL_KEY="$E2E_DATA/brisko-registry/HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/Quorlan"
readonly CLIENT_KEY="$E2E_DATA/brisko-registry/HKCU/Software/Orvane/Ruvuviri/Quorlan"

# serve_game OPTIONS...: the sample game made again with make_sample_game.py's options, for a
# player who has nothing of it yet.
serve_game() {
  rm -rf "$E2E_WWW" "$E2E_HOME"
  mkdir -p "$E2E_HOME"
  python3 "$E2E_SOURCE/scripts/make_sample_game.py" "$E2E_WWW" --base-url "http://127.0.0.1:$E2E_PORT" \
    --size-mb 1 "$@" >/dev/null
  chmod -R a+rX "$E2E_WWW"
}

# check_failed_run KEY LOG_TEXT: the run ended on a failed extraction and kept everything.
check_failed_run() {
  local key=$1 text=$2
  [ "$E2E_STATUS" -ne 0 ] || e2e_fail "run $E2E_RUN failed to install but ended with status 0"
  "${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs" "0|Error|$key"
  e2e_run_log | grep -F "[E] $text" >/dev/null || e2e_fail "the day log has no record \"$text\""
  local message
  message=$("${E2E_CHECK[@]}" message "$E2E_WWW" "$key")
  e2e_run_log | grep -F "[E] $message" >/dev/null || e2e_fail "the day log has no record of the $key text"
  record="$(e2e_work_folder)resumer.xml"
  [ -f "$record" ] || e2e_fail "no resume record after the failed extraction"
  "${E2E_CHECK[@]}" downloaded "$E2E_WWW" "$E2E_INSTALL" "$record"
  [ ! -e "$E2E_INSTALL/INSTALLED.txt" ] || e2e_fail "the setup program ran after the failed extraction"
  [ ! -e "$UNINSTALL_KEY" ] && [ ! -e "$CLIENT_KEY" ] || e2e_fail "the failed install was registered"
  "${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --continue-program "$E2E_PROGRAM"
}

e2e_log "(a) an archive with an LZMA entry"
serve_game --lzma-entry
e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
check_failed_run E_UNEXPECTED "Unsupported compression method of file in compressed file : textures/packed.dat (14)"
e2e_log "(a) passed: status $E2E_STATUS"

e2e_log "(b) the disk fills up while extracting"
serve_game --zeros-mb 16
E2E_FILE_SIZE_LIMIT_KB=4096 e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
check_failed_run E_DISKFULL "Can't write file on extracting : textures/zeros.bin: File too large"
[ ! -e "$E2E_INSTALL/textures/zeros.bin" ] || e2e_fail "the half-written textures/zeros.bin was left behind"
cp "$record" "$E2E_DIR/resumer-full-disk.xml"

e2e_log "(b) start again with room on the disk and resume"
e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
e2e_check_installed
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs"
# Every file was complete on disk: not one GET for a game file.
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$E2E_DIR/resumer-full-disk.xml"
e2e_log "extraction_failure: passed"
