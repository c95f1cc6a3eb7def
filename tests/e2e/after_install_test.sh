#!/usr/bin/env bash
# After the install, as the player finds it: the game's menu entry; --repair of a damaged install
# fetches only what holds the damage and extracts only the damaged entries, and a second one
# fetches nothing; then --uninstall answered No (nothing changes) and Yes (everything the install
# made goes; a file the player added stays and is named in the window).
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

readonly GTK_NO=-9

e2e_begin after_install 18109 1 0

e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
e2e_check_installed
work=$(e2e_work_folder)
[ -s "${work}manifest.json" ] || e2e_fail "the install left no manifest in $work"

e2e_log "menu entry"
entry="$E2E_DATA/applications/brisko-quorlan-game.desktop"
[ -f "$entry" ] || e2e_fail "no menu entry for the game"
desktop-file-validate "$entry" || e2e_fail "the menu entry does not validate: $(cat "$entry")"
grep -qxF "Exec=\"$E2E_PROGRAM\" \"--uninstall\"" "$entry" || e2e_fail "no uninstall action: $(cat "$entry")"
grep -qxF "Exec=\"$E2E_PROGRAM\" \"--repair\"" "$entry" || e2e_fail "no repair action: $(cat "$entry")"

# repair_run EXPECTED_REPAIRED [EXPECTED_CHECKED]: a --repair run that ends with the verified notice.
repair_run() {
  E2E_ARGS=(--repair)
  e2e_launch
  e2e_wait_exit "$E2E_DOWNLOAD_WAIT"
  E2E_ARGS=()
  [ "$E2E_STATUS" -eq 0 ] || e2e_fail "--repair ended with status $E2E_STATUS"
  local checked=${2:-}
  [ -n "$checked" ] || checked=$(python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(len(m["files"]) + sum(len(a["entries"]) for a in m["archives"]))' \
    "${work}manifest.json")
  grep -qF "game verified: $checked files checked, $1 repaired" "$E2E_DIR/run$E2E_RUN.dialogs" ||
    e2e_fail "no verified notice: $(cat "$E2E_DIR/run$E2E_RUN.dialogs")"
}

e2e_log "the install is damaged: one extracted file deleted, a byte flipped in another, a plain file cut short"
installed_record=$(cat "$E2E_INSTALL/INSTALLED.txt")
e2e_damage "$E2E_INSTALL" setup.sh
repair_run 3
e2e_expect_mended "$E2E_INSTALL" setup.sh "$installed_record"

e2e_log "a second repair finds nothing to fetch"
repair_run 0
[ -z "$(e2e_game_requests)" ] || e2e_fail "the second repair fetched: $(e2e_game_requests)"

e2e_log "a game installed without a manifest is checked against the configuration's digests"
mv "${work}manifest.json" "$E2E_DIR/manifest.json"
truncate -s 10 "$E2E_INSTALL/setup.sh"
# GameData.pak and setup.sh: the archives are gone, so what they held is unknown.
repair_run 1 2
[ "$(e2e_game_requests)" = "GET setup.sh HEAD setup.sh " ] || e2e_fail "the repair fetched: $(e2e_game_requests)"
"${E2E_CHECK[@]}" install "$E2E_WWW" "$E2E_INSTALL"
mv "$E2E_DIR/manifest.json" "${work}manifest.json"

# Everything under the home folder but the day logs (each run adds to them) and the caches.
snapshot() {
  (cd "$E2E_HOME" && find . -path ./.cache -prune -o ! -name '*.log' -print0 | sort -z | xargs -0 ls -ld --time-style=+%s)
}

e2e_log "the player adds a file of their own"
mkdir -p "$E2E_INSTALL/saves"
echo "level 3" >"$E2E_INSTALL/saves/slot1.sav"

e2e_log "uninstall answered No"
before=$(snapshot)
E2E_ARGS=(--uninstall)
e2e_launch "$GTK_NO"
e2e_wait_exit 120
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "uninstall answered No ended with status $E2E_STATUS"
grep -q "Uninstall Quorlan?" "$E2E_DIR/run$E2E_RUN.dialogs" || e2e_fail "no question: $(cat "$E2E_DIR/run$E2E_RUN.dialogs")"
grep -qF "$E2E_INSTALL" "$E2E_DIR/run$E2E_RUN.dialogs" || e2e_fail "the question does not name the folder"
after=$(snapshot)
[ "$before" = "$after" ] || e2e_fail "uninstall answered No changed files:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"

e2e_log "uninstall answered Yes"
e2e_launch "$E2E_YES"
e2e_wait_exit 120
[ "$E2E_STATUS" -eq 0 ] || e2e_fail "uninstall answered Yes ended with status $E2E_STATUS"
dialogs=$(cat "$E2E_DIR/run$E2E_RUN.dialogs")
grep -q "were left" <<<"$dialogs" && grep -qF "saves/slot1.sav" <<<"$dialogs" ||
  e2e_fail "the window does not name the player's file: $dialogs"
# The setup program's own record, written after the install, is no file of the manifest.
left=$(cd "$E2E_INSTALL" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./INSTALLED.txt ./saves ./saves/slot1.sav " ] || e2e_fail "left in the game folder: $left"
for gone in "$entry" "$E2E_HOME/Desktop/Quorlan.desktop" "$E2E_HOME/Desktop/Quorlan Client.desktop" \
  "$work" "$E2E_DATA/brisko-registry/HKLM/Software/Microsoft/Windows/CurrentVersion/Uninstall/Quorlan" \
  "$E2E_DATA/brisko-registry/HKCU/Software/Orvane/Ruvuviri/Quorlan"; do
  [ ! -e "$gone" ] || e2e_fail "still there after the uninstall: $gone"
done
# Nothing else the install wrote is left: only empty keys of the registration store's shared
# parents, and what the downloader itself keeps (caches, the web view's data).
kept=$(cd "$E2E_HOME" && find . \( -path ./.cache -o -path ./.local/share/brisko-quorlan \) -prune -o -type f -size +0 -print |
  sort | tr '\n' ' ')
[ "$kept" = "./Games/Orvane/Quorlan/INSTALLED.txt ./Games/Orvane/Quorlan/saves/slot1.sav " ] ||
  e2e_fail "left under the home folder: $kept"
e2e_log "after_install: passed"
