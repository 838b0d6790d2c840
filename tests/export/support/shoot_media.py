"""A small interview shoot with known truth, made with espeak-ng and ffmpeg and nothing else, in
variants that change the cameras' rates and the time of day: the subject answers four brief
questions (the second answer in two sentences 3.6 s apart), heard by a two-channel broadcast-WAV
recorder and two cameras (three in some variants), with a later, silent clip on camera B's card;
one variant adds a B-roll clip of ambience on camera A's card five minutes after the interview.

Truth is the real time of each file's first frame or sample, as exact fractions:
  T01.WAV  recorder, its time reference the variant's time of day plus 590 samples at 48 kHz (off
           every frame grid), 24-bit, its label at the variant's recorder speed
  A001.mov camera A at the variant's rate, its clock right: its label names its first frame
  B001.mov camera B at the variant's rate, its clock 9.6 s ahead, 480x270 of 4:3 pixels
  B002.mov camera B, 12 s of its frames later, silent: only the lane's correction can place it
  C001.mov camera A, five minutes later, brown-noise ambience, no speech, its pixels 40:33
  D001.mov camera D (three-camera variants) at its own rate, its clock 2.5 s behind, 11 s
A label's frame begins where its frames counted from midnight at the exact rate say (drop frame
after ';'), so at a right clock it is the real time of that frame."""
import os
import subprocess
import wave
from fractions import Fraction

import numpy as np

SAMPLE_RATE = 48000
OFFSET_SAMPLES = 590
B_CLOCK_AHEAD = Fraction(96, 10)
D_CLOCK_BEHIND = Fraction(5, 2)
QUESTIONS = ["How did you first come to work on the lighthouse?", "What was the hardest winter?",
             "Who taught you the trade?", "What will you miss most?"]
# (question, text, pause before it): the subject's sentences in spoken order; the scene's first
# sentence begins its pause after the recorder's first sample, within the second whisper lets a
# first segment start in.
SENTENCES = [(0, "My grandmother kept the light before me.", Fraction(4, 5)),
             (1, "The storm of sixty two froze the lamp room.", Fraction(3, 2)),
             (1, "We carried oil up the stairs all night.", Fraction(18, 5)),
             (2, "An old keeper from the harbour showed me everything.", Fraction(3, 2)),
             (3, "The sound of the sea at dawn.", Fraction(3, 2))]
TAIL = Fraction(3, 5)  # after the last word, so whisper's one window ends the recording
# Each picture's pixel aspect, as ffmpeg's setsar takes it, and its size.
PICTURE = {"A001.mov": ("640x360", "1/1"), "B001.mov": ("480x270", "4/3"), "B002.mov": ("480x270", "4/3"),
           "C001.mov": ("640x360", "40/33"), "D001.mov": ("320x180", "1/1")}


def ntsc(whole):
    return Fraction(whole * 1000, 1001)


class Camera:
    """A camera's rate: its ffmpeg text, its exact value, the frames its label counts a second
    and whether it counts drop frame."""

    def __init__(self, text, rate, drop):
        self.text, self.rate, self.drop = text, rate, drop
        self.nominal = round(rate)


CAMERAS = {"29.97 DF": Camera("30000/1001", ntsc(30), True), "59.94 DF": Camera("60000/1001", ntsc(60), True),
           "25": Camera("25", Fraction(25), False), "23.976": Camera("24000/1001", ntsc(24), False)}


class Variant:
    def __init__(self, name, recorder_day_secs, recorder_speed, camera_a, camera_b, broll=False, camera_d=None):
        self.name = name
        self.time_reference = recorder_day_secs * SAMPLE_RATE + OFFSET_SAMPLES
        self.recorder_start = Fraction(self.time_reference, SAMPLE_RATE)
        self.recorder_speed = recorder_speed  # the bext description's sSPEED, which the label counts at
        self.camera_a, self.camera_b = CAMERAS[camera_a], CAMERAS[camera_b]
        self.camera_d = CAMERAS[camera_d] if camera_d else None
        self.broll = broll


