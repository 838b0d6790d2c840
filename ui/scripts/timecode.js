// Timecode labels on the page, counted as the core counts them (src/timebase): rates are exact
// fractions (a record's 23.976 is 24000/1001), a label is a whole frame count at its rate, drop
// frame exists at 29.97 and 59.94 only, and a moment is labelled by its nearest frame, halves
// away from zero. tests/fixtures/timebase/labels.json holds the cases the core's tests and the
// page's both answer.

// The rate counted where nothing says one: the core's k_default_rate, as records write it.
const DEFAULT_FPS = 23.976;

const NTSC_DEN = 1001;
const NTSC_FIGURE_SLACK = 0.006;
const WHOLE_FIGURE_SLACK = 0.001;
const MIN_FPS = 0.5;
const DROP_DIVISOR = 15n;
// Measured seconds are held exactly to the nearest flick, a whole number of every frame and sample.
const FLICKS_PER_SEC = 705600000;
const INT64_MAX = (1n << 63n) - 1n;
const INT64_MIN = -(1n << 63n);
const NO_TIME = '--:--:--:--';

const isNum = Number.isFinite; // never true of a non-number
const clamp64 = (v) => (v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : v);
const gcd = (a, b) => { while (b) [a, b] = [b, a % b]; return a; };
// std::round: halves away from zero.
const roundAway = (x) => (x < 0 ? -Math.round(-x) : Math.round(x));

// a / b (b > 0) to the nearest whole number, halves away from zero.
function divideNearest(a, b) {
  const q = a / b;
  const r = a % b;
  if (r === 0n) return q;
  const twice = (r < 0n ? -r : r) * 2n;
  if (twice >= b) return a < 0n ? q - 1n : q + 1n;
  return q;
}

// A record's rate figure as an exact fraction {num, den}, or null for one that counts no frames.
function rateOf(fps) {
  if (!isNum(fps) || fps < MIN_FPS) return null;
  const wholeNtsc = Math.round(fps * 1.001);
  if (Math.abs(fps - (wholeNtsc * 1000.0) / 1001.0) < NTSC_FIGURE_SLACK
    && Math.abs(fps - Math.round(fps)) >= WHOLE_FIGURE_SLACK && wholeNtsc < 1e12) {
    return { num: wholeNtsc * 1000, den: NTSC_DEN };
  }
  if (Math.abs(fps - Math.round(fps)) < WHOLE_FIGURE_SLACK && fps < 1e15) return { num: Math.round(fps), den: 1 };
  if (fps * 1000 >= 9e15) return null;
  const thousandths = Math.round(fps * 1000);
  const g = gcd(thousandths, 1000);
  return { num: thousandths / g, den: 1000 / g };
}

const rateOrDefault = (fps) => rateOf(fps) || rateOf(DEFAULT_FPS);
const countsFrames = (r) => r.den > 0 && r.num > 0 && r.num * 2 >= r.den;
const nominal = (r) => {
  const n = divideNearest(BigInt(r.num), BigInt(r.den));
  return n < 1n ? 1n : n;
};
const rateHasDrop = (r) => r.den === NTSC_DEN && (r.num === 30000 || r.num === 60000);

function hasDropFrame(fps) {
  const r = rateOf(fps);
  return !!r && rateHasDrop(r);
}

// Frame `frame` of the rate as "HH:MM:SS:FF" ("HH:MM:SS;FF" at drop frame); hours do not wrap,
// a negative frame is frame 0.
function textOf(frame, r, drop) {
  if (!r || !countsFrames(r)) return '00:00:00:00';
  const base = nominal(r);
  let n = frame < 0n ? 0n : frame;
  const df = !!drop && rateHasDrop(r);
  if (df) {
    // Put back the numbers drop frame skipped, so the count splits like a non-drop one.
    const d = base / DROP_DIVISOR;
    const perTen = base * 600n - d * 9n;
    const perMinute = base * 60n - d;
    const tens = n / perTen;
    const rest = n % perTen;
    n += d * 9n * tens + (rest > d ? d * ((rest - d) / perMinute) : 0n);
  }
  const s = n / base;
  const two = (v) => String(v).padStart(2, '0');
  return `${two(s / 3600n)}:${two((s / 60n) % 60n)}:${two(s % 60n)}${df ? ';' : ':'}${two(n % base)}`;
}

