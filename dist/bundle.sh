# shellcheck shell=sh disable=SC2154 # appdir, me, HEARTH_ROOT: from launcher-start.sh
# Read by launcher-start.sh in the reader bundle, which carries its own C
# library, Qt and loader in lib/ (see scripts/make-bundle.sh).
#
# The launcher must not see the reader's library and plugin paths (they would
# mix the reader's older libraries into the bundle's), while everything it
# starts must see them as they were. The variables are taken away here; their
# names go into HEARTH_OUTER and the values the reader had into
# HEARTH_OUTER_<name>, from which the launcher gives its children the
# reader's own environment back.
outer_names="LD_LIBRARY_PATH LD_PRELOAD QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH FONTCONFIG_FILE FONTCONFIG_PATH FONTCONFIG_SYSROOT XKB_CONFIG_ROOT"
if [ -z "${HEARTH_OUTER+set}" ]; then
    HEARTH_OUTER=$outer_names
    for name in $outer_names; do
        if eval "[ -n \"\${$name+set}\" ]"; then
            eval "HEARTH_OUTER_$name=\$$name"
            export "HEARTH_OUTER_$name"
        fi
        unset "$name"
    done
    export HEARTH_OUTER
fi
FONTCONFIG_FILE=$appdir/fonts/fonts.conf
export FONTCONFIG_FILE
# The keymap of the window server's clients, from the bundle's own
# keyboard descriptions.
if [ -d "$appdir/xkb" ]; then
    XKB_CONFIG_ROOT=$appdir/xkb
    export XKB_CONFIG_ROOT
fi
# Qt makes a runtime folder below /tmp when the reader names none; it gets
# one in the data folder instead. The programs started get the reader's
# value back, but for the launcher's window server, whose socket is there:
# its clients are told the folder.
if [ -z "${XDG_RUNTIME_DIR-}" ]; then
    XDG_RUNTIME_DIR=$HEARTH_ROOT/runtime
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR" || exit 1
    case " $HEARTH_OUTER " in
        *" XDG_RUNTIME_DIR "*) ;;
        *) HEARTH_OUTER="$HEARTH_OUTER XDG_RUNTIME_DIR" ;;
    esac
    export XDG_RUNTIME_DIR
fi

# The program's interpreter is the loader in lib/ of this very folder. The
# bundle names a placeholder of fixed length (lib/interpreter: its offset in
# the file, its length, the loader's name); it is overwritten in place on the
# first start, and again whenever the folder has moved.
bundle_interpreter() {
    read -r bi_offset bi_size bi_loader < "$appdir/lib/interpreter" || return 1
    bi_want=$appdir/lib/$bi_loader
    bi_have=$(dd if="$appdir/launcher" bs=1 skip="$bi_offset" count="$bi_size" 2>/dev/null | tr '\0' '\n' | head -n 1)
    [ "$bi_have" != "$bi_want" ] || return 0
    if [ "${#bi_want}" -ge "$bi_size" ]; then
        echo "$me: the folder's path is too long for the program's interpreter (at most $((bi_size - 1)) characters): $bi_want" >&2
        return 1
    fi
    printf '%s\000' "$bi_want" | dd of="$appdir/launcher" bs=1 seek="$bi_offset" conv=notrunc 2>/dev/null \
        || { echo "$me: cannot set the program's interpreter to $bi_want" >&2; return 1; }
    echo "$me: the program's interpreter is now $bi_want" >&2
}
bundle_interpreter || exit 1
