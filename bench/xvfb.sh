# shellcheck shell=sh
# Sourced by the benchmark scripts: start_xvfb SCRATCH_DIR starts a private Xvfb display and
# sets xvfb (its process id) and display (:N). Xvfb picks a free display number itself and
# writes it to its descriptor 3 (-displayfd), here a file in SCRATCH_DIR, once it accepts
# clients. Fails when Xvfb ends or has not come up within a minute.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
  xvfb=$!
  tries=0
  until [ "$(wc -l < "$1/display")" -ge 1 ]; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 600 ]; then
      echo "Xvfb did not start" >&2
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
  # shellcheck disable=SC2034 # for the script that sources this file
  display=:$(cat "$1/display")
}
