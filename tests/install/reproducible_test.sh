#!/usr/bin/env bash
# One commit built twice with the release preset, from two clones in folders of different
# lengths, gives the same bytes: Frostvane.dll, FrostvaneSettings.exe, the zip and the
# installer. Only what the packages hold is built. The release's Frostvane.dll.debug then
# names each export's source line, as a crash report needs.
# The commit is the source tree's HEAD (changes not committed are not in it).
#   reproducible_test.sh --source <checkout> --work <scratch folder> --objdump <objdump>
#                        --addr2line <addr2line> [--jobs <n>]
set -euo pipefail

jobs=2
while [ $# -gt 0 ]; do
    case $1 in
    --source) source_dir=$2 ;;
    --work) work=$2 ;;
    --jobs) jobs=$2 ;;
    --objdump) objdump=$2 ;;
    --addr2line) addr2line=$2 ;;
    *) echo "reproducible_test: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
fail() { echo "reproducible_test: $*" >&2; exit 1; }

commit=$(git -C "$source_dir" rev-parse HEAD)
rm -rf "$work"
mkdir -p "$work"
started=$(date +%s)
copies=("$work/a" "$work/a-second-copy-in-a-folder-with-a-longer-name")
for copy in "${copies[@]}"; do
    echo "== building $commit in $copy"
    git clone --quiet --shared --no-checkout "$source_dir" "$copy"
    git -C "$copy" checkout --quiet --detach "$commit"
    # The install step builds nothing more than the packages hold.
    echo "   configuring"
    (cd "$copy" && cmake --preset release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        >"$copy.configure.log" 2>&1) || { cat "$copy.configure.log"; fail "configure failed"; }
    echo "   building Frostvane.dll and FrostvaneSettings.exe (about a minute on two cores)"
    (cd "$copy" && cmake --build --preset release --target Frostvane FrostvaneSettings -j "$jobs" \
        >"$copy.build.log" 2>&1) || { cat "$copy.build.log"; fail "build failed"; }
    echo "   packaging"
    cpack --config "$copy/build-release/CPackConfig.cmake" -G "NSIS;ZIP" -B "$copy/packages" \
        >"$copy.cpack.log" 2>&1 || { cat "$copy.cpack.log"; fail "cpack failed"; }
done

differ=0
for file in build-release/src/host/dll/Frostvane.dll build-release/settings_app/FrostvaneSettings.exe \
            packages/Frostvane-*-win64.zip \
            packages/Frostvane-*-win64-setup.exe; do
    first=$(ls "${copies[0]}"/$file)
    second=$(ls "${copies[1]}"/$file)
    if cmp -s "$first" "$second"; then
        echo "same bytes: ${first##*/} $(sha256sum "$first" | cut -d' ' -f1)"
    else
        echo "differ: ${first##*/}, $(cmp -l "$first" "$second" | wc -l) bytes" \
            "($(stat -c %s "$first") and $(stat -c %s "$second") long)"
        differ=1
    fi
done
[ "$differ" = 0 ] || fail "the two builds differ"

# Each export's address in the shipped DLL, as a crash report gives it, read back to its
# function and source line through the debug file.
dll="${copies[0]}/build-release/src/host/dll/Frostvane.dll"
debug="$dll.debug"
exports=$("$objdump" -p "$dll")
image_base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$exports")
lines=0
for name in DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer; do
    index=$(awk -v name="$name" '/Ordinal\/Name Pointer/ { names = 1 }
        names && $3 == name { print $2 + 0 }' <<<"$exports")
    rva=$(awk -v i="$index" '$1 == "[" && $2 == i "]" && $NF == "RVA" { print $(NF - 2) }' \
        <<<"$exports")
    [ -n "$image_base" ] && [ -n "$rva" ] || fail "$name's address not found in the DLL"
    address=$(printf '0x%x' $((0x$image_base + 0x$rva)))
    read -r function location < <("$addr2line" -f -e "$debug" "$address" | paste -sd' ')
    echo "$name at $address: $function $location"
    [ "$function" = "$name" ] || fail "the debug file names $address $function, not $name"
    [[ "$location" =~ /src/.+\.cpp:[0-9]+ ]] ||
        fail "the debug file gives no source line for $name: $location"
    lines=$((lines + 1))
done
[ "$lines" = 4 ] || fail "$lines exports read back"
rm -rf "$work"
echo "reproducible_test: passed in $(($(date +%s) - started)) s"
