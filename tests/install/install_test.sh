#!/usr/bin/env bash
# The installer under Wine, in a prefix of this test's own (not the suite's rig):
#   1. the release artefacts: CPack's installer and zip, named with the version, their SHA-256
#      files and the winget manifest that carries the installer's;
#   2. a silent install of an older build (0.9.0) on a Windows 10 build whose border width is
#      Windows' default; the shell started again by the installer is the stand-in Explorer;
#   3. a silent upgrade to the current build while a stand-in Explorer holds the old DLL, with
#      a line the user added to config.ini;
#   4. a silent uninstall while Explorer holds the DLL and the user keeps it running
#      (/KEEPEXPLORER), then Windows' next start (wineboot -r);
#   5. a reinstall over a copy registered by hand, which had made the border thin: it finds
#      the kept settings and keeps Windows' default width;
#   6. the installer with its pages over the same version while Explorer holds the DLL, the
#      user answering No to the restart; an uninstall with /REMOVESETTINGS.
# install_checks.exe checks each step from inside the prefix.
set -euo pipefail

while [ $# -gt 0 ]; do
    case $1 in
    --source) source_dir=$2 ;;
    --build) build_dir=$2 ;;
    --work) work=$2 ;;
    --previous) previous_setup=$2 ;;
    --checks) checks_exe=$2 ;;
    --shell) shell_exe=$2 ;;
    --standin) standin_exe=$2 ;;
    --dll) built_dll=$2 ;;
    --answer) answer_exe=$2 ;;
    *) echo "install_test: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

wine_run="$source_dir/scripts/wine-run"
state="$work/wine"
export WINEPREFIX="$state/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
find_tool() {
    local name
    for name in "$@"; do
        command -v "$name" 2>/dev/null && return
        [ -x "/usr/lib/wine/$name" ] && echo "/usr/lib/wine/$name" && return
    done
    echo "install_test: none of $* found" >&2
    exit 127
}
wine=$(find_tool wine64 wine)
wineserver=$(find_tool wineserver64 wineserver)
install_dir="$WINEPREFIX/drive_c/Program Files/Frostvane"
border_before=-60

