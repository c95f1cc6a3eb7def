#!/usr/bin/env bash
# A player's first install: a second copy started beside the first is refused, then the
# download button takes the game from nothing to installed and the program ends with status 0.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

e2e_begin fresh_install 18091 4 2m

e2e_launch
e2e_wait_frame
e2e_screenshot start
first=("$E2E_PID" "$E2E_FRAME" "$E2E_RUN" "$E2E_LOG_START" "$E2E_DAY_LOG_START")
work=$(e2e_work_folder)
[ -n "$work" ] || e2e_fail "the first copy made no work folder"
before=$(cd "$work" && find . -type f -exec md5sum {} + | sort)

e2e_log "a second copy of the same build"
e2e_launch
e2e_wait_exit 120
[ "$E2E_STATUS" -eq 1 ] || e2e_fail "the second copy ended with status $E2E_STATUS, expected 1"
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run2.dialogs" "0|Error|E_RERUN"
after=$(cd "$work" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || e2e_fail "the refused copy changed the work folder:"$'\n'"$before"$'\n'"--"$'\n'"$after"
! e2e_gone "${first[0]}" || e2e_fail "the first copy ended while the second was refused"

e2e_log "download"
read -r E2E_PID E2E_FRAME E2E_RUN E2E_LOG_START E2E_DAY_LOG_START <<<"${first[*]}"
e2e_click "$E2E_START_BUTTON"
wait_until 60 e2e_partly_downloaded GameData.pak 10 || e2e_fail "the download did not start"
e2e_screenshot downloading
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_check_installed
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run1.dialogs"
# Exactly the game's shortcuts: no continue shortcut is left behind.
"${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --game
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START"
e2e_log "fresh_install: passed"
