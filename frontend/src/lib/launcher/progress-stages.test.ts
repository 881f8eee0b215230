// The overall bar's value from the status text and the step's progress.
import { describe, expect, it } from 'vitest';
import { overallProgress, PROGRESS_STAGES } from './progress-stages';

describe('overallProgress', () => {
  it.each(PROGRESS_STAGES.map((s) => [s.prefix, s.from, s.to]))(
    'gives "%s…" its share from %s to %s',
    (prefix, from, to) => {
      const status = `${prefix} 3/9...`;
      expect(overallProgress(status, 0)).toBeCloseTo(from, 10);
      expect(overallProgress(status, 0.5)).toBeCloseTo((from + to) / 2, 10);
      expect(overallProgress(status, 1)).toBeCloseTo(to, 10);
    },
  );

  it.each([
    ['Ready', 0, 1],
    ['Ready', 0.3, 1],
    ['Updating mods...', 0.4, 0.4],
    ['Skipping patch (dev channel)...', 0.7, 0.7],
    ['Error. Retrying in 2s...', 0, 0],
    ['verifying (lower case)', 0.25, 0.25],
    ['', 0.6, 0.6],
  ])('gives "%s" at %s the value %s', (status, progress, value) => {
    expect(overallProgress(status, progress)).toBe(value);
  });
});
