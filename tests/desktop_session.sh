# Sourced (bash) by tests/run_suite.sh and by the benches that run the program as a user does: an
# X server (Xvfb) and a private PulseAudio daemon with a null sink, whose monitor is then ALSA's
# default capture device. Both stop, and the folder `work` goes, when the sourcing shell exits;
# processes added to `pids` are ended then too.
# usage: source tests/desktop_session.sh PREFIX   (PREFIX names the private folder in /tmp)
session_root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "/tmp/$1.XXXXXX")
pids=()
session_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$session_root/pulse_server.sh" stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap session_cleanup EXIT

# X server: Xvfb picks a free display number and tells it on a descriptor. It must not reset
# when its last client leaves: a program started in that moment could not connect.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&"$displayfd" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# Sound server: its own runtime folder and home, whose ALSA configuration makes the default PCM
# the server's; the null sink's monitor is then the default capture source.
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME/.config/pulse"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
printf 'autospawn = no\n' >"$HOME/.config/pulse/client.conf"
export TINGLAN_PULSE_LOG="$work/pulse.log"
"$session_root/pulse_server.sh" start
export TINGLAN_TEST_PULSE=1

unset QT_QPA_PLATFORM
export QT_QPA_FONTDIR=/usr/share/fonts
