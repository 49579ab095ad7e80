#pragma once
// The running recording's status, as the recording core keeps it and others read it (the
// text-recognition worker pauses while it is Recording).
#include "commands/records.h"
#include "core/guarded.h"

namespace lv::recording {

using commands::RecordingStatus;

struct VideoRecordingState {
  Guarded<RecordingStatus> status{RecordingStatus::Idle};
};

}  // namespace lv::recording
