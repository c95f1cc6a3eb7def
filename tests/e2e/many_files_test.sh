#!/usr/bin/env bash
# A game of a thousand small files on a desktop whose open-file limit is half that: the download
# holds one game file open at a time, so the install completes and every file is byte-exact.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

readonly FILES=1000
readonly OPEN_FILE_LIMIT=512

e2e_begin many_files 18099 1 0 --small-files "$FILES"

# The limit binds the program and everything it starts, as on a desktop that sets it low.
ulimit -n "$OPEN_FILE_LIMIT"
e2e_launch
e2e_wait_frame
started=$SECONDS
e2e_click "$E2E_START_BUTTON"
wait_until 60 test -s "$E2E_INSTALL/Small00000.dat" || e2e_fail "the download did not start"
e2e_screenshot downloading
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
e2e_log "$FILES small files installed in $((SECONDS - started)) s with at most $OPEN_FILE_LIMIT open files"

e2e_check_installed
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run1.dialogs"
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START"
e2e_log "many_files: passed"
