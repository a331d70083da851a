/*
 * Checks which kubectl failures count as worth a retry, what the retry message says, and how the
 * attempt loop spends its budget. The first two tests call TransientLine, Backoff and RetryLine
 * directly with literal text. The fixture then feeds RunAttempts scripted results and compares
 * everything written to standard error, closed by a "=>" summary, as one string, so the number,
 * order and wording of retries are checked together. Its clock lets the back-offs pass without
 * real waiting. The last test goes through RunStepCommand with real shell commands, to cover the
 * teeing that scripted attempts bypass.
 */
#include "script/k8s-deploy/options/retries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/testing/temp_dir.h"
#include "platform/logging/testing/stderr_capture.h"

namespace k8sdeploy {
namespace {

using platform::Context;
using platform::logging::testing::MaskTimes;
using platform::logging::testing::RunWithStderr;

// A webhook failure up to its cause. No retryable or fatal text stands in it, so what a case
// appends decides the result. It ends without a newline because the cause counts only on the same
// line: the case that appends "\nEOF" expects no match.
constexpr char kWebhook[] =
    "Error from server (InternalError): error when creating \"d.yaml\": Internal error "
    "occurred: failed calling webhook \"v.x.dev\": failed to call webhook: Post "
    "\"https://webhook.x.svc:443/?timeout=10s\": ";

// A match gives back its whole line without the newline, whether or not the input ends in one. The
// fatal texts are looked for in the entire output before any line is examined, so the cases put
// them both before and after a retryable line.
TEST(TransientLineTest, ServerTroubleIsFoundAndWhatCannotBeMendedWins) {
  // Retryable by itself, as the first case shows, so where it stands next to a fatal text and the
  // result is empty, the fatal text alone made the difference.
  const std::string leader =
      "Error from server: error when creating \"d.yaml\": etcdserver: leader changed";
  struct Case {
    std::string errors;
    std::string line;  // empty: not worth a retry
  } cases[] = {
      {leader + "\n", leader},
      {"Error from server: error when retrieving current configuration of:\nResource: "
       "\"apps/v1, Resource=deployments\"\nfrom server for: \"d.yaml\": etcdserver: request "
       "timed out\n",
       "from server for: \"d.yaml\": etcdserver: request timed out"},
      {"Error from server (ServiceUnavailable): error when creating \"d.yaml\": the server is "
       "currently unable to handle the request (post configmaps)",
       "Error from server (ServiceUnavailable): error when creating \"d.yaml\": the server is "
       "currently unable to handle the request (post configmaps)"},
      {"Error from server (TooManyRequests): the server has received too many requests and has "
       "asked us to try again later (post configmaps)\n",
       "Error from server (TooManyRequests): the server has received too many requests and has "
       "asked us to try again later (post configmaps)"},
      {"429 Too Many Requests\n", "429 Too Many Requests"},
      {std::string(kWebhook) + "no endpoints available for service \"webhook\"\n",
       std::string(kWebhook) + "no endpoints available for service \"webhook\""},
      {std::string(kWebhook) + "dial tcp 10.96.0.10:443: connect: connection refused",
       std::string(kWebhook) + "dial tcp 10.96.0.10:443: connect: connection refused"},
      {std::string(kWebhook) + "context deadline exceeded",
       std::string(kWebhook) + "context deadline exceeded"},
      {std::string(kWebhook) + "EOF", std::string(kWebhook) + "EOF"},
      {"Unable to connect to the server: net/http: TLS handshake timeout\n",
       "Unable to connect to the server: net/http: TLS handshake timeout"},
      {"Unable to connect to the server: dial tcp 10.0.0.1:6443: i/o timeout\n",
       "Unable to connect to the server: dial tcp 10.0.0.1:6443: i/o timeout"},
      // As kubectl 1.27 and 1.33 print a reset during a create.
      {"error: error when creating \"d.yaml\": Post \"https://10.0.0.1:6443/api/v1/namespaces/"
       "shop/configmaps?fieldManager=kubectl-client-side-apply&fieldValidation=Strict\": read "
       "tcp 10.0.0.2:5000->10.0.0.1:6443: read: connection reset by peer\n",
       "error: error when creating \"d.yaml\": Post \"https://10.0.0.1:6443/api/v1/namespaces/"
       "shop/configmaps?fieldManager=kubectl-client-side-apply&fieldValidation=Strict\": read "
       "tcp 10.0.0.2:5000->10.0.0.1:6443: read: connection reset by peer"},
      {"Error from server (Conflict): Operation cannot be fulfilled on deployments.apps \"web\": "
       "the object has been modified; please apply your changes to the latest version and try "
       "again",
       "Error from server (Conflict): Operation cannot be fulfilled on deployments.apps \"web\": "
       "the object has been modified; please apply your changes to the latest version and try "
       "again"},
      // The first line that holds one, after warnings.
      {"Warning: policy/v1beta1 is deprecated\n" + leader +
           "\nthe server has received too many "
           "requests\n",
       leader},
      // Not passing trouble: nothing listens, a webhook said no, a missing namespace, a
      // webhook's cause on another line, and nothing at all.
      {"The connection to the server 127.0.0.1:6443 was refused - did you specify the right "
       "host or port?\n",
       ""},
      {"Error from server: admission webhook \"v.x.dev\" denied the request: no\n", ""},
      {"Error from server (NotFound): namespaces \"shop\" not found\n", ""},
      {std::string(kWebhook) + "\nEOF\n", ""},
      {"", ""},
      // What no retry mends wins wherever it stands.
      {leader + "\nThe Deployment \"web\" is invalid: spec.replicas: Invalid value: -1\n", ""},
      {"Error from server (Forbidden): deployments.apps \"web\" is forbidden: User \"u\" cannot "
       "patch resource \"deployments\"\n" +
           leader,
       ""},
      {"error: You must be logged in to the server (Unauthorized)\n" + leader, ""},
      {leader + "\nerror: resource mapping not found for name: \"w\" namespace: \"\" from "
                "\"d.yaml\": no matches for kind \"Widget\" in version \"x.dev/v1\"\n",
       ""},
      {"The Job \"migrate\" is invalid: spec.template: Invalid value: field is immutable\n", ""},
      {leader + "\nerror: Apply failed with 1 conflict: conflict with \"helm\": .spec.replicas\n",
       ""},
  };
  // The returned view points into c.errors, which lives as long as the table. The input is printed
  // on a mismatch because the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(TransientLine(c.errors), c.line) << c.errors;
}

TEST(RetryLineTest, BackoffStepAndLineAsData) {
  // Attempt 2 gives 1 << 1 = 2 and attempt 5 gives 1 << 4 = 16. Attempt 6 would give 32, so the
  // cap of 30 starts there. Attempt 11 is the last one possible with kMaxRetries.
  const std::vector<std::pair<int, int>> backoffs = {{2, 2},  {3, 4},  {4, 8},
                                                     {5, 16}, {6, 30}, {11, 30}};
  for (auto [attempt, seconds] : backoffs) EXPECT_EQ(Backoff(attempt).count(), seconds) << attempt;
  // The number shown is the attempt about to start, not the one that failed, so the first retry
  // reads as 2.
  EXPECT_EQ(RetryLine("k8s apply failed!", 2, 4, "etcdserver: leader changed"),
            "retrying k8s apply in 2s (attempt 2 of 4): etcdserver: leader changed");
  EXPECT_EQ(RetryLine("k8s rollout failed!", 4, 11, "x"),
            "retrying k8s rollout in 8s (attempt 4 of 11): x");
  // A forged line, colour, carriage return and backslash stay in this line.
  EXPECT_EQ(RetryLine("k8s apply dry run failed!", 3, 3, "a\x1b[31mb\rc\\d\x7f\te"),
            "retrying k8s apply dry run in 4s (attempt 3 of 3): a\\x1b[31mb\\x0dc\\\\d\\x7f\\x09e");
  // Cut at 512 bytes, not inside a two-byte character.
  std::string accents;
  // 300 characters of two bytes make 600 bytes, past the limit of 512.
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
  const std::string prefix = "retrying k8s apply in 2s (attempt 2 of 2): ";
  // The leading "x" shifts the characters to odd offsets, so byte 512 is the second half of one.
  // The cut steps back to 511: the "x" and 255 whole characters, 510 bytes.
  EXPECT_EQ(RetryLine("k8s apply failed!", 2, 2, "x" + accents),
            prefix + "x" + accents.substr(0, 510) + "...");
  // Exactly 512 bytes is not over the limit, so nothing is cut and no "..." follows.
  EXPECT_EQ(RetryLine("k8s apply failed!", 2, 2, accents.substr(0, 512)),
            prefix + accents.substr(0, 512));
}

// Makes every pause end at once: deadlines are set from a clock that runs
// behind the monotonic one by more than the longest back-off.
Context::Clock::time_point BehindClock() {
  // Even the 30 s back-off gets a deadline of now - 31 + 30, one second in the past.
  return Context::Clock::now() - std::chrono::seconds(31);
}

// The clock is set for the platform library, not for this object, so TearDown has to clear it or
// later tests in the same process would run with it.
class RunAttemptsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClockForTest(&BehindClock); }
  void TearDown() override { platform::SetClockForTest(nullptr); }

