// The step records exactly as the pages parse them.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "capture/step_dto.h"

namespace {

namespace dto = zembro_lib::services::step_dto;

// Each case pairs a record with the text its to_text must give byte for byte, so a change in key
// order, number form or field set fails here; the keys always come sorted by byte, for example
// height, then screenshot_status, then step_num.
TEST(StepDto, EveryFormIsWrittenWithItsKeysInByteOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // A case holds a record built by one of the step_dto constructors and the exact text expected
  // for it.
  struct Case {
    dto::StepDto step;
    const char* text;
  } cases[] = {
      {dto::screenshot_added(0, 1920, 1080, 50.0, 26.315789473684212),
       R"({"height":1080,"screenshot_status":"converting","step_num":0,"width":1920,"x":50.0,"y":26.315789473684212})"},
      {dto::screenshot_added(3, 0, 10, std::nan(""), -inf),
       R"({"height":10,"screenshot_status":"converting","step_num":3,"width":0,"x":null,"y":null})"},
      {dto::screenshot_added(1, 800, 600, -1.25, 1e21),
       R"({"height":600,"screenshot_status":"converting","step_num":1,"width":800,"x":-1.25,"y":1e21})"},
      {dto::last_step_added(4294967295u, 4294967295u, 7),
       R"({"height":7,"screenshot_status":"converting","step_num":4294967295,"width":4294967295})"},
      {dto::screenshot_converted(17), R"({"screenshot_status":"converted","step_num":17})"},
      {dto::placeholder_added(5), R"({"height":0,"screenshot_status":"converting","step_num":5,"width":0,"x":0,"y":0})"},
      {dto::placeholder_converted(5, true), R"({"screenshot_status":"converted","skip_step":true,"step_num":5})"},
      {dto::placeholder_converted(6, false), R"({"screenshot_status":"converted","skip_step":false,"step_num":6})"},
      {dto::video_converted(2), R"({"step_num":2,"video_status":"converted"})"},
      {dto::screenshot_failed(4), R"({"screenshot_status":"error","step_num":4})"},
      {dto::video_failed(4), R"({"step_num":4,"video_status":"error"})"},
  };
  // The second case shows NaN and negative infinity written as null, the third shows a large
  // coordinate written as 1e21, and a placeholder's x and y come out as integer 0 while a
  // screenshot's 50 is written 50.0.
  for (const auto& c : cases) EXPECT_EQ(c.step.to_text(), c.text);
}

}  // namespace
