# Shared set-up of the benchmarks that run vmer on a project folder of their
# own. Source it after setting VMER_TOOLS (the programs the benchmark needs
# beside vmer); it takes the vmer path from the first argument (build/vmer by
# default) and leaves VMER (absolute) and work (a temporary project folder
# with schemas/platforms and workflows, removed on exit).
VMER=${1:-build/vmer}
for tool in $VMER_TOOLS; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[ -x "$VMER" ] || { echo "no vmer binary at $VMER" >&2; exit 1; }
VMER=$(cd "$(dirname "$VMER")" && pwd)/$(basename "$VMER")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/schemas/platforms" "$work/workflows"
echo "# publish" >"$work/workflows/publish.md"
export MIVORA_PROJECT_DIR="$work" MIVORA_CONFIG="$work/no-config.json"
