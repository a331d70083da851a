/*
 * Holds the deployment options to exact texts: the error for a bad value, the summary of the
 * options in effect, the kubectl apply command line and the list of placeholders left in a
 * manifest. The first two tests feed JSON through DecodeError, which decodes into a K8SDeployParam
 * and then checks its options. The last two call the command builder and the placeholder scan
 * directly, with no JSON. Expected texts are compared whole, so rewording a message or reordering
 * flags means changing rows here.
 */
#include "script/k8s-deploy/options/deploy_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/k8s-deploy/k8s-deploy.h"
#include "script/k8s-deploy/options/placeholders.h"

namespace k8sdeploy {
namespace {

// The fatal line's text for a parameter file, as the run decodes and checks
// it: empty when the file passes.
std::string DecodeError(const std::string& json, K8SDeployParam* p) {
  platform::Error err = platform::json::Unmarshal(json, K8SDeployParamJsonType(), p);
  // A decoding error skips the range check: for {"rolloutTimeout":0,"serverSide":2} the type error
  // on serverSide comes back and the 0 is not looked at.
  if (err.ok()) err = CheckDeployOptions(p->Options);
  // The decoded values stay in p, which lets WhatIsInEffect describe p->Options after an empty
  // result.
  return err.ok() ? "" : "task param json unmarshal failed!:" + err.text();
}

// The range rows sit just outside the limits (0 and 3601 for rolloutTimeout, -1 and 11 for
// retries); WhatIsInEffect holds the accepted edges 1, 3600, 0 and 10. A number that is not a
// plain integer fails as a type error instead: 6e1 is refused although it equals 60, and so is a
// 20-digit value that no int can hold.
TEST(DeployOptionsTest, BadValuesGiveTheirFatalLine) {
  const std::string kind = "task param json unmarshal failed!:json: cannot unmarshal ";
  const std::string check = "task param json unmarshal failed!:deployOptions.";
  // Starts with "]" because the rows put the index of the bad entry before it: check +
  // "allowPlaceholders[1" + name reads "deployOptions.allowPlaceholders[1] takes a name of ...".
  const std::string name =
      "] takes a name of ASCII letters, digits and _ that does not start with a digit";
  struct Case {
    std::string options;  // the value of "deployOptions"
    std::string fatal;
  } cases[] = {
      {"1", kind + "number into field K8SDeployParam.deployOptions of type DeployOptions"},
      {"[]", kind + "array into field K8SDeployParam.deployOptions of type DeployOptions"},
      {"\"serverSide\"",
       kind + "string into field K8SDeployParam.deployOptions of type DeployOptions"},
      {R"({"serverSide":"true"})",
       kind + "string into field DeployOptions.deployOptions.serverSide of type bool"},
      {R"({"SERVERSIDE":1})",
       kind + "number into field DeployOptions.deployOptions.serverSide of type bool"},
      {R"({"dryRunFirst":[]})",
       kind + "array into field DeployOptions.deployOptions.dryRunFirst of type bool"},
      {R"({"placeholders":false})",
       kind + "bool into field DeployOptions.deployOptions.placeholders of type string"},
      {R"({"placeholders":"FAIL"})", check + "placeholders takes \"keep\" or \"fail\""},
      {R"({"placeholders":""})", check + "placeholders takes \"keep\" or \"fail\""},
      {R"({"allowPlaceholders":"IMAGE"})",
       kind + "string into field DeployOptions.deployOptions.allowPlaceholders of type []string"},
      {R"({"allowPlaceholders":["IMAGE",5]})",
       kind + "number into field DeployOptions.deployOptions.allowPlaceholders of type string"},
      {R"({"allowPlaceholders":["IMAGE","1X"]})", check + "allowPlaceholders[1" + name},
      {R"({"allowPlaceholders":["${IMAGE}"]})", check + "allowPlaceholders[0" + name},
      {R"({"allowPlaceholders":["A B"]})", check + "allowPlaceholders[0" + name},
      {R"({"allowPlaceholders":[null]})", check + "allowPlaceholders[0" + name},
      {R"({"allowPlaceholders":["\u00c9"]})", check + "allowPlaceholders[0" + name},
      {R"({"rolloutTimeout":"60"})",
       kind + "string into field DeployOptions.deployOptions.rolloutTimeout of type int"},
      {R"({"rolloutTimeout":1.5})",
       kind + "number 1.5 into field DeployOptions.deployOptions.rolloutTimeout of type int"},
      {R"({"rolloutTimeout":6e1})",
       kind + "number 6e1 into field DeployOptions.deployOptions.rolloutTimeout of type int"},
      {R"({"rolloutTimeout":0})", check + "rolloutTimeout takes whole seconds from 1 to 3600"},
      {R"({"rolloutTimeout":-5})", check + "rolloutTimeout takes whole seconds from 1 to 3600"},
      {R"({"rolloutTimeout":3601})", check + "rolloutTimeout takes whole seconds from 1 to 3600"},
      {R"({"rolloutTimeout":99999999999999999999})",
       kind + "number 99999999999999999999 into field DeployOptions.deployOptions.rolloutTimeout "
              "of type int"},
      {R"({"retries":"3"})",
       kind + "string into field DeployOptions.deployOptions.retries of type int"},
      {R"({"retries":-1})", check + "retries takes a whole number from 0 to 10"},
      {R"({"retries":11})", check + "retries takes a whole number from 0 to 10"},
      // The first fault met is the one reported: kinds while reading, then
      // the ranges in field order.
      {R"({"rolloutTimeout":0,"serverSide":2})",
       kind + "number into field DeployOptions.deployOptions.serverSide of type bool"},
      {R"({"rolloutTimeout":0,"placeholders":"x"})",
       check + "placeholders takes \"keep\" or \"fail\""},
  };
  for (const Case& c : cases) {
    // A new object for each row, so that no option decoded by one row is still set in the next.
    K8SDeployParam p;
    // The row's text is spliced in unquoted as a JSON value, so 1, [] and {...} all work; a string
    // row has to bring its own quotes.
    EXPECT_EQ(DecodeError(R"({"namespace":"ns","deployOptions":)" + c.options + "}", &p), c.fatal)
        << c.options;
  }
}

// An option left at its default is not described, whether it is absent, null or spelled out. The
// allow list shows up only beside placeholders=fail: with "keep" the entry "A" gives an empty
// text. Keys match in any letter case, a later null leaves an earlier 3600 in place, and the
// description has its own fixed order, so retries before serverSide in the JSON still gives
// "serverSide=true retries=10".
TEST(DeployOptionsTest, WhatIsInEffect) {
  struct Case {
    std::string param;
    std::string described;  // empty: the base run
  } cases[] = {
      {R"({})", ""},
      {R"({"deployOptions":null})", ""},
      {R"({"deployOptions":{}})", ""},
      {R"({"deployOptions":{"serverSide":false,"placeholders":"keep","allowPlaceholders":["A"]}})",
       ""},
      {R"({"DEPLOYOPTIONS":{"serverside":true}})", "serverSide=true"},
      {R"({"deployOptions":{"rolloutTimeout":1}})", "rolloutTimeout=1s"},
      {R"({"deployOptions":{"rolloutTimeout":3600,"rolloutTimeout":null}})",
       "rolloutTimeout=3600s"},
      {R"({"deployOptions":{"placeholders":"fail"}})", "placeholders=fail"},
      {R"({"deployOptions":{"rolloutFailFast":true}})", ""},
      {R"({"deployOptions":{"rolloutTimeout":30,"rolloutFailFast":false}})",
       "rolloutTimeout=30s rolloutFailFast=false"},
      {R"({"deployOptions":{"retries":0}})", ""},
      {R"({"deployOptions":{"retries":10,"serverSide":true}})", "serverSide=true retries=10"},
      {R"({"deployOptions":{"crdsFirst":false}})", ""},
      {R"({"deployOptions":{"CRDSFIRST":true,"dryRunFirst":true}})",
       "dryRunFirst=true crdsFirst=true"},
      {R"({"deployOptions":{"rolloutTimeout":120,"allowPlaceholders":["IMAGE","_x9"],
          "placeholders":"fail","dryRunFirst":true,"serverSide":true}})",
       "serverSide=true dryRunFirst=true placeholders=fail allowPlaceholders=IMAGE,_x9 "
       "rolloutTimeout=120s"},
  };
  for (const Case& c : cases) {
    K8SDeployParam p;
    // ASSERT, not EXPECT: after a failed decode the description would say nothing useful. It ends
    // the whole test, so later rows do not run.
    ASSERT_EQ(DecodeError(c.param, &p), "") << c.param;
    EXPECT_EQ(DescribeDeployOptions(p.Options), c.described) << c.param;
  }
}

