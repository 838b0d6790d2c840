// The coverage map in the analysis inspector: which brief questions and anchors each analysed
// interview answers. Columns number the questions first and go on with the anchors, as the
// analysis answers do. The model needs no page.
import '../escape.js';
import { list, esc } from '../page-kit.js';
import { interviewGroups } from '../ingest/workspace.js';
import { plural } from '../page-logic.js';
import { briefQuestions, thematicAnchors } from './analysis-state.js';
import * as slots from './slots.js';

const root = typeof window !== 'undefined' ? window : globalThis;

const hasText = (s) => typeof s === 'string' && s.trim() !== '';

function coverageModel(groups, questions, anchors) {
  const columns = [];
  list(questions).filter(hasText).forEach((text, i) => columns.push({ label: `Q${i + 1}`, kind: 'Q', n: i + 1, text }));
  list(anchors).filter(hasText).forEach((text, i) => columns.push({ label: `A${i + 1}`, kind: 'A', n: i + 1, text }));
  const rows = list(groups)
    .filter((g) => g && g.analysis && g.analysis.status === 'complete' && g.analysis.raw)
    .map((g) => {
      const segments = list(g.analysis.raw.segments);
      const cells = columns.map((_, k) => {
        const hits = segments.filter((s) => s && list(s.question_indices).includes(k));
        if (!hits.length) return 'gap';
        return hits.some((s) => s.multi_q) ? 'multi' : 'covered';
      });
      return {
        code: hasText(g.short_code) ? g.short_code : '???',
        name: hasText(g.subject_name) ? g.subject_name : 'Unnamed',
        cells,
      };
    });
  const gaps = [];
  for (const r of rows) r.cells.forEach((c, k) => { if (c === 'gap') gaps.push({ code: r.code, column: columns[k] }); });
  const q = columns.filter((c) => c.kind === 'Q').length;
  const summary = [plural(rows.length, 'subject')];
  if (q) summary.push(plural(q, 'question'));
  if (columns.length - q) summary.push(plural(columns.length - q, 'anchor'));
  return { columns, rows, gaps, summary, gapCount: gaps.length };
}

export { coverageModel };

const W = window;
const CELL = { covered: ['✓', 'is-covered'], multi: ['M', 'is-multi'], gap: ['—', 'is-gap'] };
const empty = (text) => `<div class="empty-state empty-state-small"><div class="empty-sub">${esc(text)}</div></div>`;

function renderCoverageMap() {
  const el = document.getElementById('analysis-inspector-coverage');
  if (!el) return;
  const groups = interviewGroups();
  const m = coverageModel(groups, briefQuestions(), thematicAnchors());
  if (!m.columns.length) { el.innerHTML = empty('Add questions or anchors to see coverage'); return; }
  if (!m.rows.length) { el.innerHTML = empty('Run analysis to see coverage'); return; }
  const gapPart = m.gapCount ? ` · <span class="cov-gap-count">${m.gapCount}</span> gap${m.gapCount === 1 ? '' : 's'}` : '';
  const head = m.columns.map((c) => `<th scope="col" title="${esc(c.text)}">${esc(c.label)}</th>`).join('');
  const body = m.rows.map((r) => `<tr><th scope="row" title="${esc(r.name)}">${esc(r.code)}</th>` +
    r.cells.map((c) => `<td class="cov-cell ${CELL[c][1]}">${CELL[c][0]}</td>`).join('') + '</tr>').join('');
  const gaps = m.gapCount
    ? '<div class="cov-section-title">Coverage gaps</div><ul class="cov-gaps">' +
      m.gaps.map((g) => `<li>${esc(`${g.code} ${g.column.kind}${g.column.n}: ${g.column.text}`)}</li>`).join('') +
      '</ul><div class="cov-hint">Consider a pickup question or plan to edit around these gaps.</div>'
    : '';
  el.innerHTML = '<div class="coverage-map"><div class="cov-title">Coverage</div>' +
    `<div class="cov-section-title">Subject coverage</div><div class="cov-summary">${esc(m.summary.join(' · '))}${gapPart}</div>` +
    `<table class="cov-grid"><thead><tr><th></th>${head}</tr></thead><tbody>${body}</tbody></table>` +
    '<div class="cov-legend"><span class="cov-cell is-covered">✓</span>Covered<span class="cov-cell is-multi">M</span>Multi-Q' +
    `<span class="cov-cell is-gap">—</span>Gap</div>${gaps}</div>`;
}

slots.renderCoverageMap.provide(renderCoverageMap);
