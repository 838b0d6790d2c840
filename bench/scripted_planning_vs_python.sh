#!/usr/bin/env bash
# Scripted group planning side by side: plan_scripted_groups_command through tobrel-testhost
# invoke against the python3 model of the same planning, on one generated shoot of 5,000 sound
# claims, 2,000 logged runs and 500 cameras. Fails when the command is not the faster.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
exec /usr/bin/python3 - "$PWD/build/tobrel-testhost" "$dir" "$PWD/tests/fixtures/script_docs" <<'PY'
import json, os, subprocess, sys, time
host, d, model_dir = sys.argv[1:4]
sys.path.insert(0, model_dir)
import planning_model as model

args = model.make_shoot(7, 5000, 2000, 500)
args["mediaFirst"] = True
path = os.path.join(d, "shoot.json")
with open(path, "w") as f:
    json.dump(args, f)

def core():
    t = time.perf_counter()
    p = subprocess.run([host, "invoke", "plan_scripted_groups_command", "@" + path], capture_output=True, check=True)
    return time.perf_counter() - t, len(json.loads(p.stdout))

def python():
    t = time.perf_counter()
    with open(path) as f:
        a = json.load(f)
    plans = model.plan(a["files"], a["scripts"], a["runs"], a["cameras"], a["mediaFirst"])
    return time.perf_counter() - t, len(plans)

runs = [(core(), python()) for _ in range(3)]
core_s = sorted(r[0][0] for r in runs)[1]
py_s = sorted(r[1][0] for r in runs)[1]
print("plans: command %d, model %d" % (runs[0][0][1], runs[0][1][1]))
print("median of 3: command %.3f s (process start included), python3 model %.3f s" % (core_s, py_s))
sys.exit(0 if core_s < py_s else 1)
PY
