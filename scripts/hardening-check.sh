#!/bin/sh
# Checks that every ELF program and library below the given folders was built
# with the hardening flags (cmake/Hardening.cmake): read-only relocations
# (GNU_RELRO) bound at start (BIND_NOW), and fortified C library calls
# wherever a call has a checked variant (the object imports a function such
# as memcpy or snprintf, then it imports some __*_chk too). readelf only, so
# it checks armhf objects on any machine.
#   scripts/hardening-check.sh DIR... [--skip PATH_PART]...
# A --skip leaves out the objects whose path holds PATH_PART (the bundle's
# lib/, Debian's own libraries).
set -e
dirs=""
skips=""
while [ "$#" -gt 0 ]; do
    case $1 in
        --skip) skips="$skips $2"; shift 2 ;;
        *) dirs="$dirs $1"; shift ;;
    esac
done
[ -n "$dirs" ] || { echo "usage: $0 DIR... [--skip PATH_PART]..." >&2; exit 2; }

# Calls that _FORTIFY_SOURCE replaces by a checked variant where it can
# (lintian's list, data/binaries/hardened-functions).
fortifiable='asprintf|confstr|dprintf|fdelt|fgets|fgets_unlocked|fgetws|fgetws_unlocked|fprintf|fread|fread_unlocked|fwprintf|getcwd|getdomainname|getgroups|gethostname|getlogin_r|gets|getwd|longjmp|mbsnrtowcs|mbsrtowcs|mbstowcs|mempcpy|obstack_printf|obstack_vprintf|poll|ppoll|pread64|pread|printf|ptsname_r|read|readlink|readlinkat|realpath|recv|recvfrom|snprintf|sprintf|stpcpy|stpncpy|strcat|strcpy|strncat|strncpy|swprintf|syslog|ttyname_r|vasprintf|vdprintf|vfprintf|vfwprintf|vprintf|vsnprintf|vsprintf|vswprintf|vsyslog|vwprintf|wcpcpy|wcpncpy|wcrtomb|wcscat|wcscpy|wcsncat|wcsncpy|wcsnrtombs|wcsrtombs|wcstombs|wctomb|wmempcpy|wprintf'

is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

list=$(mktemp)
trap 'rm -f "$list"' EXIT
# shellcheck disable=SC2086 # one word a folder
find $dirs -type f | sort > "$list"
checked=0
bad=0
while IFS= read -r file; do
    for skip in $skips; do
        case $file in *"$skip"*) continue 2 ;; esac
    done
    if [ -L "$file" ] || ! is_elf "$file"; then continue; fi
    type=$(readelf -hW "$file" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
    [ "$type" = EXEC ] || [ "$type" = DYN ] || continue
    checked=$((checked + 1))
    missing=""
    readelf -lW "$file" | grep -q GNU_RELRO || missing="$missing relro"
    readelf -dW "$file" | grep -Eq '\(FLAGS_1\).*NOW' || missing="$missing bindnow"
    imports=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
    if echo "$imports" | grep -Eqx "$fortifiable" && ! echo "$imports" | grep -Eq '^__.*_chk$'; then
        missing="$missing fortify($(echo "$imports" | grep -Ex "$fortifiable" | tr '\n' ' ' | sed 's/ $//'))"
    fi
    if [ -n "$missing" ]; then
        echo "hardening-check.sh: $file lacks:$missing" >&2
        bad=$((bad + 1))
    fi
done < "$list"
[ "$checked" -gt 0 ] || { echo "hardening-check.sh: no ELF object in$dirs" >&2; exit 1; }
[ "$bad" = 0 ] || { echo "hardening-check.sh: $bad of $checked objects lack hardening" >&2; exit 1; }
echo "hardening-check.sh: $checked objects: relro, bindnow, fortified calls"
