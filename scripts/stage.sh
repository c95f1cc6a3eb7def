# Sourced by the test scripts. stage NAME COMMAND...: runs the command and says how long it took
# ("-- stage NAME: N s (status S)"); returns its status.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "-- stage $name: $((SECONDS - start)) s (status $status)"
  return "$status"
}
