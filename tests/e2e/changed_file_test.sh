#!/usr/bin/env bash
# The game's data pack changes on the server while a download of it is kept unfinished: first
# for another pack of the same size, then for one of another size. Each next run starts the pack
# over instead of appending the new pack's tail to the old one's head, and its log says why.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

e2e_begin changed_file 18096 8 400k
pack="$E2E_WWW/installer/Quorlan/game/GameData.pak"
config="$E2E_WWW/installer/Quorlan/config/brsk_ex_quorlan.xml"
pack_url="http://127.0.0.1:$E2E_PORT/installer/Quorlan/game/GameData.pak"
# Without a configured digest, only the server's validators and sizes tell the versions apart.
sed -i -E '/GameData\.pak/ s/ sha256="[0-9a-f]+"//' "$config"
! grep -F 'GameData.pak' "$config" | grep -q sha256 || e2e_fail "the pack still has a digest in $config"

# replace_pack SIZE SEED: another pack, with a modification time nginx's validators cannot miss.
replace_pack() {
  local mtime
  mtime=$(stat -c %Y "$pack")
  python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(int(sys.argv[2])).randbytes(int(sys.argv[1])))' \
    "$1" "$2" >"$pack.new"
  mv "$pack.new" "$pack"
  touch -d "@$((mtime + 100))" "$pack"
}

run_log_has() { e2e_run_log | grep -E -- "$1" >/dev/null; }

# stop_and_keep: closes the running download, keeps the files and checks what was kept.
stop_and_keep() {
  e2e_screenshot "downloading-$E2E_RUN"
  e2e_click "$E2E_CLOSE_BUTTON"
  e2e_wait_exit 120
  [ "$E2E_STATUS" -eq 0 ] || e2e_fail "the stopped run $E2E_RUN ended with status $E2E_STATUS, expected 0"
  "${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run$E2E_RUN.dialogs" \
    "1|Stop|S_ARE_YOU_SURE_MESSAGE" "0|Shortcut Created|S_ARE_YOU_SURE_MESSAGE_YES"
  record="$(e2e_work_folder)resumer.xml"
  [ -f "$record" ] || e2e_fail "no resume record after the kept stop of run $E2E_RUN"
  kept=$("${E2E_CHECK[@]}" kept "$E2E_WWW" "$E2E_INSTALL" "$record")
  e2e_log "run $E2E_RUN kept $kept bytes"
  grep -F 'GameData.pak' "$record" | grep -q 'validator="' || e2e_fail "the record keeps no validator of the pack"
  cp "$record" "$E2E_DIR/resumer-run$E2E_RUN.xml"
}

e2e_launch "$E2E_YES"
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
wait_until 60 e2e_partly_downloaded GameData.pak 25 || e2e_fail "the download did not start"
stop_and_keep
size=$(e2e_served_size GameData.pak)
[ "$(e2e_size GameData.pak)" -lt "$size" ] || e2e_fail "the pack was complete before the stop"

e2e_log "the pack changes, same size"
replace_pack "$size" 2
e2e_launch "$E2E_YES"
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
wait_until 60 run_log_has "File changed on http server, restart file : $pack_url\$" ||
  e2e_fail "run 2 did not name the restart of the changed pack"
wait_until 60 e2e_partly_downloaded GameData.pak 25 || e2e_fail "run 2 did not fetch the new pack"
stop_and_keep

e2e_log "the pack changes again, another size"
replace_pack $((size + 54321)) 3
# The last run stops nothing: it fetches at the line's speed.
e2e_rate 0
e2e_launch
e2e_wait_frame
e2e_click "$E2E_START_BUTTON"
e2e_wait_exit "$E2E_DOWNLOAD_WAIT"

e2e_check_installed "restart file : $pack_url\$"
run_log_has "Size changed on http server from $size to $((size + 54321)), restart file : $pack_url\$" ||
  e2e_fail "run 3 did not name the restart of the resized pack"
"${E2E_CHECK[@]}" dialogs "$E2E_WWW" "$E2E_DIR/run3.dialogs"
"${E2E_CHECK[@]}" fetched "$E2E_WWW" "$E2E_ACCESS_LOG" "$E2E_LOG_START" "$E2E_DIR/resumer-run2.xml" \
  --restarted GameData.pak
"${E2E_CHECK[@]}" desktop "$E2E_WWW" "$E2E_HOME" "$E2E_INSTALL" --game
e2e_log "changed_file: passed"
