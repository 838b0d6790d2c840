#!/usr/bin/env bash
# script_report_command and assign_document_scripts through tobrel-testhost invoke on the
# scripted and document-script request fixtures, with no aligner model installed: the answers
# against the reviewed references under tests/ref/export (key order included; TOBREL_UPDATE_REF=1
# rewrites them), the slate warnings of a call without scripts, the failure sentence of a body
# that ends abnormally, and the assignment's answers.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

exec /usr/bin/python3 - "$H" "$DIR" "$SRC" <<'PY'
import json, os, sys
host, d, src = sys.argv[1:4]
fixtures = os.path.join(src, "tests/fixtures")
sys.path[:0] = [fixtures]
from invoke_kit import check, fails, invoker, pairs

home = os.path.join(d, "home")
os.makedirs(home)
env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")}
run = invoker(host, scratch=d, timeout=300)
update = os.environ.get("TOBREL_UPDATE_REF") == "1"


def request(name):
    with open(os.path.join(fixtures, "export/requests", name + ".json")) as f:
        r = json.load(f)
    return {"groups": r["groups"], "scripts": r["scripts"]}


def pretty(answer_text):
    # Read keeping the answer's own key order (dicts keep insertion order) and written again.
    return json.dumps(json.loads(answer_text), indent=2, ensure_ascii=False) + "\n"


def against_reference(name, answer_text):
    path = os.path.join(src, "tests/ref/export", name)
    text = pretty(answer_text)
    if update:
        with open(path, "w") as f:
            f.write(text)
        return
    with open(path) as f:
        ref = f.read()
    check(name + ": equals the reference", text == ref)
    if text != ref:
        print(text)


# The scripted project: no model, so the passes run without an aligner.
rc, out, err = run("script_report_command", request("scripted"), env)
check("scripted: answers", rc == 0)
if rc == 0:
    answer = json.loads(out)
    check("scripted: models_ready false", answer["models_ready"] is False)
    check("scripted: one script", [s["id"] for s in answer["scripts"]] == ["script-12a"])
    check("scripted: no slate settled without the aligner",
          all(sl["pending"] for s in answer["scripts"] for sl in s["slates"]))
    check("scripted: top keys in order", [k for k, _ in pairs(out)] == ["scripts", "warnings", "models_ready"])
    against_reference("script_report_scripted.json", out)
else:
    print(err)

# No scripts: nothing to report, but the slate that names a missing script still warns.
rc, out, err = run("script_report_command", dict(request("scripted"), scripts=[]), env)
check("no scripts: answers", rc == 0)
if rc == 0:
    answer = json.loads(out)
    check("no scripts: empty scripts", answer["scripts"] == [])
    check("no scripts: the slate warning", any(w.startswith("SCRIPTS — slate DR is in no script's stringout")
                                                for w in answer["warnings"]))

# The document-script project.
rc, out, err = run("script_report_command", request("document_script"), env)
check("document: answers", rc == 0)
if rc == 0:
    answer = json.loads(out)
    check("document: a document entry", [s.get("source") for s in answer["scripts"]] == ["document"])
    against_reference("script_report_document.json", out)
else:
    print(err)

# A body that ends abnormally.
rc, out, err = run("script_report_command", request("scripted"), dict(env, TOBREL_TESTHOST_SCRIPT_REPORT_THROWS="1"))
check("failure: refused", rc == 1)
check("failure: the sentence with the cause inside",
      err.splitlines()[-1:] == ["Couldn't build the script report (script report stopped by the test host). Please try again."])

# Arguments that do not decode are the command layer's.
rc, out, err = run("script_report_command", {"groups": []}, env)
check("missing scripts: refused", rc == 1 and "scripts" in err)

# Document assignment on the fixture: the group is asked, its empty transcript assigns nothing.
rc, out, err = run("assign_document_scripts", request("document_script"), env)
check("assign: answers", rc == 0)
if rc == 0:
    against_reference("assign_document_scripts.json", out)
    check("assign: keys in order", [k for k, _ in pairs(out)] == ["asked_groups", "assignments"])

# Only logged scripts: two empty lists even though the group is transcribed.
r = request("scripted")
r["groups"][0]["transcript"]["status"] = "complete"
rc, out, err = run("assign_document_scripts", r, env)
check("assign, logged scripts only: two empty lists", rc == 0 and json.loads(out) == {"asked_groups": [], "assignments": []})

# A spoken file: both lines said an hour in, where the file's timecode puts its window.
r = request("document_script")
text = " ".join(l["text"] for l in r["scripts"][0]["lines"])
words = text.split()
r["groups"][0]["transcript"] = {"status": "complete", "lines": [{
    "start_secs": 3601.0, "end_secs": 3601.0 + len(words), "text": text, "speaker": "S1", "is_interviewer": False,
    "words": [{"text": w, "start_secs": 3601.0 + i, "end_secs": 3601.5 + i} for i, w in enumerate(words)]}]}
rc, out, err = run("assign_document_scripts", r, env)
check("assign, spoken: the file hears both lines", rc == 0 and json.loads(out) == {
    "asked_groups": ["grp-vo"], "assignments": [{"path": "/media/vo/VO_01.wav", "group_id": "grp-vo", "scripts": [
        {"script_id": "doc:3f9c", "lines_found": 2, "anchor_tokens": 13}]}]})

if fails:
    sys.exit(1)
print("ok")
PY
