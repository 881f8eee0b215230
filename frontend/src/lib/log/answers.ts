// The answer of `log_since`, read strictly: an answer of another shape fails like a rejected
// call, so the poll that got it counts as failed and the page keeps what it has.

import { isCount, isObject, unexpected, type Reader } from '$lib/launcher/answers';

/** One line of the game's log as the backend sends it. */
export interface LogLine {
  seq: number;
  time: string;
  /** 0 when the line names no process. */
  pid: number;
  /** Empty for a line without a level. */
  level: string;
  loc: string;
  msg: string;
}

export interface LogAnswer {
  session: number;
  game_pid: number;
  running: boolean;
  source: string;
  next: number;
  lines: LogLine[];
}

function readLine(value: unknown): LogLine {
  if (
    !isObject(value) ||
    !isCount(value.seq) ||
    typeof value.time !== 'string' ||
    !isCount(value.pid) ||
    typeof value.level !== 'string' ||
    typeof value.loc !== 'string' ||
    typeof value.msg !== 'string'
  )
    unexpected(value);
  return {
    seq: value.seq,
    time: value.time,
    pid: value.pid,
    level: value.level,
    loc: value.loc,
    msg: value.msg,
  };
}

/** The answer of `log_since`; its `gap` is not used. */
export const readLogAnswer: Reader<LogAnswer> = (value) => {
  if (
    !isObject(value) ||
    !isCount(value.session) ||
    !isCount(value.game_pid) ||
    typeof value.running !== 'boolean' ||
    typeof value.source !== 'string' ||
    !isCount(value.next) ||
    !Array.isArray(value.lines)
  )
    unexpected(value);
  return {
    session: value.session,
    game_pid: value.game_pid,
    running: value.running,
    source: value.source,
    next: value.next,
    lines: value.lines.map(readLine),
  };
};
