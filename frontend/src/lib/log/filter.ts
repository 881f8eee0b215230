// Which kept lines the list shows: the lines at or above `clearedBelow`, of the wanted process (or
// naming none), whose level is not switched off, whose lower-cased "loc msg" holds every word of
// the filter and none of its "-word" exclusions.

import type { LogLine } from './answers';

export const LOG_LEVELS = ['TRACE', 'DEBUG', 'INFO', 'WARN', 'ERROR'] as const;
export type LogLevel = (typeof LOG_LEVELS)[number];

/** A kept line: the line as it came, with its lower-cased "loc msg" made once on arrival. */
export interface KeptLine extends LogLine {
  text: string;
}

export function keep(line: LogLine): KeptLine {
  const { seq, time, pid, level, loc, msg } = line;
  return { seq, time, pid, level, loc, msg, text: `${loc} ${msg}`.toLowerCase() };
}

export interface FilterTerms {
  include: string[];
  exclude: string[];
}

/** The filter text in lower case split at white space; "-word" (two characters or more) excludes. */
export function filterTerms(filterText: string): FilterTerms {
  const include: string[] = [];
  const exclude: string[] = [];
  for (const term of filterText.toLowerCase().split(/\s+/)) {
    if (term.length >= 2 && term.startsWith('-')) exclude.push(term.slice(1));
    else if (term !== '') include.push(term);
  }
  return { include, exclude };
}

export interface FilterInputs {
  filterText: string;
  levelEnabled: Record<LogLevel, boolean>;
  /** "game", "all", or a process id as text. */
  processChoice: string;
  gamePid: number;
  clearedBelow: number;
}

/** The filter's tests, compiled once from its inputs; `matches` runs once per line. */
export class LineFilter {
  readonly #terms: FilterTerms;
  readonly #off: Set<string>;
  readonly #pid: number;
  readonly #clearedBelow: number;

  constructor(inputs: FilterInputs) {
    this.#terms = filterTerms(inputs.filterText);
    this.#off = new Set(LOG_LEVELS.filter((level) => !inputs.levelEnabled[level]));
    this.#pid =
      inputs.processChoice === 'all'
        ? 0
        : inputs.processChoice === 'game'
          ? inputs.gamePid
          : Number(inputs.processChoice) || 0;
    this.#clearedBelow = inputs.clearedBelow;
  }

  matches(line: KeptLine): boolean {
    if (line.seq < this.#clearedBelow) return false;
    if (this.#pid !== 0 && line.pid !== this.#pid && line.pid !== 0) return false;
    if (line.level !== '' && this.#off.has(line.level)) return false;
    for (const word of this.#terms.include) if (!line.text.includes(word)) return false;
    for (const word of this.#terms.exclude) if (line.text.includes(word)) return false;
    return true;
  }
}

/** One line of the copied text: two spaces after the time when the line names no process. */
export function copyLine(line: LogLine): string {
  const pid = line.pid === 0 ? '' : `[${line.pid}]`;
  return `${line.time} ${pid} ${line.level} ${line.loc} ${line.msg}`;
}