// The flags have a fixed order: server-side flags, then the dry run, then -f. In the last case
// each single quote in the namespace becomes '\'' (close, escaped quote, reopen), while $(id) and
// the backquotes need no change because the shell expands nothing within single quotes.
TEST(DeployOptionsTest, ApplyCommandLines) {
  DeployOptions none, server;
  server.ServerSide = true;
  const std::string prefix = "kubectl --kubeconfig /root/task/config -n 'ns' apply";
  EXPECT_FALSE(ChangesApply(none, false));
  // The dry run comes from the last argument, not from the options: none has no option set, yet
  // the flag appears.
  EXPECT_EQ(OptionsApplyCommand("ns", "a.yaml", none, true),
            prefix + " --dry-run=server -f 'a.yaml'");
  EXPECT_EQ(OptionsApplyCommand("ns", "a.yaml", server, false),
            prefix + " --server-side --force-conflicts --field-manager=k8s-deploy -f 'a.yaml'");
  EXPECT_EQ(OptionsApplyCommand("ns", "a.yaml", server, true),
            prefix +
                " --server-side --force-conflicts --field-manager=k8s-deploy --dry-run=server -f "
                "'a.yaml'");
  // Outside words stay one quoted word each.
  EXPECT_EQ(OptionsApplyCommand("x'; id; '", "$(id) `id`.yaml", server, true),
            "kubectl --kubeconfig /root/task/config -n 'x'\\''; id; '\\''' apply --server-side "
            "--force-conflicts --field-manager=k8s-deploy --dry-run=server -f '$(id) `id`.yaml'");
}

