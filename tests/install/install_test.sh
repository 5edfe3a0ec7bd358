#!/usr/bin/env bash
# The installer under Wine, in a prefix of this test's own (not the suite's rig):
#   1. the release artefacts: CPack's installer and zip, named with the version, their SHA-256
#      files, the licence and the DLL's debug file beside them (the DLL itself stripped), and
#      the winget manifest written for a test address (refused without one);
#   1a. the installer refusing to install on a build older than Windows 10;
#   2. a silent install of an older build (0.9.0) on a Windows 10 build whose border width is
#      Windows' default; the shell started again by the installer is the stand-in Explorer;
#   3. a silent upgrade to the current build while a stand-in Explorer holds the old DLL, with
#      a line the user added to config.ini;
#   4. a silent uninstall while Explorer holds the DLL and the user keeps it running
#      (/KEEPEXPLORER), then Windows' next start (wineboot -r);
#   5. a reinstall over a copy registered by hand, which had made the border thin: it finds
#      the kept settings and keeps Windows' default width;
#   6. the installer with its pages over the same version while Explorer holds the DLL, the
#      user answering No to the restart and following the finish page's link to the settings;
#      the uninstaller with its pages, asking its own restart question, answered No, and the
#      settings kept; an uninstall with /REMOVESETTINGS after a reinstall;
#   7. install.cmd from the zip, with each of its steps failing in turn (stand-ins for the
#      tools Wine lacks or only pretends to run).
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
    --tool) tool_exe=$2 ;;
    --objdump) objdump=$2 ;;
    --addr2line) addr2line=$2 ;;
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
# Made with a home page for the Apps & Features entry's links; the older build without one.
project_url="https://example.invalid/frostvane"
cpack --config "$build_dir/CPackConfig.cmake" -G "NSIS;ZIP" -B "$work/packages" \
    -D CPACK_FROSTVANE_PROJECT_URL="$project_url" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
