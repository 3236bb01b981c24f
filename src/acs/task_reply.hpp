#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace acs {

// What one reply of the task query says about the task being waited for.
struct TaskPoll {
  enum class State {
    Pending,      // nothing conclusive: poll again
    Done,         // the task is gone from the queue
    Faulted,      // the task carries its fault: `text`
    LookUpFault,  // the task is still queued: its fault, if any, is the fault document `text`
  };
  State state = State::Pending;
  std::string text;
};

// Decodes the body of a 200 reply to the task query for `taskId`. Never throws: whatever
// the NBI sends that is not understood reads as Pending.
TaskPoll DecodeTaskPoll(std::string_view body, std::string_view taskId);

// The fault text of the first document of a 200 reply to the fault query; nullopt when the
// reply holds no fault document. Never throws.
std::optional<std::string> DecodeFaultList(std::string_view body);

}  // namespace acs
