#pragma once
// The crew of the stroke lane: resident helper threads that share the rows of
// one dab with the thread stamping it (see RowCrew.cpp for how they wait and
// how many take part).

using RowCrewBody = void (*)(void* context, int run);

// Calls body(context, i) for every i in [0, runs), on up to `threads`
// threads counting the caller; returns when every call has returned. A
// second caller while one is busy does its runs alone.
void RunOnRowCrew(int runs, int threads, RowCrewBody body, void* context);