setup=$(ls "$work/packages"/Frostvane-*-win64-setup.exe)
version=${setup##*/Frostvane-}
version=${version%-win64-setup.exe}
previous_version=${previous_setup##*/Frostvane-}
previous_version=${previous_version%-win64-setup.exe}
[ "$version" != "$previous_version" ] || fail "the older build has the current version $version"
(cd "$work/packages" && sha256sum --quiet -c "${setup##*/}.sha256") || fail "SHA-256 file"
hash=$(sha256sum "$setup" | cut -d' ' -f1)
zip="$work/packages/Frostvane-$version-win64.zip"
(cd "$work/packages" && sha256sum --quiet -c "${zip##*/}.sha256") || fail "the zip's SHA-256 file"
# The zip keeps the scripts that register the DLL where it was unzipped.
listing=$(cd "$work/packages" && cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
expected="Frostvane-$version-win64/Frostvane.dll Frostvane-$version-win64/FrostvaneSettings.exe \
Frostvane-$version-win64/LICENSE.txt Frostvane-$version-win64/README.txt \
Frostvane-$version-win64/config.ini Frostvane-$version-win64/install.cmd \
Frostvane-$version-win64/policy/Frostvane.admx \
Frostvane-$version-win64/policy/en-US/Frostvane.adml Frostvane-$version-win64/uninstall.cmd "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
unzipped="$work/unzipped/Frostvane-$version-win64"
echo "installer $version, older build $previous_version"

step "the DLL ships without symbols; the debug file beside the packages reads its addresses"
dll_symbols() { # PointerToSymbolTable and NumberOfSymbols of the PE file $1
    local header
    header=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
    od -An -t u4 -j $((header + 12)) -N 8 "$1" | xargs
}
[ "$(dll_symbols "$unzipped/Frostvane.dll")" = "0 0" ] || fail "the zipped DLL has a symbol table"
cmp -s "$unzipped/Frostvane.dll" "$built_dll" || fail "the zipped DLL is not the built one"
debug="$work/packages/Frostvane.dll.debug"
[ -f "$debug" ] || fail "no Frostvane.dll.debug beside the packages"
# An address inside the shipped DLL, as a crash report gives it: DllGetClassObject's export.
image_base=$("$objdump" -p "$unzipped/Frostvane.dll" | awk '$1 == "ImageBase" { print $2 }')
export_index=$("$objdump" -p "$unzipped/Frostvane.dll" |
    awk '/Ordinal\/Name Pointer/ { names = 1 } names && $3 == "DllGetClassObject" { print $2 + 0 }')
export_rva=$("$objdump" -p "$unzipped/Frostvane.dll" |
    awk -v i="$export_index" '$1 == "[" && $2 == i "]" && $NF == "RVA" { print $(NF - 2) }')
[ -n "$image_base" ] && [ -n "$export_rva" ] || fail "DllGetClassObject's address not found"
address=$(printf '0x%x' $((0x$image_base + 0x$export_rva)))
function_name=$("$addr2line" -f -e "$debug" "$address" | head -n1)
[ "$function_name" = DllGetClassObject ] ||
    fail "the debug file names $address $function_name, not DllGetClassObject"
echo "$address is $function_name"

step "the licence beside the packages, in the packages and in the manifest"
tr -d '\r' <"$work/packages/LICENSE.txt" | cmp -s - "$source_dir/LICENSE" ||
    fail "LICENSE.txt beside the packages is not the licence"
cmp -s "$unzipped/LICENSE.txt" "$work/packages/LICENSE.txt" || fail "the zip's LICENSE.txt"

step "the winget manifest: refused without a release address, valid with a test one"
manifest_script="$source_dir/packaging/winget_manifest.cmake"
manifest_dir="$work/packages/winget"
release_url="https://example.invalid/frostvane/releases/v$version"
write_manifest() { # the script's output and exit code, for RELEASE_URL=$1
    cmake -DINSTALLER="$setup" -DVERSION="$version" -DRELEASE_URL="$1" \
        -DPROJECT_URL="$project_url" -DTEMPLATES="$source_dir/packaging/winget" \
        -DOUT="$manifest_dir" -P "$manifest_script" 2>&1
}
for bad in "" "${setup##*/}" "http://example.invalid/releases" "https://"; do
    if output=$(write_manifest "$bad"); then
        fail "a manifest was written for the release address '$bad'"
    fi
    grep -q "RELEASE_URL" <<<"$output" || fail "no clear error for '$bad': $output"
    [ ! -e "$manifest_dir" ] || fail "a manifest was left for '$bad'"
done
# The build's own target, configured without an address, fails the same way.
if grep -qx 'FROSTVANE_RELEASE_URL:STRING=' "$build_dir/CMakeCache.txt"; then
    if output=$(cmake --build "$build_dir" --target winget_manifest 2>&1); then
        fail "the winget_manifest target succeeded without a release address"
    fi
    grep -q "no RELEASE_URL was given" <<<"$output" || fail "winget_manifest target: $output"
fi
write_manifest "$release_url/" >/dev/null || fail "no manifest for $release_url"
manifest="$manifest_dir/$version"
has() { # file, then keys each with a pattern their value must match: key=regex
    local file=$1 pair
    shift
    for pair in "$@"; do
        grep -qE "^ *(- )?${pair%%=*}: ${pair#*=}\r?$" "$file" ||
            fail "winget manifest ${file##*/}: no ${pair%%=*} matching ${pair#*=}"
    done
}
for file in "$manifest"/*.yaml; do
    has "$file" "PackageIdentifier=Frostvane\.Frostvane" "PackageVersion=${version//./\\.}" \
        "ManifestType=(version|installer|defaultLocale)" "ManifestVersion=1\.(1[0-9]|[2-9][0-9])\.[0-9]+"
    grep -q "winget-manifest\.[a-zA-Z]*\.1\.10\.0\.schema\.json" "$file" ||
        fail "${file##*/} names another schema"
done
https_url='https://[^ /]+(/[^ ]*)?'
has "$manifest/Frostvane.Frostvane.yaml" "DefaultLocale=en-US" "ManifestType=version"
has "$manifest/Frostvane.Frostvane.installer.yaml" "ManifestType=installer" \
    "MinimumOSVersion=10\.0\.10240\.0" "InstallerType=nullsoft" "Scope=machine" \
    "Architecture=x64" "ProductCode=Frostvane" "InstallerSha256=${hash^^}" \
    "InstallerUrl=${release_url//./\\.}/${setup##*/}" "InstallerUrl=$https_url"
! grep -qE "^ *DisplayVersion: ${version//./\\.}\r?$" "$manifest/Frostvane.Frostvane.installer.yaml" ||
    fail "winget manifest: a DisplayVersion equal to the package version"
has "$manifest/Frostvane.Frostvane.locale.en-US.yaml" "ManifestType=defaultLocale" \
    "PackageLocale=en-US" "Publisher=.+" "PackageName=Frostvane" "ShortDescription=.+" \
    "License=MIT" "LicenseUrl=${release_url//./\\.}/LICENSE\.txt" "PackageUrl=$https_url"

# What install_checks.exe's Installed suite expects of each installer's programs and entry.
icon="FV_ICON=$(windows_path "$build_dir/packaging/art/frostvane.ico")"
previous_installer=("$icon" "FV_SETUP=$(windows_path "$previous_setup")" "FV_PROJECT_URL=")
current_installer=("$icon" "FV_SETUP=$(windows_path "$setup")" "FV_PROJECT_URL=$project_url")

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

step "the installer refuses a Windows older than Windows 10"
run reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' /v CurrentBuildNumber /d 9600 \
    /f >/dev/null
code=0
run "$setup" /S || code=$?
idle
# 1150, ERROR_OLD_WIN_VERSION, of which Wine's exit status keeps the low byte.
[ "$code" = $((1150 & 255)) ] || fail "the installer ended with $code on build 9600, not 1150"
[ ! -e "$install_dir" ] || fail "the refused installer left $install_dir"
uninstall_entry_gone || fail "the refused installer wrote its Apps & Features entry"
run reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' /v CurrentBuildNumber /d 19045 \
    /f >/dev/null
idle

step "install $previous_version silently"
FROSTVANE_TEST_SHELL=$(standin_command shell-previous) run "$previous_setup" /S ||
    fail "the installer failed"
idle
checks Installed FV_VERSION="$previous_version" FV_BORDER="$border_before" "${previous_installer[@]}" \
    FV_SHELL_LOG="$(windows_path "$work/shell-previous/log.txt")"
# Wine keeps no file ACL: it maps any DACL it is given onto the same Unix mode, with write bits
# the installed files without one lack; a new install gives config.ini no grant of its own.
[ "$(stat -c %a "$install_dir/config.ini")" = "$(stat -c %a "$install_dir/README.txt")" ] ||
    fail "config.ini was given other access than the installed files"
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
checks Installed FV_VERSION="$version" FV_BORDER="$border_before" "${current_installer[@]}" \
    FV_MARKER="$marker" \
    FV_SHELL_LOG="$(windows_path "$work/shell-current/log.txt")"


step "uninstall silently, Explorer holding the DLL and kept running"
checks UserSettings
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
checks Removed FV_BORDER="$border_before" FV_KEEP_CONFIG=1 FV_MARKER="$marker" FV_USER_CONFIG=kept
kill "$held"
wait "$held" || true
idle
# Each new wineserver session is a start of Windows to Wine, whose wineboot carries out the
# file operations left for it; wineboot -r does it within one.
step "Windows starts again"
run wineboot -r >/dev/null 2>&1
idle
checks Restarted FV_BORDER="$border_before" FV_KEEP_CONFIG=1 FV_MARKER="$marker" \
    FV_USER_CONFIG=kept

step "reinstall $version over a copy registered by hand that made the border thin"
mkdir -p "$work/by-hand"
cp "$built_dll" "$work/by-hand/Frostvane.dll"
run regsvr32 /s "$(windows_path "$work/by-hand/Frostvane.dll")" || fail "regsvr32 failed"
run reg add 'HKCU\Control Panel\Desktop\WindowMetrics' /v PaddedBorderWidth /d 0 /f >/dev/null
run "$setup" /S || fail "the installer failed"
idle
checks Installed FV_VERSION="$version" FV_BORDER="$border_before" "${current_installer[@]}" \
    FV_MARKER="$marker"

step "install $version with its pages, Explorer holding the DLL, No to the restart"
# Stand-ins for what install.cmd calls and Wine lacks (fltmc) or only pretends to run
# (icacls), and for the program that opens .ini files, each logging its command line.
tools="$WINEPREFIX/drive_c/fvtools"
mkdir -p "$tools"
for tool in fltmc icacls opened; do
    cp "$tool_exe" "$tools/$tool.exe"
done
tool_log="$work/tools.log"
export FV_TOOL_LOG="$(windows_path "$tool_log")"
run reg add 'HKCR\.ini' /ve /d FrostvaneTestIni /f >/dev/null
run reg add 'HKCR\FrostvaneTestIni\shell\open\command' /ve /d '"C:\fvtools\opened.exe" "%1"' \
    /f >/dev/null
idle
hold_dll held-interactive
pages="$work/pages.txt"
FV_PAGES_LOG="$(windows_path "$pages")" FV_CLICK="Open the settings" \
    run "$answer_exe" no -- "$(windows_path "$setup")" || fail "the installer failed ($?)"
kill -0 "$held" 2>/dev/null || fail "Explorer was ended without the user's consent"
checks Installed FV_VERSION="$version" FV_BORDER="$border_before" "${current_installer[@]}" \
    FV_MARKER="$marker"
# The pages in order: the licence, the folder, the finish page with its link.
page_with() { awk -v text="$1" '/^page$/ { n++ } index($0, text) { print n; exit }' "$pages"; }
licence_page=$(page_with "Permission is hereby granted")
folder_page=$(page_with 'C:\Program Files\Frostvane')
finish_page=$(page_with "Open the settings")
[ -n "$licence_page" ] && [ -n "$folder_page" ] && [ -n "$finish_page" ] &&
    [ "$licence_page" -lt "$folder_page" ] && [ "$folder_page" -lt "$finish_page" ] ||
    { cat "$pages"; fail "the pages are not the licence, the folder and the finish page"; }
finish=$(awk -v n="$finish_page" '/^page$/ { p++ } p == n' "$pages")
grep -q "Explorer was left running" <<<"$finish" || fail "the finish page says nothing of Explorer"
grep -q 'config.ini' <<<"$finish" || fail "the finish page does not say where the settings are"
# The link opens the settings program where one is installed (then it runs until ended
# here), config.ini until then (with the program .ini files are opened with).
if [ -e "$install_dir/FrostvaneSettings.exe" ]; then
    opened=
    for _ in $(seq 1 50); do
        run taskkill /f /im FrostvaneSettings.exe >/dev/null 2>&1 && opened=1 && break
        sleep 0.2
    done
    [ -n "$opened" ] || fail "the finish page's link did not start FrostvaneSettings.exe"
else
    settings='C:\Program Files\Frostvane\config.ini'
    for _ in $(seq 1 50); do
        grep -qiF "$settings" "$tool_log" 2>/dev/null && break
        sleep 0.2
    done
    grep -qiF "$settings" "$tool_log" 2>/dev/null ||
        fail "the finish page's link did not open $settings: $(cat "$tool_log" 2>/dev/null)"
fi
kill "$held"
wait "$held" || true
idle
# The first question of a pages log, on one line.
first_question() { awk '/^question$/ { n++; next } /^page$/ { if (n) exit } n == 1' "$1" | tr '\n' ' '; }
install_question=$(first_question "$pages")
grep -q "Restart Explorer now?" <<<"$install_question" ||
    fail "the installer did not ask to restart Explorer: $install_question"

step "uninstall with its pages: No to the restart, Yes to keeping the settings"
uninstall_pages="$work/uninstall-pages.txt"
FV_PAGES_LOG="$(windows_path "$uninstall_pages")" FV_FOLLOW_CHILD=1 \
    run "$answer_exe" no yes -- 'C:\Program Files\Frostvane\Uninstall.exe' ||
    fail "the uninstaller failed ($?)"
idle
uninstall_question=$(first_question "$uninstall_pages")
echo "installer asks: $install_question"
echo "uninstaller asks: $uninstall_question"
grep -q "Restart Explorer" <<<"$uninstall_question" ||
    fail "the uninstaller did not ask to restart Explorer: $uninstall_question"
[ "$uninstall_question" != "$install_question" ] ||
    fail "the uninstaller asks its restart question in the installer's words"
grep -q "unload" <<<"$uninstall_question" || fail "the uninstaller's question does not say why"
checks Removed FV_BORDER="$border_before" FV_KEEP_CONFIG=1 FV_MARKER="$marker"
run "$setup" /S /KEEPEXPLORER || fail "the installer failed"
idle

step "uninstall silently with /REMOVESETTINGS"
checks UserSettings
run 'C:\Program Files\Frostvane\Uninstall.exe' /S /REMOVESETTINGS || fail "the uninstaller failed"
idle
checks Restarted FV_BORDER="$border_before" FV_KEEP_CONFIG=0 FV_USER_CONFIG=gone

step "install.cmd from the zip: every step checked, each failure named, with its exit code"
# Runs install.cmd as an elevated prompt would (fltmc answers that it is one), typing the
# answer $1 (Y or N) to the restart; its output in $work/install-cmd-$2.log, its exit code
# printed. Wine's cmd has choice built in.
install_cmd() {
    local log="$work/install-cmd-$2.log" code=0
    "$wine" cmd /c "set PATH=C:\fvtools;%PATH%&& $(windows_path "$unzipped/install.cmd")" \
        <<<"$1" >"$log" 2>&1 || code=$?
    idle
    echo "$code"
}
registered() { run reg query "HKCR\CLSID\{6A1F0C52-3D87-4B9E-A2C4-85E7D0913F6B}\InProcServer32" >/dev/null 2>&1; }
expect_run() { # case name, expected exit code, then lines the output must hold
    local name=$1 expected=$2 code=$3 line
    shift 3
    [ "$code" = "$expected" ] ||
        { cat "$work/install-cmd-$name.log"; fail "install.cmd ($name) ended with $code, not $expected"; }
    for line in "$@"; do
        grep -qF "$line" "$work/install-cmd-$name.log" ||
            { cat "$work/install-cmd-$name.log"; fail "install.cmd ($name) did not say: $line"; }
    done
    if [ "$expected" != 0 ] && grep -q "Frostvane is installed" "$work/install-cmd-$name.log"; then
        fail "install.cmd ($name) said installed"
    fi
}
: >"$tool_log"
expect_run fine 0 "$(install_cmd N fine)" "Frostvane is installed" "left running"
registered || fail "install.cmd did not register the DLL"
grep -qF 'config.ini" /reset' "$tool_log" || fail "install.cmd did not reset config.ini's access"
! grep -qF '/grant' "$tool_log" || fail "install.cmd granted access to config.ini"
run regsvr32 /u /s "$(windows_path "$unzipped/Frostvane.dll")"
idle
expect_run access 2 "$(FV_TOOL_ICACLS=5 install_cmd N access)" "Failed: config.ini keeps the rights"
registered || fail "install.cmd did not register the DLL when only the access failed"
run regsvr32 /u /s "$(windows_path "$unzipped/Frostvane.dll")"
idle
# A DLL regsvr32 cannot register.
cp "$unzipped/Frostvane.dll" "$work/Frostvane.dll.good"
printf 'not a DLL' >"$unzipped/Frostvane.dll"
expect_run register 1 "$(install_cmd N register)" "Failed: Frostvane.dll was not registered" \
    "Frostvane was not installed"
registered && fail "a DLL that cannot be registered is registered"
cp "$work/Frostvane.dll.good" "$unzipped/Frostvane.dll"

# Explorer cannot start again when its program is missing (last: taskkill ends every
# explorer.exe of the prefix, Wine's desktop too).
mv "$WINEPREFIX/drive_c/windows/explorer.exe" "$work/explorer.exe.away"
expect_run restart 2 "$(install_cmd Y restart)" "Failed: Explorer could not be started again"
mv "$work/explorer.exe.away" "$WINEPREFIX/drive_c/windows/explorer.exe"

echo "install_test: passed in $(($(date +%s) - started)) s"
