#!/usr/bin/env bash
# The Windows program's first install under Wine: the download button takes the game from
# nothing to installed, the files byte-exact, the shortcuts as the shell reads them, the
# registry values, and the setup program started. Screenshots go to
# $BRISKO_BUILD_DIR/windows-screenshots.
source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"

w_begin wine_install 4 2m

e2e_log "download"
w_launch
w_wait_frame
w_screenshot start
w_click "$E2E_START_BUTTON"
wait_until 60 w_partly_downloaded GameData.pak 10 || e2e_fail "the download did not start"
w_screenshot downloading
w_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_log "the installation"
w_check_installed
e2e_log "$W_NAME: passed"
