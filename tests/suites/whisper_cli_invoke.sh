#!/usr/bin/env bash
# run_whisper and check_whisper_status through tobrel-testhost invoke against the real whisper-cli
# the build lays beside the host, on tiny generated models that say a fixed script: the flags it
# is given are accepted, its JSON is read onto the interview's clock and removed, and what the
# real program does on bad input (no output with status 0, a model it cannot load, raw control
# characters in its JSON, times past the audio, stereo speaker labels) gives a sound answer.
set -eu
H="${TOBREL_BUILD_DIR:?}/tobrel-testhost"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
if [ ! -x "${TOBREL_BUILD_DIR}/whisper-cli" ]; then
  echo "FAIL: ${TOBREL_BUILD_DIR}/whisper-cli was not built"
  exit 1
fi
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT

exec /usr/bin/python3 - "$H" "$DIR" "$SRC/tests/fixtures" <<'PY'
import json, os, shutil, subprocess, sys, wave

import numpy as np

host, d, fixtures = sys.argv[1:4]
sys.path[:0] = [fixtures]
from invoke_kit import check, fails, invoker, private_home

home, env = private_home(d)
models = os.path.join(env["XDG_DATA_HOME"], "com.velmora.tobrel", "models")
os.makedirs(models)
model_path = os.path.join(models, "ggml-medium.bin")
run = invoker(host, scratch=d, timeout=300)
make_model = os.path.join(fixtures, "transcription", "make_tiny_whisper_model.py")


def install_model(script=None):
    subprocess.run(["/usr/bin/python3", make_model, model_path] + ([json.dumps(script)] if script else []), check=True)


def wav(name, left, right=None, secs=5.0):
    """16 kHz PCM: a tone on each channel where its mask is true (mono without `right`)."""
    t = np.arange(int(secs * 16000)) / 16000
    chans = [np.where(m(t), 0.3 * np.sin(2 * np.pi * f * t), 0.0) for m, f in ((left, 300), (right, 500)) if m]
    folder = os.path.join(d, name)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "interview_audio.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(len(chans))
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes((np.stack(chans, 1) * 32767).astype("<i2").tobytes())
    return path


def request(audio, subjects=1, language=None, start=3600.0):
    return {"audioPath": audio, "interviewStartSecs": start, "interviewStartTc": "01:00:00:00", "interviewId": "g1",
            "subjectCount": subjects, "language": language}


def transcribe(audio, **kw):
    rc, out, err = run("run_whisper", request(audio, **kw), env)
    return (json.loads(out) if rc == 0 else None), (err.splitlines()[-1] if rc != 0 and err else "")


def output_of(audio):
    return os.path.join(os.path.dirname(audio), "whisper_output.json")


def near(a, b):
    """Times compare to the microsecond: they are sums of the start and whisper's milliseconds."""
    return len(a) == len(b) and all(abs(x - y) < 1e-6 for x, y in zip(a, b))


def spans(lines):
    return [x for l in lines for x in (l["start_secs"], l["end_secs"])]


def words(line):
    return [w["text"] for w in line["words"]]


def sound(name, lines):
    """Every line starts no later than it ends and holds its words in order inside it."""
    for i, l in enumerate(lines):
        ok = l["start_secs"] <= l["end_secs"]
        prev = l["start_secs"]
        for w in l["words"]:
            ok = ok and l["start_secs"] <= w["start_secs"] <= w["end_secs"] <= l["end_secs"] and w["start_secs"] >= prev
            prev = w["start_secs"]
        check("%s: line %d is sound" % (name, i), ok)


install_model()
mono = wav("mono", lambda t: t >= 0)

# The status check finds the program beside the host.
rc, out, _ = run("check_whisper_status", {}, env)
status = json.loads(out) if rc == 0 else {}
check("status: installed, the tiny model is no whole model",
      status.get("whisper_installed") is True and status.get("model_exists") is False and
      status.get("model_path") == model_path)

