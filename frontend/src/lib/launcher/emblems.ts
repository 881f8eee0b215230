// Players' emblems: one lookup per realm and name for the page's life (until sign-out), pending
// lookups shared, and the address of the emblem image a lookup yields.

import { call } from './backend';
import { siteUrl } from './site';

/** What a lookup yields: the service's emblem identifier, or 0 for the default emblem. */
export type EmblemId = string | number;

export class EmblemCache {
  #lookups = new Map<string, Promise<EmblemId>>();

  /** The emblem of `name` in `realm`; asks the backend only the first time. */
  fetch(name: string, realm: string): Promise<EmblemId> {
    const key = `${realm}:${name}`;
    let lookup = this.#lookups.get(key);
    if (!lookup) {
      lookup = call('account_emblem', { name, realm }).then(
        (answer) =>
          (typeof answer === 'string' && answer !== '') || typeof answer === 'number' ? answer : 0,
        () => 0,
      );
      this.#lookups.set(key, lookup);
    }
    return lookup;
  }

  clear(): void {
    this.#lookups.clear();
  }
}

/** The address of the emblem image for what a lookup yielded. */
export function emblemUrl(id: EmblemId): string {
  return siteUrl(`/rest/icons/emblems/${encodeURIComponent(String(id))}/emblem.png`);
}
