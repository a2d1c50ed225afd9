// Media jobs across the two roles: the limit of two, the live host, the
// watcher's claim and the worker's final record, cancel and deletion by the
// user, and what a restart finds of a killed window's jobs.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "media/jobs.h"
#include "media/library.h"
#include "media/window_actions.h"
#include "media_fixture.h"
#include "platform/process.h"
#include "store/entities.h"

namespace velmar::media::testing {
namespace {

using namespace std::chrono_literals;

// A step that waits for the test to open its gate, then makes one output
// per source and format from the source's own file.
struct GatedStep {
  // Owned by the struct and not captured by the step, which gets only the future. When a test
  // leaves early through an ASSERT, destroying the promise makes that future ready too, so a
  // waiting worker is released instead of holding up teardown.
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  // Built from gate, so it has to stay declared after it: members are initialised in declaration
  // order. The same goes for inside and entered.
  std::shared_future<void> opened = gate->get_future().share();
  std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
  std::future<void> inside = entered->get_future();

  // The returned step copies the shared future and the entered pointer instead of capturing this,
  // because a worker may still run it after the test body has destroyed its GatedStep.
  MediaJobStep step() {
    return [opened = opened, entered = entered](const health::WorkspaceServices& services, const Json& job,
                                                MediaJobControl& control) -> Result<void> {
      try {
        entered->set_value();
      } catch (const std::future_error&) {  // a later job of the same step
      }
      // No output is made before this wait, so whatever a test does to the job while the gate is
      // shut comes before its first output.
      opened.wait();
      // One source with the formats square and feed plans 1 x 2 = 2 outputs.
      control.planned = job["sources"].size() * job["formats"].size();
      for (const Json& source : job["sources"]) {
        Json asset;
        {
          // Held for the read alone and released before add_media_job_output is handed the
          // services. The source's record must still exist at this point.
          auto guard = store::lock_workspace(services.store);
          if (!guard) return std::unexpected(guard.error());
          asset = **store::read_entity(guard->store(), store::EntityKind::attachments, source.get<std::string>());
        }
        for (size_t i = 0; i < job["formats"].size(); ++i) {
          auto made = add_media_job_output(services, job, control, std::string(asset["path"]));
          if (!made) return std::unexpected(made.error());
        }
      }
      return {};
    };
  }
};

class Jobs : public MediaTest {
 protected:
  // The order matters: the host stops first so that its watcher claims no further job, then the
  // registry drains, and only then is the step taken away. The wait gives up after 30 seconds, so
  // a stuck worker delays the run but cannot hang it here.
  void TearDown() override {
    if (host_) host_->stop();
    // Every worker of the test ends before its workspace goes.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         media_job_registry().size() > 0 && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    // Steps are set by name through a free function, outside the fixture, so one left in place
    // would still be there for the next test.
    set_media_job_step("media", nullptr);
  }
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns Json.
  Json source() {
    auto made = copy_media_into_library(services_, "p1", sparse_file("s.jpg", 5), std::nullopt);
    EXPECT_TRUE(made) << made.error().message;
    return *made;
  }
  // The inner braces make JSON arrays, even around a single element: sources becomes an array of
  // one id, and the default formats an array holding square.
  Json request(const Json& source, Json formats = {"square"}) {
    return Json{{"projectId", "p1"}, {"sources", {source["id"]}}, {"formats", formats}, {"options", Json::object()}};
  }
  Json own_owner() const {
    return Json{{"ownerPid", ::getpid()}, {"ownerStarted", *process_start_ticks(::getpid())}};
  }
  // The stored job once `done` holds for it (the worker's final write).
  Json wait_for(const std::string& id, const std::function<bool(const Json&)>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
      auto job = read("attachments", id);
      if (job && done(*job) && !media_job_registry().find(id)) return *job;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "job " << id << " did not finish";
    return Json();
  }
  // Takes the same entry as the window's actions. The host pointer is null in tests that start no
  // host, and starting, cancelling and listing jobs must work that way too.
  Result<Json> action(const std::string& name, const Json& payload) {
    return promotion_media_action(services_, {}, host_.get(), name, payload);
  }
  std::shared_ptr<MediaHost> host_;
};

TEST_F(Jobs, AtMostTwoRunningJobsWhoseOwnersLive) {
  Json owner = own_owner();
  // The process id is alive and only the start differs, by one tick, so a check of the id alone
  // would take this owner for a living one.
  Json dead_owner = {{"ownerPid", ::getpid()}, {"ownerStarted", *process_start_ticks(::getpid()) + 1}};
  EXPECT_FALSE(owner_alive(dead_owner));  // the same id with another start: a reused id
  // An id without a start does not count as alive, although it is this very process.
  EXPECT_FALSE(owner_alive(Json{{"ownerPid", ::getpid()}}));
  EXPECT_TRUE(owner_alive(owner));
  Json running = {{"kind", "promotion-media-job"}, {"status", "working"}, {"projectId", "p1"}};
  running.update(owner);
  running["id"] = "media-job-a";
  write("attachments", running);
  // Copied from the running job and given the other owner, so the two records differ in nothing
  // but id and owner start.
  Json stale = running;
  stale.update(dead_owner);
  stale["id"] = "media-job-stale";
  write("attachments", stale);
  GatedStep held;
  set_media_job_step("media", held.step());  // opened at the end: the job stays working
  Json src = source();
  // One more fits beside the live one; the stale one does not count.
  auto second = start_media_job_in_window(services_, request(src));
  ASSERT_TRUE(second) << second.error().message;
  // Job a and the one just started now make two. The second is sure to be still working because
  // its step waits at the gate.
  auto third = start_media_job_in_window(services_, request(src));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, kTwoJobs);
  // A host with a live owner is recorded first, so that the refusal below comes from the limit of
  // two and not from a missing host.
  Json host = {{"id", kHostId}, {"kind", "promotion-media-host"}, {"nonce", "n"}};
  host.update(owner);
  write("attachments", host);
  auto queued = queue_media_job_for_host(services_, request(src));
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().message, kTwoJobs);
  // The stale job reads as interrupted.
  auto guard = lock();
  // The record was written as working and without an error, so both values checked below come from
  // reading it with a dead owner.
  auto read_back = read_media_job(guard.store(), "media-job-stale");
  ASSERT_TRUE(read_back);
  EXPECT_EQ((*read_back)["status"], "failed");
  EXPECT_EQ((*read_back)["error"], kInterrupted);
  // Opened last, so that the second job was still working for each count above. TearDown waits for
  // its worker to finish.
  held.gate->set_value();
}

