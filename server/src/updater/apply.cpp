/*
 * Starts the install of a downloaded update: a shell script kept as text is written under the
 * runtime directory, a relaunch marker is written, and the script is started detached. It gets
 * four arguments: the artifact, the bundle root, the runtime directory and the current executable.
 * The script waits for the announced server pid to exit, killing it after polling, then unpacks
 * the archive into a stage directory. It swaps the binary and the web and icon files into place
 * and starts the new binary. The relaunch route checks the shared updater state before calling
 * spawn_apply_now. spawn_apply_now claims the Applying phase, and any failure before the spawn
 * moves the phase to Error with a message.
 */
#include "updater/apply.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "app/app_data.hpp"
#include "native/spawn.hpp"
#include "quorral_utils/core/fs.hpp"
#include "quorral_utils/core/log.hpp"
#include "state/runtime.hpp"
#include "updater/updater.hpp"

namespace vantelle_server::updater {

namespace stdfs = std::filesystem;
using quorral_utils::error::err;
using quorral_utils::error::fail;

namespace {

constexpr const char* LOG = "vantelle_server::updater";

// Timings can be shortened through VANTELLE_APPLY_SLEEP and VANTELLE_APPLY_POLLS
// (the tests do); both must be plain numbers.
constexpr std::string_view APPLY_SCRIPT = R"SH(#!/bin/sh
# Installs a downloaded desktop bundle once the running server has stopped.
# Arguments: artifact, bundle root, runtime directory, server program.
set -u
ARTIFACT="$1"
ROOT="$2"
BASE="$3"
SERVER_EXE="$4"
LOG="$BASE/updates/apply.log"
STAGE="$BASE/updates/.stage-linux"
INNER="$BASE/updates/.stage-inner"
trap 'rm -f "$BASE/.relaunch"' EXIT
mkdir -p "$BASE/updates"

number_or() {
    case "$1" in
        ''|*[!0-9]*) echo "$2" ;;
        *) echo "$1" ;;
    esac
}
SLEEP_SECS=$(number_or "${VANTELLE_APPLY_SLEEP:-}" 15)
POLLS=$(number_or "${VANTELLE_APPLY_POLLS:-}" 45)

stamp() { date '+%Y-%m-%d %H:%M:%S'; }
fail() { echo "$1"; exit 1; }

# True while the process runs the server program (a stale announce file may
# name a pid that now belongs to something else).
is_server() {
    [ -n "$SERVER_EXE" ] && [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$SERVER_EXE" ]
}

apply() {
    echo "[apply] $(stamp) start"
    sleep "$SLEEP_SECS"
    if [ -f "$BASE/native-server.json" ]; then
        PID=$(sed -n 's/.*"pid"[[:space:]]*:[[:space:]]*\([0-9][0-9]*\).*/\1/p' "$BASE/native-server.json" | head -n 1)
        if [ -n "$PID" ]; then
            if is_server "$PID"; then
                n=0
                while [ "$n" -lt "$POLLS" ] && is_server "$PID"; do
                    sleep 1
                    n=$((n + 1))
                done
                if is_server "$PID"; then kill -9 "$PID" 2>/dev/null || true; fi
            else
                echo "[apply] pid $PID does not run the server; not signalled"
            fi
        fi
    fi

    rm -rf "$STAGE" && mkdir -p "$STAGE" || fail "extract archive failed"
    tar -xzf "$ARTIFACT" -C "$STAGE" || fail "extract archive failed"
    if [ ! -f "$STAGE/bin/vantelle-native" ] && [ -f "$STAGE/vantelle.tar.gz" ]; then
        rm -rf "$INNER" && mkdir -p "$INNER" || fail "extract inner archive failed"
        tar -xzf "$STAGE/vantelle.tar.gz" -C "$INNER" || fail "extract inner archive failed"
        cp -a "$INNER/." "$STAGE/" || fail "extract inner archive failed"
        rm -rf "$INNER"
    fi
    [ -f "$STAGE/bin/vantelle-native" ] || fail "no bin/vantelle-native in update"

    if [ -d "$ROOT" ] && [ -w "$ROOT" ]; then
        DEST="$ROOT"
    else
        DEST="$HOME/.local/lib/vantelle"
    fi
    mkdir -p "$DEST/bin" || fail "replace binary failed"
    # A new file renamed into place: the old program may still be running.
    cp "$STAGE/bin/vantelle-native" "$DEST/bin/.vantelle-native.new" &&
        chmod +x "$DEST/bin/.vantelle-native.new" &&
        mv -f "$DEST/bin/.vantelle-native.new" "$DEST/bin/vantelle-native" || fail "replace binary failed"
    if [ -d "$STAGE/web" ]; then
        rm -rf "$DEST/web"
        cp -a "$STAGE/web" "$DEST/web" || fail "replace web failed"
    fi
    if [ -f "$STAGE/icon.png" ]; then cp "$STAGE/icon.png" "$DEST/icon.png" 2>/dev/null || true; fi
    if [ -d "$STAGE/icons" ]; then
        rm -rf "$DEST/icons"
        cp -a "$STAGE/icons" "$DEST/icons" 2>/dev/null || true
    fi

    rm -rf "$STAGE"
    echo "[apply] launching $DEST/bin/vantelle-native"
    nohup "$DEST/bin/vantelle-native" >/dev/null 2>&1 &
    rm -f "$BASE/.relaunch"
    echo "[apply] $(stamp) done"
}

( apply ) >"$LOG" 2>&1
STATUS=$?
if [ "$STATUS" -ne 0 ]; then
    { echo "Self-update apply failed (exit $STATUS):"; tail -n 40 "$LOG"; } >"$BASE/updates/apply-error.txt"
    echo "[apply] $(stamp) FAILED ($STATUS)" >>"$LOG"
fi
exit "$STATUS"
)SH";

