// The soundbite rules as one object: what the bite-*.js modules export, for the card model and
// the analysis segments that use many of them.
import * as words from './bite-words.js';
import * as timemap from './bite-timemap.js';
import * as sentenceEnds from './bite-sentence-ends.js';
import * as reject from './bite-reject.js';
import * as sentences from './bite-sentences.js';
import * as precedence from './bite-precedence.js';
import * as windows from './bite-windows.js';

export const TobrelBites = Object.freeze({ ...words, ...timemap, ...sentenceEnds, ...reject, ...sentences, ...precedence, ...windows });
