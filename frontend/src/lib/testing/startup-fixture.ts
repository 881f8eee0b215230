// A signed-in player's start of the launcher page: the backend's answers and the order in which the
// page calls it. The store's unit tests and the page's browser tests share it, so both hold the
// page to one start-up.
import { expect } from 'vitest';
import type { Call, Rule } from './mock-backend';

export const PUBLIC = { path: 'manifest.qzc', name: 'Public', noPatch: false, virtualize: false };
export const PUBLIC_ARG = { ...PUBLIC, skipPatch: false, sandbox: true };

/**
 * The answers of a backend whose stored session is `profile` (null: signed out), the first patch
 * run held open; `overrides` win. Commands it leaves out answer as not built yet.
 */
export function signedInBackend(profile: unknown, overrides: Rule[] = []): Rule[] {
  return [
    { cmd: 'launcher_base_size', reply: { value: [1100, 600] } },
    { cmd: 'get_busy_state', reply: { value: 'idle' } },
    { cmd: 'list_mods_cmd', reply: { value: [{ name: 'Crisp UI', enabled: true }] } },
    { cmd: 'load_sandbox_cmd', reply: { value: true } },
    { cmd: 'load_sandbox_health_cmd', reply: { value: false } },
    { cmd: 'load_virtualize_cmd', reply: { value: false } },
    { cmd: 'pref_get', reply: { value: '' } },
    { cmd: 'pref_set', reply: { value: null } },
    { cmd: 'auth_status', reply: { value: profile } },
    { cmd: 'chat_watch_start', reply: { value: null } },
    { cmd: 'maintenance_status', reply: { value: { active: false, note: null } } },
    { cmd: 'start_patch', reply: { hold: true } },
    { cmd: 'feature_flags', reply: { value: [] } },
    { cmd: 'account_emblem', reply: { value: 12 } },
    ...overrides,
  ];
}

/** Calls that run beside the start-up on the page: the header's emblems, the Steam link card, the flag refresh. */
const BESIDE = ['feature_flags', 'account_emblem', 'steam_check_account'];

/** The start-up's calls in a call log, as [command, arguments], in order. */
export function startupCalls(calls: Call[]): [string, Record<string, unknown>][] {
  return calls
    .filter(({ cmd }) => cmd === 'plugin:window|set_size' || !cmd.startsWith('plugin:'))
    .filter(({ cmd }) => cmd !== '__bridge_ready' && !BESIDE.includes(cmd))
    .filter(({ args }) => !String(args.key).startsWith('steam_link_'))
    .map(({ cmd, args }) => [cmd, args]);
}

/** What a start signed in with a profile of no channels calls, in order, up to the first patch run. */
export function signedInStartup(): unknown[] {
  return [
    ['launcher_base_size', {}],
    ['plugin:window|set_size', { label: 'main', value: { width: 1100, height: 600 } }],
    ['get_busy_state', {}],
    ['list_mods_cmd', {}],
    ['load_sandbox_cmd', { channel: PUBLIC }],
    ['load_sandbox_health_cmd', { channel: PUBLIC }],
    ['load_virtualize_cmd', { channel: PUBLIC }],
    ['pref_get', { key: 'chat_popout' }],
    ['pref_get', { key: 'qz_realm' }],
    ['pref_get', { key: 'qz_character_public' }],
    ['pref_get', { key: 'qz_character_ptr' }],
    ['auth_status', {}],
    ['load_sandbox_cmd', { channel: PUBLIC }],
    ['load_sandbox_health_cmd', { channel: PUBLIC }],
    ['load_virtualize_cmd', { channel: PUBLIC }],
    ['pref_get', { key: 'selectedChannel' }],
    ['account_summary', {}],
    ['chat_watch_start', { realm: 'public' }],
    ['maintenance_status', { channel: PUBLIC_ARG }],
    [
      'start_patch',
      { channel: PUBLIC_ARG, onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/) },
    ],
  ];
}
