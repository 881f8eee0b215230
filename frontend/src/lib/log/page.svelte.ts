// The log page's state and what changes it: the poll of `log_since` (one call pending at a time),
// the kept lines (at most MAX_KEPT_LINES, oldest dropped first), the level counts and process ids
// kept as lines come and go, the shown lines (`visibleLines`) grown with each batch and made anew
// only when the filter changes, the row window of the virtual list, and the toolbar's actions.
//
// The lines live outside the reactive state, in rings that never move what they keep; `revision`
// grows after every change of them, and the values the page shows read it.

import { invoke } from '$lib/bridge';
import { readLogAnswer, type LogAnswer } from './answers';
import { copyLine, keep, LineFilter, LOG_LEVELS, type KeptLine, type LogLevel } from './filter';
import { Ring } from './ring';

export const MAX_KEPT_LINES = 200_000;
export const POLL_INTERVAL_MS = 300;
export const CATCH_UP_BATCH = 20_000;
export const ROW_HEIGHT_PX = 18;
export const OVERSCAN_ROWS = 30;
export const FOLLOW_SLACK_PX = 36;

export class LogPage {
  session = $state(0);
  cursor = $state(0);
  running = $state(true);
  gamePid = $state(0);
  source = $state('');
  follow = $state(true);
  paused = $state(false);
  clearedBelow = $state(0);
  scrollTop = $state(0);
  viewportHeight = $state(600);
  /** Grows after every change of the kept or the shown lines. */
  revision = $state(0);
  /** Grows whenever the list should be scrolled to its bottom once it has been redrawn. */
  bottomRequest = $state(0);

