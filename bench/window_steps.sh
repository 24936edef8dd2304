# Sourced (bash) by the benches that drive the program's window with xdotool as a user would:
# start a private copy, pick 立体声双声道, 44100Hz and 16位 in the drop-downs, click 录音.
# Needs DISPLAY and `work` (tests/desktop_session.sh) set.
window_title="汀岚音频录音软件"

# Starts a copy of the program under a name of its own, so that another copy running on this
# machine does not make the single-instance guard end it, and waits for its window. Each start
# has a state folder of its own, as on a first run: a take that an earlier start left behind
# would be offered first. Sets `recorder` (its pid) and `window`, and adds the pid to `pids`.
# usage: start_window PROGRAM NAME
start_window() {
    local copy="$work/$2"
    cp "$1" "$copy"
    local state
    state=$(mktemp -d "$work/state.XXXXXX")
    XDG_STATE_HOME="$state" "$copy" 2>"$copy.log" &
    recorder=$!
    pids+=("$recorder")
    window=""
    local waited
    for waited in $(seq 200); do
        window=$(xdotool search --onlyvisible --pid "$recorder" --name "^$window_title\$" 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && break
        if ! kill -0 "$recorder" 2>/dev/null || [ "$waited" = 200 ]; then
            echo "$2 showed no window: $(cat "$copy.log")" >&2
            exit 1
        fi
        sleep 0.1
    done
    sleep 1 # the start-up's look and the first paint
}

window_click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
window_keys() { xdotool key "$@"; sleep 0.5; }

# The drop-downs opened and chosen from as a user does, then 录音.
record_stereo_44100_16() {
    window_click 60 35 && window_keys Down Return             # 组合框1: 单声道 -> 立体声双声道
    window_click 170 35 && window_keys Down Down Down Return  # 组合框2: 8000Hz -> 44100Hz
    window_click 280 35 && window_keys Return                 # 组合框3: 16位, taken again
    window_click 33 260                                        # 录音
}

# Ends the program as a user does: Esc, and when it asks about a take not saved, 不保存 (a Tab
# from the default 保存). xdotool's search by name may list the main window beside the question:
# the question is the other one. A program that neither closes nor asks within 5 s is ended, so
# that a bench never waits for it.
close_window() {
    # xdotool may report the window gone once the question has taken the keyboard.
    xdotool key --window "$window" Escape 2>/dev/null || true
    local question answered=""
    for _ in $(seq 50); do
        kill -0 "$recorder" 2>/dev/null || return 0
        if [ -z "$answered" ]; then
            question=$(xdotool search --onlyvisible --pid "$recorder" --name '^未保存的录音$' 2>/dev/null |
                grep -vx "$window" | tail -n 1) || true
            if [ -n "$question" ]; then
                sleep 0.3
                xdotool key --window "$question" Tab Return 2>/dev/null && answered=1
            fi
        fi
        sleep 0.1
    done
    echo "the window neither closed nor asked: ended" >&2
    kill "$recorder" 2>/dev/null || true
}

# The seconds that the caption shows, empty while it shows none.
caption_seconds() { xdotool getwindowname "$window" | sed -n 's/^已经录制时间(秒)://p'; }
