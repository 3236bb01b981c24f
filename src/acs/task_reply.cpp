/*
 * Turns the NBI's JSON replies to the task query and the fault query into a poll state and a fault
 * text. DecodeTaskPoll reads only the first task of the array: an empty array means Done, a task
 * that carries a non-null fault gives Faulted with legacyFaultText, and otherwise LookUpFault with
 * a fault id built from the task's device and the task id. DecodeFaultList reads a fault document
 * with faultDocumentText. Both parse without exceptions, so unreadable bodies come out as Pending
 * or nullopt.
 */
#include "acs/task_reply.hpp"

#include "common/json_text.hpp"

namespace acs {
namespace {

// Fault texts in the current NBI style: the message, then the parameters it names.
std::string faultDocumentText(const json& fault) {
  std::string text = fault.value("message", std::string());
  // An absent or empty message falls back to the fault's code.
  if (text.empty()) text = fault.value("code", std::string());
  auto detail = fault.find("detail");
  if (detail != fault.end() && detail->is_object()) {
    auto list = detail->find("setParameterValuesFault");
    if (list != detail->end() && list->is_array()) {
      std::string params;
      for (const auto& item : *list) {
        if (!item.is_object()) continue;
        auto name = item.value("parameterName", std::string());
        if (name.empty()) continue;
        if (!params.empty()) params += "; ";
        // Items that are not objects or have no parameterName are skipped; items A with "x" and B
        // with "y" give "A: x; B: y".
        params += name + ": " + item.value("faultString", std::string());
      }
      // For example "Invalid value - A: x; B: y".
      if (!params.empty()) text += " - " + params;
    }
  }
  return text;
}

std::string legacyFaultText(const json& fault) {
  std::string text;
  if (fault.is_object()) {
    auto fs = fault.find("faultString");
    if (fs != fault.end() && fs->is_string()) text = fs->get<std::string>();
    else if (auto m = fault.find("message"); m != fault.end() && m->is_string()) text = m->get<std::string>();
    auto detail = fault.find("detail");
    if (detail != fault.end() && detail->is_object()) {
      auto inner = detail->find("Fault");
      if (inner != detail->end() && inner->is_object()) {
        auto s = inner->find("FaultString");
        if (s != inner->end() && s->is_string()) text += " - " + s->get<std::string>();
      }
    }
  } else if (fault.is_string()) {
    // A plain string fault is the text as it stands; any other type gives empty text.
    text = fault.get<std::string>();
  }
  return text;
}

}  // namespace

TaskPoll DecodeTaskPoll(std::string_view body, std::string_view taskId) {
  // The non-throwing parse yields a discarded value, and a default TaskPoll reads as Pending.
  auto list = json::parse(body, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return {};
  if (list.empty()) return {TaskPoll::State::Done, ""};
  const json& task = list[0];
  if (!task.is_object()) return {};
  auto fault = task.find("fault");
  // A null fault counts as no fault.
  if (fault != task.end() && !fault->is_null()) return {TaskPoll::State::Faulted, legacyFaultText(*fault)};

  // Current NBI versions keep the fault in its own collection and leave the task as it was.
  auto device = task.find("device");
  if (device == task.end() || !device->is_string()) return {};
  // Device "D1" and task "42" give "D1:task_42".
  return {TaskPoll::State::LookUpFault, device->get<std::string>() + ":task_" + std::string(taskId)};
}

std::optional<std::string> DecodeFaultList(std::string_view body) {
  auto flist = json::parse(body, nullptr, false);
  if (flist.is_discarded() || !flist.is_array() || flist.empty() || !flist[0].is_object()) return std::nullopt;
  return faultDocumentText(flist[0]);
}

}  // namespace acs
