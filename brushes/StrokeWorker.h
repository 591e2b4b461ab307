#pragma once
// The stroke lane a paint session draws its strokes on: dabs land in the
// order the hand drew them, on a thread of their own that never waits behind
// an export or a filter render (see SerialLane).
#include "platform/WorkThreads.h"

class StrokeWorker : public SerialLane {
public:
    StrokeWorker() : SerialLane(JobKind::Stroke) {}
};
