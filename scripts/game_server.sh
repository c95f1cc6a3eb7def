#!/usr/bin/env bash
# A private nginx on 127.0.0.1 serving a generated sample game and canned collector replies.
#   scripts/game_server.sh start DIR PORT [RATE [FAULT]]   generate nothing; serve DIR/www (made by make_sample_game.py)
#   scripts/game_server.sh rate DIR RATE   new cap for connections opened from now on
#   scripts/game_server.sh stop DIR
# RATE limits each response (nginx limit_rate syntax, e.g. 20m); default unlimited.
# FAULT plays a misbehaving server: "refuse-head" answers HEAD requests for the game's files with
# 405, as signed-URL storage and some CDNs do.
# DIR/nginx/access.log has one line per request, fields separated by blanks:
#   METHOD URI STATUS BODY_BYTES_SENT BYTES_SENT RANGE   (RANGE is the Range header, "-" when none)
set -euo pipefail
cmd=${1:?start or stop}
dir=$(realpath -m "${2:?folder}")

stop() {
  if [ -f "$dir/nginx/nginx.pid" ]; then
    kill "$(cat "$dir/nginx/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 1 50); do [ -f "$dir/nginx/nginx.pid" ] || break; sleep 0.1; done
  fi
}

case "$cmd" in
start)
  port=${3:?port}
  rate=${4:-0}
  fault=${5:-}
  game_location=
  case "$fault" in
  "") ;;
  refuse-head) game_location='location /installer/Quorlan/game/ { if ($request_method = HEAD) { return 405; } }' ;;
  *)
    echo "unknown fault: $fault" >&2
    exit 2
    ;;
  esac
  stop
  mkdir -p "$dir/nginx/tmp"
  www="$dir/www"
  reg=$(cat "$www/collector/register.txt")
  interval=$(cat "$www/collector/throwinterval.json")
  seedkey=$(cat "$www/collector/seedkey.json")
  cat > "$dir/nginx/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log warn;
user root;
events { worker_connections 256; }
http {
  log_format transfer '\$request_method \$uri \$status \$body_bytes_sent \$bytes_sent \$http_range';
  access_log $dir/nginx/access.log transfer;
  client_body_temp_path $dir/nginx/tmp/body;
  proxy_temp_path $dir/nginx/tmp/proxy;
  fastcgi_temp_path $dir/nginx/tmp/fastcgi;
  uwsgi_temp_path $dir/nginx/tmp/uwsgi;
  scgi_temp_path $dir/nginx/tmp/scgi;
  types { text/xml xml; application/json json; text/html html; }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $www;
    limit_rate $rate;
    location = /collector/report { default_type text/plain; return 200 '$reg'; }
    location = /collector/seedkey { default_type application/json; return 200 '$seedkey'; }
    location = /collector/throwinterval { default_type application/json; return 200 '$interval'; }
    location /collector/post { return 200 ''; }
    $game_location
  }
}
CONF
  nginx -e "$dir/nginx/error.log" -c "$dir/nginx/nginx.conf" -p "$dir/nginx"
  for _ in $(seq 1 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/installer/Quorlan/config/brsk_ex_quorlan.xml" && exit 0
    sleep 0.1
  done
  echo "nginx did not come up; see $dir/nginx/error.log" >&2
  exit 1
  ;;
rate)
  rate=${3:?rate}
  sed -i "s/^    limit_rate .*;\$/    limit_rate $rate;/" "$dir/nginx/nginx.conf"
  old_workers=$(pgrep -P "$(cat "$dir/nginx/nginx.pid")" | sort)
  kill -HUP "$(cat "$dir/nginx/nginx.pid")"
  # The new cap holds once a worker started after the reload is there.
  for _ in $(seq 1 50); do
    [ "$(pgrep -P "$(cat "$dir/nginx/nginx.pid")" | sort)" != "$old_workers" ] && exit 0
    sleep 0.1
  done
  echo "nginx did not reload; see $dir/nginx/error.log" >&2
  exit 1
  ;;
stop)
  stop
  ;;
*)
  echo "usage: $0 start DIR PORT [RATE [FAULT]] | rate DIR RATE | stop DIR" >&2
  exit 2
  ;;
esac
