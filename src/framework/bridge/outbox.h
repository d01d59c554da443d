#pragma once
// What the core says to its pages (events, command answers), in the order
// it said it, with the log's records gathered into one script per window
// and delivery instead of one each.
//
// Every script the core has a page evaluate costs a turn of the main loop,
// a message to the web process and a parse there. The core's log sends every
// record to every window, a few hundred a second while a recording runs, and
// at that rate those costs took the CPU that the step uploads needed.
// Messages that must go at once (events, answers: `Pace::Now`) are each a
// script of their own on the next turn of the main loop, as before, so that
// what a page does between two of them (the continuation of an awaited call)
// still runs between them. Unhurried ones (log records) wait for a delivery
// at most `kUnhurriedMs`, and each run of them between two other messages
// goes to a window as one script.
//
// Pure bookkeeping: the caller arranges the deliveries it is asked for and
// evaluates the scripts (app.cpp).

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace framework {

class PageOutbox {
 public:
  static constexpr int kUnhurriedMs = 25;

  enum class Pace { Now, Unhurried };
  // What the caller must arrange after `add`.
  enum class Delivery { None, NextTurn, AfterUnhurriedWait };

  // A call on the page bridge's object ("__event(...)", "__answer(...)"),
  // for the window `label`, or for every window when none is given. From any
  // thread.
  Delivery add(std::optional<std::string> label, std::string call, Pace pace);

  // The delivery arranged for `pace` has come: answers the scripts for the
  // windows of `labels`, each window's in the order its messages were sent;
  // messages for windows not among them are dropped (they are closed). Main
  // thread.
  std::vector<std::pair<std::string, std::string>> take(Pace pace, const std::vector<std::string>& labels);

  // A script that makes one call, or runs several in order, one that throws
  // not keeping the others from running.
  static std::string script_of(const std::string& call);
  static std::string script_of(const std::vector<const std::string*>& calls);

 private:
  struct Message {
    std::optional<std::string> label;
    std::string call;
    Pace pace;
  };
  std::mutex mutex_;
  std::vector<Message> waiting_;
  bool next_turn_arranged_ = false;
  bool unhurried_arranged_ = false;
};

}  // namespace framework
