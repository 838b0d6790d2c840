#!/usr/bin/env bash
# One export of a generated 20-interview project (a camera and a 3-channel broadcast WAV each)
# through tobrel-testhost, each phase timed from its progress events, beside the same ffmpeg
# track extractions and ffprobe length probes run bare by a shell loop, in one run.
#   bench/export_run_vs_shell.sh [INTERVIEWS]
set -euo pipefail
cd "$(dirname "$0")/.."
H=build/tobrel-testhost
[ -x "$H" ] || { echo "build tobrel-testhost first" >&2; exit 2; }
N=${1:-20}
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
exec python3 - "$H" "$DIR" "$N" <<'PY'
import json, os, subprocess, sys, time
host, d, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
media = os.path.join(d, "media")
os.makedirs(media)
run = lambda *c: subprocess.run(c, check=True, capture_output=True)
run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=30", "-c:v", "mpeg4", "-timecode",
    "01:00:00:00", os.path.join(media, "cam.mov"))
run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=f=220:d=30:sample_rate=48000", "-f", "lavfi", "-i",
    "sine=f=330:d=30:sample_rate=48000", "-f", "lavfi", "-i", "anoisesrc=d=30:r=48000:a=0.05", "-filter_complex",
    "[0:a][1:a][2:a]amerge=inputs=3[m]", "-map", "[m]", "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata",
    "time_reference=172800000", os.path.join(media, "rec.wav"))
groups = []
for i in range(n):
    cam, wav = os.path.join(media, f"C{i:03}.mov"), os.path.join(media, f"R{i:03}.WAV")
    os.link(os.path.join(media, "cam.mov"), cam)
    os.link(os.path.join(media, "rec.wav"), wav)
    f = lambda p, kind, tracks, bwf: {"path": p, "filename": os.path.basename(p), "file_type": kind,
                                      "duration_secs": 30.0, "frame_rate": 25.0 if kind == "video" else None,
                                      "timecode_start": "01:00:00:00", "audio_track_count": tracks, "is_bwf": bwf}
    lines = [{"start_secs": 3600.0 + 2 * k, "end_secs": 3601.5 + 2 * k, "text": f"line {k}", "speaker": "S",
              "is_interviewer": False, "words": []} for k in range(12)]
    groups.append({"id": f"g{i}", "subject_name": f"Subject {i}", "files": [f(cam, "video", 0, False), f(wav, "audio", 3, True)],
                   "transcript": {"status": "complete", "lines": lines},
                   "file_offsets": [{"file_path": cam, "offset_ms": 0.0}, {"file_path": wav, "offset_ms": 0.0}]})
args = os.path.join(d, "args.json")
json.dump({"groups": groups, "exportDir": os.path.join(d, "Out"), "projectName": "Bench"}, open(args, "w"))
env = dict(os.environ, XDG_DATA_HOME=os.path.join(d, "data"))

# The program, phase by phase from the moments its progress events arrive.
t0 = time.monotonic()
p = subprocess.Popen([host, "invoke", "generate_and_export", "@" + args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     text=True, env=env)
marks = []
for line in p.stderr:
    if line.startswith("event export-progress "):
        marks.append((json.loads(line[len("event export-progress "):])["phase"], time.monotonic() - t0))
p.wait()
total = time.monotonic() - t0
if p.returncode != 0:
    sys.exit("the export failed: " + p.stdout.read())
phases = {}
for (phase, at), nxt in zip(marks, marks[1:] + [(None, total)]):
    phases[phase] = phases.get(phase, 0.0) + nxt[1] - at
first = marks[0][1] if marks else total

# The same children, bare: one ffmpeg per channel, one ffprobe per track.
shell = os.path.join(d, "bare.sh")
with open(shell, "w") as s:
    s.write("set -e\nmkdir -p '%s'\nfor i in $(seq 1 %d); do for c in 0 1 2; do\n" % (os.path.join(d, "bare"), n))
    s.write("  ffmpeg -nostdin -loglevel error -y -i 'file:%s' -af pan=mono\\|c0=c$c -ar 48000 -c:a pcm_s24le "
            "-write_bext 1 -map_metadata 0 -metadata time_reference=172800000 '%s/t$i-$c.wav'\n"
            % (os.path.join(media, "rec.wav"), os.path.join(d, "bare")))
    s.write("done; done\n")
    s.write("for f in '%s'/*.wav; do ffprobe -v error -show_entries format=duration -of "
            "default=noprint_wrappers=1:nokey=1 \"file:$f\" >/dev/null; done\n" % os.path.join(d, "bare"))
b0 = time.monotonic()
subprocess.run(["bash", shell], check=True)
bare = time.monotonic() - b0

print(f"{n} interviews, {3 * n} tracks")
print(f"{'phase':<22}{'tobrel (s)':>12}")
print(f"{'start to first event':<22}{first:>12.3f}")
for phase, secs in phases.items():
    print(f"{phase:<22}{secs:>12.3f}")
print(f"{'whole export':<22}{total:>12.3f}")
print(f"{'bare ffmpeg+ffprobe':<22}{bare:>12.3f}   (shell loop over the same children)")
PY
