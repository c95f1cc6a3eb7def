#!/usr/bin/env bash
# The game's files sit behind a server that refuses HEAD with 405, as signed-URL storage and some
# CDNs do: the files are sized another way, and the game is installed byte-exact.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

e2e_begin head_refused 18095 4 4m refuse-head
head_status=$(curl -s -o /dev/null -w '%{http_code}' -I "http://127.0.0.1:$E2E_PORT/installer/Quorlan/game/setup.sh")
[ "$head_status" = 405 ] || e2e_fail "the server answers HEAD with $head_status, expected 405"

e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_check_installed
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run1.dialogs"
"${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --game
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" --sized-by-get
e2e_log "head_refused: passed"
