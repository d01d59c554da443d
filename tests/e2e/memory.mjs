// The resident memory of a started program (inspector.mjs) and of its web
// and network processes, sampled while something runs.

import { readFileSync } from "node:fs";

import { helperProcesses } from "./inspector.mjs";

const residentKb = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0; // ended meanwhile
  }
};

/** Each process's resident memory in MB now, by pid, the program's own under "program". */
export function memoryNow(program) {
  const pid = program.child.pid;
  const figures = { program: residentKb(pid) / 1024 };
  for (const helper of helperProcesses(program.port, pid)) figures[helper] = residentKb(helper) / 1024;
  return figures;
}

const total = (figures) => Object.values(figures).reduce((sum, mb) => sum + mb, 0);

/**
 * Samples every `intervalMs` until `stop()`, which answers the peak of the
 * sum (MB) and each process's figures at that peak.
 */
export function sampleMemory(program, intervalMs = 100) {
  let peak = { total: 0, figures: {} };
  const sample = () => {
    const figures = memoryNow(program);
    if (total(figures) > peak.total) peak = { total: total(figures), figures };
  };
  sample();
  const timer = setInterval(sample, intervalMs);
  return {
    stop() {
      clearInterval(timer);
      sample();
      return peak;
    },
  };
}
