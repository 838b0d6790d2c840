// Where a sentence ends in transcript text, and whether a sentence is good enough to offer as a
// soundbite at all.

const ABBREVIATIONS = new Set(['St', 'Dr', 'Mr', 'Mrs', 'Ms', 'Prof', 'Sr', 'Jr', 'No', 'vs', 'etc', 'approx', 'dept',
  'est', 'govt', 'Corp', 'Inc', 'Ltd', 'Ave', 'Blvd', 'Rd', 'Sq', 'Ft', 'Mt', 'Apt', 'Ste', 'Bldg', 'Assoc', 'Mgmt',
  'Jan', 'Feb', 'Mar', 'Apr', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']);
const FILLER_COMMA = /^(?:well|so|and|but|you know|i mean|bueno|pues|o sea que|o sea|es que|mira|entonces)\s*,/i;
const MIN_SOUNDBITE_WORDS = 6;

const isAbbreviation = (token) => ABBREVIATIONS.has(String(token || '').replace(/\.+$/, ''));
const hasSentencePunctuation = (token) => /[.!?]['"’”]?$/.test(token) && !isAbbreviation(token.replace(/['"’”]$/, ''));
const tokensOf = (text) => String(text || '').split(/\s+/).filter(Boolean);

// Whether tokens[i] ends a sentence: sentence punctuation, then the end or a capital.
function endsSentence(tokens, i) {
  if (!hasSentencePunctuation(tokens[i])) return false;
  const next = tokens[i + 1];
  return next === undefined || /^['"‘“]?\p{Lu}/u.test(next);
}

const endsOnAbbreviation = (text) => {
  const t = tokensOf(text);
  const last = t[t.length - 1] || '';
  return /\.$/.test(last) && isAbbreviation(last);
};

function isPassingSoundbite(text) {
  const s = String(text || '').trim();
  if (tokensOf(s).length < MIN_SOUNDBITE_WORDS) return false;
  if (FILLER_COMMA.test(s)) return false;
  return !endsOnAbbreviation(s);
}

export { isAbbreviation, endsSentence, endsOnAbbreviation, isPassingSoundbite, tokensOf, MIN_SOUNDBITE_WORDS };
