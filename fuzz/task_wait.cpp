// The NBI's replies while a task is waited for: the task query and the fault query.
#include "acs/task_reply.hpp"
#include "fuzz_target.hpp"
#include "support.hpp"

ACSGATE_FUZZ_TARGET(task_wait) {
  std::string_view body = fuzz::Text(data, size);
  auto poll = acs::DecodeTaskPoll(body, "65f0c0ffee");
  if (poll.state == acs::TaskPoll::State::LookUpFault) ACSGATE_FUZZ_CHECK(poll.text.ends_with(":task_65f0c0ffee"));
  if (poll.state == acs::TaskPoll::State::Pending || poll.state == acs::TaskPoll::State::Done)
    ACSGATE_FUZZ_CHECK(poll.text.empty());
  (void)acs::DecodeFaultList(body);
  return 0;
}
