#!/usr/bin/env bash
# A player stops a download part-way and keeps the files (close button, Yes), starts the
# downloader again and resumes: only the missing bytes are fetched and the game is installed,
# with no continue shortcut left. A later download stopped and discarded (No) leaves neither a
# resume record nor a continue shortcut.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

e2e_begin stop_resume 18092 8 1m

e2e_launch "$E2E_YES"
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
wait_until 60 e2e_partly_downloaded GameData.pak 25 || e2e_fail "the download did not start"
e2e_screenshot downloading
e2e_log "close while downloading, keep the files"
e2e_click "$E2E_CLOSE_BUTTON"
e2e_wait_exit 120
e2e_check_kept_stop

e2e_log "start again and resume, at the line's speed"
e2e_rate 0
e2e_launch
e2e_wait_frame
e2e_screenshot resume-offered
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_check_installed
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run2.dialogs"
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$E2E_DIR/resumer-run1.xml"
# Installed: the game's shortcuts only, the continue shortcut went with the record.
"${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --game

e2e_log "a new download, stopped and discarded, leaves nothing to continue"
# GTK's response id for No.
discard=-9
rm -rf "$E2E_INSTALL"
e2e_rate 1m
e2e_launch "$discard"
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
wait_until 60 e2e_partly_downloaded GameData.pak 10 || e2e_fail "the third download did not start"
e2e_click "$E2E_CLOSE_BUTTON"
e2e_wait_exit 120
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "the discarded run ended with status $E2E_STATUS, expected 0"
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs" "1|Stop|S_ARE_YOU_SURE_MESSAGE"
[ ! -e "$(e2e_work_folder)resumer.xml" ] || e2e_fail "a resume record is left after a discarded stop"
"${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --game
e2e_log "stop_resume: passed"