def label_text(frame, cam):
    """'HH:MM:SS:FF' of a frame count, drop frame (';') where the camera counts it."""
    n = frame
    if cam.drop:
        d = cam.nominal // 15
        per_ten, per_minute = cam.nominal * 600 - d * 9, cam.nominal * 60 - d
        tens, rest = divmod(n, per_ten)
        n += d * 9 * tens + (d * ((rest - d) // per_minute) if rest > d else 0)
    s = n // cam.nominal
    return f"{s // 3600:02}:{s // 60 % 60:02}:{s % 60:02}{';' if cam.drop else ':'}{n % cam.nominal:02}"


def first_frame_after(secs, cam):
    """The first frame of the camera's clock that begins at or after `secs` of the day."""
    f = secs * cam.rate
    return int(f) + (f.denominator != 1)


def run(*cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode:
        raise RuntimeError(f"{cmd[0]} failed: {p.stderr[-1500:]}")
    return p.stdout


def spoken_bounds(path):
    """(first, last) second of the sentence's speech in its espeak-ng file: where its level first
    and last passes a fiftieth of its peak."""
    with wave.open(path) as w:
        rate = w.getframerate()
        x = np.abs(np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float))
    loud = np.nonzero(x > x.max() / 50)[0]
    return Fraction(int(loud[0]), rate), Fraction(int(loud[-1]) + 1, rate)


class Scene:
    """The recorder's sound, the same in every variant: each sentence's delay in samples and its
    spoken span in scene seconds (from the recorder's first sample)."""

    def __init__(self, d):
        self.dir = d
        self.spoken = []
        delays = []
        t = Fraction(0)
        inputs, chains = [], []
        for i, (_, text, pause) in enumerate(SENTENCES):
            w = os.path.join(d, f"s{i}.wav")
            run("espeak-ng", "-w", w, text)
            first, last = spoken_bounds(w)
            delay = round((t + pause - first) * SAMPLE_RATE)
            start = Fraction(delay, SAMPLE_RATE) + first
            self.spoken.append((start, start + last - first))
            t = start + last - first
            delays.append(delay)
            inputs += ["-i", w]
            chains.append(f"[{i}:a]aresample={SAMPLE_RATE},aformat=sample_fmts=fltp:channel_layouts=mono,"
                          f"adelay=delays={delay}S:all=1[v{i}]")
        self.duration = t + TAIL
        n = len(SENTENCES)
        graph = ";".join(chains) + ";" + "".join(f"[v{i}]" for i in range(n)) + \
            f"amix=inputs={n}:normalize=0,apad=whole_dur=60[scene]"
        self.wav = os.path.join(d, "scene.wav")
        run("ffmpeg", "-nostdin", "-y", *inputs, "-filter_complex", graph, "-map", "[scene]", "-ar", str(SAMPLE_RATE),
            "-c:a", "pcm_f32le", self.wav)
        # The recorder's two channels: the subject, and the same at half level, over a little noise.
        self.recorder = os.path.join(d, "recorder.wav")
        secs = f"{float(self.duration):.6f}"
        run("ffmpeg", "-nostdin", "-y", "-i", self.wav, "-f", "lavfi", "-i",
            f"anoisesrc=c=pink:a=0.002:r={SAMPLE_RATE}:d={secs}", "-filter_complex",
            f"[0:a]atrim=end_sample={round(self.duration * SAMPLE_RATE)}[s];[s]asplit[s1][s2];[s2]volume=0.5[h];"
            "[1:a]asplit[n1][n2];[s1][n1]amix=inputs=2:normalize=0:duration=first[l];"
            "[h][n2]amix=inputs=2:normalize=0:duration=first[b];[l][b]amerge=inputs=2[m]",
            "-map", "[m]", "-c:a", "pcm_s24le", self.recorder)

    def whisper_script(self):
        """What the speech model is made to say: each sentence as one segment at its spoken span, in
        whisper's ticks of 20 ms from the start of the interview's audio."""
        script = []
        for (_, text, _), (start, end) in zip(SENTENCES, self.spoken):
            words = text.split()
            script.append([round(start * 50), round(end * 50), [" " + w for w in words]])
        return script

    def line_times(self):
        """Each transcript line's start and end as the model says them, in scene seconds."""
        return [(Fraction(a, 50), Fraction(b, 50)) for a, b, _ in self.whisper_script()]


class Shoot:
    """One variant's media in its own folder, with the truth of every file."""

    def __init__(self, d, scene, variant):
        self.dir, self.scene, self.variant = d, scene, variant
        v = variant
        r = v.recorder_start
        a, b = v.camera_a, v.camera_b
        # The recorder's lane is the longest, so sync takes it for its reference.
        a_frame = first_frame_after(r + Fraction(1, 2), a)
        b_frame = first_frame_after(r + 1 + B_CLOCK_AHEAD, b)
        b2_frame = b_frame + round(12 * b.rate)
        # name: (camera, label frame, real start, duration)
        self.cameras = {
            "A001.mov": (a, a_frame, Fraction(a_frame) / a.rate, 15),
            "B001.mov": (b, b_frame, Fraction(b_frame) / b.rate - B_CLOCK_AHEAD, 10),
            "B002.mov": (b, b2_frame, Fraction(b2_frame) / b.rate - B_CLOCK_AHEAD, 6),
        }
        if v.camera_d:
            d_frame = first_frame_after(r + Fraction(7, 3) - D_CLOCK_BEHIND, v.camera_d)
            self.cameras["D001.mov"] = (v.camera_d, d_frame, Fraction(d_frame) / v.camera_d.rate + D_CLOCK_BEHIND, 11)
        if v.broll:
            c_frame = first_frame_after(r + 300, a)
            self.cameras["C001.mov"] = (a, c_frame, Fraction(c_frame) / a.rate, 3)
        self.names = ["T01.WAV"] + list(self.cameras)

    def truth(self):
        """File name -> real start in seconds (Fraction)."""
        out = {name: row[2] for name, row in self.cameras.items()}
        out["T01.WAV"] = self.variant.recorder_start
        return out

    def label(self, name):
        cam, frame, _, _ = self.cameras[name]
        return label_text(frame, cam)

    def make(self):
        d, v = self.dir, self.variant
        os.makedirs(d, exist_ok=True)
        run("ffmpeg", "-nostdin", "-y", "-i", self.scene.recorder, "-c:a", "copy", "-write_bext", "1",
            "-metadata", f"time_reference={v.time_reference}", "-metadata",
            f"description=sSPEED={v.recorder_speed}-ND", os.path.join(d, "T01.WAV"))
        for name, (cam, frame, start, dur) in self.cameras.items():
            size, aspect = PICTURE[name]
            sound = os.path.join(d, name + ".wav")
            if name == "B002.mov":
                run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"anullsrc=r={SAMPLE_RATE}:cl=mono:d={dur}", sound)
            elif name == "C001.mov":
                run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"anoisesrc=c=brown:a=0.05:r={SAMPLE_RATE}:d={dur}",
                    sound)
            else:
                # The camera's sound is cut first: trimmed in the same graph as the picture, ffmpeg
                # starts it a frame late in the movie.
                first = round((start - v.recorder_start) * SAMPLE_RATE)
                run("ffmpeg", "-nostdin", "-y", "-i", self.scene.wav, "-af",
                    f"atrim=start_sample={first},asetpts=N/SR/TB,atrim=duration={dur},aformat=channel_layouts=mono",
                    sound)
            run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"testsrc2=s={size}:r={cam.text}:d={dur}", "-i", sound,
                "-vf", f"setsar={aspect}", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-q:v", "10",
                "-c:a", "pcm_s16le", "-ac", "1", "-timecode", label_text(frame, cam), os.path.join(d, name))
        return self
