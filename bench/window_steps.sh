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

# Where a user clicks each control: the middle of its place on the form, read from the form itself
# so that the benches follow it when it is laid out anew. Keyed by the control's object name.
declare -A control_at=()
while read -r name x y; do
    control_at[$name]="$x $y"
done < <(python3 - "$(dirname "${BASH_SOURCE[0]}")/../app/main_window.ui" <<'PY'
import sys
import xml.etree.ElementTree as ET

def walk(widget, left, top):
    for child in widget.findall("widget"):
        rect = child.find("property[@name='geometry']/rect")
        if rect is None:  # laid out by its parent, not placed
            continue
        x, y, w, h = (int(rect.find(k).text) for k in ("x", "y", "width", "height"))
        print(child.get("name"), left + x + w // 2, top + y + h // 2)
        walk(child, left + x, top + y)

# The form's own widget is the window: its children stand in its client area.
walk(ET.parse(sys.argv[1]).getroot().find("widget"), 0, 0)
PY
)
click_on() { window_click ${control_at[$1]:?"no control $1 on the form"}; }

# The drop-downs opened and chosen from as a user does, then 录音.
record_stereo_44100_16() {
    click_on 组合框1 && window_keys Down Return            # 单声道 -> 立体声双声道
    click_on 组合框2 && window_keys Down Down Down Return  # 8000Hz -> 44100Hz
    click_on 组合框3 && window_keys Return                 # 16位, taken again
    click_on 录音按钮
}

# Ends the program as a user does: Esc, and when it asks about a take not saved, 不保存 (a Tab
# from the default 保存). xdotool's search by name may list the main window beside the question:
# the question is the other one. A program that neither closes nor asks within 5 s is ended, so
# that a bench never waits for it.
close_window() {
    # The keyboard to the window first, as a user's click on it gives it: with no window manager
    # the focus stays where the last window set it, and goes nowhere once that window has gone.
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    # xdotool may report the window gone once the question has taken the keyboard.
    xdotool key --window "$window" Escape 2>/dev/null || true
    local question answered="" tries
    for tries in $(seq 50); do
        kill -0 "$recorder" 2>/dev/null || return 0
        # A window that was unmapped and mapped again may have lost the key in between.
        if [ -z "$answered" ] && [ $((tries % 15)) = 0 ]; then
            xdotool windowfocus --sync "$window" 2>/dev/null || true
            xdotool key --window "$window" Escape 2>/dev/null || true
        fi
        if [ -z "$answered" ]; then
            # By its title alone: the question carries no process id of its own (_NET_WM_PID),
            # and the benches' X server shows no other program's windows.
            question=$(xdotool search --onlyvisible --name '^未保存的录音$' 2>/dev/null |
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
