# Sourced: starts a private Xvfb when no display is set, exports DISPLAY, and stops it on exit.
# Xvfb picks a free display number itself and writes it to the pipe (-displayfd): a number
# chosen here could be taken by another server between the check and the start.
if [ -z "${DISPLAY:-}" ]; then
  brisko_xvfb_fifo=$(mktemp -u "${TMPDIR:-/tmp}/brisko-xvfb.XXXXXX")
  mkfifo "$brisko_xvfb_fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$brisko_xvfb_fifo" >/dev/null 2>&1 &
  brisko_xvfb_pid=$!
  # The read ends with the number, or empty when Xvfb exits without one or is still silent after
  # the bound.
  brisko_xvfb_display=$(timeout 30 head -n 1 "$brisko_xvfb_fifo" || true)
  rm -f "$brisko_xvfb_fifo"
  if [ -n "$brisko_xvfb_display" ]; then
    export DISPLAY=":$brisko_xvfb_display"
    trap 'kill "$brisko_xvfb_pid" 2>/dev/null || true' EXIT
  else
    kill "$brisko_xvfb_pid" 2>/dev/null || true
    echo "Xvfb did not start" >&2
  fi
fi
