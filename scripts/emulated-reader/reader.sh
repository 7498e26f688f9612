# shellcheck shell=sh
# Helpers of the emulated reader's serial shell, read by the host's driver
# with ". /etc/reader.sh" before its first command.
log=/data/launcher.log

# mark: remembers where the launcher's log ends now; waitlog looks after it.
mark() {
    marked=$(wc -l < "$log" 2>/dev/null || echo 0)
}

# waitlog EXTENDED_REGEX [SECONDS]: waits for a new line of the log that
# matches; prints it, or says what the log has instead.
waitlog() {
    wl_tenths=$((${2:-20} * 10))
    while [ "$wl_tenths" -gt 0 ]; do
        if tail -n +$((marked + 1)) "$log" 2>/dev/null | grep -E -m 1 -- "$1"; then
            return 0
        fi
        usleep 100000
        wl_tenths=$((wl_tenths - 1))
    done
    echo "no log line matching: $1; since the mark:"
    tail -n +$((marked + 1)) "$log" | tail -n 20
    return 1
}

# keys COMMAND: hands a command to the cover and light key devices and waits
# until they have sent its events.
keys() {
    k_before=$(grep -c . /run/keys.log)
    echo "$*" >&9
    k_tenths=50
    while [ "$(grep -c . /run/keys.log)" -le "$k_before" ] && [ "$k_tenths" -gt 0 ]; do
        usleep 100000
        k_tenths=$((k_tenths - 1))
    done
    tail -n 1 /run/keys.log
}

# state: the launcher's sleep state, from its last state change.
state() {
    grep 'Change state:' "$log" | tail -n 1 | sed 's/.*-> //'
}
