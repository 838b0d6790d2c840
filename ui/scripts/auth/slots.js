// The account as the rest of the page reaches it: the sign-in session (session.js) and the
// account window (account.js). The session is answered at each call, so a test stands in for it
// whole; unprovided, there is none.
import { slot } from '../events.js';

export const tobrelAuth = slot('tobrelAuth', { fallback: () => null });
export const showAccountModal = slot('showAccountModal');
