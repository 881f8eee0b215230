// The pre-paint script exactly as app.html ships it, run in a fresh document for each case:
// stored flags and theme choice, the system colour-scheme preference, and failing storage.
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import appHtml from '../../app.html?raw';

const script = /<head>[\s\S]*?<script>([\s\S]*?)<\/script>/.exec(appHtml)?.[1] ?? '';

interface Case {
  flags?: string;
  theme?: string;
  dark?: boolean;
  storageFails?: boolean;
  noMatchMedia?: boolean;
}

/** Runs the script in a new document and answers the root element's attributes. */
function prepaint({ flags, theme, dark = false, storageFails, noMatchMedia }: Case) {
  const dom = new JSDOM('<!doctype html><html><head></head><body></body></html>', {
    url: 'http://localhost/',
    runScripts: 'outside-only',
  });
  const win = dom.window;
  if (flags !== undefined) win.localStorage.setItem('qz_flags', flags);
  if (theme !== undefined) win.localStorage.setItem('qz_theme', theme);
  if (storageFails) {
    Object.defineProperty(win, 'localStorage', {
      get() {
        throw new win.DOMException('storage is off', 'SecurityError');
      },
    });
  }
  if (!noMatchMedia) {
    Object.defineProperty(win, 'matchMedia', {
      value: (query: string) => ({ matches: dark && query === '(prefers-color-scheme: dark)' }),
    });
  }
  win.eval(script);
  const root = win.document.documentElement;
  return Object.fromEntries([...root.attributes].map((a) => [a.name, a.value]));
}

it('finds the script in the head of app.html', () => {
  expect(script).toContain('qz_theme');
});

describe('theme', () => {
  // Resolved data-theme for: [no flag, light system], [no flag, dark system],
  // [halloween flag, light system], [halloween flag, dark system].
  const table: [string | undefined, string[]][] = [
    [undefined, ['light', 'dark', 'halloween', 'halloween']],
    ['', ['light', 'dark', 'halloween', 'halloween']],
    ['auto', ['light', 'dark', 'light', 'dark']],
    ['light', ['light', 'light', 'light', 'light']],
    ['dark', ['dark', 'dark', 'dark', 'dark']],
    ['halloween', ['light', 'dark', 'halloween', 'halloween']],
    ['Dark', ['light', 'dark', 'light', 'dark']],
    ['sepia', ['light', 'dark', 'light', 'dark']],
  ];
  const columns = [
    { flags: '', dark: false },
    { flags: '', dark: true },
    { flags: 'halloween', dark: false },
    { flags: 'halloween', dark: true },
  ];

  it.each(table)('stored %j resolves per flag and system preference', (theme, expected) => {
    const resolved = columns.map((column) => prepaint({ ...column, theme })['data-theme']);
    expect(resolved).toEqual(expected);
  });

  it('never writes "auto"', () => {
    expect(prepaint({ theme: 'auto', dark: true })['data-theme']).toBe('dark');
  });
});

describe('flags', () => {
  it.each([
    ['absent', undefined, {}],
    ['empty', '', {}],
    ['one', 'halloween', { 'data-halloween': '' }],
    [
      'several, empty names skipped',
      ',newnav,,halloween,',
      { 'data-newnav': '', 'data-halloween': '' },
    ],
  ])('%s', (_name, flags, attributes) => {
    const { 'data-theme': _theme, ...rest } = prepaint({ flags });
    expect(rest).toEqual(attributes);
  });

  it('stops at a name that cannot be an attribute, and the theme step still runs', () => {
    expect(prepaint({ flags: 'halloween,not a name,newnav' })).toEqual({
      'data-halloween': '',
      'data-theme': 'halloween',
    });
    expect(prepaint({ flags: 'not a name,halloween', dark: true })).toEqual({
      'data-theme': 'dark',
    });
  });
});

describe('failures', () => {
  it('without storage: no flags, and the theme follows the system preference', () => {
    expect(
      prepaint({ flags: 'halloween', theme: 'light', storageFails: true, dark: true }),
    ).toEqual({
      'data-theme': 'dark',
    });
  });

  it('without the preference query: a stored theme still applies, "auto" leaves no data-theme', () => {
    expect(prepaint({ theme: 'dark', noMatchMedia: true })).toEqual({ 'data-theme': 'dark' });
    expect(prepaint({ theme: 'auto', noMatchMedia: true })).toEqual({});
  });
});
