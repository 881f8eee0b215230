// A progress stream recorded from a real patch run (fixtures/patch-run-stream.json, recorded by
// tests/record_patch_stream.py through the test driver) replayed through the launcher store: every
// message the backend really sends must be one the page reads.
import { describe, expect, it } from 'vitest';
import { settle } from '$lib/testing/settle';
import {
  freshStorePerTest,
  holdPatchRuns,
  messages,
  mock,
  store,
} from '$lib/testing/store-fixture';
import recorded from './fixtures/patch-run-stream.json';

freshStorePerTest([{ cmd: 'load_sandbox_health_cmd', reply: { value: true } }]);

describe('a recorded patch run', () => {
  it('is read whole and leaves the page ready', async () => {
    expect(recorded.messages.length).toBeGreaterThan(10);
    const message = holdPatchRuns();
    void store.startUpdateProcess();
    await settle();
    const seen = new Set<string>();
    for (const m of recorded.messages) {
      message(m);
      seen.add(m.event);
    }
    expect([...seen].sort()).toEqual(['downloadFile', 'downloadPhaseStart', 'overall', 'status']);
    mock.channelEnd(mock.callsOf('start_patch')[0].args.onProgress);
    await settle();
    expect(messages().filter((m) => m.startsWith('Ignored progress message'))).toEqual([]);
    expect(store.run.patchStatus).toBe('Ready');
    expect(store.run.patchProgress).toBe(1);
    expect(store.run.isUpToDate).toBe(true);
  });
});