TEST_F(Jobs, QueueingNeedsALiveHost) {
  Json src = source();
  const size_t before = list("attachments").size();
  EXPECT_EQ(queue_media_job_for_host(services_, request(src)).error().message, kNoHost);
  auto child = platform::spawn_process(platform::ProcessSpec{.program = "true"});
  ASSERT_TRUE(child);
  // Read before wait() reaps the child: an ended child keeps its process id until then, while
  // afterwards the id is free for another process. The fallback of 1 stands in when the start
  // could not be read.
  const auto child_start = process_start_ticks(child->pid());
  child->wait();
  write("attachments", Json{{"id", kHostId}, {"kind", "promotion-media-host"}, {"nonce", "n"},
                            {"ownerPid", child->pid()}, {"ownerStarted", child_start.value_or(1)}});
  // A host record is now present, but its owner has ended, and the answer is the same as with no
  // record at all.
  EXPECT_EQ(queue_media_job_for_host(services_, request(src)).error().message, kNoHost);
  EXPECT_EQ(list("attachments").size(), before + 1);  // the host record only
  // Some entries break more than one rule and so pin the order of the checks: an unknown format is
  // reported before the unknown source "a", and so is an unknown project. Four times "feed" fails
  // on the count although the format itself is known.
  const std::pair<Json, std::string> malformed[] = {
      {Json{{"projectId", "p1"}, {"sources", Json::array()}, {"formats", {"square"}}}, "Choose one to twelve sources"},
      {Json{{"projectId", "p1"}, {"sources", {"a"}}, {"formats", {"round"}}}, "Unknown media format"},
      {Json{{"projectId", "p1"}, {"sources", {"a"}}, {"formats", {"feed", "feed", "feed", "feed"}}},
       "Choose one to three formats"},
      {Json{{"projectId", "nope"}, {"sources", {"a"}}, {"formats", {"feed"}}}, std::string(kNoProject)},
      {Json{{"projectId", "p1"}, {"sources", {"media-none"}}, {"formats", {"feed"}}}, "Choose media of this project"},
  };
  for (const auto& [given, message] : malformed)
    EXPECT_EQ(start_media_job_in_window(services_, given).error().message, message) << given.dump();
}

