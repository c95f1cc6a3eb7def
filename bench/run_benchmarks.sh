#!/usr/bin/env bash
# All benchmarks against a private nginx on 127.0.0.1 (sendfile on) serving generated data:
# download throughput (one 1 GiB file, 200 files of mixed sizes, 5000 files of 4 KiB) against
# curl and against the worker without its resume record (timed to the worker's last event: its
# last flush, shown beside, runs while the window extracts), resume of a half
# file against curl -C -, one 240 MiB file from a server that caps each connection at 20 MiB/s
# against curl and (where installed) aria2c with one and with four connections, extraction against
# bsdtar and unzip, peak memory of the download worker for 256 MiB / 1 GiB / 4 GiB files, sizing
# 1000 files against a curl -I loop, and the rate the worker achieves under three speed limits with
# its processor time per GiB against no limit, and verifying a 1 GiB install against sha256sum -c
# of the same files. Every measurement alternates our code with the
# reference tool; the table shows medians and ratios.
#   RUNS (default 5), PORT (default 18100), BUILD_DIR (default <root>/build-release),
#   WORK_DIR (parent of the scratch folder, default /tmp), WARM_GB (default 6),
#   EXTRACT_MB (default 300), VERIFY_MB (default 1024), CAPPED_MB (default 240), CAP_RATE (nginx limit_rate, default 20m),
#   ONLY (some of: download set many resume connections extract memory size limit verify),
#   LIMITS (MiB/s, default "5 20 50"), LIMIT_SECONDS (time per limit, default 4),
#   NO_BUILD=1 to use the programs already built in BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
runs=${RUNS:-5}
port=${PORT:-18100}
warm_gb=${WARM_GB:-6}
extract_mb=${EXTRACT_MB:-300}
verify_mb=${VERIFY_MB:-1024}
capped_mb=${CAPPED_MB:-240}
cap_rate=${CAP_RATE:-20m}
only=${ONLY:-download set many resume connections extract memory size limit verify}
limits=${LIMITS:-5 20 50}
limit_seconds=${LIMIT_SECONDS:-4}
gib=$((1 << 30))
mib=$((1 << 20))

for tool in nginx curl bsdtar unzip zip; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

if [ "${NO_BUILD:-0}" != 1 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target download_bench extract_bench verify_bench -j2 >/dev/null
fi
dl="$build/bench/download_bench"
ex="$build/bench/extract_bench"
vb="$build/bench/verify_bench"

work=$(mktemp -d "${WORK_DIR:-${TMPDIR:-/tmp}}/brisko-bench-XXXXXX")
www="$work/www"
results="$work/results"
log="$work/nginx/access.log"
url="http://127.0.0.1:$port"

stop_nginx() {
  if [ -f "$work/nginx/nginx.pid" ]; then
    kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 1 50); do [ -f "$work/nginx/nginx.pid" ] || break; sleep 0.1; done
  fi
}
trap 'stop_nginx; [ "${KEEP_WORK:-0}" = 1 ] || rm -rf "$work"' EXIT

