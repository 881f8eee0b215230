// The log page's rules on a fake clock against the mock backend: the poll's rhythm, the answers
// it takes and those it counts as failed, the filter, the kept lines and their counts at the
// limit, the row window, Clear and Copy.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MockBackend, type Reply } from '$lib/testing/mock-backend';
import { settle } from '$lib/testing/settle';
import type { LogAnswer, LogLine } from './answers';
import { filterTerms, LineFilter } from './filter';
import { CATCH_UP_BATCH, LogPage, MAX_KEPT_LINES, POLL_INTERVAL_MS } from './page.svelte';

let mock: MockBackend;
let page: LogPage;
let stop: () => void;

function line(seq: number, fields: Partial<LogLine> = {}): LogLine {
  return {
    seq,
    time: '12:00:00.000',
    pid: 42,
    level: 'INFO',
    loc: 'net',
    msg: `line ${seq}`,
    ...fields,
  };
}

/** `count` lines from `first` on, levels in turn. */
function lines(first: number, count: number, fields: Partial<LogLine> = {}): LogLine[] {
  const levels = ['TRACE', 'DEBUG', 'INFO', 'WARN', 'ERROR'];
  return Array.from({ length: count }, (_, i) =>
    line(first + i, { level: levels[(first + i) % 5], ...fields }),
  );
}

function answer(batch: LogLine[], fields: Partial<LogAnswer> = {}): LogAnswer {
  const last = batch.at(-1)?.seq;
  const next = typeof last === 'number' ? last + 1 : 0;
  return {
    session: 1,
    game_pid: 42,
    running: true,
    source: 'C:/Quor/Settings/quor_shim.log',
    next,
    lines: batch,
    ...fields,
  };
}

/** Answers the poll's calls in turn from `replies`; later calls get the last one. */
function pollAnswers(...replies: Reply[]): void {
  let n = 0;
  mock.handle('log_since', () => replies[Math.min(n++, replies.length - 1)]);
}

function seqs(list: LogLine[]): number[] {
  return list.map((l) => l.seq);
}

const polls = () => mock.callsOf('log_since');

beforeEach(() => {
  vi.useFakeTimers();
  mock = new MockBackend(document, { label: 'log_view' });
  page = new LogPage();
  stop = () => {};
});

afterEach(() => {
  stop();
  mock.remove();
  vi.useRealTimers();
});

