#!/usr/bin/env bash
# hero_audition_pieces through tobrel-testhost: its errors, the quotes that answer nothing, the
# bite's fallback window, offsets read from the uncorrected position, and two auditions at once
# over the HTTP mode each answering what it answers alone.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

exec /usr/bin/python3 - "$H" "$DIR" "$SRC/tests/fixtures" <<'PY'
import json, os, socket, subprocess, sys, threading, time, urllib.request
host, d, fixtures = sys.argv[1:4]
sys.path[:0] = [fixtures]
from invoke_kit import check, fails, invoker, pairs

home = os.path.join(d, "home")
os.makedirs(home)
env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache")}
run = invoker(host, scratch=d, timeout=120)
C = "hero_audition_pieces"
KEYS = ["start_secs", "end_secs", "offset_secs", "duration_secs"]


def line(text, start, end, interviewer=False):
    return {"start_secs": start, "end_secs": end, "text": text, "speaker": "S2" if interviewer else "S1",
            "is_interviewer": interviewer, "words": [{"text": text, "start_secs": start, "end_secs": end}]}


def group(gid="g1", at=0.0, tc=None, concat_start=0.0, files=True):
    """Ana's two answers either side of the interviewer's question, `at` seconds in."""
    f = {"path": os.path.join(d, "cam.wav"), "filename": "cam.wav", "file_type": "audio", "duration_secs": 3000.0,
         "lane_id": "lane-1", "audio_track_count": 1}
    if tc:
        f.update({"timecode_start": tc, "frame_rate": 29.97})
    return {"id": gid, "subject_name": "Ana", "short_code": "AN", "files": [f] if files else [],
            "transcript": {"status": "complete", "lines": [
                line("I moved to the coast that spring.", at + 1, at + 4), line("Really?", at + 4.5, at + 5.2, True),
                line("It was the best year of my life.", at + 6, at + 9)]},
            "transcription_lane_ids": ["lane-1"], "concat_start_secs": concat_start}


def entry(at=0.0, **kw):
    e = {"group_id": "g1", "lines": [0, 2], "select_start": at + 1, "select_end": at + 9,
         "select_text": "I moved to the coast that spring. It was the best year of my life.",
         "soundbite_text": "It was the best year of my life.", "soundbite_start": at + 6, "soundbite_end": at + 9,
         "bite_start": at + 6, "bite_end": at + 9}
    e.update(kw)
    return e


# The page sends every group, the quote's own in full.
OTHER = {"id": "g2", "subject_name": "Ben", "files": []}


def ask(args):
    rc, out, err = run(C, args, env)
    return rc, (pairs(out) if rc == 0 else None), err.splitlines()[-1] if err else ""


def spans(answer):
    return [(dict(p)["start_secs"], dict(p)["end_secs"]) for p in answer]


# Errors.
for args in ({}, {"groups": [group()], "entry": None, "kind": "bite"}):
    rc, _, last = ask(args)
    check("no entry %s" % list(args), rc == 1 and last == "hero_audition_pieces: no entry")
rc, _, last = ask({"groups": [group()], "entry": entry(), "kind": "Bite"})
check("kind Bite", rc == 1 and last == "hero_audition_pieces: unknown kind 'Bite'")

# The select: two pieces round the question, members in order.
rc, select, _ = ask({"groups": [OTHER, group()], "entry": entry(), "kind": "select"})
check("select answers", rc == 0 and select is not None)
select = select or []
check("select: members in order", all([k for k, _ in p] == KEYS for p in select))
got = spans(select)
check("select: the question leaves the middle", len(got) == 2 and got[0][0] == 1.0 and got[0][1] < 4.5
      and got[1][0] > 5.2 and got[1][1] >= 9.0)
check("select: offsets and durations", all(abs(dict(p)["offset_secs"] - s) < 1e-9 and
                                           abs(dict(p)["duration_secs"] - (e - s)) < 1e-9
                                           for p, (s, e) in zip(select, got)))
for args in ({"groups": [OTHER, group()], "entry": entry()},
             {"groups": [OTHER, group()], "entry": entry(), "kind": None}):
    rc, again, _ = ask(args)
    check("absent kind plays the select %s" % list(args), rc == 0 and again == select)

