#!/usr/bin/env bash
# import_script_document and import_script_documents through tobrel-testhost invoke: the keys of
# both answers in order, null for absent run fields, the Word 97 twin hint and the path errors;
# folders of clips and of logs past the readers' bounds, in bounded time and memory.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
mkdir "$DIR/folder" "$DIR/docs"
/usr/bin/python3 "$SRC/tests/fixtures/script_docs/make_pdfs.py" --paperwork "$DIR/folder"
printf 'Slate,Circled,Timecode In,Timecode Out,Description\n101,TRUE,bad,01:00:00:00,SPA\n' > "$DIR/folder/camera.csv"
printf 'Hello\n\nSARAH: Hi there.\n' > "$DIR/docs/notes.txt"
printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1not a document' > "$DIR/docs/Scene.doc"
printf 'x' > "$DIR/docs/Scene.DOCX"
printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1not a document' > "$DIR/docs/Lone.doc"
: > "$DIR/docs/Other.txt"
printf 'x' > "$DIR/docs/Other.docx"
# Past any script's size (sparse, so the suite writes nothing): refused before they are read.
truncate -s 17M "$DIR/docs/huge.txt"
printf 'PK\x03\x04' > "$DIR/docs/huge.docx" && truncate -s 300M "$DIR/docs/huge.docx"
printf 'PK\x03\x04' > "$DIR/docs/pictures.docx" && truncate -s 17M "$DIR/docs/pictures.docx"
# A delivery of a lined script and three 60 MiB clips whose first bytes hold no NUL and no line
# break; a camera log of two million one-byte rows; one of 71 MiB, past the reader's cap.
mkdir "$DIR/delivery" "$DIR/rows" "$DIR/huge"
/usr/bin/python3 "$SRC/tests/fixtures/script_docs/make_pdfs.py" --paperwork "$DIR/delivery"
rm "$DIR/delivery/editor_log.pdf" "$DIR/delivery/call_sheet.pdf" "$DIR/delivery/scan.pdf"
head -c $((60 << 20)) /dev/zero | tr '\0' 'Z' > "$DIR/delivery/A001C001.mov"
cp "$DIR/delivery/A001C001.mov" "$DIR/delivery/A001C002.mov"
cp "$DIR/delivery/A001C001.mov" "$DIR/delivery/A001C003"
header='Slate,Scene,Camera,Roll,Take,Circled,Lens,Stop,Focus,Lens Height,Filters,Shutter,FPS,Color Temp,ISO,Timecode In,Timecode Out,Description,Notes,Start Time,End Time'
{ echo "$header"; yes x | head -n 2000000; } > "$DIR/rows/camera.csv"
echo "$header" > "$DIR/huge/camera.csv" && truncate -s 71M "$DIR/huge/camera.csv"

exec /usr/bin/python3 - "$H" "$DIR" "$SRC/tests/fixtures" <<'PY'
import json, sys
host, d = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from invoke_kit import check, fails, invoker, measured_invoker, pairs
invoke = invoker(host, timeout=60)
measured = measured_invoker(host, d, timeout=60)

rc, out, err = invoke("import_script_documents", {"folderPath": d + "/folder"})
check("folder answers", rc == 0)
top = pairs(out)
check("folder keys", [k for k, _ in top] == ["folder_path", "scripts", "runs", "log_entries", "manifest", "warnings"])
check("compact", ": " not in out and "\n" not in out)
obj = dict(top)
manifest = dict(obj["manifest"])
check("manifest keys", [k for k, _ in obj["manifest"]] == ["folder_path", "documents", "slate_languages"])
run = obj["runs"][0]
check("run keys", [k for k, _ in run] == ["slate", "scene", "camera", "roll", "take", "circled", "tc_in", "tc_out",
                                         "tc_in_frames", "tc_out_frames", "description", "fps_label", "notes",
                                         "language", "recovered_malformed_row", "row_index"])
