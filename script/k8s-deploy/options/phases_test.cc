/*
 * Checks how a manifest is cut into documents and sorted into phases. The first test turns each
 * text into a string of letters through Kinds, which also confirms that the pieces joined together
 * are the input. The second runs SplitPhases on mixed manifests and compares the bytes of each
 * phase. A wrong N or D would move a document ahead of the others, so the doubtful rows expect O.
 */
#include "script/k8s-deploy/options/phases.h"

#include <gtest/gtest.h>

#include <string>

namespace k8sdeploy {
namespace {

// One letter per document: N a Namespace, D a definition, O the rest, - none.
std::string Kinds(std::string_view manifest) {
  std::string kinds, joined;
  for (const ManifestDocument& document : SplitDocuments(manifest)) {
    kinds += document.kind == DocumentKind::kNamespace    ? 'N'
             : document.kind == DocumentKind::kDefinition ? 'D'
             : document.kind == DocumentKind::kNone       ? '-'
                                                          : 'O';
    // Collected so that every row of the table also proves the split loses, adds and reorders
    // nothing.
    joined += document.text;
  }
  // EXPECT lets the function go on, so a byte mismatch and a wrong kind are both reported for the
  // same row.
  EXPECT_EQ(joined, manifest) << "the pieces are not the manifest";
  return kinds;
}

// The number of letters matters as much as the letters. A "--- # next" line makes no cut, so its
// row gives a single O, as the line makes that one piece uncertain. "%YAML 1.2" before a "---" is
// cut off as a piece of its own, giving "ON".
TEST(SplitDocumentsTest, TellsTheKindOnlyWhereItIsCertain) {
  // The indented "kind: BFDProfile" must not replace the top-level kind, or the rows using this
  // text would lose their D. It has no "---" line, so each row adds its own separators.
  const std::string_view kCrd =
      "apiVersion: apiextensions.k8s.io/v1\n"
      "kind: CustomResourceDefinition\n"
      "metadata:\n"
      "  annotations:\n"
      "    controller-gen.kubebuilder.io/version: v0.19.0\n"
      "  name: bfdprofiles.metallb.io\n"
      "spec:\n"
      "  group: metallb.io\n"
      "  names:\n"
      "    kind: BFDProfile\n"
      "    listKind: BFDProfileList\n";
  // Many O rows are a valid Namespace with one doubtful thing added: a repeated kind, a merge key,
  // a tag, an escape, or a quoted or flow value running on to the next line. The last row gives
  // its length, 8, because the text holds zero bytes and a plain literal would end at the first
  // one.
  struct Case {
    std::string text;
    std::string kinds;
  } cases[] = {
      // Shapes of the real install manifests.
      {"apiVersion: v1\nkind: Namespace\nmetadata:\n  labels:\n"
       "    pod-security.kubernetes.io/audit: privileged\n  name: metallb-system\n---\n" +
           std::string(kCrd),
       "ND"},
      {"# Copyright 2018 The Knative Authors\n#\n\napiVersion: v1\nkind: Namespace\nmetadata:\n"
       "  name: knative-serving\n  labels:\n    app.kubernetes.io/version: \"1.13.1\"\n\n---\n"
       "# Copyright 2023 The Knative Authors\n\napiVersion: caching.internal.knative.dev/v1alpha1\n"
       "kind: Image\nmetadata:\n  name: queue-proxy\n",
       "NO"},
      {"---\n" + std::string(kCrd) + "---\napiVersion: v1\nkind: ServiceAccount\n", "DO"},
      {"apiVersion: v1\ndata:\n  ssh_known_hosts: |\n    # This file\n"
       "    [ssh.github.com]:443 ecdsa-sha2-nistp256 AAAA\nkind: ConfigMap\n",
       "O"},
      // Comments, quotes, CRLF, the root indented.
      {"kind: Namespace # the team's\napiVersion: v1 # core\n", "N"},
      {"\"kind\": \"Namespace\"\n'apiVersion': 'v1'\n", "N"},
      {"apiVersion: v1\r\nkind: Namespace\r\nmetadata:\r\n  name: a\r\n---\r\n"
       "apiVersion: v1\r\nkind: ConfigMap\r\n",
       "NO"},
      {"  apiVersion: v1\n  kind: Namespace\n", "N"},
      {"  apiVersion: v1\n  kind: Namespace\nspec: {}\n", "O"},
      // A leading mark or directive, a "..." end.
      {"\xEF\xBB\xBFkind: Namespace\napiVersion: v1\n", "N"},
      {"%YAML 1.2\n---\nkind: Namespace\napiVersion: v1\n", "ON"},
      {"kind: Namespace\napiVersion: v1\n...\n# done\n---\nkind: Namespace\napiVersion: v1\n"
       "...\nkind: ConfigMap\n",
       "NO"},
      // "---"-like lines kubectl does not cut at.
      {"kind: Namespace\napiVersion: v1\n--- # next\nkind: ConfigMap\n", "O"},
      {"kind: Namespace\napiVersion: v1\n---\t \nkind: ConfigMap\n", "NO"},
      {"kind: Namespace\napiVersion: v1\n--- {kind: ConfigMap}\n", "O"},
      // kind: lines that are not the document's kind.
      {"apiVersion: v1\nkind: ConfigMap\ndata:\n  a: |\n    ---\n    kind: Namespace\n"
       "    apiVersion: v1\n",
       "O"},
      {"apiVersion: v1\ndata:\n  kind: Namespace\n", "O"},
      {"- kind: Namespace\n  apiVersion: v1\n", "O"},
      {"apiVersion: v1\nkind: List\nitems:\n- apiVersion: v1\n  kind: Namespace\n", "O"},
      {"apiVersion: example.com/v1\nkind: Namespace\n", "O"},
      {"apiVersion: v1\nkind: Namespace\nkind: ConfigMap\n", "O"},
      {"apiVersion: v1\nkind: Namespace\n<<: *base\n", "O"},
      {"apiVersion: v1\nkind: !!str Namespace\n", "O"},
      {"apiVersion: v1\nkind: \"Name\\x73pace\"\n", "O"},
      {"apiVersion: v1\n\"ki\\nd\": ConfigMap\nkind: Namespace\n", "O"},
      {"apiVersion: v1\nkind: Namespace\ndata: \"open\nkind: ConfigMap\"\n", "O"},
      {"apiVersion: v1\nkind: Namespace\nspec: {a: [1,\n  2]}\n", "O"},
      {"apiVersion: v1\nkind:\n  Namespace\n", "O"},
      {"apiVersion: v1\nkind: Namespace\n  Quota\n", "O"},
      {"apiVersion: v1\n # a comment\n  v2\nkind: Namespace\n", "O"},
      {"apiVersion: v1\n\tkind: Namespace\n", "O"},
      // Flow style and JSON.
      {"---\n{kind: Namespace, apiVersion: v1, metadata: {name: a}}\n---\n"
       "{\"apiVersion\": \"apiextensions.k8s.io/v1\", \"kind\": \"CustomResourceDefinition\",\n"
       " \"metadata\": {\"name\": \"foos.example.com\", \"labels\": {\"kind\": \"Foo\"}}} # crd\n",
       "ND"},
      {"{\n  \"kind\": \"Namespace\",\n  \"apiVersion\": \"v1\",\n  \"data\": {\"kind\": "
       "\"x\"}\n}\n",
       "N"},
      // A JSON stream is one piece: kubectl reads no "---" in it.
      {"{\"kind\": \"Namespace\", \"apiVersion\": \"v1\"}\n---\n{\"kind\": \"ConfigMap\"}\n", "O"},
      {"{\"kind\": \"List\", \"apiVersion\": \"v1\", \"items\": [{\"kind\": \"Namespace\"}]}", "O"},
      {"{kind: Namespace, apiVersion: v1, spec: [}]}\n", "O"},
      {"{kind: Namespace, apiVersion: v1} {kind: ConfigMap}\n", "O"},
      {"{kind: Namespace, kind: ConfigMap, apiVersion: v1}\n", "O"},
      // Nothing to tell from.
      {"", ""},
      {"# only a comment\n", "-"},
      {"kind: Namespace\napiVersion: v1\n---\n# the end\n---\n...\n", "N--"},
      {std::string("\xFF\xFE") + std::string("k\0i\0n\0d\0", 8), "O"},
  };
  // The text is printed on failure, as the rows carry no names.
  for (const Case& c : cases) EXPECT_EQ(Kinds(c.text), c.kinds) << c.text;
}

// Phases only separate documents and do not sort them by kind: the Namespace stands between the
// two definitions in the manifest and stays there in first.
TEST(SplitPhasesTest, KeepsFileOrderWithinEachPhase) {
  // The two groups alternate (ConfigMap, definition, Widget, Namespace, definition), so each phase
  // has to be gathered from pieces that are not neighbours. Both accepted apiextensions versions,
  // v1 and v1beta1, occur.
  const std::string kManifest =
      "apiVersion: v1\nkind: ConfigMap\n"
      "---\napiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
      "---\napiVersion: example.com/v1\nkind: Widget\n"
      "---\napiVersion: v1\nkind: Namespace\n"
      "---\napiVersion: apiextensions.k8s.io/v1beta1\nkind: CustomResourceDefinition\n";
  Phases phases = SplitPhases(kManifest);
  EXPECT_EQ(phases.first,
            "---\napiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
            "---\napiVersion: v1\nkind: Namespace\n"
            "---\napiVersion: apiextensions.k8s.io/v1beta1\nkind: CustomResourceDefinition\n");
  // The ConfigMap opens the manifest and so has no "---" of its own; Widget brings the one that
  // parts them.
  EXPECT_EQ(phases.second,
            "apiVersion: v1\nkind: ConfigMap\n---\napiVersion: example.com/v1\nkind: Widget\n");
  // The definitions are a second copy: the same bytes are also in first, while the Namespace is
  // left out here.
  EXPECT_EQ(phases.definitions,
            "---\napiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\n"
            "---\napiVersion: apiextensions.k8s.io/v1beta1\nkind: CustomResourceDefinition\n");
  EXPECT_TRUE(phases.objectsAfter);
  // A trailing separator or comment is no phase 2 of its own.
  phases = SplitPhases("apiVersion: v1\nkind: Namespace\n---\n# the end\n");
  // The piece of comments still lands in second, so that first and second together keep every byte
  // of the manifest. A non-empty second is therefore no sign of something to apply; objectsAfter
  // is.
  EXPECT_EQ(phases.second, "---\n# the end\n");
  EXPECT_FALSE(phases.objectsAfter);
}

}  // namespace
}  // namespace k8sdeploy
