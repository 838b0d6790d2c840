// A slot answers through its one provider, its stand-in or its fallback; a topic reaches every
// handler, whichever of them fails.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './load.js';

const events = async () => loadPageScripts(['scripts/events.js']);

test('a slot answers through its stand-in, its provider, its fallback, or fails when it is required', async () => {
  const { slot } = await events();
  const cases = [
    // [options, provide, replace, args, answer or thrown text, provided]
    [{}, null, null, [1], undefined, false],
    [{ fallback: (a) => a + 1 }, null, null, [1], 2, false],
    [{ required: true }, null, null, [], 'renderX is not provided', false],
    [{ required: true }, (a, b) => a * b, null, [2, 3], 6, true],
    [{ fallback: () => 'fallback' }, () => 'provider', () => 'stand-in', [], 'stand-in', true],
    [{ required: true }, null, () => 'stand-in', [], 'stand-in', true],
  ];
  for (const [options, provide, replace, args, answer, provided] of cases) {
    const s = slot('renderX', options);
    if (provide) s.provide(provide);
    if (replace) s.replace(replace);
    const label = JSON.stringify([options, !!provide, !!replace]);
    if (typeof answer === 'string' && answer.endsWith('not provided')) assert.throws(() => s(...args), { message: answer }, label);
    else assert.equal(s(...args), answer, label);
    assert.equal(s.provided, provided, label);
    assert.equal(s.name, 'renderX');
  }
});

test('a slot has one owner: a second provider throws, and what withdraw and restore leave', async () => {
  const { slot } = await events();
  const s = slot('saveProject', { fallback: () => 'none' });
  const withdraw = s.provide(() => 'first');
  assert.throws(() => s.provide(() => 'second'), /saveProject is provided already/);
  const restoreA = s.replace(() => 'a');
  const restoreB = s.replace(() => 'b');
  assert.equal(s(), 'b');
  restoreB();
  assert.equal(s(), 'a');
  restoreA();
  assert.equal(s(), 'first');
  withdraw();
  assert.equal(s(), 'none');
  assert.equal(s.provided, false);
  s.provide(() => 'again');
  assert.equal(s(), 'again');
  // The provider's own failure reaches the caller, as a direct call's did.
  const failing = slot('open');
  failing.provide(() => { throw new Error('boom'); });
  assert.throws(() => failing(), /boom/);
  assert.throws(() => s.provide('not a function'), TypeError);
});

test('a topic runs every handler in the order it came, logs one that fails and runs the rest', async () => {
  const warned = [];
  const { topic } = await loadPageScripts(['scripts/events.js'], {
    console: { ...console, warn: (...a) => warned.push(a[0]) },
  });
  const t = topic('projectChanged');
  const heard = [];
  const first = (x) => heard.push(`first ${x}`);
  const off = t.on(first);
  t.on(first);
  t.on(() => { throw new Error('boom'); });
  const last = (x) => heard.push(`last ${x}`);
  t.on(last);
  assert.equal(t.emit(1), 3);
  assert.deepEqual(heard, ['first 1', 'last 1']);
  assert.deepEqual(warned, ['[projectChanged] a handler failed:']);
  off();
  t.off(last);
  heard.length = 0;
  assert.equal(t.emit(2), 1);
  assert.deepEqual(heard, []);
  // A handler that leaves while the topic is announced does not cut the others short.
  const u = topic('tabShown');
  const order = [];
  let offA;
  offA = u.on(() => { order.push('a'); offA(); });
  u.on(() => order.push('b'));
  u.emit();
  u.emit();
  assert.deepEqual(order, ['a', 'b', 'b']);
});