step() { echo "== $*"; }
fail() { echo "install_test: $*" >&2; exit 1; }
# scripts/wine-run makes the prefix and the display; programs then run under a wineserver
# that is not kept alive, so that waiting for it to end waits for every program.
run() { "$wine" "$@" </dev/null; }
# Until every program of the prefix has ended: the installers, the NSIS uninstaller's copy
# of itself and the shells they started.
idle() { "$wineserver" -w; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# install_checks.exe's suite $1, with the expectations given as NAME=value.
checks() {
    local suite=$1
    shift
    local log="$work/checks-$((++check_runs))-$suite.log"
    env "$@" "$wine" "$checks_exe" --gtest_filter="$suite.*" </dev/null >"$log" 2>&1 ||
        { cat "$log"; fail "$suite checks failed"; }
    grep -E '^\[  (PASSED|SKIPPED) ' "$log" || true
}
check_runs=0

# The stand-in Explorer's command line for one run, its log in $work/$1.
standin_command() {
    mkdir -p "$work/$1"
    printf '"%s" --items 4 --open "C:\\users\\Public" --log "%s" --frames "%s" %s' \
        "$(windows_path "$standin_exe")" "$(windows_path "$work/$1/log.txt")" \
        "$(windows_path "$work/$1")" "${2:-}"
}
# Starts a stand-in Explorer that holds the installed DLL loaded, and waits until it has
# created the DLL's object.
hold_dll() {
    local name=$1
    mkdir -p "$work/$name"
    FROSTVANE_TEST_SHELL=$(standin_command "$name" "--hold 120000") \
        "$wine" 'C:\windows\explorer.exe' </dev/null >"$work/$name/out.txt" 2>&1 &
    held=$!
    for _ in $(seq 1 600); do
        grep -q '^objects window=0 count=1' "$work/$name/log.txt" 2>/dev/null && return
        kill -0 "$held" 2>/dev/null || fail "the stand-in Explorer holding the DLL ended early"
        sleep 0.1
    done
    fail "the stand-in Explorer did not load the installed DLL"
}
uninstall_entry_gone() { ! run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Frostvane' >/dev/null 2>&1; }

trap '"$wine_run" "$state" --stop >/dev/null 2>&1 || true' EXIT
"$wine_run" "$state" --stop >/dev/null 2>&1 || true
rm -rf "$work"
mkdir -p "$work"
started=$(date +%s)

step "release artefacts"
cpack --config "$build_dir/CPackConfig.cmake" -G "NSIS;ZIP" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
setup=$(ls "$work/packages"/Frostvane-*-win64-setup.exe)
version=${setup##*/Frostvane-}
version=${version%-win64-setup.exe}
previous_version=${previous_setup##*/Frostvane-}
previous_version=${previous_version%-win64-setup.exe}
[ "$version" != "$previous_version" ] || fail "the older build has the current version $version"
(cd "$work/packages" && sha256sum --quiet -c "${setup##*/}.sha256") || fail "SHA-256 file"
hash=$(sha256sum "$setup" | cut -d' ' -f1)
manifest="$work/packages/winget/$version/Frostvane.Frostvane.installer.yaml"
grep -qE "^ *InstallerSha256: ${hash^^}$" "$manifest" || fail "winget manifest: installer hash"
grep -qx "PackageVersion: $version" "$manifest" || fail "winget manifest: version"
grep -qx "Scope: machine" "$manifest" || fail "winget manifest: scope"
zip="$work/packages/Frostvane-$version-win64.zip"
(cd "$work/packages" && sha256sum --quiet -c "${zip##*/}.sha256") || fail "the zip's SHA-256 file"
# The zip keeps the scripts that register the DLL where it was unzipped.
listing=$(cd "$work/packages" && cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
expected="Frostvane-$version-win64/Frostvane.dll Frostvane-$version-win64/FrostvaneSettings.exe \
Frostvane-$version-win64/README.txt \
Frostvane-$version-win64/config.ini Frostvane-$version-win64/install.cmd \
Frostvane-$version-win64/uninstall.cmd "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
echo "installer $version, older build $previous_version"

step "a fresh prefix: Windows 10 build 19045, Windows' border width, the test's shell"
"$wine_run" "$state" --start
export DISPLAY=":$(head -n1 "$state/display")"
"$wineserver" -k || true
idle
run reg add 'HKCU\Control Panel\Desktop\WindowMetrics' /v PaddedBorderWidth /d "$border_before" \
    /f >/dev/null
run reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' /v CurrentBuildNumber /d 19045 \
    /f >/dev/null
cp "$shell_exe" "$WINEPREFIX/drive_c/windows/explorer.exe"
idle

step "install $previous_version silently"
FROSTVANE_TEST_SHELL=$(standin_command shell-previous) run "$previous_setup" /S ||
    fail "the installer failed"
idle
checks Installed FV_VERSION="$previous_version" FV_BORDER="$border_before" \
    FV_SHELL_LOG="$(windows_path "$work/shell-previous/log.txt")"
# Wine keeps no file ACL: it maps the DACL it is given onto the Unix mode, and config.ini's
# grant to BUILTIN\Users shows as write bits the installed files without one lack.
[ "$(stat -c %a "$install_dir/config.ini")" != "$(stat -c %a "$install_dir/README.txt")" ] ||
    fail "config.ini has the access of the other installed files"
run reg query 'HKCU\Control Panel\Desktop\WindowMetrics' /v PaddedBorderWidth |
    grep -qE 'REG_SZ +0\s*$' || fail "the DLL did not make the border thin in its Explorer"

step "upgrade to $version silently while Explorer holds the $previous_version DLL"
marker="; a line the user added"
printf '%s\r\n' "$marker" >>"$install_dir/config.ini"
hold_dll held-previous
FROSTVANE_TEST_SHELL=$(standin_command shell-current) run "$setup" /S || fail "the installer failed"
idle
wait "$held" || true
! grep -q '^done ' "$work/held-previous/log.txt" || fail "the running Explorer was not ended"
checks Installed FV_VERSION="$version" FV_BORDER="$border_before" FV_MARKER="$marker" \
    FV_SHELL_LOG="$(windows_path "$work/shell-current/log.txt")"


step "uninstall silently, Explorer holding the DLL and kept running"
hold_dll held-current
run 'C:\Program Files\Frostvane\Uninstall.exe' /S /KEEPEXPLORER || fail "the uninstaller failed"
for _ in $(seq 1 300); do
    uninstall_entry_gone && break
    sleep 0.2
done
# The uninstaller's copy of itself deletes the entry last: let it end.
sleep 1
kill -0 "$held" 2>/dev/null || fail "the Explorer holding the DLL did not stay"
echo "left in the install folder:" $(ls "$install_dir")
checks Removed FV_BORDER="$border_before" FV_KEEP_CONFIG=1 FV_MARKER="$marker"
kill "$held"
wait "$held" || true
idle
# Each new wineserver session is a start of Windows to Wine, whose wineboot carries out the
# file operations left for it; wineboot -r does it within one.
step "Windows starts again"
run wineboot -r >/dev/null 2>&1
idle
checks Restarted FV_BORDER="$border_before" FV_KEEP_CONFIG=1 FV_MARKER="$marker"

step "reinstall $version over a copy registered by hand that made the border thin"
mkdir -p "$work/by-hand"
cp "$built_dll" "$work/by-hand/Frostvane.dll"
run regsvr32 /s "$(windows_path "$work/by-hand/Frostvane.dll")" || fail "regsvr32 failed"
run reg add 'HKCU\Control Panel\Desktop\WindowMetrics' /v PaddedBorderWidth /d 0 /f >/dev/null
run "$setup" /S || fail "the installer failed"
idle
checks Installed FV_VERSION="$version" FV_BORDER="$border_before" FV_MARKER="$marker"

step "install $version with its pages, Explorer holding the DLL, No to the restart"
hold_dll held-interactive
run "$answer_exe" no -- "$(windows_path "$setup")" || fail "the installer failed ($?)"
kill -0 "$held" 2>/dev/null || fail "Explorer was ended without the user's consent"
checks Installed FV_VERSION="$version" FV_BORDER="$border_before" FV_MARKER="$marker"
kill "$held"
wait "$held" || true
idle

step "uninstall silently with /REMOVESETTINGS"
run 'C:\Program Files\Frostvane\Uninstall.exe' /S /REMOVESETTINGS || fail "the uninstaller failed"
idle
checks Restarted FV_BORDER="$border_before" FV_KEEP_CONFIG=0

echo "install_test: passed in $(($(date +%s) - started)) s"
