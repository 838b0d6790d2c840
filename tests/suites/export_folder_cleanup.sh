#!/usr/bin/env bash
# What an export removes from its folder, under the faults a careful editor's machine meets: a
# Resolve folder (or its markers, or the track folders) that is a link to the editor's own
# folder, whose files the export never removes and names as left; and the test host killed at
# each removal of its staging folder's cleanup, after a move that succeeded and after a failed
# move whose put-back worked: the next export finishes that cleanup, warns of nothing, and
# leaves nothing of it behind.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec /usr/bin/python3 -u - "$H" "$DIR" "$SRC" <<'PY'
import os, re, sys
host, d, src = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(src, "tests/fixtures"))
from invoke_kit import check, fails
from export_folder_kit import Shoot, can_strace, digests, export_files, staging_left

shoot = Shoot(host, d)
SOURCES_BEFORE = digests(shoot.sources)


def left_as_they_are(path):
    return f"{path} is a link, so the previous export's files through it were left as they are"


def planted_warnings(answer):
    return [w for w in (answer or {}).get("warnings", []) if ".tobrel-export-" in w]


# --- a linked Resolve folder, marker folder or track folder -----------------------------------------
# The editor's own folder holds their marker list and an older export's, or tracks of their own;
# two exports into the folder in a row remove none of them, and each names the link it left.
for name, link, behind in [
        ("Resolve folder", "DaVinciResolve", ["markers/Editor_own_markers.edl", "markers/Older_resolve_Selects_markers.edl"]),
        ("marker folder", "DaVinciResolve/markers", ["Editor_own_markers.edl", "Older_resolve_Selects_markers.edl"]),
        ("track folder", "_AudioTracks", ["Ana/T01_Ch9.wav", "Bo/B01_Boom.wav"]),
        ("subject's track folder", "_AudioTracks/Ana", ["T01_Ch9.wav", "T00_Boom_TX.wav"])]:
    folder = os.path.join(d, "Linked " + name)
    editors = os.path.join(d, "Editor's " + name)
    for rel in behind:
        os.makedirs(os.path.dirname(os.path.join(editors, rel)), exist_ok=True)
        with open(os.path.join(editors, rel), "w") as f:
            f.write("the editor's own " + rel)
    os.makedirs(os.path.dirname(os.path.join(folder, link)), exist_ok=True)
    os.symlink(editors, os.path.join(folder, link))
    before = {rel: open(os.path.join(editors, rel)).read() for rel in behind}
    for round_, handles in ((1, 24), (2, 12)):
        rc, answer, err = shoot.export(shoot.request(folder, handles))
        check(f"{name}, export {round_}: succeeds: {err[-300:]}", rc == 0)
        kept = {rel: open(os.path.join(editors, rel)).read() if os.path.isfile(os.path.join(editors, rel)) else None
                for rel in behind}
        check(f"{name}, export {round_}: the editor's files behind the link are all there: {kept}", kept == before)
        check(f"{name}, export {round_}: the link stands", os.path.islink(os.path.join(folder, link)))
        warnings = (answer or {}).get("warnings", [])
        check(f"{name}, export {round_}: a warning names the link: {[w for w in warnings if 'link' in w]}",
              left_as_they_are(os.path.join(folder, link)) in warnings)
check("the media as it was", digests(shoot.sources) == SOURCES_BEFORE)

# --- killed at each removal of the staging folder's cleanup -----------------------------------------
# strace kills the run at its k-th unlinkat, the cleanup's removals counted from a run traced
# first (the event itself, not a clock).
if not can_strace():
    print("SKIP: no strace that may trace here, to kill the run in its cleanup")
