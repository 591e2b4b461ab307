#pragma once
// The window-system half of the background work: finished jobs reach the
// interface thread as queued calls, and a probe that anyone can switch on
// reports how long that thread went without answering.

// Background jobs run on workers from now on, their finishes posted to the
// interface thread. Only the program installs it: tests keep jobs inline.
void InstallBackgroundWorkPoster();

// Makes every thread of the toolkit's pool now and keeps them for good. The
// toolkit splits large fills and image draws over that pool, making its
// threads one by one as draws first need them; making a thread maps its
// stack, which waits behind any other thread mapping or returning memory.
void StartToolkitPoolThreads();

// With PLINDROW_STALL_LOG set in the environment (its value the threshold in
// milliseconds, 50 when empty or not a number), every gap between two turns
// of the event loop longer than the threshold is logged as
// "[INFO] Interface thread blocked N ms", and the longest one at exit. With
// PLINDROW_STALL_STACKS set (a threshold, 80 ms when empty), the interface
// thread's stack is sampled through every block longer than that and logged
// when it ends (platform/StallStacks.h).
void StartInterfaceStallProbe();