mkdir -p "$www" "$work/nginx/tmp"
echo ok >"$www/probe.txt"
cat >"$work/nginx/nginx.conf" <<CONF
daemon on;
worker_processes 1;
user $(id -un);
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  log_format bench '\$request_method \$uri "\$http_range" \$status \$body_bytes_sent';
  access_log $log bench;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $www;
    # Many mirrors and CDNs cap the speed of each connection.
    location /capped/ { limit_rate $cap_rate; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
for _ in $(seq 1 50); do
  curl -sf -o /dev/null "$url/probe.txt" && break
  sleep 0.1
done
curl -sf -o /dev/null "$url/probe.txt" || { echo "nginx did not come up" >&2; exit 1; }

# "<url>\t<size>" lines for the files of a folder under www, as download_bench reads them.
list_of() {
  local folder=$1
  (cd "$www/$folder" && find . -type f -printf '%P\t%s\n' | sort -V) |
    while IFS=$'\t' read -r name size; do printf '%s/%s/%s\t%s\n' "$url" "$folder" "$name" "$size"; done
}

# Runs a benchmark program, shows its output and keeps its "result" lines under a key.
measure() {
  local key=$1
  shift
  "$@" | tee "$work/out"
  sed -n "s/^result /$key /p" "$work/out" >>"$results"
}
value() { awk -v k="$1" -v n="$2" '$1 == k && $2 == n { print $3 }' "$results"; }
wants() { [[ " $only " == *" $1 "* ]]; }

echo "== machine: $(nproc) cores, load:$(uptime | sed 's/.*load average://')"
df -h "$work" | tail -1 | awk '{ print "== disk: " $4 " free on " $6 }'
: >"$results"
"$dl" warm "$warm_gb"

if wants download || wants resume; then
  mkdir -p "$www/big"
  "$dl" fill "$www/big/game.pak" "$gib"
  list_of big >"$work/big.list"
  cat "$www/big/game.pak" >/dev/null
  if wants download; then
    echo "== download: one 1 GiB file, $runs runs"
    measure big "$dl" download "$work/big.list" "$work/out-big" "$runs"
  fi
  if wants resume; then
    echo "== resume: second half of the 1 GiB file, $runs runs"
    measure resume "$dl" resume "$work/big.list" "$work/out-resume" "$runs" "$log"
  fi
  rm -rf "$www/big"
fi

if wants connections; then
  mkdir -p "$www/capped"
  "$dl" fill "$www/capped/game.pak" $((capped_mb * mib))
  list_of capped >"$work/capped.list"
  cat "$www/capped/game.pak" >/dev/null
  command -v aria2c >/dev/null || echo "aria2c is not installed (apt-get install aria2): its rows stay empty"
  echo "== download: one ${capped_mb} MiB file, limit_rate $cap_rate per connection, $runs runs"
  measure capped "$dl" connections "$work/capped.list" "$work/out-capped" "$runs"
  rm -rf "$www/capped"
fi

if wants set; then
  "$dl" fill-set "$www/set" 200 "$gib" >/dev/null
  list_of set >"$work/set.list"
  cat "$www"/set/* >/dev/null
  echo "== download: 200 files, $(du -sh "$www/set" | cut -f1) in all, $runs runs"
  measure set "$dl" download "$work/set.list" "$work/out-set" "$runs"
  rm -rf "$www/set"
fi

if wants many; then
  mkdir -p "$www/many"
  head -c $((5000 * 4096)) /dev/urandom | split -b 4096 -a 4 -d --additional-suffix=.dat - "$www/many/small"
  list_of many >"$work/many.list"
  echo "== download: 5000 files of 4 KiB, $runs runs"
  measure many "$dl" download "$work/many.list" "$work/out-many" "$runs"
  rm -rf "$www/many"
fi

if wants extract; then
  echo "== extraction: ${extract_mb} MB mixed tree, $runs runs"
  "$ex" generate "$work/tree" "$extract_mb"
  (cd "$work/tree" && zip -q -r "$work/game.zip" .)
  rm -rf "$work/tree"
  cat "$work/game.zip" >/dev/null
  measure extract "$ex" run "$work/game.zip" "$runs"
  rm -f "$work/game.zip"
fi

if wants verify; then
  echo "== verify: ${verify_mb} MiB install, $runs runs"
  "$vb" generate "$work/install" "$verify_mb" >/dev/null
  measure verify "$vb" run "$work/install" "$runs"
  rm -rf "$work/install"
fi

if wants memory; then
  mkdir -p "$www/sparse"
  for size in 256 1024 4096; do
    truncate -s $((size * mib)) "$www/sparse/sparse$size.pak"
    printf '%s/sparse/sparse%s.pak\t%s\n' "$url" "$size" $((size * mib)) >"$work/sparse.list"
    echo "== memory: ${size} MiB file, 3 runs"
    for _ in 1 2 3; do
      measure "memory$size" "$dl" memory "$work/sparse.list" "$work/out-memory"
    done
    rm -f "$www/sparse/sparse$size.pak"
  done
fi

if wants size; then
  mkdir -p "$www/small"
  for i in $(seq 0 999); do head -c $((100 + i * 7)) /dev/zero >"$www/small/small$i.cfg"; done
  list_of small >"$work/small.list"
  echo "== sizing: 1000 files, $runs runs"
  measure size "$dl" size "$work/small.list" "$runs"
  rm -rf "$www/small"
fi

if wants limit; then
  mkdir -p "$www/limit"
  # Big enough for the fastest limit's time; sparse, so nothing is written or read from disk.
  limit_bytes=$(awk -v s="$limit_seconds" -v l="$limits" \
    'BEGIN { n = split(l, v, " "); m = 0; for (i = 1; i <= n; i++) if (v[i] > m) m = v[i]; b = int(s * m + 1) * 1048576; print (b > 536870912 ? b : 536870912) }')
  truncate -s "$limit_bytes" "$www/limit/game.pak"
  printf '%s/limit/game.pak\t%s\n' "$url" "$limit_bytes" >"$work/limit.list"
  echo "== speed limits: $limits MiB/s, ${limit_seconds} s each, against no limit"
  # shellcheck disable=SC2086
  measure limit "$dl" limit "$work/limit.list" "$work/out-limit" "$limit_seconds" $limits
  rm -rf "$www/limit"
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }
secs() { [ -n "$1" ] && printf '%.3f s' "$1" || printf -- '-'; }
row() { printf '%-30s %11s  %-24s %11s %6s %6s   %s\n' "$@"; }
# A timed row: key, label, our tool, reference tool, its label, target.
timed() {
  local key=$1 label=$2 ours=$3 ref=$4 ref_label=$5 target=$6
  row "$label" "$(secs "$(value "$key" "$ours")")" "$ref_label" "$(secs "$(value "$key" "$ref")")" \
    "$(ratio "$(value "$key" "$ours")" "$(value "$key" "$ref")")" \
    "$(ratio "$(value "$key" "cpu_$ours")" "$(value "$key" "cpu_$ref")")" "$target"
}

echo
echo "== results: medians of $runs runs; ratio = ours / reference (wall time, processor time)"
echo "== load at the end:$(uptime | sed 's/.*load average://')"
row "measurement" "brisko" "reference" "ref time" "ratio" "cpu" "target"
# The record's cost: the same worker with and without its resume record, in the same rounds (the
# files are flushed in both: a stop's record, which the window saves, claims only flushed bytes).
record_cost() { timed "$1" "  with the record vs without" brisko brisko_no_record "the worker, no record" "<= 1.02"; }
wants download && timed big "download 1 GiB file" brisko curl "curl -s -K" "<= 1.05" && record_cost big
if wants connections; then
  timed capped "${capped_mb} MiB, $cap_rate per connection" brisko curl "curl -s -K" "<= 0.286 (3.5x faster)"
  timed capped "" brisko aria2c_4 "aria2c -x4 -s4 -k1M" "<= 1.10"
  timed capped "" brisko aria2c_1 "aria2c -x1 -s1" ""
fi
wants set && timed set "download 200 files, 1 GiB" brisko curl "curl -s -K, one process" "<= 1.05" && record_cost set
wants many && timed many "download 5000 files of 4 KiB" brisko curl "curl -s -K, one process" "<= 1.5" && record_cost many
if wants resume; then
  timed resume "resume 2nd half of 1 GiB" brisko curl "curl -C -" \
    "served $(value resume served_bytes_brisko | cut -d. -f1) B, missing $((gib / 2)) B"
fi
if wants extract; then
  timed extract "extract ${extract_mb} MB archive" brisko bsdtar "bsdtar -xf" "<= 1.0"
  timed extract "" brisko unzip "unzip -o -q" ""
fi
wants verify && timed verify "verify ${verify_mb} MiB install" brisko sha256sum "sha256sum -c" "<= 1.0"
if wants memory; then
  peak() { value "memory$1" peak_rss_kib | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  for size in 256 1024 4096; do
    row "peak RSS, ${size} MiB file" "$(peak $size | cut -d. -f1) KiB" "the 256 MiB run" \
      "$(peak 256 | cut -d. -f1) KiB" "$(ratio "$(peak $size)" "$(peak 256)")" "" "<= 1.10"
  done
fi
if wants limit; then
  for l in $limits; do
    row "limit ${l} MiB/s: rate" "$(printf '%.2f' "$(value limit "rate_$l")") MiB/s" "the limit" "${l} MiB/s" \
      "$(printf '%.3f' "$(value limit "rate_ratio_$l")")" "" "0.95 - 1.05"
    row "limit ${l} MiB/s: processor" "$(printf '%.3f' "$(value limit "cpu_gib_$l")") s/GiB" "no limit" \
      "$(printf '%.3f' "$(value limit cpu_gib_unlimited)") s/GiB" "" "$(printf '%.2f' "$(value limit "cpu_ratio_$l")")" ""
  done
fi
if wants size; then
  timed size "sizing 1000 files" brisko curl_loop "curl -I loop" "<= 1.0"
  timed size "" brisko curl_one "curl -I, one process" ""
fi