TEST_F(Jobs, HostClaimsQueuedJobAndStoresOutputs) {
  GatedStep gated;
  set_media_job_step("media", gated.step());
  auto host = MediaHost::start(services_);
  ASSERT_TRUE(host) << host.error().message;
  host_ = *host;
  Json src = source();
  add_run("run-1", {{"mediaAssets", {src["id"]}}});
  Json wanted = request(src, {"square", "feed"});
  wanted["runId"] = "run-1";
  auto queued = queue_media_job_for_host(services_, wanted);
  ASSERT_TRUE(queued) << queued.error().message;
  // These values come from the reply of the queueing call, not from a fresh read, so a watcher
  // that has already claimed the job cannot change them.
  EXPECT_EQ((*queued)["phase"], "queued");
  EXPECT_EQ((*queued)["awaitingHost"], true);
  EXPECT_EQ((*queued)["hostNonce"], host_->nonce());
  ASSERT_EQ(gated.inside.wait_for(60s), std::future_status::ready);  // the watcher claimed it and its worker runs
  // The gate is still shut, so the job cannot move past its first phase between the claim and this
  // read.
  Json claimed = *read("attachments", std::string((*queued)["id"]));
  EXPECT_EQ(claimed["awaitingHost"], false);
  EXPECT_EQ(claimed["phase"], "preparing");
  gated.gate->set_value();
  Json done = wait_for((*queued)["id"], [](const Json& j) { return j["status"] != "working"; });
  EXPECT_EQ(done["status"], "ready");
  EXPECT_EQ(done["progress"], 100);
  ASSERT_EQ(done["outputs"].size(), 2u);
  for (const Json& output : done["outputs"]) {
    Json stored = *read("attachments", std::string(output["id"]));
    EXPECT_EQ(stored["mediaJobId"], done["id"]);
    EXPECT_EQ(stored["runId"], "run-1");
    EXPECT_TRUE(fs::exists(std::string(stored["path"])));
  }
  // The window's list marks the outputs and its run listing finds them.
  auto listed = action("list", {{"projectId", "p1"}});
  ASSERT_TRUE(listed);
  // The source is in this list as well but carries no such mark, hence 2 and not 3.
  EXPECT_EQ(std::count_if(listed->begin(), listed->end(), [](const Json& a) { return a.value("outputReady", false); }), 2);
  // The project given here is a different one, yet both outputs are found: the run id decides.
  auto outputs = action("runOutputs", {{"runId", "run-1"}, {"projectId", "other"}});
  ASSERT_TRUE(outputs);
  EXPECT_EQ(outputs->size(), 2u);
}

