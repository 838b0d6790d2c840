// Why a bite text would not make a usable clip. The first reason that applies is the reason;
// the detail list keeps all of them for the editor's tooltip.
import { endsOnAbbreviation } from './bite-sentence-ends.js';

const MIN_BITE_WORDS = 4;
const MIN_BITE_SECS = 1.5;
const MAX_BITE_SECS = 25;

const W = "[\\p{L}\\p{N}']";
const b = (src) => new RegExp(`(?<!${W})(?:${src})(?!${W})`, 'iu');
const sp = '\\s+';
const near = (n) => `[^.?!]{0,${n}}?`;
const any = (n) => `.{0,${n}}?`;
const who = "(?:let me|can i|could i|i'?ll)";

// First matching row wins; rows of one reason stay together in the order they are checked.
// Built at the first check: the Unicode-aware patterns cost the page's start-up tens of ms.
let metaSpeech = null;
const metaSpeechRows = () => metaSpeech || (metaSpeech = [
  ['restart', b(`${who}${sp}(?:try|start|do|say|take|go)(?!${W})${near(20)}(?<!${W})(?:again|over|once more)`)],
  ['restart', b(`(?:let me|can i|could i)${sp}rephrase`)],
  ['restart', b(`(?:start|take)${sp}(?:that|it|this)${sp}again`)],
  ['restart', b(`one${sp}more${sp}time`)],
  ['restart', b(`${who}${sp}(?:redo|restate|reword)`)],
  ['restart', new RegExp(`(?<!${W})scratch${sp}that\\s*[.,!?]`, 'iu')],
  ['crew-direction', b(`(?:are we|is it|is this)${sp}rolling`)],
  ['crew-direction', b(`(?:sound|mic|mike)${sp}check`)],
  ['crew-direction', b(`(?:look at|talk to|face)${sp}(?:you|the camera|the lens)`)],
  ['crew-direction', b(`(?:can we|should we|do you want to)${sp}(?:cut|stop|pause)`)],
  ['interview-reference', b(`i'?ll${sp}(?:give|get|come|answer)(?!${W})${any(40)}(?<!${W})in${sp}a${sp}(?:second|minute|moment|bit)`)],
  ['interview-reference', b(`(?:your|the|that|this)${sp}(?:(?:first|second|third|next|last|previous)${sp})?question`)],
  ['interview-reference', b(`(?:as|like)${sp}i${sp}(?:said|mentioned)(?!${W})${any(20)}(?<!${W})(?:earlier|before|already)`)],
  ['interview-reference', b(`(?:this|the)${sp}interview`)],
  ['interview-reference', b(`come${sp}back${sp}to${sp}(?:that|this)`)],
  ['production-pause', b(`(?:let|wait${sp}for)${sp}(?:that|the|this)${sp}${W}+${sp}(?:clear|pass|go${sp}by|finish|die${sp}down)`)],
  ['production-pause', b(`(?:hold on|hang on|give me|just give me)(?!${W})${any(12)}(?<!${W})a${sp}(?:second|sec|minute|moment)`)],
  ['self-interruption', b(`i${sp}don'?t${sp}(?:know|want)${sp}(?:how${sp})?to${sp}(?:say|put|word|phrase)`)],
  ['self-interruption', b(`how${sp}(?:do|would|should)${sp}i${sp}(?:say|put|phrase|word)`)],
  ['self-interruption', b(`what'?s${sp}the${sp}word`)],
  ['self-interruption', b(`(?:i mean|sorry)\\s*,?\\s*(?:let me|what i)`)],
]);

const SCAFFOLD = new RegExp(`^(?:um|uh+|er|ah|eh|like|well|so|and|but|or|okay|ok|yeah|yes|no|right|basically|actually|i mean|you know|sort of|kind of|bueno|pues|entonces|o sea|es que)(?: |$)`);
const DANGLING = new Set(['and', 'but', 'or', 'so', 'that', 'to', 'of', 'for', 'with', 'the', 'a', 'an', 'is', 'was', 'in', 'on',
  'at', 'as', 'because', 'if', 'when', 'which', 'y', 'o', 'pero', 'que', 'de', 'la', 'el']);

const wordsOf = (text) => String(text || '').replace(/’/g, "'").toLowerCase().match(/[\p{L}\p{N}']+/gu) || [];

function repeatsAtOnce(words) {
  for (let n = 1; n <= 4; n++) {
    for (let i = 0; i + 2 * n <= words.length; i++) {
      let same = true;
      for (let k = 0; k < n && same; k++) same = words[i + k] === words[i + n + k];
      if (same) return true;
    }
  }
  return false;
}

function metaSpeechReason(text) {
  const s = String(text || '').replace(/’/g, "'");
  for (const [reason, re] of metaSpeechRows()) if (re.test(s)) return reason;
  return null;
}

// Every reason that applies to the text, in checking order; run, when given, is its window.
function biteRejectReasons(text, run) {
  const s = String(text || '').trim();
  if (!s) return ['empty'];
  const out = [];
  const words = wordsOf(s);
  if (words.length < MIN_BITE_WORDS) out.push('fragment');
  if (SCAFFOLD.test(words.join(' '))) out.push('scaffold-opening');
  if (words.length && DANGLING.has(words[words.length - 1])) out.push('dangling-tail');
  if (endsOnAbbreviation(s)) out.push('abbreviation-end');
  const meta = metaSpeechReason(s);
  if (meta) out.push(meta);
  if (/\?$/.test(s)) out.push('question');
  if (/(?:\.\.\.|…)['"’”]?$/.test(s)) out.push('trail-off');
  if (repeatsAtOnce(words) && !out.includes('self-interruption')) out.push('self-interruption');
  if (run && Number.isFinite(run.start_secs) && Number.isFinite(run.end_secs)) {
    const d = run.end_secs - run.start_secs;
    if (d < MIN_BITE_SECS) out.push('too-short');
    else if (d > MAX_BITE_SECS) out.push('too-long');
  }
  return out;
}

const biteRejectReason = (text, run) => biteRejectReasons(text, run)[0] || null;

export { biteRejectReasons, biteRejectReason, metaSpeechReason, wordsOf };
