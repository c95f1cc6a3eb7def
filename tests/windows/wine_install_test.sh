#!/usr/bin/env bash
# The Windows program's first install under Wine: the download button takes the game from
# nothing to installed, the files byte-exact, the shortcuts and the Start menu entry as the shell
# reads them, the registry values, and the setup program started. Then --repair mends a damaged
# install, fetching only what holds the damage, and --uninstall answered Yes removes everything
# the install made: the file the setup program wrote stays and is named.
# Screenshots go to $BRISKO_BUILD_DIR/windows-screenshots.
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
menu="$(w_start_menu)/brisko-quorlan-game.lnk"
[ -f "$menu" ] || e2e_fail "no Start menu entry for the game: $(find "$W_DRIVE" -name 'brisko-quorlan-game*')"
read_back=$(wine "$W_READER" "$(winepath -w "$menu")" 2>/dev/null | tr -d '\r' | tr '\n' '|') || true
[ "$read_back" = "$W_INSTALL_WIN\bin\launcher.cmd||$W_INSTALL_WIN\bin|" ] ||
  e2e_fail "the Start menu entry reads \"$read_back\""

e2e_log "repair: an extracted file deleted, a byte flipped in another, the setup program cut short"
installed_record=$(cat "$W_INSTALL/INSTALLED.txt")
e2e_damage "$W_INSTALL" setup.cmd
w_launch --repair
w_answer Verify Return
w_wait_exit "$E2E_DOWNLOAD_WAIT"
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "--repair ended with status $E2E_STATUS"
grep -q "game verified: [0-9]* files checked, 3 repaired" "$(w_work_folder)"*.log ||
  e2e_fail "no verified record in the day log"
e2e_expect_mended "$W_INSTALL" setup.cmd "$installed_record"

e2e_log "uninstall answered Yes"
work=$(w_work_folder)
w_launch --uninstall
w_answer Uninstall y
w_answer Uninstall Return
w_wait_exit 120
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "the uninstall ended with status $E2E_STATUS, expected 0"
left=$(cd "$W_INSTALL" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./INSTALLED.txt " ] || e2e_fail "left in the game folder: $left"
links=$(w_links)
[ -z "$links" ] || e2e_fail "the desktop still has the shortcuts \"$links\""
for gone in "$menu" "$work"; do
  [ ! -e "$gone" ] || e2e_fail "still there after the uninstall: $gone"
done
for key in "$W_UNINSTALL_KEY" "$W_CLIENT_KEY"; do
  ! wine reg query "$key" /reg:32 >/dev/null 2>&1 || e2e_fail "the key $key is still there after the uninstall"
done
e2e_log "$W_NAME: passed"
