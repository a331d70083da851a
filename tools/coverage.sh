#!/usr/bin/env bash
# Line coverage of the production code by the whole suite (the image test
# left out), and the lines no test runs, file by file.
#
#   tools/coverage.sh            # build/coverage, then the summary
#   tools/coverage.sh --lines    # also each never-run line
#
# A gcov build flushes its counts at exit(); the program ends failed runs
# with _exit(2) and signalled ones by raise(), so the coverage build wraps
# both to flush first. A run as another user cannot write the build's count
# files: it writes its counts under a prefix of its own, merged in here.
# Runs killed outright still count nothing: the figure is a floor.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/coverage
mkdir -p "$build"
others=/tmp/k8s-deploy-coverage-others
rm -rf "$others" && mkdir -m 1777 "$others"
cat >"$build/flush_at_exit.c" <<EOF
#include <stdlib.h>
#include <unistd.h>
void __gcov_dump(void);
void __real__exit(int);
int __real_raise(int);
void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}
int __wrap_raise(int signo) {
  __gcov_dump();
  return __real_raise(signo);
}
__attribute__((constructor)) static void other_users_prefix(void) {
  if (geteuid() != 0) setenv("GCOV_PREFIX", "$others", 1);
}
EOF
cc -c -o "$build/flush_at_exit.o" "$build/flush_at_exit.c"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DK8S_DEPLOY_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--wrap=_exit -Wl,--wrap=raise $PWD/$build/flush_at_exit.o" >/dev/null
cmake --build "$build" >/dev/null
find "$build" -name '*.gcda' -delete
(cd "$build" && ctest -j"$(nproc)" -E image_test --output-on-failure >ctest.log 2>&1) ||
  echo "tools/coverage.sh: some tests failed under coverage (see $build/ctest.log)" >&2
/usr/bin/python3 - "$build" "${1:-}" "$others" <<'EOF'
import collections, glob, gzip, json, os, re, shutil, subprocess, sys
build, show, others = sys.argv[1], sys.argv[2] == "--lines", sys.argv[3]
root = os.getcwd()
prod = re.compile(r"^(platform|common|script)/.*\.(cc|h)$")
test = re.compile(r"(_test|_fuzz|_benchmark)\.cc$|/testing/")
hits = collections.defaultdict(dict)  # file -> line -> count
out = os.path.join(build, "gcov-json")
os.makedirs(out, exist_ok=True)
gcdas = glob.glob(os.path.join(build, "**", "*.gcda"), recursive=True)
# Other users' counts sit under their prefix at the build's absolute path;
# gcov finds the notes file beside each.
for gcda in glob.glob(os.path.join(others, "**", "*.gcda"), recursive=True):
    shutil.copy(os.path.splitext(gcda[len(others):])[0] + ".gcno", os.path.dirname(gcda))
    gcdas.append(gcda)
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
