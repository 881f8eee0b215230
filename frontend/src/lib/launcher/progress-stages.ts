// The overall progress bar's value: each step of a run, known by how its status text begins, covers
// its own share of the bar.

export interface ProgressStage {
  prefix: string;
  from: number;
  to: number;
}

export const PROGRESS_STAGES: readonly ProgressStage[] = [
  { prefix: 'Checking for updates', from: 0, to: 0.05 },
  { prefix: 'Initializing', from: 0.05, to: 0.1 },
  { prefix: 'Connecting', from: 0.1, to: 0.15 },
  { prefix: 'Applying mods', from: 0.15, to: 0.2 },
  { prefix: 'Verifying', from: 0.2, to: 0.5 },
  { prefix: 'Cleaning', from: 0.5, to: 0.55 },
  { prefix: 'Downloading', from: 0.55, to: 0.85 },
  { prefix: 'Finalizing', from: 0.85, to: 1 },
];

/** The overall value for a status text and the current step's progress (0 to 1). */
export function overallProgress(status: string, stepProgress: number): number {
  if (status === 'Ready') return 1;
  const stage = PROGRESS_STAGES.find((s) => status.startsWith(s.prefix));
  return stage ? stage.from + (stage.to - stage.from) * stepProgress : stepProgress;
}