# The flags the driver gives for each case, read onto the interview's clock.
for subjects, language, detected in ((1, None, "en"), (1, "en", "en"), (1, "es", "es"), (2, None, "en")):
    name = "subjects %d, language %s" % (subjects, language)
    t, err = transcribe(mono, subjects=subjects, language=language)
    check("%s: answers (%s)" % (name, err), t is not None)
    if t is None:
        continue
    lines = t["lines"]
    check("%s: the two lines" % name, [l["text"] for l in lines] == ["Hello, this is a test.", "We don't know?"] and
          near(spans(lines), [3600.0, 3602.0, 3602.2, 3604.6]))
    check("%s: the words" % name, [words(l) for l in lines] == [["Hello,", "this", "is", "a", "test."],
                                                                 ["We", "don't", "know?"]])
    check("%s: words from the line's start to its end" % name,
          all(l["words"][0]["start_secs"] == l["start_secs"] and l["words"][-1]["end_secs"] == l["end_secs"]
              for l in lines))
    sound(name, lines)
    # A mono interview gives --diarize no channel to tell speakers apart: no turn, one speaker.
    check("%s: speakers" % name, [l["speaker"] for l in lines] == (["SUBJ-1"] * 2 if subjects > 1 else ["SUBJ"] * 2))
    check("%s: language, duration, status" % name, t["detected_language"] == detected and
          near([t["duration_secs"]], [4.6]) and t["status"] == "complete" and t["subject_count"] == subjects)
    check("%s: output removed" % name, not os.path.exists(output_of(mono)))

# Stereo diarisation names the louder channel of each segment: the change is a turn.
stereo = wav("stereo", lambda t: t < 2.1, lambda t: t >= 2.1)
t, err = transcribe(stereo, subjects=2)
check("stereo: a turn at the second channel (%s)" % err, t is not None and
      [l["speaker"] for l in t["lines"]] == ["SUBJ-1", "SUBJ-2"])

# Runs that exit 0 without writing: whisper-cli's own reason, never an earlier run's file.
stale = {"transcription": [{"text": " Stale.", "offsets": {"from": 0, "to": 100}, "tokens": []}]}
undecodable = os.path.join(d, "garbage", "interview_audio.wav")
os.makedirs(os.path.dirname(undecodable))
with open(undecodable, "w") as f:
    f.write("RIFF but no audio")
for name, audio, language, want in (
        ("unknown language", mono, "xx", "Whisper transcription failed: unknown language 'xx'"),
        ("undecodable audio", undecodable, None,
         "Whisper transcription failed: failed to read audio file '%s'" % undecodable)):
    for planted in (False, True):
        if planted:
            with open(output_of(audio), "w") as f:
                json.dump(stale, f)
        t, err = transcribe(audio, language=language)
        check("%s%s: %s" % (name, ", earlier output" if planted else "", err), t is None and err == want)
        check("%s%s: nothing left" % (name, ", earlier output" if planted else ""), not os.path.exists(output_of(audio)))

# A model it cannot load.
good_model = model_path + ".good"
shutil.move(model_path, good_model)
with open(model_path, "wb") as f:
    f.write(b"\0" * 100000)
t, err = transcribe(mono)
check("bad model: says the model could not be loaded, and where (%s)" % err, t is None and err ==
      "Whisper transcription failed: the speech model could not be loaded from %s (whisper-cli: error: failed to "
      "initialize whisper context). Delete that file and reopen Tobrel to download it again." % model_path)
os.remove(model_path)

# A FIFO where the model should be: whisper-cli would wait for a writer for ever, so the run
# refuses it without opening it.
os.mkfifo(model_path)
try:
    p = subprocess.run([host, "invoke", "run_whisper", json.dumps(request(mono))], capture_output=True, text=True,
                       timeout=60, env=dict(os.environ, **env))
    rc, err = p.returncode, (p.stderr.strip().splitlines() or [""])[-1]
except subprocess.TimeoutExpired:
    rc, err = None, "no answer in 60 s"
    try:  # a writer lets the reader that waits on it go
        os.close(os.open(model_path, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass
check("fifo model: refused, naming it (%s)" % err, rc == 1 and err ==
      "The speech model is not a regular file: %s. Delete it and reopen Tobrel to download it again." % model_path)
os.remove(model_path)
shutil.move(good_model, model_path)

# A tab and a line break inside tokens, written raw into the JSON; a segment ending at 28 s and
# token times past the end of the 5 s audio.
install_model([[0, 100, [" Tab\there", " two\nlines."]], [110, 1400, [" Past", " the", " end."]]])
t, err = transcribe(mono)
check("raw controls and late times: answers (%s)" % err, t is not None)
if t:
    lines = t["lines"]
    check("raw controls: the text kept", [l["text"] for l in lines][:1] == ["Tab\there two\nlines."] and
          words(lines[0]) == ["Tab\there", "two\nlines."])
    check("late times: held at the audio's end", near(spans(lines), [3600.0, 3602.0, 3602.2, 3605.0]) and
          near([t["duration_secs"]], [5.0]))
    check("late times: the words", words(lines[1]) == ["Past", "the", "end."])
    sound("late times", lines)
    check("raw controls: output removed", not os.path.exists(output_of(mono)))

print("whisper-cli invoke: %d failed" % len(fails))
sys.exit(1 if fails else 0)
PY