  // What a run of RunAttempts wrote to standard error, log times masked,
  // with "=> <attempts> <error>" after it; `results` are what the attempts
  // give in turn, each (error text or "" for success, standard error).
  std::string Run(int retries, std::vector<std::pair<std::string, std::string>> results,
                  Context ctx = Context::Background()) {
    return MaskTimes(RunWithStderr([&] {
                       size_t calls = 0;
                       bool bounded = true;
                       platform::Error err = RunAttempts(
                           retries, "k8s apply failed!", ctx,
                           [&](const Context& attemptCtx, std::string* tail) {
                             // One attempt with a context that can never end marks the whole run.
                             // With the default background context this shows that RunAttempts
                             // puts in a time-limited one.
                             bounded = bounded && attemptCtx.CanBeDone();
                             // Once the list is used up its last entry repeats, so a single
                             // failure stands for a command that never recovers. `results` must
                             // hold at least one entry, since the index is taken from size() - 1.
                             auto [text, errors] = results[std::min(calls++, results.size() - 1)];
                             *tail = errors;
                             return text.empty() ? platform::Error() : platform::Error(text);
                           });
                       // On success the error text is empty, which is why expected summaries such
                       // as "=> 3 " end in a space.
                       fprintf(stderr, "=> %zu %s%s\n", calls, err.text().c_str(),
                               bounded ? "" : " (an attempt without a deadline)");
                     }).err);
  }
};

