// Silero VAD through onnxruntime-node over raw float samples, window by window as ours runs it:
//   node bench/silero_node.js MODEL SAMPLES.f32   prints windows, seconds and windows per second
'use strict';
const fs = require('node:fs');
const ort = require('onnxruntime-node');

(async () => {
  const [model, input] = process.argv.slice(2);
  const bytes = fs.readFileSync(input);
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  const session = await ort.InferenceSession.create(model, { intraOpNumThreads: 1, interOpNumThreads: 1 });
  const windows = Math.floor(samples.length / 512);
  const frame = new Float32Array(576);
  let state = new ort.Tensor('float32', new Float32Array(256), [2, 1, 128]);
  const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), [1]);
  const t0 = process.hrtime.bigint();
  for (let w = 0; w < windows; w++) {
    frame.copyWithin(0, 512, 576);
    frame.set(samples.subarray(w * 512, w * 512 + 512), 64);
    const out = await session.run({ input: new ort.Tensor('float32', frame, [1, 576]), state, sr });
    state = out.stateN;
  }
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(`windows ${windows}\nseconds ${secs.toFixed(4)}\nwindows_per_second ${Math.round(windows / secs)}`);
})().catch((e) => { console.error(String(e)); process.exit(1); });