else:
    folder = os.path.join(d, "Tobrel_Cleanup")
    rc, _, err = shoot.export(shoot.request(folder, 12))
    check(f"the new export, to compare with: {err[-300:]}", rc == 0)
    new = export_files(folder)
    rc, _, err = shoot.export(shoot.request(folder, 24))
    check(f"the old export the killed runs replace: {err[-300:]}", rc == 0)
    old = export_files(folder)
    check("the two exports differ", old != new)

    def in_staging(call):
        return ".tobrel-export-" in call

    def renames_of_the_folder(call):
        """A rename that moves a file of the export folder, not one inside the staging folder."""
        m = re.match(r'"([^"]*)", "([^"]*)"', call)
        return bool(m) and m[1].startswith(folder + "/") and not (".tobrel-export-" in m[1] and ".tobrel-export-" in m[2])

    def cleanup_after(args, *inject):
        """The cleanup's removals of a run from the old export, which a finished run leaves again."""
        points = shoot.calls(args, "unlinkat", in_staging, *inject)
        rc, _, err = shoot.export(shoot.request(folder, 24))
        check(f"the old export again: {err[-300:]}", rc == 0 and export_files(folder) == old)
        return points

    def killed_calls(log):
        """The unlinkat calls of a killed run that never came back (strace -y: '= ?', or left unfinished)."""
        out = []
        for line in open(log):
            line = line.rstrip()
            if "unlinkat(" in line and (line.endswith("= ?") or line.endswith("<unfinished ...>")):
                out.append(line)
        return out

    def killed_cleanup(case, k, moved_in, *inject):
        # strace counts the k-th unlinkat per thread, and a run may remove a file of its own before
        # the cleanup (on another thread, or a temporary on this one): the kill then lands there.
        # Such a run is not this case: the old export is put back and the kill is made again.
        log = os.path.join(d, "killed.txt")
        for _ in range(5):
            p = shoot.traced(shoot.request(folder, 12), "-y", "-o", log, "-e", "trace=unlinkat,rename", "-e",
                             "signal=none", *inject, "-e", f"inject=unlinkat:signal=KILL:when={k}")
            stopped = killed_calls(log)
            # A run whose cleanup had fewer removals than k is not killed at all and is checked
            # as it ended.
            if not stopped or any(in_staging(c) for c in stopped):
                break
            print(f"{case}, removal {k}: the kill landed outside the cleanup, {stopped[0].strip()[:200]}; again")
            rc, _, err = shoot.export(shoot.request(folder, 24))
            check(f"{case}, removal {k}: the old export put back: {err[-300:]}", rc == 0 and export_files(folder) == old)
        else:
            check(f"{case}, killed at removal {k}: the kill landed in the cleanup", False)
            return
        check(f"{case}, killed at removal {k}: {p.returncode} {p.stderr[-200:]}", p.returncode != 0)
        check(f"{case}, killed at removal {k}: the folder holds {'the new' if moved_in else 'the old'} export",
              export_files(folder) == (new if moved_in else old))
        check(f"{case}, killed at removal {k}: the media as it was", digests(shoot.sources) == SOURCES_BEFORE)
        # The next export finishes what the cleanup left, and says nothing of it.
        rc, answer, err = shoot.export(shoot.request(folder, 24))
        check(f"{case}, killed at removal {k}: the next export succeeds: {err[-300:]}", rc == 0)
        check(f"{case}, killed at removal {k}: with no warning of a staging folder: {planted_warnings(answer)}",
              planted_warnings(answer) == [])
        check(f"{case}, killed at removal {k}: nothing of the killed run is left: {staging_left(folder)}",
              staging_left(folder) == [])
        check(f"{case}, killed at removal {k}: the folder holds that export whole", export_files(folder) == old)

    # After a move that succeeded: the previous export's files wait in the staging folder.
    points = cleanup_after(shoot.request(folder, 12))
    print("removals of the cleanup after a move:", points)
    check(f"the cleanup's removals were seen: {points}", len(points) >= 8)
    for k in points:
        killed_cleanup("after the move", k, True)

    # After a move that failed half way and was put back whole: the new export waits in it.
    moves = shoot.calls(shoot.request(folder, 12), "rename", renames_of_the_folder)
    rc, _, err = shoot.export(shoot.request(folder, 24))
    check(f"the moves into the folder were seen: {moves} {err[-200:]}", len(moves) >= 8 and rc == 0)
    if moves:
        fault = ("-e", f"inject=rename:error=EIO:when={moves[len(moves) // 2]}")
        points = cleanup_after(shoot.request(folder, 12), *fault)
        print("removals of the cleanup after a failed move:", points)
        check(f"the failed run's removals were seen: {points}", len(points) >= 8)
        for k in points:
            killed_cleanup("after a failed move", k, False, *fault)

print(f"export folder cleanup: {len(fails)} failed")
sys.exit(1 if fails else 0)
PY
