// The launcher page's motion: how long its bars, ticker, panels and notices move, and how.

import { cubicOut } from 'svelte/easing';

/** The cubic ease-out as a CSS timing function, for motion run by the Web Animations API. */
export const CUBIC_OUT_CSS = 'cubic-bezier(0.33, 1, 0.68, 1)';
/** Svelte's cubic ease-out, for transitions. */
export { cubicOut };

/** How long a progress bar takes to rise to a new value. */
export const BAR_RISE_MS = 200;
/** A fall of more than this much is shown at once. */
export const BAR_FALL_JUMP = 0.001;

/** The ticker's slide speed in pixels per second, and its outgoing line's fade. */
export const TICKER_PX_PER_S = 260;
export const TICKER_FADE_MS = 80;
/** The ticker's line height until a line has been measured. */
export const TICKER_DEFAULT_LINE_PX = 16;

/** The "Enable patching?" panel slides in from this far above; its backdrop fades in. */
export const CONFIRM_SLIDE_PX = 18;
export const CONFIRM_SLIDE_MS = 220;
/** The maintenance notice scales in from this size. */
export const NOTICE_SCALE_FROM = 0.96;
export const NOTICE_SCALE_MS = 200;
/** Both modals' backdrops fade in this fast. */
export const BACKDROP_FADE_MS = 150;
