// The outbox of what goes to the pages: each window gets its own messages and
// those for every window, in the order sent; log records between two other
// messages go as one script; deliveries are arranged once, not per message.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/bridge/outbox.h"

namespace {

using framework::PageOutbox;
using Pace = PageOutbox::Pace;
using Delivery = PageOutbox::Delivery;
using Scripts = std::vector<std::pair<std::string, std::string>>;

std::pair<std::string, std::string> one(const std::string& label, const std::string& call) {
  return {label, PageOutbox::script_of(call)};
}

std::pair<std::string, std::string> gathered(const std::string& label, const std::vector<std::string>& calls) {
  std::vector<const std::string*> pointers;
  for (const auto& call : calls) pointers.push_back(&call);
  return {label, PageOutbox::script_of(pointers)};
}

TEST(PageOutbox, EachWindowGetsItsMessagesInOrderWithTheLogRecordsBetweenThemInOneScript) {
  PageOutbox outbox;
  outbox.add(std::nullopt, "__event(\"log\",1)", Pace::Unhurried);
  outbox.add(std::nullopt, "__event(\"log\",2)", Pace::Unhurried);
  outbox.add("main", "__answer(7,true,null)", Pace::Now);
  outbox.add(std::nullopt, "__event(\"step_added\",3)", Pace::Now);
  outbox.add(std::nullopt, "__event(\"log\",4)", Pace::Unhurried);
  outbox.add("panel", "__event(\"only_panel\",5)", Pace::Now);
  outbox.add(std::nullopt, "__event(\"log\",6)", Pace::Unhurried);
  outbox.add("closed", "__answer(8,true,null)", Pace::Now);

  const Scripts scripts = outbox.take(Pace::Now, {"main", "panel"});
  const Scripts expected = {
      gathered("main", {"__event(\"log\",1)", "__event(\"log\",2)"}),
      one("main", "__answer(7,true,null)"),
      one("main", "__event(\"step_added\",3)"),
      gathered("main", {"__event(\"log\",4)", "__event(\"log\",6)"}),
      gathered("panel", {"__event(\"log\",1)", "__event(\"log\",2)"}),
      one("panel", "__event(\"step_added\",3)"),
      one("panel", "__event(\"log\",4)"),
      one("panel", "__event(\"only_panel\",5)"),
      one("panel", "__event(\"log\",6)"),
  };
  EXPECT_EQ(scripts, expected);
  // All taken: a later delivery finds nothing, a window closed meanwhile got nothing.
  EXPECT_TRUE(outbox.take(Pace::Unhurried, {"main", "panel", "closed"}).empty());
}

TEST(PageOutbox, DeliveriesAreArrangedOncePerKindUntilTheyCome) {
  struct Step {
    const char* what;
    Pace pace;
    Delivery expected;
  };
  PageOutbox outbox;
  const std::vector<Step> steps = {
      {"a log record waits for an unhurried delivery", Pace::Unhurried, Delivery::AfterUnhurriedWait},
      {"the next one goes with it", Pace::Unhurried, Delivery::None},
      {"an event has the next turn of the loop", Pace::Now, Delivery::NextTurn},
      {"a second event goes with the first", Pace::Now, Delivery::None},
      {"as does a record sent meanwhile", Pace::Unhurried, Delivery::None},
  };
  for (const auto& step : steps) EXPECT_EQ(outbox.add("main", "__event(1)", step.pace), step.expected) << step.what;

  EXPECT_EQ(outbox.take(Pace::Now, {"main"}).size(), 4u);  // the first two records together, each event, the last record
  // The unhurried delivery is still to come: a record sent now goes with it.
  EXPECT_EQ(outbox.add("main", "__event(2)", Pace::Unhurried), Delivery::None);
  EXPECT_EQ(outbox.take(Pace::Unhurried, {"main"}), (Scripts{one("main", "__event(2)")}));
  // Both have come: the next messages arrange new ones.
  EXPECT_EQ(outbox.add("main", "__event(3)", Pace::Unhurried), Delivery::AfterUnhurriedWait);
  EXPECT_EQ(outbox.add("main", "__event(4)", Pace::Now), Delivery::NextTurn);
}

}  // namespace