# The bite, and its fallback to the soundbite window.
rc, bite, _ = ask({"groups": [group()], "entry": entry(), "kind": "bite"})
check("bite: one piece on the bite", rc == 0 and len(bite) == 1 and abs(spans(bite)[0][0] - 6.0) < 0.3)
rc, fallback, _ = ask({"groups": [group()], "entry": entry(bite_start=7.0, bite_end=7.0), "kind": "bite"})
check("bite start = end: the soundbite window", rc == 0 and fallback == bite)

# Quotes that answer nothing.
nothing = {
    "suppressed bite": ({"groups": [group()], "entry": entry(bite_suppressed=True), "kind": "bite"}),
    "no bite window": ({"groups": [group()], "entry": entry(bite_end=6.0, soundbite_end=6.0), "kind": "bite"}),
    "one-element lines": ({"groups": [group()], "entry": entry(lines=[0]), "kind": "select"}),
    "no subject speech": ({"groups": [group()], "entry": entry(lines=[1, 1], select_start=4.4, select_end=5.3,
                                                               select_text="Really?")}),
    "unknown group": ({"groups": [group()], "entry": entry(group_id="g9")}),
    "no groups": ({"entry": entry()}),
}
for name, args in nothing.items():
    rc, got, last = ask(args)
    check("%s answers []" % name, rc == 0 and got == [])

# Without a registered file nothing splits the plan's one span. Opened by its breath it starts
# 0.05 s after the refined window, which is within 0.1 s: the window itself plays.
rc, one, _ = ask({"groups": [group(files=False)], "entry": entry(lines=[0, 0], select_start=0.45, select_end=4.0)})
check("one span within 0.1 s: the refined window", rc == 0 and spans(one or []) == [(0.45, 4.0)])

# A roll at 00:33:18:00 and 29.97 fps begins 59940 frames of 1001/30000 s into the day, 1.998 s
# after its label's figures, on which an older project stored its transcript (the concatenation
# starting there): the pieces move 1.998 s, the offsets stay where the concatenated audio has them.
AT = 1998.0
MOVE = 59940 * 1001 / 30000 - AT
rc, moved, _ = ask({"groups": [group(at=AT, tc="00:33:18:00", concat_start=AT)], "entry": entry(at=AT), "kind": "bite"})
check("tc: one piece", rc == 0 and len(moved) == 1)
if rc == 0 and moved:
    p = dict(moved[0])
    check("tc: the piece is corrected", abs(p["start_secs"] - (AT + MOVE + 6)) < 0.3)
    check("tc: the offset from the uncorrected position", abs(p["offset_secs"] - (p["start_secs"] - MOVE - AT)) < 1e-9)
# The stored times count from the concatenation's start: one that starts 100 s later moves them
# 100 s less, and a piece before it plays from the audio's start.
rc, early, _ = ask({"groups": [group(at=AT, tc="00:33:18:00", concat_start=AT + 100)], "entry": entry(at=AT),
                    "kind": "bite"})
check("tc: before the concatenation start the offset is 0", rc == 0 and len(early) == 1 and moved and
      dict(early[0])["offset_secs"] == 0 and abs(dict(early[0])["start_secs"] - (dict(moved[0])["start_secs"] - 100)) < 1e-6)

# Two auditions at once over HTTP, each answering what it answers alone.
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
ui = os.path.join(d, "ui")
os.makedirs(ui)
server = subprocess.Popen([host, "--port", str(port), "--ui", ui], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, **env))
try:
    def post(args):
        req = urllib.request.Request("http://127.0.0.1:%d/ipc/%s" % (port, C), data=json.dumps(args).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=120) as r:
            return pairs(r.read().decode())

    deadline = time.time() + 300
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if time.time() > deadline or server.poll() is not None:
                raise
            time.sleep(0.1)
    requests = [({"groups": [OTHER, group()], "entry": entry(), "kind": "select"}, select),
                ({"groups": [group(at=AT, tc="00:33:18:00", concat_start=AT)], "entry": entry(at=AT), "kind": "bite"},
                 moved)]
    for round_ in range(3):
        answers = [None, None]
        errors = []

        def one(i):
            try:
                answers[i] = post(requests[i][0])
            except Exception as e:  # reported below
                errors.append(repr(e))

        threads = [threading.Thread(target=one, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check("http round %d: no errors %s" % (round_, errors), not errors)
        check("http round %d: each as alone" % round_, answers == [requests[0][1], requests[1][1]])
finally:
    server.terminate()
    server.wait(timeout=30)

print("hero audition invoke: %d failed" % len(fails))
sys.exit(1 if fails else 0)
PY
