# shellcheck shell=sh disable=SC2154 # appdir, HEARTH_ROOT: from launcher-start.sh
# Read by launcher-start.sh in the reader bundle, which carries its own C
# library, Qt and loader in lib/ (see scripts/make-bundle.sh).
#
# The launcher must not see the reader's library and plugin paths (they would
# mix the reader's older libraries into the bundle's), while everything it
# starts must see them as they were. The variables are taken away here; their
# names go into HEARTH_OUTER and the values the reader had into
# HEARTH_OUTER_<name>, from which the launcher gives its children the
# reader's own environment back.
outer_names="LD_LIBRARY_PATH LD_PRELOAD QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH FONTCONFIG_FILE FONTCONFIG_PATH FONTCONFIG_SYSROOT XDG_CACHE_HOME XKB_CONFIG_ROOT"
for name in $outer_names; do
    if hide "$name"; then
        unset "$name"
    fi
done
FONTCONFIG_FILE=$appdir/fonts/fonts.conf
# Fontconfig keeps its cache in the data folder (fonts.conf names the XDG
# cache folder), not in the reader's /var/cache or $HOME.
XDG_CACHE_HOME=$HEARTH_ROOT/cache
export FONTCONFIG_FILE XDG_CACHE_HOME
# The keymap of the window server's clients, from the bundle's own
# keyboard descriptions.
if [ -d "$appdir/xkb" ]; then
    XKB_CONFIG_ROOT=$appdir/xkb
    export XKB_CONFIG_ROOT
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
        say "the folder's path is too long for the program's interpreter (at most $((bi_size - 1)) characters): $bi_want"
        return 1
    fi
    printf '%s\000' "$bi_want" | dd of="$appdir/launcher" bs=1 seek="$bi_offset" conv=notrunc 2>/dev/null \
        || { say "cannot set the program's interpreter to $bi_want"; return 1; }
    say "the program's interpreter is now $bi_want"
}
bundle_interpreter || exit 1

# The unit and the init script in this folder name it, so that a copy of
# either in the reader's init system starts this very bundle. Written on the
# first start and whenever the folder has moved.
bundle_services() {
    case $appdir in
        *[!A-Za-z0-9/._+-]*)
            say "the folder's path $appdir has characters launcher.service and launcher.init cannot name: give LAUNCHER_DIR in /etc/default/launcher"
            return 0 ;;
    esac
    bs_changed=""
    for bs_file in launcher.init:installed_dir= launcher.service:ExecStart=; do
        bs_name=${bs_file%%:*}
        bs_key=${bs_file#*:}
        case $bs_key in
            installed_dir=) bs_want=$bs_key$appdir ;;
            *) bs_want=$bs_key$appdir/launcher-start.sh ;;
        esac
        [ -w "$appdir/$bs_name" ] || continue
        ! grep -qx "$bs_want" "$appdir/$bs_name" || continue
        if sed "s|^$bs_key.*|$bs_want|" "$appdir/$bs_name" > "$appdir/$bs_name.new" \
                && chmod "$(if [ -x "$appdir/$bs_name" ]; then echo 0755; else echo 0644; fi)" "$appdir/$bs_name.new" \
                && mv "$appdir/$bs_name.new" "$appdir/$bs_name"; then
            bs_changed="$bs_changed $bs_name"
        else
            rm -f "$appdir/$bs_name.new"
        fi
    done
    [ -z "$bs_changed" ] || say "${bs_changed# } now start $appdir/launcher-start.sh"
}
bundle_services
