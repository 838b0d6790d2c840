'use strict';

// Media of a shoot made with ffmpeg at test time, as the browser tests on the real core use it:
// cameras with timecode whose sound is a copy of the room, and broadcast-WAV recorders with a
// time reference and iXML track names.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// Every device in a room hears one pink noise (seed `seed`); each copy starts `lead` seconds into it.
const room = (lead, secs, seed = 7) =>
  `anoisesrc=d=${lead + secs + 1}:c=pink:r=48000:s=${seed},atrim=start=${lead}:duration=${secs},asetpts=PTS-STARTPTS`;

// A camera clip `card/name` under `root`; `sound` is an audio source filter, or null for a clip
// without an audio track.
function camera(root, card, name, rate, tc, secs, sound) {
  fs.mkdirSync(path.join(root, card), { recursive: true });
  const out = path.join(root, card, name);
  const args = ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=160x90:rate=${rate}`];
  if (sound) args.push('-f', 'lavfi', '-i', sound);
  args.push('-t', String(secs), '-timecode', tc, '-c:v', 'libx264', '-preset', 'ultrafast');
  if (sound) args.push('-c:a', 'aac', '-shortest'); else args.push('-an');
  execFileSync('ffmpeg', [...args, out]);
  return out;
}

// A two-track broadcast WAV whose first sample is `timeReference` (samples at 48 kHz since
// midnight), hearing the room of `seed`, with an iXML chunk naming its tracks.
function recorder(root, card, name, secs, timeReference, seed = 7) {
  fs.mkdirSync(path.join(root, card), { recursive: true });
  const out = path.join(root, card, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', room(0, secs, seed), '-f', 'lavfi', '-i', room(0, secs, seed),
    '-filter_complex', 'amerge=inputs=2', '-c:a', 'pcm_s24le', '-write_bext', '1', '-metadata', `time_reference=${timeReference}`, out]);
  const track = (i, n) => `<TRACK><CHANNEL_INDEX>${i}</CHANNEL_INDEX><INTERLEAVE_INDEX>${i}</INTERLEAVE_INDEX><NAME>${n}</NAME></TRACK>`;
  let ixml = Buffer.from('<?xml version="1.0" encoding="UTF-8"?><BWFXML><IXML_VERSION>2.1</IXML_VERSION>' +
    `<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>${track(1, 'Boom')}${track(2, 'Lav Ana')}</TRACK_LIST></BWFXML>`);
  if (ixml.length % 2) ixml = Buffer.concat([ixml, Buffer.from(' ')]);
  const head = Buffer.alloc(8);
  head.write('iXML', 0, 'ascii');
  head.writeUInt32LE(ixml.length, 4);
  const whole = Buffer.concat([fs.readFileSync(out), head, ixml]);
  whole.writeUInt32LE(whole.length - 8, 4);
  fs.writeFileSync(out, whole);
  return out;
}

module.exports = { room, camera, recorder };
