#!/usr/bin/env bash
# run_whisper through tobrel-testhost invoke on inputs that would never answer or answer with too
# much: a FIFO where the interview WAV should be is refused at once, and a whisper-cli stand-in
# that prints 250,000 segments (about 100 MB of JSON) for 2 s of audio is refused unread, naming
# the bound, within little memory. The host is the copy without whisper-cli beside it, so the
# stand-in on PATH answers.
set -eu
B="${TOBREL_BUILD_DIR:?}"
H="$B/fixtures/tobrel-testhost"
STANDIN="$B/fixtures/fixture_whisper_cli"
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
[ -x "$H" ] && [ -x "$STANDIN" ] || { echo "FAIL: $H or $STANDIN was not built"; exit 1; }
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
mkdir "$DIR/bin"
ln -s "$STANDIN" "$DIR/bin/whisper-cli"

exec /usr/bin/python3 - "$H" "$DIR" "$SRC/tests/fixtures" <<'PY'
import json, os, sys, wave

host, d, fixtures = sys.argv[1:4]
sys.path[:0] = [fixtures]
from invoke_kit import check, fails, measured_invoker, private_home

home, env = private_home(d)
env["PATH"] = os.path.join(d, "bin") + ":" + os.environ["PATH"]
models = os.path.join(env["XDG_DATA_HOME"], "com.velmora.tobrel", "models")
os.makedirs(models)
open(os.path.join(models, "ggml-medium.bin"), "wb").close()  # the stand-in loads no model
run = measured_invoker(host, d, timeout=60)


def request(audio):
    return {"audioPath": audio, "interviewStartSecs": 0.0, "interviewStartTc": "00:00:00:00", "interviewId": "g1",
            "subjectCount": 1}


group = os.path.join(d, "group")
os.makedirs(group)
audio = os.path.join(group, "interview_audio.wav")

# A FIFO that no one writes to: refused at once rather than waited on.
os.mkfifo(audio)
rc, out, err, _ = run("run_whisper", request(audio), env)
check("fifo: answers within a minute", rc is not None)
check("fifo: refused, naming the file (%s)" % err[-300:], rc == 1 and err.endswith(
    "Audio file is not a regular file: " + audio))
os.remove(audio)

# 2 s of audio, and an engine that answers 250,000 segments for them.
with wave.open(audio, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(16000)
    w.writeframes(b"\0\0" * 32000)
big = os.path.join(d, "big.json")
segment = {"timestamps": {"from": "00:00:00,000", "to": "00:00:02,000"}, "offsets": {"from": 0, "to": 2000},
           "text": " Again and again.",
           "tokens": [{"text": " Again", "offsets": {"from": 0, "to": 500}, "id": 1, "p": 0.9, "t_dtw": -1},
                      {"text": " and", "offsets": {"from": 500, "to": 900}, "id": 2, "p": 0.9, "t_dtw": -1},
                      {"text": " again.", "offsets": {"from": 900, "to": 2000}, "id": 3, "p": 0.9, "t_dtw": -1}]}
with open(big, "w") as f:
    f.write('{"result":{"language":"en"},"transcription":[')
    text = json.dumps(segment)
    f.write(",".join([text] * 250000))
    f.write("]}")
size = os.path.getsize(big)
check("the output is about 100 MB", size > 90e6)
rc, out, err, peak = run("run_whisper", request(audio), dict(env, TOBREL_FAKE_WHISPER_JSON=big))
output = os.path.join(group, "whisper_output.json")
check("flood: answers within a minute", rc is not None)
check("flood: refused, naming the file and the bound (%s)" % err[-300:], rc == 1 and err.endswith(
    "Failed to read Whisper output: %s holds %d bytes, more than the 1114112 bytes that 2.0 s of audio can give; "
    "it was not read." % (output, size)))
check("flood: within 300 MiB (%.0f MiB)" % peak, peak < 300)

# A sound answer for the same audio still reads.
small = os.path.join(d, "small.json")
with open(small, "w") as f:
    json.dump({"result": {"language": "en"}, "transcription": [segment]}, f)
rc, out, err, _ = run("run_whisper", request(audio), dict(env, TOBREL_FAKE_WHISPER_JSON=small))
lines = json.loads(out)["lines"] if rc == 0 else []
check("sound answer: read (%s)" % err[-300:], [l["text"] for l in lines] == ["Again and again."])

print("whisper inputs invoke: %d failed" % len(fails))
sys.exit(1 if fails else 0)
PY
