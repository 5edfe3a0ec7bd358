#!/usr/bin/env bash
# The demo's third step still runs and says what it did: scripts/demo-explorer on this build,
# its picture written into the test's folder.
#   demo_test.sh <checkout> <build folder> <scratch folder>
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3
fail() { echo "demo_test: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
picture="$work/demo.png"
FROSTVANE_BUILD_DIR="$build_dir" FROSTVANE_DEMO_PICTURE="$picture" \
    "$source_dir/scripts/demo-explorer" </dev/null >"$work/output.txt" 2>&1 ||
    { cat "$work/output.txt"; fail "scripts/demo-explorer failed"; }
cat "$work/output.txt"
for said in "created Frostvane's object in 3 of its 3 windows" \
            "lead into Frostvane.dll" "its backdrop: acrylic" "wrote "; do
    grep -qF "$said" "$work/output.txt" || fail "the demo did not say: $said"
done
# A PNG of the three rows of three windows.
[ "$(head -c 8 "$picture" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$picture is no PNG"
width=$(od -An -tu1 -j 16 -N 4 "$picture" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
height=$(od -An -tu1 -j 20 -N 4 "$picture" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
[ "$width" -gt 1200 ] && [ "$height" -gt 1000 ] || fail "the picture is ${width}x$height"
echo "demo_test: passed, a ${width}x$height picture"