  #filterText = $state('');
  #levelEnabled = $state<Record<LogLevel, boolean>>(
    Object.fromEntries(LOG_LEVELS.map((level) => [level, true])) as Record<LogLevel, boolean>,
  );
  #processChoice = $state('game');

  #lines = new Ring<KeptLine>(MAX_KEPT_LINES);
  #visible = new Ring<KeptLine>(MAX_KEPT_LINES);
  #filter = this.#makeFilter();
  #levelCounts = new Map<string, number>();
  /** Non-zero process ids of the kept lines and how many name each, in order of first appearance. */
  #pids = new Map<number, number>();

  #timer: ReturnType<typeof setTimeout> | undefined;
  #stopped = true;

  get filterText(): string {
    return this.#filterText;
  }

  set filterText(text: string) {
    this.#filterText = text;
    this.#refilter();
  }

  get levelEnabled(): Readonly<Record<LogLevel, boolean>> {
    return this.#levelEnabled;
  }

  get processChoice(): string {
    return this.#processChoice;
  }

  set processChoice(choice: string) {
    this.#processChoice = choice;
    this.#refilter();
  }

  /** How many kept lines carry each level (shown or not). */
  levelCounts: Record<LogLevel, number> = $derived.by(() => {
    void this.revision;
    return Object.fromEntries(
      LOG_LEVELS.map((level) => [level, this.#levelCounts.get(level) ?? 0]),
    ) as Record<LogLevel, number>;
  });

  /** The process ids of the kept lines other than the game's, in order of first appearance. */
  otherPids: number[] = $derived.by(() => {
    void this.revision;
    return [...this.#pids.keys()].filter((pid) => pid !== this.gamePid);
  });

  lineCount: number = $derived.by(() => {
    void this.revision;
    return this.#lines.length;
  });

  visibleCount: number = $derived.by(() => {
    void this.revision;
    return this.#visible.length;
  });

  firstRow: number = $derived(
    Math.max(0, Math.floor(this.scrollTop / ROW_HEIGHT_PX) - OVERSCAN_ROWS),
  );

  lastRow: number = $derived(
    Math.min(
      this.visibleCount,
      Math.ceil((this.scrollTop + this.viewportHeight) / ROW_HEIGHT_PX) + OVERSCAN_ROWS,
    ),
  );

  /** The shown lines from `firstRow` up to `lastRow`: the rows in the document. */
  rows: KeptLine[] = $derived.by(() => {
    void this.revision;
    return this.#visible.slice(this.firstRow, this.lastRow);
  });

  /** "Live", "Paused" or "Process exited". */
  statusText: string = $derived(!this.running ? 'Process exited' : this.paused ? 'Paused' : 'Live');

  /** The kept lines, oldest first (a copy). */
  lines(): KeptLine[] {
    return this.#lines.slice();
  }

  /** The shown lines, oldest first (a copy). */
  visibleLines(): KeptLine[] {
    return this.#visible.slice();
  }

  /** Starts polling; answers the operation that stops it. */
  start(): () => void {
    this.#stopped = false;
    void this.#poll();
    return () => {
      this.#stopped = true;
      clearTimeout(this.#timer);
      this.#timer = undefined;
    };
  }

  toggleLevel(level: LogLevel): void {
    this.#levelEnabled = { ...this.#levelEnabled, [level]: !this.#levelEnabled[level] };
    this.#refilter();
  }

  toggleFollow(): void {
    this.follow = !this.follow;
    if (this.follow) this.bottomRequest += 1;
  }

  togglePaused(): void {
    this.paused = !this.paused;
  }

  /** Hides every line received so far; the counts keep them. */
  clear(): void {
    this.clearedBelow = this.cursor;
    this.#refilter();
  }

  /** The End key: follow, and to the bottom. */
  end(): void {
    this.follow = true;
    this.bottomRequest += 1;
  }

  /** A scroll of the list area: follow while within FOLLOW_SLACK_PX of the bottom. */
  scrolled(scrollTop: number, scrollHeight: number, clientHeight: number): void {
    this.scrollTop = scrollTop;
    this.follow = scrollHeight - scrollTop - clientHeight < FOLLOW_SLACK_PX;
  }

  /** The text Copy writes: every shown line, one a line. */
  copyText(): string {
    const out: string[] = [];
    for (let i = 0; i < this.#visible.length; i++) out.push(copyLine(this.#visible.at(i)));
    return out.join('\n');
  }

  /** Writes the shown lines to the clipboard; a failure is ignored. */
  copy(): void {
    try {
      navigator.clipboard?.writeText(this.copyText()).catch(() => {});
    } catch {
      // No clipboard: nothing to do.
    }
  }

  /** Takes one answer of `log_since`; answers whether the next poll should follow at once. */
  take(answer: LogAnswer): boolean {
    let refilter = false;
    if (answer.session !== this.session) {
      this.session = answer.session;
      this.#lines.clear();
      this.#visible.clear();
      this.#levelCounts.clear();
      this.#pids.clear();
      this.clearedBelow = 0;
      refilter = true;
    }
    if (answer.game_pid !== this.gamePid) {
      this.gamePid = answer.game_pid;
      refilter ||= this.#processChoice === 'game';
    }
    this.running = answer.running;
    this.source = answer.source;
    this.cursor = answer.next;
    if (refilter) this.#refilter();
    if (answer.lines.length > 0) this.#append(answer.lines);
    return answer.lines.length >= CATCH_UP_BATCH;
  }

  async #poll(): Promise<void> {
    let atOnce = false;
    if (!this.paused) {
      try {
        const value = await invoke('log_since', { session: this.session, cursor: this.cursor });
        if (this.#stopped) return;
        atOnce = this.take(readLogAnswer(value));
      } catch {
        // A failed poll changes nothing; the next one follows in the usual rhythm.
      }
    }
    if (this.#stopped) return;
    this.#timer = setTimeout(() => void this.#poll(), atOnce ? 0 : POLL_INTERVAL_MS);
  }

  #makeFilter(): LineFilter {
    return new LineFilter({
      filterText: this.#filterText,
      levelEnabled: this.#levelEnabled,
      processChoice: this.#processChoice,
      gamePid: this.gamePid,
      clearedBelow: this.clearedBelow,
    });
  }

  #refilter(): void {
    this.#filter = this.#makeFilter();
    this.#visible.clear();
    for (let i = 0; i < this.#lines.length; i++) {
      const line = this.#lines.at(i);
      if (this.#filter.matches(line)) this.#visible.push(line);
    }
    this.#changed();
  }

  #append(batch: LogLine[]): void {
    const incoming = batch.length > MAX_KEPT_LINES ? batch.slice(-MAX_KEPT_LINES) : batch;
    this.#dropOldest(this.#lines.length + incoming.length - MAX_KEPT_LINES);
    for (const line of incoming) {
      const kept = keep(line);
      this.#lines.push(kept);
      this.#levelCounts.set(kept.level, (this.#levelCounts.get(kept.level) ?? 0) + 1);
      if (kept.pid !== 0) this.#pids.set(kept.pid, (this.#pids.get(kept.pid) ?? 0) + 1);
      if (this.#filter.matches(kept)) this.#visible.push(kept);
    }
    this.#changed();
  }

  #dropOldest(count: number): void {
    if (count <= 0) return;
    let shown = 0;
    for (let i = 0; i < count; i++) {
      const line = this.#lines.at(i);
      if (shown < this.#visible.length && this.#visible.at(shown) === line) shown += 1;
      const left = (this.#levelCounts.get(line.level) ?? 0) - 1;
      if (left > 0) this.#levelCounts.set(line.level, left);
      else this.#levelCounts.delete(line.level);
      if (line.pid !== 0) {
        const named = (this.#pids.get(line.pid) ?? 0) - 1;
        if (named > 0) this.#pids.set(line.pid, named);
        else this.#pids.delete(line.pid);
      }
    }
    this.#lines.drop(count);
    this.#visible.drop(shown);
    if (this.#pids.size >= 2) this.#reorderPids();
  }

  // A process's first kept line may now come after another's: order them anew, scanning only
  // until every process has been met.
  #reorderPids(): void {
    const ordered = new Map<number, number>();
    for (let i = 0; i < this.#lines.length && ordered.size < this.#pids.size; i++) {
      const pid = this.#lines.at(i).pid;
      if (pid !== 0 && !ordered.has(pid)) ordered.set(pid, this.#pids.get(pid) ?? 0);
    }
    this.#pids = ordered;
  }

  #changed(): void {
    this.revision += 1;
    if (this.follow) this.bottomRequest += 1;
  }
}

type LogLine = LogAnswer['lines'][number];