// The frame of the rate nearest `secs` (held exactly to the flick first); 0 for no number.
function frameNearest(secs, r) {
  const flicks = roundAway(secs * FLICKS_PER_SEC);
  if (!isNum(flicks) || Math.abs(flicks) >= 9.2e18 || r.num <= 0 || r.den <= 0) return 0n;
  return clamp64(divideNearest(BigInt(flicks) * BigInt(r.num), BigInt(FLICKS_PER_SEC) * BigInt(r.den)));
}

// The label an editor is shown for measured seconds on the day clock at a rate figure (the
// default for one that counts none).
function labelOf(secs, fps, drop) {
  const r = rateOrDefault(fps);
  return textOf(frameNearest(isNum(secs) ? secs : 0, r), r, drop);
}

// A moment of a timeline, seconds from its zero, on its clock {anchorSecs, fps, drop}: with an
// anchor (the day-clock time of the zero), the label a camera's clock shows then, rolling over
// at its own midnight; without, the time from the zero, '-' before it.
function clockText(secs, clock) {
  if (!isNum(secs)) return NO_TIME;
  const c = clock || {};
  const r = rateOrDefault(c.fps);
  if (!isNum(c.anchorSecs)) return (secs < 0 ? '-' : '') + textOf(frameNearest(Math.abs(secs), r), r, false);
  const df = !!c.drop && rateHasDrop(r);
  const base = nominal(r);
  const day = base * 86400n - (df ? (base / DROP_DIVISOR) * (1440n - 144n) : 0n);
  const frame = frameNearest(secs + c.anchorSecs, r);
  return textOf(((frame % day) + day) % day, r, df);
}

// "HH:MM:SS:FF" read at a rate figure (the default for one that counts none): ';' marks drop
// frame where the rate has it, as does `drop`. {frame, drop} or null for text that is no label
// (exactly four fields of digits).
function parse(text, fps, drop) {
  const r = rateOrDefault(fps);
  if (!countsFrames(r) || typeof text !== 'string') return null;
  const fields = text.split(/[:;]/);
  if (fields.length !== 4 || !fields.every((f) => /^[0-9]+$/.test(f))) return null;
  const v = fields.map((f) => BigInt(f));
  if (v.some((x) => x > 1000000000n)) return null;
  const df = rateHasDrop(r) && (text.includes(';') || !!drop);
  const base = nominal(r);
  let count = base * (3600n * v[0] + 60n * v[1] + v[2]) + v[3];
  if (df) {
    const minutes = 60n * v[0] + v[1];
    count -= (base / DROP_DIVISOR) * (minutes - minutes / 10n);
  }
  if (count > INT64_MAX) return null;
  return { frame: count, drop: df };
}

// Where a label's frame begins on the day clock, in seconds; null for text that is no label.
function startSecs(text, fps) {
  const tc = parse(text, fps);
  if (!tc) return null;
  const r = rateOrDefault(fps);
  return Number(tc.frame * BigInt(r.den)) / r.num;
}

// The rate a group's files without a rate of their own (sound) count their labels at: its first
// camera whose start label, at its own rate, reads past midnight, else the default (the core's
// timebase::group_label_rate).
function groupLabelFps(files) {
  const camera = (Array.isArray(files) ? files : []).find((f) => {
    if (!f || f.file_type !== 'video' || typeof f.timecode_start !== 'string' || !rateOf(f.frame_rate)) return false;
    const tc = parse(f.timecode_start.trim(), f.frame_rate);
    return !!tc && tc.frame > 0n;
  });
  return camera ? camera.frame_rate : DEFAULT_FPS;
}

// Where a file's first sample or frame lies on the day clock: its broadcast-WAV time reference,
// else its start label at its own rate, or at `besideFps` without one; null without a label.
function mediaStartSecs(file, besideFps) {
  if (!file || typeof file.timecode_start !== 'string') return null;
  const samples = file.time_reference_samples;
  if (Number.isInteger(samples) && samples >= 0 && isNum(file.sample_rate) && file.sample_rate > 0) return samples / file.sample_rate;
  return startSecs(file.timecode_start.trim(), rateOf(file.frame_rate) ? file.frame_rate : besideFps);
}

const TobrelTimecode = Object.freeze({
  DEFAULT_FPS, NO_TIME, rateOf, hasDropFrame, labelOf, clockText, parse, startSecs, groupLabelFps, mediaStartSecs,
});

export { TobrelTimecode };
