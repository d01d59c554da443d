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

const nameOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "ended";
  }
};

/**
 * Each process's resident memory in MB now, by "<name> <pid>", the program's
 * own under "program".
 */
export function memoryNow(program) {
  const pid = program.child.pid;
  const figures = { program: residentKb(pid) / 1024 };
  for (const helper of helperProcesses(program.port, pid)) figures[`${nameOf(helper)} ${helper}`] = residentKb(helper) / 1024;
  return figures;
}

/** The program's own process and its web processes (not WebKit's network process). */
const counted = (key) => key === "program" || key.startsWith("WebKitWebProces");
const total = (figures) =>
  Object.entries(figures).reduce((sum, [key, mb]) => (counted(key) ? sum + mb : sum), 0);

/**
 * Samples every `intervalMs` until `stop()`, which answers the peak of the
 * program's and its web processes' sum (MB) and every process's figures at
 * that peak.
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
