/*
 * Supplies the text of the shell installer that StartInstaller runs. The script checks the staged
 * build's SHA-256, announces itself through the ready file and waits for the program to exit. It
 * then swaps the executable by rename, keeping a backup beside it, and relaunches and watches the
 * new build. If something fails after the swap, it restores the backup and relaunches the previous
 * build.
 */
#include "updater/installer.h"

namespace glyphwick::updater {

// Every value arrives as an argument, so no path is ever read as shell code:
//   target staged downloaded sha256 ready-file main-pid exit-polls health-seconds -- relaunch-args...
// Log lines go to descriptor 3, which the program opens on the log file.
std::string_view InstallerScript() {
    // procinfo takes the state letter and start time (field 22, after 18 skipped fields) from
    // /proc/<pid>/stat. alive requires the same start time, so a later process reusing the id
    // counts as gone. The ready file is written as ready.tmp and then moved, so the reader sees it
    // whole. polls counts 0.2 s waits, so 600 means 120 s, reported as polls/5 seconds. exited and
    // replaced decide the recovery: rollback happens only after the swap, and relaunch only once
    // the program has ended. launch closes descriptor 3, so the relaunched program does not hold
    // the log.
    return R"SH(#!/bin/sh
set -u
target=$1 staged=$2 downloaded=$3 expected=$4 ready=$5 mainpid=$6 polls=$7 health=$8
shift 8
[ "${1-}" = "--" ] && shift
backup=$target.old
folder=${target%/*}
private=${0%/*}

log() { { printf '[%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >&3; } 2>/dev/null || :; }

# "<state> <start time>" of a process, empty once it is gone.
procinfo() {
    sed -n 's/^.*) \([A-Za-z]\) \([^ ]* \)\{18\}\([0-9]*\).*$/\1 \3/p' "/proc/$1/stat" 2>/dev/null
}

# Whether the process that had this start time still runs; a zombie has ended.
alive() {
    info=$(procinfo "$1")
    case $info in
    '' | Z* | X*) return 1 ;;
    esac
    [ "${info#* }" = "$2" ]
}

starttime() {
    info=$(procinfo "$1")
    printf '%s' "${info#* }"
}

# Starts the program at the target with its own folder as working directory; sets child and childstart.
launch() {
    (cd "$folder" && exec "$target" "$@" </dev/null 2>/dev/null 3>&-) &
    child=$!
    childstart=$(starttime "$child")
}

replaced=0
exited=0
reason=

install() {
    [ -f "$target" ] || { reason="target executable is missing"; return 1; }
    [ -f "$staged" ] || { reason="staged executable is missing"; return 1; }
    actual=$(sha256sum <"$staged" 2>/dev/null | cut -d ' ' -f 1)
    [ "$actual" = "$expected" ] || { reason="staged executable hash mismatch"; return 1; }

    mainstart=$(starttime "$mainpid")
    printf '%s\n' "$$" >"$ready.tmp" && mv -f -- "$ready.tmp" "$ready" || { reason="cannot write ready file"; return 1; }
    log "installer ready target=$target mainPid=$mainpid"

    n=0
    while alive "$mainpid" "$mainstart"; do
        n=$((n + 1))
        if [ "$n" -gt "$polls" ]; then
            reason="main process did not exit within $((polls / 5)) seconds"
            return 1
        fi
        sleep 0.2
    done
    exited=1
    log "main process exited"

    sleep 0.3
    rm -f -- "$backup"
    cp -p -- "$target" "$backup" || { reason="cannot back up the target"; return 1; }
    chmod --reference="$target" -- "$staged" && sync -- "$staged" || { reason="cannot prepare the staged executable"; return 1; }
    mv -f -T -- "$staged" "$target" || { reason="cannot replace the target"; return 1; }
    replaced=1
    sync -- "$folder" 2>/dev/null
    log "atomic replacement completed"

    launch "$@"
    sleep "$health"
    alive "$child" "$childstart" || { reason="updated process exited during startup health window"; return 1; }
    log "relaunched pid=$child"
    return 0
}

if install "$@"; then
    rm -f -- "$backup" "$downloaded" "$ready" "$0"
    rmdir -- "$private" 2>/dev/null
    log "update succeeded and application relaunched"
    exit 0
fi

log "update failed: $reason"
rm -f -- "$ready" "$ready.tmp"
if [ "$exited" = 1 ]; then
    relaunch=1
    if [ "$replaced" = 1 ]; then
        relaunch=0
        if [ -f "$backup" ] && mv -f -T -- "$backup" "$target"; then
            sync -- "$folder" 2>/dev/null
            log "rollback completed"
            relaunch=1
        else
            log "rollback failed: cannot move $backup back"
        fi
    fi
    if [ "$relaunch" = 1 ] && [ -f "$target" ]; then
        launch "$@"
        log "previous application relaunched pid=$child"
    fi
fi
rm -f -- "$staged" "$0"
rmdir -- "$private" 2>/dev/null
exit 1
)SH";
}

}  // namespace glyphwick::updater
