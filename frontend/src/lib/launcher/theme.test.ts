// The page's theme rule, live: the choice, the seasonal flag and the system preference, and the
// theme picker that offers "Spooky" only while the flag is on.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import ThemePicker from './components/ThemePicker.svelte';
import {
  applyTheme,
  effectiveThemeChoice,
  followSystemTheme,
  setThemeChoice,
  THEME_KEY,
  themeState,
  type ThemeChoice,
} from './theme.svelte';

const root = document.documentElement;
let systemDark = false;
const queryListeners = new Set<() => void>();

beforeEach(() => {
  systemDark = false;
  localStorage.clear();
  root.removeAttribute('data-halloween');
  themeState.choice = null;
  vi.stubGlobal('matchMedia', (query: string) => ({
    get matches() {
      return query === '(prefers-color-scheme: dark)' && systemDark;
    },
    addEventListener: (_: string, listener: () => void) => queryListeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => queryListeners.delete(listener),
  }));
});

afterEach(() => {
  vi.unstubAllGlobals();
  queryListeners.clear();
});

describe('effectiveThemeChoice', () => {
  it.each([
    [null, false, 'auto'],
    [null, true, 'halloween'],
    ['halloween', false, 'auto'],
    ['halloween', true, 'halloween'],
    ['dark', true, 'dark'],
    ['light', false, 'light'],
  ] as const)('%s with spooky %s is %s', (choice, spooky, effective) => {
    expect(effectiveThemeChoice(choice, spooky)).toBe(effective);
  });
});

describe('applyTheme', () => {
  it('resolves "auto" by the system preference and follows its changes', () => {
    const stop = followSystemTheme();
    setThemeChoice('auto');
    expect(root.getAttribute('data-theme')).toBe('light');
    systemDark = true;
    for (const listener of queryListeners) listener();
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(themeState.resolved).toBe('dark');
    stop();
    expect(queryListeners.size).toBe(0);
  });

  it('shows a stored "halloween" as auto until the flag is on', () => {
    setThemeChoice('halloween');
    expect(localStorage.getItem(THEME_KEY)).toBe('halloween');
    expect(root.getAttribute('data-theme')).toBe('light');
    root.setAttribute('data-halloween', '');
    applyTheme();
    expect(root.getAttribute('data-theme')).toBe('halloween');
  });
});

describe('the theme picker', () => {
  function options(target: HTMLElement): [string, string | null][] {
    return [...target.querySelectorAll('[role=radio]')].map((b) => [
      b.textContent ?? '',
      b.getAttribute('aria-checked'),
    ]);
  }

  it('offers "Spooky" only while the seasonal flag is on, marking the choice in force', () => {
    const target = document.createElement('div');
    document.body.append(target);
    const picker = mount(ThemePicker, { target });
    try {
      applyTheme();
      flushSync();
      expect(target.querySelector('[role=radiogroup]')?.getAttribute('aria-label')).toBe('Theme');
      expect(options(target)).toEqual([
        ['Dark', 'false'],
        ['Light', 'false'],
        ['Auto', 'true'],
      ]);
      root.setAttribute('data-halloween', '');
      applyTheme();
      flushSync();
      expect(options(target)).toEqual([
        ['Dark', 'false'],
        ['Light', 'false'],
        ['Auto', 'false'],
        ['Spooky', 'true'],
      ]);
      (target.querySelectorAll('[role=radio]')[0] as HTMLElement).click();
      flushSync();
      expect(themeState.choice).toBe<ThemeChoice>('dark');
      expect(root.getAttribute('data-theme')).toBe('dark');
      expect(options(target)[0]).toEqual(['Dark', 'true']);
    } finally {
      unmount(picker);
      target.remove();
    }
  });
});