describe('polling', () => {
  it('starts from session 0 and cursor 0, then sends what the last answer gave', async () => {
    pollAnswers(
      { value: answer(lines(0, 3), { session: 4 }) },
      { value: answer([], { session: 4, next: 3 }) },
    );
    stop = page.start();
    await settle();
    expect(polls().map((c) => c.args)).toEqual([{ session: 0, cursor: 0 }]);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(polls().map((c) => c.args)).toEqual([
      { session: 0, cursor: 0 },
      { session: 4, cursor: 3 },
    ]);
    expect(page.lineCount).toBe(3);
    expect(page.source).toBe('C:/Quor/Settings/quor_shim.log');
  });

  it.each([
    ['an answer of 20,000 lines', { value: answer(lines(0, CATCH_UP_BATCH)) }, 0],
    [
      'an answer of 19,999 lines',
      { value: answer(lines(0, CATCH_UP_BATCH - 1)) },
      POLL_INTERVAL_MS,
    ],
    ['an empty answer', { value: answer([]) }, POLL_INTERVAL_MS],
    ['a rejection', { error: 'not implemented: log_since' }, POLL_INTERVAL_MS],
    ['an answer without lines', { value: { ...answer([]), lines: undefined } }, POLL_INTERVAL_MS],
    ['a seq as text', { value: answer([{ ...line(0), seq: '0' } as never]) }, POLL_INTERVAL_MS],
    ['a session as text', { value: { ...answer([]), session: '1' } }, POLL_INTERVAL_MS],
    ['a line of null', { value: answer([null as never]) }, POLL_INTERVAL_MS],
    ['a negative pid', { value: answer([line(0, { pid: -1 })]) }, POLL_INTERVAL_MS],
    ['null', { value: null }, POLL_INTERVAL_MS],
  ] as [string, Reply, number][])(
    'after %s, polls again after %s ms',
    async (_name, reply, wait) => {
      pollAnswers(reply, { hold: true });
      stop = page.start();
      // The clock stands still while queued work runs: a poll at once has been made by now.
      await settle();
      if (wait > 0) {
        expect(polls()).toHaveLength(1);
        await vi.advanceTimersByTimeAsync(wait - 1);
        expect(polls()).toHaveLength(1);
        await vi.advanceTimersByTimeAsync(1);
      }
      expect(polls()).toHaveLength(2);
    },
  );

  it('counts a wrong-shaped answer as a failed poll: nothing it carries is taken', async () => {
    pollAnswers(
      { value: answer(lines(0, 2)) },
      {
        value: answer([line(2), { ...line(3), seq: 'x' } as never], { session: 9, running: false }),
      },
    );
    stop = page.start();
    await settle();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(polls()).toHaveLength(2);
    expect(seqs(page.lines())).toEqual([0, 1]);
    expect([page.session, page.cursor, page.running]).toEqual([1, 2, true]);
  });

  it('keeps one poll pending: a slow answer holds the next call back', async () => {
    pollAnswers({ hold: true });
    stop = page.start();
    await settle();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 20);
    expect(polls()).toHaveLength(1);
    mock.settle('log_since', { value: answer(lines(0, 1)) });
    await settle();
    expect(polls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(polls()).toHaveLength(2);
  });

  it('keeps the rhythm while paused without calling, and resumes from the cursor', async () => {
    pollAnswers({ value: answer(lines(0, 5)) }, { value: answer([], { next: 5 }) });
    stop = page.start();
    await settle();
    page.togglePaused();
    expect(page.statusText).toBe('Paused');
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 10);
    expect(polls()).toHaveLength(1);
    page.togglePaused();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(polls().map((c) => c.args)).toEqual([
      { session: 0, cursor: 0 },
      { session: 1, cursor: 5 },
    ]);
  });

  it('starts over on a new session: the lines go and Clear is undone', async () => {
    pollAnswers(
      { value: answer(lines(0, 4)) },
      { value: answer(lines(0, 2), { session: 2, game_pid: 77 }) },
    );
    stop = page.start();
    await settle();
    page.clear();
    expect(page.clearedBelow).toBe(4);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(page.session).toBe(2);
    expect(page.clearedBelow).toBe(0);
    expect(page.gamePid).toBe(77);
    expect(seqs(page.lines())).toEqual([0, 1]);
    expect(page.lines().every((l) => l.pid === 42)).toBe(true);
    expect(page.levelCounts).toEqual({ TRACE: 1, DEBUG: 1, INFO: 0, WARN: 0, ERROR: 0 });
  });

  it('shows an exited game and stops on teardown', async () => {
    pollAnswers({ value: answer(lines(0, 1), { running: false }) });
    stop = page.start();
    await settle();
    expect(page.statusText).toBe('Process exited');
    page.togglePaused();
    expect(page.statusText).toBe('Process exited');
    stop();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 10);
    expect(polls()).toHaveLength(1);
  });

  it('reads "Live" with nothing while the backend has no log query', async () => {
    stop = page.start();
    await settle();
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(polls()).toHaveLength(4);
    expect([page.statusText, page.visibleCount, page.lineCount]).toEqual(['Live', 0, 0]);
  });
});

