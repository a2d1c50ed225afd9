/*
 * Exercises the text rules around a finished run's output: spotting a machine marker near its end,
 * building the prompt of a follow-up run, noticing that a run repeats the report before it, and
 * removing machine lines. The functions under test take plain strings or task JSON, so no
 * workspace or fixture is needed. The tests share the bracketed marker syntax and the headings
 * "Original request:" and "What the previous run reported:", which are written into one prompt and
 * read back from it for the next.
 */
#include <gtest/gtest.h>

#include "requests/output_markers.h"

namespace velmar::requests {
namespace {

using Json = nlohmann::json;

// The extra keys are merged last, so they can add task fields or replace the two set here.
Json completed(std::string output, Json extra = Json::object()) {
  Json task = {{"status", "completed"}, {"output", std::move(output)}};
  task.update(extra);
  return task;
}

TEST(DetectOutputRequest, MarkersInTheTail) {
  EXPECT_EQ(detect_output_request(completed("Done.\n[[velmar:tools]]", {{"quick", true}})),
            (OutputRequest{"tools", ""}));
  // The same tools marker counts for nothing when the task does not carry quick.
  EXPECT_EQ(detect_output_request(completed("Done.\n[[velmar:tools]]")), std::nullopt);
  // The tag sits on the first of four lines and is still found, while the continue marker in that
  // position further down is not. The two kinds of marker therefore reach back a different
  // distance.
  EXPECT_EQ(detect_output_request(completed("x <function_calls> y\na\nb\nc", {{"quick", true}})),
            (OutputRequest{"tools", ""}));
  // Spaces and a line break after the marker do not hide it.
  EXPECT_EQ(detect_output_request(completed("a\nb\nc\n[[velmar:continue]]  \n")), (OutputRequest{"continue", ""}));
  EXPECT_EQ(detect_output_request(completed("[[velmar:continue]]\na\nb\nc")), std::nullopt);
  // Memory summaries and reviews, known by these two keys, never ask for another run, even with a
  // marker in the right place.
  EXPECT_EQ(detect_output_request(completed("ok\n[[velmar:continue]]", {{"memorySummary", "s"}})), std::nullopt);
  EXPECT_EQ(detect_output_request(completed("ok\n[[velmar:continue]]", {{"reviewOf", "t"}})), std::nullopt);
  Json running = completed("ok\n[[velmar:continue]]");
  running["status"] = "running";
  EXPECT_EQ(detect_output_request(running), std::nullopt);

  EXPECT_EQ(detect_output_request(completed("ok\n[[velmar:browser]]", {{"agentBrowser", true}})),
            (OutputRequest{"browser", ""}));
  // A run that already had needsBrowser set does not ask for the browser a second time.
  EXPECT_EQ(detect_output_request(completed("ok\n[[velmar:browser]]", {{"agentBrowser", true}, {"needsBrowser", true}})),
            std::nullopt);

  // The plugin name is trimmed, so two spaces before it and one after still give "github".
  EXPECT_EQ(detect_output_request(completed("ok\n[[velmar:plugin  github ]]", {{"access", "ask"}})),
            (OutputRequest{"plugin", "github"}));
  // Access decides here: "ask" above lets the request through and "folder" does not. With "full"
  // access the personalSetup flag still suppresses it.
  EXPECT_EQ(detect_output_request(completed("ok\n[[velmar:plugin github]]", {{"access", "folder"}})), std::nullopt);
  EXPECT_EQ(detect_output_request(completed("ok\n[[velmar:plugin github]]", {{"access", "full"}, {"personalSetup", true}})),
            std::nullopt);
  // A name made of spaces is empty after trimming and yields no request at all, rather than one
  // with an empty detail.
  EXPECT_EQ(detect_output_request(completed("ok\n[[velmar:plugin   ]]", {{"access", "full"}})), std::nullopt);
}

TEST(BuildNextRunPrompt, NumbersAndLimits) {
  // The continue marker and the final line break are removed from the output before it is quoted
  // as the report.
  auto first = build_next_run_prompt("Fix the bug", "Partly done\n[[velmar:continue]]\n");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("[Continuation 1] Continue the task below"));
  EXPECT_TRUE(first->ends_with("\n\nOriginal request:\nFix the bug\n\nWhat the previous run reported:\nPartly done"));

