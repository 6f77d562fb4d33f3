# Private services for the tests: an X server, a window manager, a PulseAudio server with a null
# sink, a session D-Bus, and a system D-Bus with a stand-in for systemd-logind (python3-dbusmock), so
# that no test reaches the machine's own logind. Source this file, then call start_test_services; everything started here
# is stopped by stop_test_services (installed as an EXIT trap by start_test_services).
# All state lives under KESTRUNE_SERVICES_DIR, a fresh temporary folder.

KESTRUNE_SERVICE_PIDS=()

start_xvfb() {
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -noreset -nolisten tcp +extension XTEST +extension DAMAGE \
    +extension RANDR >"$KESTRUNE_SERVICES_DIR/xvfb.log" 2>&1 &
  KESTRUNE_SERVICE_PIDS+=($!)
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    if xdpyinfo >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  if command -v openbox >/dev/null 2>&1; then
    openbox --sm-disable >"$KESTRUNE_SERVICES_DIR/openbox.log" 2>&1 &
    KESTRUNE_SERVICE_PIDS+=($!)
  fi
}

start_dbus() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
  export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  KESTRUNE_SERVICE_PIDS+=($(echo "$out" | sed -n 2p))
}

start_pulse() {
  export XDG_RUNTIME_DIR="$KESTRUNE_SERVICES_DIR/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_STATE_PATH="$KESTRUNE_SERVICES_DIR/pulse-state"
  mkdir -p "$PULSE_STATE_PATH"
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse-native auth-anonymous=1" \
    --load="module-null-sink sink_name=speakers sink_properties=device.description=Speakers rate=48000 channels=2" \
    --load="module-always-sink" \
    >"$KESTRUNE_SERVICES_DIR/pulse.log" 2>&1 &
  KESTRUNE_SERVICE_PIDS+=($!)
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse-native"
  local i
  for i in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  pactl set-default-sink speakers >/dev/null 2>&1 || true
}

start_logind_mock() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
  export DBUS_SYSTEM_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
  KESTRUNE_SERVICE_PIDS+=($(echo "$out" | sed -n 2p))
  /usr/bin/python3 -m dbusmock --template logind >"$KESTRUNE_SERVICES_DIR/logind.log" 2>&1 &
  KESTRUNE_SERVICE_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    if dbus-send --bus="$DBUS_SYSTEM_BUS_ADDRESS" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null | grep -q true; then break; fi
    sleep 0.1
  done
}

stop_test_services() {
  local pid
  for pid in "${KESTRUNE_SERVICE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${KESTRUNE_SERVICE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  KESTRUNE_SERVICE_PIDS=()
  [ -n "${KESTRUNE_SERVICES_DIR:-}" ] && rm -rf "$KESTRUNE_SERVICES_DIR"
}

start_test_services() {
  KESTRUNE_SERVICES_DIR=$(mktemp -d /tmp/kestrune-services.XXXXXX)
  export KESTRUNE_SERVICES_DIR
  trap stop_test_services EXIT
  start_xvfb
  start_dbus
  start_logind_mock
  start_pulse
}
