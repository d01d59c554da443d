/*
 * Queues calls for pages under a mutex and turns them into scripts. add reports the one delivery
 * the caller must arrange, with at most one pending per pace. take runs when that delivery comes,
 * empties the queue and builds each window's scripts in send order.
 */
#include "framework/bridge/outbox.h"

namespace framework {

PageOutbox::Delivery PageOutbox::add(std::optional<std::string> label, std::string call, Pace pace) {
  std::lock_guard lock(mutex_);
  waiting_.push_back({std::move(label), std::move(call), pace});
  // A pending next-turn delivery takes every waiting message, whatever its pace, so nothing more
  // is arranged.
  if (next_turn_arranged_) return Delivery::None;
  if (pace == Pace::Now) {
    next_turn_arranged_ = true;
    return Delivery::NextTurn;
  }
  if (unhurried_arranged_) return Delivery::None;
  unhurried_arranged_ = true;
  return Delivery::AfterUnhurriedWait;
}

std::vector<std::pair<std::string, std::string>> PageOutbox::take(Pace pace,
                                                                  const std::vector<std::string>& labels) {
  std::vector<Message> messages;
  {
    std::lock_guard lock(mutex_);
    // The other kind of delivery may still come; it then finds what was sent since.
    (pace == Pace::Now ? next_turn_arranged_ : unhurried_arranged_) = false;
    messages.swap(waiting_);
  }
  std::vector<std::pair<std::string, std::string>> scripts;
  if (messages.empty()) return scripts;
  // Per window, unhurried calls gather until a Now call comes, and the gathered run goes first as
  // one script. Example: unhurried A, B, Now C, unhurried D gives the scripts A+B, C and D.
  std::vector<const std::string*> gathered;
  for (const auto& label : labels) {
    const auto send_gathered = [&] {
      if (gathered.empty()) return;
      scripts.emplace_back(label, gathered.size() == 1 ? script_of(*gathered.front()) : script_of(gathered));
      gathered.clear();
    };
    for (const auto& message : messages) {
      // A message with no label goes to every window in labels.
      if (message.label && *message.label != label) continue;
      if (message.pace == Pace::Unhurried) {
        gathered.push_back(&message.call);
        continue;
      }
      send_gathered();
      scripts.emplace_back(label, script_of(message.call));
    }
    send_gathered();
  }
  return scripts;
}

std::string PageOutbox::script_of(const std::string& call) {
  return "window.__QUORVEL__&&window.__QUORVEL__." + call;
}

std::string PageOutbox::script_of(const std::vector<const std::string*>& calls) {
  // The wrapper text is 40 bytes, within the 64. Each call adds 33 bytes of try/catch, within the
  // 40 per call.
  std::size_t size = 64;
  for (const auto* call : calls) size += call->size() + 40;
  std::string script;
  script.reserve(size);
  // A page that has not loaded its bridge yet takes nothing, as before it had any listener.
  script += "(q=>{if(!q)return;";
  for (const auto* call : calls) {
    script += "try{q.";
    script += *call;
    script += "}catch(e){console.error(e)}";
  }
  script += "})(window.__QUORVEL__)";
  return script;
}

}  // namespace framework