constexpr char kLeader[] = "etcdserver: leader changed\n";
std::string Retrying(int attempt, int attempts) {
  // The seconds come from Backoff itself, so a wrong back-off shows up in RetryLineTest and not
  // here. "<T>" is the masked time, and the colour reset comes after the newline, directly before
  // whatever is written next.
  return "<T>\tretrying k8s apply in " + std::to_string(Backoff(attempt).count()) + "s (attempt " +
         std::to_string(attempt) + " of " + std::to_string(attempts) +
         "): etcdserver: leader changed\n\x1b[0m";
}

TEST_F(RunAttemptsTest, PassingTroubleIsTriedAgainWithinTheBudget) {
  const std::pair<std::string, std::string> leader = {"exit status 1", kLeader}, ok = {"", ""};
  // Four attempts are allowed, but the third succeeds, so only two retry lines appear.
  EXPECT_EQ(Run(3, {leader, leader, ok}), Retrying(2, 4) + Retrying(3, 4) + "=> 3 \n");
  // The last attempt's error is returned before its output is looked at, so three calls log two
  // retry lines.
  EXPECT_EQ(Run(2, {leader}), Retrying(2, 3) + Retrying(3, 3) + "=> 3 exit status 1\n");
  std::string all;
  // Ten retries mean eleven attempts and a retry line for each from 2 to 11. The pauses add up to
  // 2 + 4 + 8 + 16 + 6 * 30 = 210 s, which only the shifted clock makes bearable here.
  for (int attempt = 2; attempt <= 11; ++attempt) all += Retrying(attempt, 11);
  EXPECT_EQ(Run(10, {leader}), all + "=> 11 exit status 1\n");
  // Not tried again: success, an error that is not passing, a kill or a
  // failed start whatever the output said.
  EXPECT_EQ(Run(3, {ok}), "=> 1 \n");
  // The exit status would allow a retry and the leader line is there, but "is invalid" overrules
  // it.
  EXPECT_EQ(
      Run(3, {{"exit status 1", "The Deployment \"web\" is invalid\n" + std::string(kLeader)}}),
      "=> 1 exit status 1\n");
  // Only errors starting with "exit status " get their output examined, so the leader line has no
  // effect here or in the next case.
  EXPECT_EQ(Run(3, {{"signal: killed", kLeader}}), "=> 1 signal: killed\n");
  EXPECT_EQ(Run(3, {{"fork/exec /bin/sh: resource temporarily unavailable", kLeader}}),
            "=> 1 fork/exec /bin/sh: resource temporarily unavailable\n");
}

