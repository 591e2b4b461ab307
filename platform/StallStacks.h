#pragma once
// Where a thread is while it does not answer. A single block of a little over
// 100 ms in ten runs cannot be caught by a profiler started by hand, so the
// watched thread beats, and a watcher thread samples its stack every 10 ms
// for as long as it has not beaten for the threshold. When it beats again,
// the samples are logged as one "[INFO] Stall of N ms: K stacks" entry, the
// same stacks counted once each, a frame as "module+0xOFFSET symbol" (for the
// program's own frames, `addr2line -Cfe <program> 0xOFFSET` names them). The
// entry also says how long the thread ran and how long it was ready but had
// no core meanwhile, and how long the machine's host took its cores (steal):
// a block with few samples and a long wait is the machine's, not the code's.

// Starts sampling the calling thread. Only the first call does anything.
void StartStallStacks(double thresholdMs);
// The watched thread's heartbeat: call it at every turn of its loop.
void StallStacksBeat();