run = dict(run)
check("tc_in_frames null", "tc_in_frames" in run and run["tc_in_frames"] is None and run["tc_out_frames"] == 86400)
check("take null", run["take"] is None)
entry = obj["log_entries"][0]
check("log entry keys", [k for k, _ in entry] == ["slate", "take_label", "take", "sub_take", "status",
                                                 "duration_label", "comment", "row_index"])

rc, out, err = invoke("import_script_document", {"path": d + "/docs/notes.txt"})
check("document answers", rc == 0)
check("document keys", [k for k, _ in pairs(out)] == ["scripts", "document_path", "readout", "warnings"])

expect_errors = [
    ("import_script_document", {"path": "/x/y.docx"}, "There is nothing at /x/y.docx to import."),
    ("import_script_documents", {"folderPath": d + "/docs/notes.txt"},
     d + "/docs/notes.txt is a file, not a folder. Drop the folder the script supervisor delivered."),
    ("import_script_documents", {"folderPath": d + "/none"}, "There is nothing at " + d + "/none to import."),
]
for cmd, args, want in expect_errors:
    rc, out, err = invoke(cmd, args)
    check("%s %s" % (cmd, args), rc == 1 and err == want)

rc, _, twin = invoke("import_script_document", {"path": d + "/docs/Scene.doc"})
rc2, _, lone = invoke("import_script_document", {"path": d + "/docs/Lone.doc"})
check("twin hint", rc == 1 and twin == lone.replace("Lone.doc", "Scene.doc") +
      " Its twin 'Scene.DOCX' is in the same folder \u2014 add that instead.")
check("no twin, no hint", rc2 == 1 and "twin" not in lone)
rc, _, other = invoke("import_script_document", {"path": d + "/docs/Other.txt"})
check("a .txt gets no twin hint", rc == 1 and other and "twin" not in other)
rc, _, err = invoke("import_script_document", {"path": d + "/docs"})
check("a folder cannot be read as a document", rc == 1 and err == "docs could not be read (Is a directory (os error 21)).")
for name, limit in (("huge.txt", 16), ("huge.docx", 256)):
    rc, _, err = invoke("import_script_document", {"path": d + "/docs/" + name})
    check("%s refused by size" % name,
          rc == 1 and err == "%s is larger than %d MiB, which no script document reaches; it was not read." % (name, limit))
rc, _, err = invoke("import_script_document", {"path": d + "/docs/pictures.docx"})
check("a Word file may be larger than a text", rc == 1 and "larger than" not in err)
rc, _, err = invoke("import_script_documents", {"folderPath": 5})
check("mistyped argument", rc == 1 and "folderPath" in err)

# Folders that once cost gigabytes or tens of seconds answer within a minute and 250 MiB, and
# say by name what was left out.
for folder, want_notes, want_warnings in (
        ("delivery", {"lined_script.pdf": "Lined Script \u2014 2 scripts over 2 pages.",
                      "A001C001.mov": "Not one of the three documents.",
                      "A001C002.mov": "Not one of the three documents.",
                      "A001C003": "Not one of the three documents."}, []),
        ("rows", {"camera.csv": "SilverStack Log \u2014 50000 logged runs."},
         ["camera.csv holds more than 50000 rows; only the first 50000 were read."]),
        ("huge", {"camera.csv": "Not read: larger than 64 MiB."},
         ["camera.csv is larger than 64 MiB, which no paperwork reaches; it was not read."])):
    rc, out, err, peak = measured("import_script_documents", {"folderPath": d + "/" + folder})
    check("%s: answers within a minute (%s)" % (folder, err[-200:]), rc == 0)
    check("%s: within 250 MiB (%.0f MiB)" % (folder, peak), peak < 250)
    if rc != 0:
        continue
    got = json.loads(out)
    notes = {doc["filename"]: doc["note"] for doc in got["manifest"]["documents"]}
    check("%s: notes %s" % (folder, notes), notes == want_notes)
    check("%s: warnings %s" % (folder, got["warnings"][:3]), all(w in got["warnings"] for w in want_warnings))

print("script import invoke: %d failed" % len(fails))
sys.exit(1 if fails else 0)
PY