TEST_F(RunAttemptsTest, AnEndedContextEndsThePause) {
  auto [ctx, cancel] = platform::WithCancel();
  // Cancelled before the run starts, yet one attempt is still made: RunAttempts leaves the context
  // to the attempt and heeds it itself only in the pause. The retry line is therefore already
  // logged when the cancellation replaces the exit status as the result.
  cancel();
  EXPECT_EQ(Run(3, {{"exit status 1", kLeader}}, ctx), Retrying(2, 4) + "=> 1 context canceled\n");
  // The rollout's deadline, passed before the back-off's end (the clock
  // runs 31 s behind), ends it with the deadline's reason.
  EXPECT_EQ(
      Run(3, {{"exit status 1", kLeader}}, platform::WithTimeout(std::chrono::seconds(1)).first),
      Retrying(2, 4) + "=> 1 context deadline exceeded\n");
}

TEST_F(RunAttemptsTest, TheMatchedLineIsShownAsData) {
  // Colour and a carriage return around the text: it is still found, and
  // the retry line cannot be repainted or overwritten by them.
  EXPECT_EQ(Run(1, {{"exit status 1", "Warning: x\n\x1b[2K\retcdserver: leader changed\x1b[0m\n"},
                    {"", ""}}),
            "<T>\tretrying k8s apply in 2s (attempt 2 of 2): \\x1b[2K\\x0detcdserver: leader "
            "changed\\x1b[0m\n\x1b[0m=> 2 \n");
}

TEST_F(RunAttemptsTest, RealCommandsAreTeedInOrder) {
  // Each attempt is a new shell, so the count of runs is kept in a file here. Every run adds a
  // line before counting: the first two see 1 and 2 and fail, the third sees 3 and prints "done".
  platform::testing::TempDir dir;
  // Fails with the leader change twice, then succeeds.
  const std::string command = "cd '" + dir.path() +
                              "' && echo >> runs && if [ $(wc -l < runs) -le 2 ]; then printf "
                              "'etcdserver: leader changed\\n' >&2; exit 1; fi; echo done >&2";
  const std::string teed = MaskTimes(RunWithStderr([&] {
                                       platform::Error err =
                                           RunStepCommand(command, "k8s apply failed!", 3);
                                       fprintf(stderr, "=> %s\n", err.text().c_str());
                                     }).err);
  // The command's own output comes before the retry line it causes, and the successful attempt's
  // output is passed through as well.
  EXPECT_EQ(teed, kLeader + Retrying(2, 4) + kLeader + Retrying(3, 4) + "done\n=> \n");
  // Without retries the command runs once, writing straight to our stderr.
  const std::string once = MaskTimes(RunWithStderr([&] {
                                       platform::Error err =
                                           RunStepCommand("echo leader >&2; exit 3", "s", 0);
                                       fprintf(stderr, "=> %s\n", err.text().c_str());
                                     }).err);
  // With a budget of one attempt the first failure is also the last, so the exit status comes back
  // unchanged and no retry line is logged.
  EXPECT_EQ(once, "leader\n=> exit status 3\n");
}

}  // namespace
}  // namespace k8sdeploy