TEST_F(Jobs, CancelWinsAndOutputsGo) {
  GatedStep gated;
  set_media_job_step("media", gated.step());
  Json src = source();
  auto started = action("start", request(src));
  ASSERT_TRUE(started) << started.error().message;
  const std::string id = (*started)["id"];
  ASSERT_EQ(gated.inside.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(action("cancel", {{"id", id}}));
  // The step now goes on to add its output to a job already cancelled. However that call answers,
  // the final record must keep the cancellation.
  gated.gate->set_value();
  Json done = wait_for(id, [](const Json& j) { return j["status"] != "working"; });
  EXPECT_EQ(done["status"], "cancelled");
  EXPECT_EQ(done["error"], kCancelled);
  EXPECT_FALSE(done.contains("outputs"));
  auto listed = action("list", {{"projectId", "p1"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);  // the source alone: the cancelled job's copies went
  EXPECT_EQ(action("cancel", {{"id", "media-job-none"}}).error().message, kJobNotFound);
}

TEST_F(Jobs, DeletedJobIsNotWrittenBack) {
  GatedStep gated;
  set_media_job_step("media", gated.step());
  Json src = source();
  auto started = action("start", request(src));
  ASSERT_TRUE(started);
  const std::string id = (*started)["id"];
  ASSERT_EQ(gated.inside.wait_for(60s), std::future_status::ready);
  {
    // Deleted by plain SQL, so no action tells the worker about it. The guard has to go before the
    // gate opens, because the step locks the workspace itself.
    auto guard = lock();
    auto statement = guard.store().prepare("DELETE FROM attachments WHERE id=?1");
    ASSERT_TRUE(statement && statement->bind_text(1, id) && statement->step());
  }
  gated.gate->set_value();
  // wait_for cannot serve here, as it returns only once the record exists; the job leaving the
  // registry is the sign that the worker is through.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       media_job_registry().find(id) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(read("attachments", id).has_value());
  // The source alone remains, so the worker left no output record for the deleted job either.
  EXPECT_EQ(action("list", {{"projectId", "p1"}})->size(), 1u);
}

TEST_F(Jobs, StepFailureAndMissingStep) {
  set_media_job_step("media", [](const health::WorkspaceServices&, const Json&, MediaJobControl&) -> Result<void> {
    return fail("Picture cannot be decoded");
  });
  Json src = source();
  auto started = action("start", request(src));
  ASSERT_TRUE(started);
  Json failed = wait_for((*started)["id"], [](const Json& j) { return j["status"] != "working"; });
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], "Picture cannot be decoded");
  // The collage option leads to a step other than the one set above for "media". The start is
  // still accepted, and the failure shows up in the job's record.
  Json collage = request(src);
  collage["options"] = {{"collage", Json::object()}};
  auto other = action("start", collage);
  ASSERT_TRUE(other);
  Json unbuilt = wait_for((*other)["id"], [](const Json& j) { return j["status"] != "working"; });
  EXPECT_EQ(unbuilt["status"], "failed");
  auto jobs = action("jobs", {{"projectId", "p1"}});
  ASSERT_TRUE(jobs);
  // Failed jobs stay listed: the one whose step failed and the collage.
  EXPECT_EQ(jobs->size(), 2u);
}

TEST_F(Jobs, JobsOfAKilledWindowAreInterruptedAtTheNextStart) {
  // A stand-in window: a live process that dies by SIGKILL with its job working.
  auto child = platform::spawn_process(platform::ProcessSpec{.program = "sleep", .args = {"60"}});
  ASSERT_TRUE(child);
  const auto started = process_start_ticks(child->pid());
  ASSERT_TRUE(started);
  write("attachments", Json{{"id", "media-job-old"}, {"kind", "promotion-media-job"}, {"status", "working"},
                            {"projectId", "p1"}, {"ownerPid", child->pid()}, {"ownerStarted", *started},
                            {"createdAt", 5}});
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  // Reaping the child is part of the setup: until then the killed process still holds its id and
  // could be found under it.
  child->wait();
  auto host = MediaHost::start(services_);
  ASSERT_TRUE(host) << host.error().message;
  host_ = *host;
  // Read straight from the store and without waiting, so start() must have rewritten the record
  // itself before it returned.
  Json job = *read("attachments", "media-job-old");
  EXPECT_EQ(job["status"], "failed");
  EXPECT_EQ(job["error"], kInterrupted);
  EXPECT_EQ((*read("attachments", std::string(kHostId)))["nonce"], host_->nonce());
  // Another window taking over ends this watcher.
  write("attachments", Json{{"id", kHostId}, {"kind", "promotion-media-host"}, {"nonce", "newer"}});
  // The host record now carries a foreign nonce, and stopping must still return. TearDown calls
  // stop() once more on the same host, so it has to bear being repeated.
  host_->stop();
}

}  // namespace
}  // namespace velmar::media::testing