// Names come back in order of first appearance, each once, without the allowed ones. "$$" is no
// escape, so "$${A}" still yields A, and "${${B}}" yields B because the scan goes on inside the
// failed outer match.
TEST(DeployOptionsTest, LeftoverPlaceholders) {
  std::string twentyOne;
  // 21 different names, P0 to P20, with P0 repeated after each one: repeats must not count towards
  // the limit of 20 names shown.
  for (int i = 0; i < 21; ++i) twentyOne += "${P" + std::to_string(i) + "} ${P0}";
  std::string twenty;
  // Holds ", ${P1}" to ", ${P20}", to be put after "${P0}". Cutting at the last ", " drops P20 and
  // leaves 20 names in all. That list ends in the ellipsis when P20 is left over too, and has none
  // when P20 is allowed. With P3 allowed, P20 moves up into the twentieth place.
  for (int i = 1; i < 21; ++i) twenty += ", ${P" + std::to_string(i) + "}";
  struct Case {
    std::string text;
    std::vector<std::string> allowed;
    std::string left;
  } cases[] = {
      {"", {}, ""},
      {"image: ${IMAGE}\nreplicas: ${REPLICAS}\ntag: ${IMAGE}", {}, "${IMAGE}, ${REPLICAS}"},
      {"image: ${IMAGE}\nreplicas: ${REPLICAS}", {"IMAGE"}, "${REPLICAS}"},
      {"${IMAGE}${_a1}", {"IMAGE", "_a1"}, ""},
      // Not placeholders: no name, a name that starts with a digit or holds
      // another byte, no closing brace, no brace at all.
      {"${} ${1A} ${A-B} ${ A} ${A } ${\xc3\x89} $A ${A", {}, ""},
      {"$${A} ${${B}} ${C", {}, "${A}, ${B}"},
      {twentyOne, {}, "${P0}" + twenty.substr(0, twenty.rfind(", ")) + ", \xe2\x80\xa6"},
      {twentyOne, {"P20"}, "${P0}" + twenty.substr(0, twenty.rfind(", "))},
      {twentyOne,
       {"P3"},
       "${P0}, ${P1}, ${P2}" + twenty.substr(twenty.find(", ${P4}"), std::string::npos)},
  };
  for (const Case& c : cases) EXPECT_EQ(LeftoverPlaceholders(c.text, c.allowed), c.left) << c.text;
}

}  // namespace
}  // namespace k8sdeploy
