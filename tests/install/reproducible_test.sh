#!/usr/bin/env bash
# One commit built twice, from two clones in folders of different lengths, gives the same
# bytes: Frostvane.dll, FrostvaneSettings.exe, the zip and the installer. Only what the
# packages hold is built.
# The commit is the source tree's HEAD (changes not committed are not in it).
#   reproducible_test.sh --source <checkout> --work <scratch folder> [--jobs <n>]
set -euo pipefail

jobs=2
while [ $# -gt 0 ]; do
    case $1 in
    --source) source_dir=$2 ;;
    --work) work=$2 ;;
    --jobs) jobs=$2 ;;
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
    (cd "$copy" && cmake --preset default -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
        >"$copy.configure.log" 2>&1) || { cat "$copy.configure.log"; fail "configure failed"; }
    (cd "$copy" && cmake --build --preset default --target Frostvane FrostvaneSettings -j "$jobs" \
        >"$copy.build.log" 2>&1) || { cat "$copy.build.log"; fail "build failed"; }
    cpack --config "$copy/build/CPackConfig.cmake" -G "NSIS;ZIP" -B "$copy/packages" \
        >"$copy.cpack.log" 2>&1 || { cat "$copy.cpack.log"; fail "cpack failed"; }
done

differ=0
for file in build/src/host/dll/Frostvane.dll build/settings_app/FrostvaneSettings.exe \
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
rm -rf "$work"
echo "reproducible_test: passed in $(($(date +%s) - started)) s"
