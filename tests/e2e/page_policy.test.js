'use strict';

// The page under the policy the test host sends, as the shell does: scripts from the page's own
// origin and the document's own inline scripts only. The page loads, wires its controls and
// answers them with no violation; markup written later runs nothing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openPage, sharedForTests } = require('./support');

const shared = sharedForTests({ host: true });

// Before any of the page: every violation the document reports. The editor has seen the welcome
// screen, so the workspace is in front.
function watchViolations() {
  localStorage.setItem('tobrel_welcome_seen', '1');
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`);
  });
}

test('the page runs under a policy without inline script: no violation, and written markup runs nothing', async (t) => {
  if (!shared.host) return t.skip('tobrel-testhost is not built');
  const { context, page, errors } = await openPage(shared.browser, shared.host.url, {
    fake: false, init: watchViolations,
  });
  const consoleLines = [];
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) consoleLines.push(m.text()); });
  try {
    const policy = await page.evaluate(() => fetch('index.html').then((r) => r.headers.get('content-security-policy') || ''));
    assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+;/);
    assert.doesNotMatch(policy, /script-src[^;]*unsafe-inline/);
    // The controls once written as attributes answer: the tabs, and the inspector's tabs.
    for (const tab of ['analysis', 'export', 'ingest']) {
      await page.click(`#tab-${tab}`);
      await page.waitForFunction((id) => document.getElementById(`tab-${id}`).getAttribute('aria-selected') === 'true', tab);
    }
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(consoleLines, []);
    // Outside markup with a handler in it is refused, and says so.
    await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<img id="policy-probe" src="data:," onerror="window.__ran = true">');
    });
    await page.waitForFunction(() => window.__violations.length > 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.match((await page.evaluate(() => window.__violations))[0], /^script-src-attr /);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
