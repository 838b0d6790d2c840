'use strict';

// tobrelMediaElementUrl: vpmedia addresses go to the transport's media base, encoding kept.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

test('vpmedia addresses map to the media base; everything else passes unchanged', async () => {
  const server = await loadPageScripts(['scripts/bridge.js'], { __tobrelMediaBase: 'http://127.0.0.1:4711/0a1b' });
  const host = await loadPageScripts(['scripts/bridge.js'], { __tobrelMediaBase: '/vpmedia' });
  const none = await loadPageScripts(['scripts/bridge.js']);
  const cases = [
    [server, 'vpmedia://localhost/media/take%20%231.mov', 'http://127.0.0.1:4711/0a1b/media/take%20%231.mov'],
    [host, 'vpmedia://localhost/a/b%2Fc.mp4', '/vpmedia/a/b%2Fc.mp4'],
    [host, 'vpmedia://localhost/', '/vpmedia/'],
    [host, 'vpmedia://other/a.mp4', 'vpmedia://other/a.mp4'],
    [host, 'https://example.org/a.mp4', 'https://example.org/a.mp4'],
    [host, 'data:video/mp4;base64,AAAA', 'data:video/mp4;base64,AAAA'],
    [none, 'vpmedia://localhost/a.mp4', 'vpmedia://localhost/a.mp4'],
  ];
  for (const [w, url, want] of cases) assert.equal(w.tobrelMediaElementUrl(url), want, url);
});
