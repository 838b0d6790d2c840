"""A small interview shoot with known truth, made with espeak-ng, sox-free ffmpeg filters and
nothing else: one scene of four spoken sentences heard by a two-channel broadcast-WAV recorder
and two cameras, a later clip on camera B's card, and a B-roll clip of ambience on camera A's
card four minutes after the interview.

Truth is the real time of each file's first frame or sample, as exact fractions:
  T01.WAV  recorder, time reference 2419200590 samples at 48 kHz (50400.0123 s, 14:00:00:00 at
           its 25 fps), 24-bit, 40 s
  A001.mov camera A, 29.97 drop frame from 14:00:01;02 (frame 1510520), its clock right, 640x360
  B001.mov camera B, 25 fps from 14:00:11:15, its clock 9.6 s ahead, 480x270 of 4:3
           pixels (HD's anamorphic shape)
  B002.mov camera B, 25 fps from 14:00:33:15, silent: only the lane's correction can place it
  C001.mov camera A, 29.97 drop frame from 14:05:00;02, brown-noise ambience, no speech, its
           pixels 40:33 (NTSC's 16:9)"""
import os
import subprocess
from fractions import Fraction

TIME_REFERENCE = 2419200590
RECORDER_START = Fraction(TIME_REFERENCE, 48000)
B_CLOCK_AHEAD = Fraction(96, 10)
# (seconds into the scene, text): the scene starts with the recorder's first sample.
SENTENCES = [(2.0, "my grandmother opened the cafe in nineteen sixty two"),
             (8.0, "every morning she baked bread before the sun came up"),
             (15.0, "the fishermen came in for coffee and stayed for hours"),
             (22.0, "when she retired my mother took over the kitchen")]


def df_frames(label, nominal):
    """Frames of a drop-frame label 'HH:MM:SS;FF' at nominal 30 or 60."""
    h, m, s, f = (int(x) for x in label.replace(";", ":").split(":"))
    minutes = 60 * h + m
    return ((h * 3600 + m * 60 + s) * nominal + f) - nominal // 15 * (minutes - minutes // 10)


def ndf_frames(label, nominal):
    h, m, s, f = (int(x) for x in label.split(":"))
    return (h * 3600 + m * 60 + s) * nominal + f


NTSC = Fraction(30000, 1001)
FILES = {
    # name: (size, rate text, exact rate, timecode label, real start)
    "A001.mov": ("640x360", "30000/1001", NTSC, "14:00:01;02", df_frames("14:00:01;02", 30) / NTSC),
    "B001.mov": ("480x270", "25", Fraction(25), "14:00:11:15", Fraction(ndf_frames("14:00:11:15", 25), 25) - B_CLOCK_AHEAD),
    "B002.mov": ("480x270", "25", Fraction(25), "14:00:33:15", Fraction(ndf_frames("14:00:33:15", 25), 25) - B_CLOCK_AHEAD),
    "C001.mov": ("640x360", "30000/1001", NTSC, "14:05:00;02", df_frames("14:05:00;02", 30) / NTSC),
}
DURATIONS = {"T01.WAV": 40, "A001.mov": 30, "B001.mov": 20, "B002.mov": 10, "C001.mov": 6}
# Each picture's pixel aspect, as ffmpeg's setsar takes it.
PIXEL_ASPECT = {"A001.mov": "1/1", "B001.mov": "4/3", "B002.mov": "4/3", "C001.mov": "40/33"}


def truth():
    """File name -> real start in seconds (Fraction)."""
    out = {name: row[4] for name, row in FILES.items()}
    out["T01.WAV"] = RECORDER_START
    return out


def run(*cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode:
        raise RuntimeError(f"{cmd[0]} failed: {p.stderr[-1500:]}")
    return p.stdout


def sentence_spans(d):
    """(start, end) of each sentence in scene seconds, from the length espeak-ng gave it."""
    spans = []
    for i, (at, _) in enumerate(SENTENCES):
        secs = float(run("ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                         os.path.join(d, f"s{i}.wav")))
        spans.append((at, at + secs))
    return spans


def make(d):
    """Writes the media into d and answers the sentence spans in scene seconds."""
    inputs, chains = [], []
    for i, (at, text) in enumerate(SENTENCES):
        w = os.path.join(d, f"s{i}.wav")
        run("espeak-ng", "-w", w, text)
        inputs += ["-i", w]
        chains.append(f"[{i}:a]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=mono,adelay={int(at * 1000)}[v{i}]")
    n = len(SENTENCES)
    graph = ";".join(chains) + ";" + "".join(f"[v{i}]" for i in range(n)) + \
        f"amix=inputs={n}:normalize=0,apad=whole_dur=60[scene]"
    scene = os.path.join(d, "scene.wav")
    run("ffmpeg", "-nostdin", "-y", *inputs, "-filter_complex", graph, "-map", "[scene]", "-ar", "48000",
        "-c:a", "pcm_f32le", scene)
    run("ffmpeg", "-nostdin", "-y", "-i", scene, "-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.002:r=48000:d=40",
        "-filter_complex", "[0:a]atrim=duration=40[s];[s]asplit[s1][s2];[s2]volume=0.5[h];[1:a]asplit[n1][n2];"
        "[s1][n1]amix=inputs=2:normalize=0[l];[h][n2]amix=inputs=2:normalize=0[b];[l][b]amerge=inputs=2[m]",
        "-map", "[m]", "-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", f"time_reference={TIME_REFERENCE}",
        "-metadata", "description=sSPEED=025.000-ND",
        os.path.join(d, "T01.WAV"))
    for name in ("A001.mov", "B001.mov", "B002.mov"):
        size, rate, _, tc, start = FILES[name]
        dur = DURATIONS[name]
        # The camera's sound is cut first: trimmed in the same graph as the picture, ffmpeg starts
        # it a frame late in the movie.
        sound = os.path.join(d, name + ".wav")
        if name == "B002.mov":
            run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"anullsrc=r=48000:cl=mono:d={dur}", sound)
        else:
            first = round((start - RECORDER_START) * 48000)
            run("ffmpeg", "-nostdin", "-y", "-i", scene, "-af",
                f"atrim=start_sample={first},asetpts=N/SR/TB,atrim=duration={dur},aformat=channel_layouts=mono", sound)
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"testsrc2=s={size}:r={rate}:d={dur}", "-i", sound,
            "-vf", f"setsar={PIXEL_ASPECT[name]}",
            "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-q:v", "10", "-c:a", "pcm_s16le", "-timecode", tc,
            os.path.join(d, name))
    size, rate, _, tc, _ = FILES["C001.mov"]
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"testsrc2=s={size}:r={rate}:d=6", "-f", "lavfi", "-i",
        "anoisesrc=c=brown:a=0.05:r=48000:d=6", "-vf", f"setsar={PIXEL_ASPECT['C001.mov']}", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-q:v", "10",
        "-c:a", "pcm_s16le", "-ac", "1", "-timecode", tc, os.path.join(d, "C001.mov"))
    return sentence_spans(d)