// Writes the message and the Error phase in the same with() call. The message replaces any earlier
// error text.
void set_error(UpdaterShared& shared, std::string message) {
    shared.with([&](UpdaterInner& s) {
        s.error = std::move(message);
        s.phase = Phase::Error;
    });
}

}  // namespace

// This is the same path the script's EXIT trap removes as "$BASE/.relaunch", because
// spawn_apply_now passes runtime_dir() as the script's BASE argument.
std::string relaunch_marker_path() { return runtime_dir() + "/.relaunch"; }

std::string_view apply_script() { return APPLY_SCRIPT; }

// Takes two parent steps: "/opt/app/bin/prog" gives the directory "/opt/app/bin", and its parent
// "/opt/app" is returned.
quorral_utils::error::Result<std::string> bundle_root_of(const std::string& executable) {
    stdfs::path exe(executable);
    stdfs::path dir = exe.parent_path();
    // A bare name such as "prog" has an empty parent, and "/prog" has the parent "/". Neither has
    // a directory above it, so both are refused.
    if (dir.empty() || dir == dir.root_path()) return fail(err("cannot resolve bundle root from executable"));
    return dir.parent_path().string();
}

void spawn_apply_now(UpdaterShared& shared, const std::string& artifact_path) {
    // The check and the claim happen in one with() call, so a second caller that finds Applying
    // returns without touching the state. Clearing the error drops the text left by an earlier
    // failed attempt.
    bool claimed = shared.with([](UpdaterInner& s) {
        if (s.phase == Phase::Applying) return false;  // one apply at a time: they would share the stage
        s.phase = Phase::Applying;
        s.error.clear();
        return true;
    });
    if (!claimed) return;
    auto build_failed = [&](std::string message) {
        QU_LOG_ERROR(LOG, "update apply script build failed: {}", message);
        set_error(shared, std::move(message));
    };
    // Every failure from here on sets the Error phase, which releases the Applying claim so a
    // later request can try again.
    if (!quorral_utils::fs::is_valid_utf8(artifact_path)) return build_failed("artifact path is not valid UTF-8");
    std::error_code ec;
    // The executable's path is read through the /proc/self/exe link. It is also the script's
    // fourth argument, which the script compares with /proc/PID/exe before it waits for or kills a
    // pid.
    std::string exe = stdfs::read_symlink("/proc/self/exe", ec).string();
    if (ec) return build_failed("current_exe: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    auto root = bundle_root_of(exe);
    if (!root) return build_failed(std::string(root.error().message_or_placeholder()));
    if (!quorral_utils::fs::is_valid_utf8(*root)) return build_failed("bundle root is not valid UTF-8");

    // The runtime directory holds the script in run/ and is also the script's BASE. The script's
    // log, stage directories and apply-error.txt all live under its updates/ directory.
    std::string runtime = runtime_dir();
    std::string run_dir = runtime + "/run";
    if (auto made = quorral_utils::fs::create_dir_all(run_dir); !made)
        return set_error(shared, "create apply dir: " + std::string(made.error().message_or_placeholder()));
    std::string script = run_dir + "/apply-update.sh";
    // The script file is rewritten on every apply, so what runs is always this build's
    // APPLY_SCRIPT text.
    if (auto written = quorral_utils::fs::write_string_to_file(script, APPLY_SCRIPT); !written) {
        std::string cause(written.error().message_or_placeholder());
        QU_LOG_ERROR(LOG, "update apply script write failed: {}", cause);
        return set_error(shared, "write apply script: " + cause);
    }
    (void)quorral_utils::fs::write_string_to_file(relaunch_marker_path(), "1");

    // All paths go in as positional arguments rather than into the script text, so spaces or shell
    // characters in them are never parsed as commands. The marker write just before this ignores
    // its result; the script removes the marker on exit in any case.
    auto started = native::spawn_detached({"sh", script, artifact_path, *root, runtime, exe},
                                          {.null_stdio = true, .new_group = true});
    if (!started) {
        std::string message = "spawn detached sh: " + started.error();
        QU_LOG_ERROR(LOG, "update apply script spawn failed: {}", message);
        return set_error(shared, "spawn apply script: " + message);
    }
    // After a successful spawn the phase stays Applying. The script's own outcome is reported only
    // through apply.log and apply-error.txt under the runtime's updates directory.
    QU_LOG_INFO(LOG, "update apply script launched: {}", script);
}

// Takes one snapshot of the artifact path and the applying flag, then checks that the file exists
// before spawning. Every branch answers with the current status JSON, so the caller sees either
// Applying or Error with its reason.
boost::asio::awaitable<http::Reply> relaunch(http::Request&, const AppData& app) {
    auto shared = app.updater;
    struct Seen {
        std::optional<std::string> path;
        bool applying = false;
    };
    Seen seen = shared->with([](const UpdaterInner& s) { return Seen{s.artifact_path, s.phase == Phase::Applying}; });
    // One apply at a time: two scripts would share the stage directory.
    if (seen.applying) co_return status_json(*shared);
    if (!seen.path) {
        set_error(*shared, "nothing downloaded to apply");
        co_return status_json(*shared);
    }
    struct stat st {};
    // Any stat failure, not only a missing file, is reported as "update file missing".
    if (::stat(seen.path->c_str(), &st) != 0) {
        set_error(*shared, "update file missing: " + *seen.path);
        co_return status_json(*shared);
    }
    // spawn_apply_now checks for Applying again under its own claim, so a second request that gets
    // in after the snapshot still starts no second script.
    spawn_apply_now(*shared, *seen.path);
    co_return status_json(*shared);
}

}  // namespace vantelle_server::updater
