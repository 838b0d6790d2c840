// Grouping 5,000 files into interviews in node (the page's grouping module, run as the page runs
// it): three shooting days of cameras and recorders, some files without timecode, a regroup
// against the previous grouping with named groups. Target: under 200 ms per grouping.
'use strict';

const path = require('node:path');
const { pathToFileURL } = require('node:url');

const FILES = Number(process.env.GROUPING_FILES || 5000);
const RUNS = Number(process.env.GROUPING_RUNS || 15);

function tc(secs) {
  const two = (n) => String(Math.floor(n)).padStart(2, '0');
  return `${two(secs / 3600)}:${two((secs % 3600) / 60)}:${two(secs % 60)}:${two((secs * 25) % 25)}`;
}

function makeFiles() {
  const files = [];
  let seed = 7;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  for (let i = 0; i < FILES; i++) {
    const day = `2024-05-0${1 + (i % 3)}`;
    const start = 8 * 3600 + Math.floor(rnd() * 10 * 3600);
    files.push({
      path: `/cards/${day}/CARD_${i % 40}/C${String(i).padStart(5, '0')}.${i % 4 === 0 ? 'wav' : 'mov'}`,
      file_type: i % 4 === 0 ? 'audio' : 'video',
      timecode_status: i % 50 === 0 ? 'none' : 'ok',
      timecode_start: tc(start),
      duration_secs: 30 + Math.floor(rnd() * 600),
      created_at: `${day}T${String(8 + (i % 10)).padStart(2, '0')}:00:00Z`,
      manually_assigned: false,
    });
  }
  return files;
}

function median(values) {
  const s = values.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function main() {
  const { loadPageScripts } = await import(pathToFileURL(path.join(__dirname, '..', 'tests', 'ui', 'load.js')).href);
  const G = (await loadPageScripts(['scripts/ingest/grouping.js'])).TobrelGrouping;
  const files = makeFiles();
  const opts = { log: () => {} };
  const first = [];
  const again = [];
  let groups = [];
  for (let r = 0; r < RUNS; r++) {
    let t0 = process.hrtime.bigint();
    groups = G.autoGroupFiles(files, [], opts);
    first.push(Number(process.hrtime.bigint() - t0) / 1e6);
    groups.forEach((g, i) => { if (i % 3 === 0) { g.subject_name = `Subject ${i}`; g.short_code = G.generateShortCode(g.subject_name); } });
    t0 = process.hrtime.bigint();
    G.autoGroupFiles(files, groups, opts);
    again.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  console.log(`grouping ${FILES} files into ${groups.length} groups: median ${median(first).toFixed(1)} ms, ` +
    `worst ${Math.max(...first).toFixed(1)} ms; regroup against named groups: median ${median(again).toFixed(1)} ms, ` +
    `worst ${Math.max(...again).toFixed(1)} ms (target < 200 ms)`);
}

main();
