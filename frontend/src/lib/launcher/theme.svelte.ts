// The launcher page's theme: the player's choice (stored under "qz_theme"), the seasonal flag, and
// the theme in force, kept live as the system's colour-scheme preference changes. The rule is the
// one the shell applies before the first paint.

export type ThemeChoice = 'light' | 'dark' | 'auto' | 'halloween';
export type ResolvedTheme = 'light' | 'dark' | 'halloween';

export const THEME_KEY = 'qz_theme';
const CHOICES: ThemeChoice[] = ['light', 'dark', 'auto', 'halloween'];
const DARK_QUERY = '(prefers-color-scheme: dark)';

function storedChoice(): ThemeChoice | null {
  try {
    const stored = localStorage.getItem(THEME_KEY);
    return CHOICES.includes(stored as ThemeChoice) ? (stored as ThemeChoice) : null;
  } catch {
    return null;
  }
}

export const themeState = $state({
  choice: storedChoice(),
  resolved: 'light' as ResolvedTheme,
  spooky: false,
});

/** The choice in force: no choice follows the seasonal flag, and "halloween" needs the flag. */
export function effectiveThemeChoice(choice: ThemeChoice | null, spooky: boolean): ThemeChoice {
  const effective = choice ?? (spooky ? 'halloween' : 'auto');
  return effective === 'halloween' && !spooky ? 'auto' : effective;
}

function systemPrefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
}

/** Resolves the theme from the choice, the seasonal flag and the system, and puts it in force. */
export function applyTheme(): void {
  const root = document.documentElement;
  themeState.spooky = root.hasAttribute('data-halloween');
  const effective = effectiveThemeChoice(themeState.choice, themeState.spooky);
  themeState.resolved = effective === 'auto' ? (systemPrefersDark() ? 'dark' : 'light') : effective;
  root.setAttribute('data-theme', themeState.resolved);
}

/** The player picks a theme: stored (a storage failure is ignored) and put in force. */
export function setThemeChoice(choice: ThemeChoice): void {
  themeState.choice = choice;
  try {
    localStorage.setItem(THEME_KEY, choice);
  } catch {
    // The choice holds for this page only.
  }
  applyTheme();
}

/** Applies the theme again whenever the system's preference changes; answers the removal. */
export function followSystemTheme(): () => void {
  if (typeof matchMedia !== 'function') return () => {};
  const query = matchMedia(DARK_QUERY);
  const onChange = () => applyTheme();
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
