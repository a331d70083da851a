#!/usr/bin/env bash
# Line coverage of the production code by the whole suite (the image test
# left out), and the lines no test runs, file by file.
#
#   tools/coverage.sh            # build/coverage, then the summary
#   tools/coverage.sh --lines    # also each never-run line
#
# A gcov build flushes its counts at exit(); the program ends failed runs
# with _exit(2), so the coverage build wraps _exit to flush first. Runs that
# end by a signal, and runs as another user (who may not write the count
# files), still count nothing: the figure is a floor.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/coverage
mkdir -p "$build"
cat >"$build/flush_at_exit.c" <<'EOF'
void __gcov_dump(void);
void __real__exit(int);
void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}
EOF
cc -c -o "$build/flush_at_exit.o" "$build/flush_at_exit.c"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DK8S_DEPLOY_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--wrap=_exit $PWD/$build/flush_at_exit.o" >/dev/null
cmake --build "$build" >/dev/null
find "$build" -name '*.gcda' -delete
(cd "$build" && ctest -j"$(nproc)" -E image_test --output-on-failure >ctest.log 2>&1) ||
  echo "tools/coverage.sh: some tests failed under coverage (see $build/ctest.log)" >&2
/usr/bin/python3 - "$build" "${1:-}" <<'EOF'
import collections, glob, gzip, json, os, re, subprocess, sys
build, show = sys.argv[1], sys.argv[2] == "--lines"
root = os.getcwd()
prod = re.compile(r"^(platform|common|script)/.*\.(cc|h)$")
test = re.compile(r"(_test|_fuzz|_benchmark)\.cc$|/testing/")
hits = collections.defaultdict(dict)  # file -> line -> count
out = os.path.join(build, "gcov-json")
os.makedirs(out, exist_ok=True)
gcdas = glob.glob(os.path.join(build, "**", "*.gcda"), recursive=True)
for gcda in gcdas:
    subprocess.run(["gcov", "--json-format", "--preserve-paths", os.path.abspath(gcda)],
                   cwd=out, capture_output=True, check=False)
for path in glob.glob(os.path.join(out, "*.gcov.json.gz")):
    with gzip.open(path) as f:
        doc = json.load(f)
    os.remove(path)
    for entry in doc["files"]:
        name = os.path.relpath(os.path.normpath(os.path.join(doc.get("current_working_directory", ""), entry["file"])), root)
        if not prod.match(name) or test.search(name):
            continue
        for line in entry["lines"]:
            seen = hits[name]
            seen[line["line_number"]] = seen.get(line["line_number"], 0) + line["count"]
total = run = 0
rows = []
for name in sorted(hits):
    lines = hits[name]
    never = sorted(n for n, c in lines.items() if c == 0)
    total += len(lines)
    run += len(lines) - len(never)
    rows.append((name, len(lines), len(never), never))
for name, n, missed, never in rows:
    print("%-48s %5d lines %4d never run  %5.1f%%" % (name, n, missed, 100.0 * (n - missed) / n))
    if show and never:
        with open(name) as f:
            text = f.read().split("\n")
        for k in never:
            print("    %5d  %s" % (k, text[k - 1].strip()))
print("production lines with code: %d, run by the suite: %d (%.1f%%)" % (total, run, 100.0 * run / total))
EOF