  // Feeding a built prompt back in raises its number and takes out the original request again, so
  // prompts do not nest: the old report "Partly done" gives way to "More".
  auto second = build_next_run_prompt(*first, "More");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->starts_with("[Continuation 2]"));
  EXPECT_TRUE(second->ends_with("Original request:\nFix the bug\n\nWhat the previous run reported:\nMore"));

  // Ten is the last continuation: 9 leads to 10, and 10 leads to no prompt.
  EXPECT_TRUE(build_next_run_prompt("[Continuation 9] x", "y")->starts_with("[Continuation 10]"));
  EXPECT_EQ(build_next_run_prompt("[Continuation 10] x", "y"), std::nullopt);
  // A prefix whose number cannot be read counts as no prefix, so numbering starts at 1. A plus
  // sign is accepted, so +3 leads to 4.
  EXPECT_TRUE(build_next_run_prompt("[Continuation abc] x", "y")->starts_with("[Continuation 1]"));
  EXPECT_TRUE(build_next_run_prompt("[Continuation +3] x", "y")->starts_with("[Continuation 4]"));

  // Both parts are over their limits: the request is cut from 9000 to 8000 characters and the
  // output from 5000 to 4000.
  std::string long_request(9000, 'r');
  auto cut = build_next_run_prompt(long_request, std::string(5000, 'o'));
  EXPECT_NE(cut->find("Original request:\n" + std::string(8000, 'r') + "\n\n"), std::string::npos);
  EXPECT_TRUE(cut->ends_with("reported:\n" + std::string(4000, 'o')));
}

TEST(RepeatsPreviousReport, QuotedPhrases) {
  // Of three quotes one survives, in lower case: "too short" is dropped for its length and the
  // last one has no closing mark.
  EXPECT_EQ(quoted_phrases("He said \u201cThe Server Refused It\u201d and \"too short\" and \u00abno close"),
            (std::vector<std::string>{"the server refused it"}));
  std::string prompt = "[Continuation 1] ...\n\nWhat the previous run reported:\nI saw \"the login page keeps failing\".";
  // The report uses straight quotes and the new output curly ones with a capital letter. They
  // still match, because the phrases are compared without their marks and in lower case.
  EXPECT_TRUE(repeats_previous_report(prompt, "Again: \u201cThe login page keeps failing\u201d"));
  EXPECT_FALSE(repeats_previous_report(prompt, "Now \"something else went wrong here\""));
  // Without the report heading in the prompt there is nothing to compare with, so even an
  // identical phrase does not count.
  EXPECT_FALSE(repeats_previous_report("no report here \"the login page keeps failing\"",
                                       "\"the login page keeps failing\""));
}

TEST(StripOutputMarkers, RemovesMachineLines) {
  struct Case {
    std::string in, out;
  };
  // The pairs show what must survive as much as what goes: a marker that forms the text of a link
  // stays, a fenced posts block goes whether it spans lines or not, and the blanks around a
  // removed citation close up, so "Cite :codex-file-citation{a.rs:1} end" becomes "Cite end".
  const Case cases[] = {
      {"Answer\n[[velmar:continue]]\n", "Answer"},
      {"Answer  [[velmar:browser]]", "Answer"},
      {"See [[velmar:x]](http://a) here", "See [[velmar:x]](http://a) here"},
      {"Text\n```velmar-posts\n{\"a\":1}\n```\nAfter", "Text\nAfter"},
      {"Text\n```velmar-posts {} ```\nAfter", "Text\nAfter"},
      {"Cite :codex-file-citation{a.rs:1} end", "Cite end"},
      {":codex-file-citation{x}\nkept", "kept"},
      {"left:codex-file-citation{x}", "left"},
      {"plain\n\n", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_output_markers(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmar::requests