describe('filter', () => {
  const table: LogLine[] = [
    line(0, { loc: 'net', msg: 'Connection error', level: 'ERROR' }),
    line(1, { loc: 'net', msg: 'ERROR: Timeout after 5s', level: 'ERROR' }),
    line(2, { loc: 'Error-Handler', msg: 'retry', level: 'WARN' }),
    line(3, { loc: 'ui', msg: 'no level here', level: '', pid: 0, time: '' }),
    line(4, { loc: 'ui', msg: 'fatal thing', level: 'FATAL' }),
    line(5, { loc: 'mod', msg: 'other process', pid: 7 }),
    line(6, { loc: 'mod', msg: 'a-b', pid: 0, level: '' }),
  ];

  it.each([
    ['', {}, [0, 1, 2, 3, 4, 5, 6]],
    ['error -timeout', {}, [0, 2]],
    ['ERROR -TIMEOUT', {}, [0, 2]],
    ['  error\t timeout ', {}, [1]],
    ['-', {}, [2, 6]],
    ['-timeout -', {}, [2, 6]],
    ['', { off: ['WARN'] }, [0, 1, 3, 4, 5, 6]],
    ['', { off: ['TRACE', 'DEBUG', 'INFO', 'WARN', 'ERROR'] }, [3, 4, 6]],
    ['', { process: 'game', gamePid: 0 }, [0, 1, 2, 3, 4, 5, 6]],
    ['', { process: 'game', gamePid: 42 }, [0, 1, 2, 3, 4, 6]],
    ['', { process: '7', gamePid: 42 }, [3, 5, 6]],
    ['', { process: 'all', gamePid: 42 }, [0, 1, 2, 3, 4, 5, 6]],
    ['', { clearedBelow: 4 }, [4, 5, 6]],
  ] as [
    string,
    { off?: string[]; process?: string; gamePid?: number; clearedBelow?: number },
    number[],
  ][])(
    '%j with %j shows %j',
    (filterText, { off = [], process = 'all', gamePid = 0, clearedBelow = 0 }, shown) => {
      const levels = { TRACE: true, DEBUG: true, INFO: true, WARN: true, ERROR: true };
      for (const level of off) levels[level as keyof typeof levels] = false;
      const filter = new LineFilter({
        filterText,
        levelEnabled: levels,
        processChoice: process,
        gamePid,
        clearedBelow,
      });
      page.take(answer(table, { game_pid: gamePid }));
      expect(
        page
          .lines()
          .filter((l) => filter.matches(l))
          .map((l) => l.seq),
      ).toEqual(shown);
      page.processChoice = process;
      for (const level of off) page.toggleLevel(level as 'WARN');
      page.filterText = filterText;
      if (clearedBelow) {
        page.cursor = clearedBelow;
        page.clear();
      }
      expect(seqs(page.visibleLines())).toEqual(shown);
    },
  );

  it('splits terms at runs of white space; a lone "-" includes', () => {
    expect(filterTerms(' Error  -Time\tout - ')).toEqual({
      include: ['error', 'out', '-'],
      exclude: ['time'],
    });
  });

  it('offers the other processes in order of first appearance, without the game', () => {
    page.take(
      answer([
        line(0, { pid: 9 }),
        line(1, { pid: 0 }),
        line(2, { pid: 42 }),
        line(3, { pid: 5 }),
        line(4, { pid: 9 }),
      ]),
    );
    expect(page.otherPids).toEqual([9, 5]);
  });

  it('tests every kept line once per keystroke, and only the new lines of a batch', () => {
    page.take(answer(lines(0, 1000)));
    const matches = vi.spyOn(LineFilter.prototype, 'matches');
    page.filterText = 'line 9';
    expect(matches).toHaveBeenCalledTimes(1000);
    // Both words: every line whose number holds a 9.
    expect(page.visibleCount).toBe(271);
    matches.mockClear();
    page.take(answer(lines(1000, 10)));
    expect(matches).toHaveBeenCalledTimes(10);
    expect(page.visibleCount).toBe(272);
    matches.mockRestore();
  });

  it('keeps the level counts of hidden lines after Clear, and shows lines that come later', () => {
    page.take(answer(lines(0, 10)));
    page.clear();
    expect([page.visibleCount, page.lineCount]).toEqual([0, 10]);
    expect(page.levelCounts).toEqual({ TRACE: 2, DEBUG: 2, INFO: 2, WARN: 2, ERROR: 2 });
    page.take(answer(lines(10, 3)));
    expect(seqs(page.visibleLines())).toEqual([10, 11, 12]);
  });
});

// Hundreds of thousands of lines: the limit only ends a test that never finishes.
describe('kept lines', { timeout: 120_000 }, () => {
  it('keeps the newest 200,000 of 200,001, and the counts, processes and shown lines follow', () => {
    page.processChoice = 'all';
    page.toggleLevel('DEBUG');
    for (let first = 0; first < MAX_KEPT_LINES; first += CATCH_UP_BATCH)
      page.take(answer(lines(first, CATCH_UP_BATCH, first === 0 ? {} : { pid: 0 })));
    page.take(answer([line(0, { pid: 5 })].map((l) => ({ ...l, seq: MAX_KEPT_LINES }))));
    expect(page.lineCount).toBe(MAX_KEPT_LINES);
    const kept = page.lines();
    expect(kept[0].seq).toBe(1);
    expect(kept.at(-1)?.seq).toBe(MAX_KEPT_LINES);
    expect(page.levelCounts).toEqual({
      TRACE: 39_999,
      DEBUG: 40_000,
      INFO: 40_001,
      WARN: 40_000,
      ERROR: 40_000,
    });
    const shown = page.visibleLines();
    expect(shown).toHaveLength(MAX_KEPT_LINES - 40_000);
    expect(shown[0].seq).toBe(2);
    expect(page.otherPids).toEqual([5]);
    page.take(answer(lines(MAX_KEPT_LINES + 1, CATCH_UP_BATCH)));
    expect(page.otherPids).toEqual([5]);
    expect(page.lines()[0].seq).toBe(CATCH_UP_BATCH + 1);
  });

  it('takes an answer larger than the limit by its newest lines', () => {
    page.take(answer(lines(0, MAX_KEPT_LINES + 3)));
    expect(page.lineCount).toBe(MAX_KEPT_LINES);
    expect(page.lines()[0].seq).toBe(3);
    expect(page.visibleCount).toBe(MAX_KEPT_LINES);
  });

  it('orders the processes anew when the first line of one is dropped', () => {
    page.take(answer([line(0, { pid: 9 }), line(1, { pid: 5 }), line(2, { pid: 9 })]));
    expect(page.otherPids).toEqual([9, 5]);
    page.take(answer(lines(3, MAX_KEPT_LINES - 2, { pid: 0 })));
    expect(page.lines()[0].seq).toBe(1);
    expect(page.otherPids).toEqual([5, 9]);
  });

  it('keeps odd text as it came: 1 MiB, NUL, markup, right-to-left', () => {
    const odd = ['x'.repeat(1 << 20), 'a\u0000b', '<img src=x onerror=alert(1)>', 'שלום עולם'];
    page.take(answer(odd.map((msg, i) => line(i, { msg }))));
    expect(page.lines().map((l) => l.msg)).toEqual(odd);
    page.filterText = 'onerror';
    expect(seqs(page.visibleLines())).toEqual([2]);
  });
});

describe('row window', () => {
  it.each([
    ['at the top', 0, 600, 0, 64],
    ['in the middle', 18 * 5000, 600, 4970, 5064],
    ['at the end', 18 * 10_000 - 600, 600, 9966 - 30, 10_000],
    ['in a short list', 0, 600, 0, 10_000],
  ])('%s', (name, scrollTop, viewportHeight, first, last) => {
    page.take(answer(lines(0, name === 'in a short list' ? 10 : 10_000)));
    page.scrollTop = scrollTop;
    page.viewportHeight = viewportHeight;
    const lastRow = Math.min(page.visibleCount, last);
    expect([page.firstRow, page.lastRow]).toEqual([first, lastRow]);
    expect(page.rows.map((l) => l.seq)).toEqual(
      Array.from({ length: lastRow - first }, (_, i) => first + i),
    );
  });

  it('follows while within 36 px of the bottom', () => {
    page.scrolled(1000 - 600 - 35, 1000, 600);
    expect(page.follow).toBe(true);
    page.scrolled(1000 - 600 - 36, 1000, 600);
    expect(page.follow).toBe(false);
    page.end();
    expect(page.follow).toBe(true);
  });
});

describe('copy', () => {
  it('writes the shown lines, with two spaces after the time of a line without a process', () => {
    page.take(
      answer([
        line(0, { pid: 42, level: 'WARN', loc: 'net', msg: 'slow' }),
        line(1, { pid: 0, level: '', loc: '', msg: 'raw text', time: '' }),
        line(2, { pid: 0, level: 'INFO', loc: 'ui', msg: 'ok' }),
      ]),
    );
    expect(page.copyText()).toBe(
      ['12:00:00.000 [42] WARN net slow', '    raw text', '12:00:00.000  INFO ui ok'].join('\n'),
    );
    page.filterText = 'zzz';
    expect(page.copyText()).toBe('');
  });
});
