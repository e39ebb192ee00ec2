// Tests of the EXIF and XMP text search: prompt and workflow objects, SD WebUI text and UTF-16 user comments.
#include <gtest/gtest.h>

#include <string>

#include "metadata/parsers/exif_xmp.h"

namespace lorvane::metadata {
namespace {

using namespace std::string_literals;

// Writes each 16-bit unit as two bytes and adds no byte order mark, so the parser has to find the
// order from the bytes. The letter a (0x0061) becomes 00 61 in big-endian and 61 00 in
// little-endian.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out;
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8);
    const char lo = static_cast<char>(u & 0xFF);
    // The braces select the initializer-list constructor and give a two-byte string; with
    // parentheses, the first char would be taken as a repeat count.
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// Other EXIF fields around the comment, with bytes that are no valid UTF-8.
std::string exif_around(const std::string& comment) {
  // The explicit length of 16 keeps the embedded NULs; without it the string would end after
  // "Exif". With the nine characters of "Canon EOS" the comment starts at offset 25, so the UTF-16
  // behind an eight-byte marker starts at an odd offset, and decoding in pairs from the start of
  // the block would misread it.
  return std::string("Exif\0\0MM\0*\0\0\0\x08\xff\xfe", 16) + "Canon EOS" + comment;
}

// Eight bytes, the closing NUL included, which a constructor without a length would drop.
const std::string kMarker("UNICODE\0", 8);

TEST(ParseExifXmpText, Utf16UserCommentInEitherByteOrder) {
  const std::u16string parameters = u"a quiet harbor\nNegative prompt: fog\nSteps: 12, Seed: 9";
  for (bool big_endian : {true, false}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    const std::optional<AiMetadata> r =
        parse_exif_xmp_text(exif_around(kMarker + utf16(parameters, big_endian)), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tool_type, "sdwebui");
    EXPECT_EQ(r->positive_prompt, "a quiet harbor");
    EXPECT_EQ(r->negative_prompt, "fog");
    EXPECT_EQ(r->steps, 12u);
    EXPECT_EQ(r->seed, 9);
    // The raw text begins at the prompt itself: neither the marker nor the fields in front of it
    // may leak in.
    EXPECT_EQ(r->raw_parameters_text, "a quiet harbor\nNegative prompt: fog\nSteps: 12, Seed: 9");
  }
}

TEST(ParseExifXmpText, Utf16CommentWithoutSdwebuiMarkers) {
  const std::string graph =
      R"(prompt: {"6":{"class_type":"CLIPTextEncode","inputs":{"text":"masterpiece, a cat"}}})";
  // Copying byte by byte into 16-bit units is correct only while the graph text stays ASCII.
  const std::u16string with_graph(graph.begin(), graph.end());
  const std::optional<AiMetadata> r = parse_exif_xmp_text(kMarker + utf16(with_graph, true), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tool_type, "comfyui");
  EXPECT_EQ(r->positive_prompt, "masterpiece, a cat");

  // "masterpiece" alone and no prompt object: the XMP is tried, and without it there is nothing.
  const std::string words = kMarker + utf16(u"masterpiece, best quality", true);
  EXPECT_FALSE(parse_exif_xmp_text(words, std::nullopt));
  const std::optional<AiMetadata> from_xmp = parse_exif_xmp_text(
      words, std::string(R"(<x:xmpmeta><rdf:Description>prompt: {"1":{"class_type":"CLIPTextEncode",)"
                         R"("inputs":{"text":"from xmp"}}}</rdf:Description></x:xmpmeta>)"));
  ASSERT_TRUE(from_xmp);
  EXPECT_EQ(from_xmp->positive_prompt, "from xmp");

  // A comment without any marker in either byte order, and a marker with nothing after it.
  EXPECT_FALSE(parse_exif_xmp_text(kMarker + utf16(u"just a photo", true), std::nullopt));
  // The marker ends the input, so there are zero bytes left to decode.
  EXPECT_FALSE(parse_exif_xmp_text(std::string("abc") + kMarker, std::nullopt));
}

TEST(ParseExifXmpText, PromptAndWorkflowObjectsInTheExifText) {
  // Link 1 runs from node 2 to the sampler's negative input, which makes "bad" the negative prompt
  // and leaves node 1 as the positive one. The sampler's widgets hold seed 77, 40 steps, CFG scale
  // 9 and heun, all different from the graph's values below, so each expectation shows which
  // source was used.
  const std::string workflow =
      R"({"nodes":[{"id":1,"type":"CLIPTextEncode","widgets_values":["workflow text"]},)"
      R"({"id":2,"type":"CLIPTextEncode","title":"neg","widgets_values":["bad"]},)"
      R"({"id":3,"type":"KSampler","inputs":[{"name":"negative","type":"CONDITIONING","link":1}],)"
      R"("widgets_values":[77,"fixed",40,9,"heun"]},)"
      R"({"id":4,"type":"CheckpointLoaderSimple","widgets_values":["wf.safetensors"]}],"links":[[1,2,0,3,2,"CONDITIONING"]]})";
  {
    SCOPED_TRACE("the graph gives the prompt; the workflow object is kept as the raw workflow");
    // The two keys differ in case, quoting and spacing on purpose, and the prompt text holds
    // braces and escaped quotes that must not end the object early.
    const std::string exif = exif_around(
        R"(Prompt:{"6":{"class_type":"CLIPTextEncode","inputs":{"text":"graph {text} with \"quotes\""}}} )"
        R"("workflow": )" +
        workflow + " trailing");
    const std::optional<AiMetadata> r = parse_exif_xmp_text(exif, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->positive_prompt, R"(graph {text} with "quotes")");
    EXPECT_EQ(r->raw_workflow_json, workflow);
    // The workflow does hold seed 77, but once the graph has given a positive prompt the workflow
    // no longer fills missing fields.
    EXPECT_FALSE(r->seed);
  }
  {
    SCOPED_TRACE("a graph without positive text: prompt, negative, model and seed from the workflow");
    const std::string exif = exif_around(
        R"(prompt:{"3":{"class_type":"KSampler","inputs":{"steps":8,"cfg":2,"sampler_name":"lcm"}},)"
        R"("9":{"class_type":"LoraLoader","inputs":{"lora_name":"speed.safetensors","strength_model":1}}},workflow:)" +
        workflow);
    const std::optional<AiMetadata> r = parse_exif_xmp_text(exif, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->positive_prompt, "workflow text");
    // The tags have to follow the prompt taken from the workflow, since the graph gave no text to
    // split.
    EXPECT_EQ(r->tags, (std::vector<std::string>{"workflow text"}));
    EXPECT_EQ(r->negative_prompt, "bad");
    EXPECT_EQ(r->model_name, "wf.safetensors");
    // The graph's sampler node has no seed input, so 77 can only come from the workflow.
    EXPECT_EQ(r->seed, 77);
    EXPECT_EQ(r->steps, 8u);  // steps, sampler, CFG scale and LoRAs stay as the graph gave them
    EXPECT_EQ(r->sampler, "lcm");
    EXPECT_EQ(r->cfg_scale, 2.0f);
    EXPECT_EQ(r->loras, (std::vector<LoraInfo>{{"speed.safetensors", 1.0f}}));
    EXPECT_EQ(r->raw_workflow_json, workflow);
  }
  {
    SCOPED_TRACE("a prompt object whose parse finds nothing still answers, and the XMP is not consulted");
    const std::optional<AiMetadata> r =
        parse_exif_xmp_text(std::string(R"("prompt": {"x": 1})"), std::string(R"(prompt:{"1":{}})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tool_type, "comfyui");
    EXPECT_FALSE(r->positive_prompt);
    EXPECT_FALSE(r->raw_workflow_json);
  }
}

TEST(ParseExifXmpText, AsciiParametersAndUnclosedObjects) {
  // The s suffix passes the literal's full length, so the NULs after ASCII survive; a plain C
  // string would be cut there and lose the parameters.
  const std::string exif = exif_around("ASCII\0\0\0a lake\nNegative prompt: x\nSteps: 3"s);
  const std::optional<AiMetadata> r = parse_exif_xmp_text(exif, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tool_type, "sdwebui");
  EXPECT_EQ(r->steps, 3u);
  // The whole lossy EXIF text, the other fields and a replacement character included.
  ASSERT_TRUE(r->raw_parameters_text);
  EXPECT_NE(r->raw_parameters_text->find("Canon EOS"), std::string::npos);
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so decoding replaces them instead of rejecting
  // the whole block.
  EXPECT_NE(r->raw_parameters_text->find("\ufffd"), std::string::npos);

  // An unclosed prompt object gives nothing for that search; the markers are tested next.
  const std::optional<AiMetadata> unclosed =
      parse_exif_xmp_text(std::string(R"(prompt: {"a": "}" Steps: 4)"), std::nullopt);
  // The only closing brace sits inside a string and does not count, so the object is still open at
  // the end of the text.
  ASSERT_TRUE(unclosed);
  EXPECT_EQ(unclosed->tool_type, "sdwebui");
}

TEST(ParseExifXmpText, XmpAlone) {
  EXPECT_FALSE(parse_exif_xmp_text(std::nullopt, std::nullopt));
  // "Steps:" is enough to recognise SD WebUI text in the EXIF, as in the unclosed case above, but
  // in the XMP it yields nothing.
  EXPECT_FALSE(parse_exif_xmp_text(std::nullopt, std::string("<x:xmpmeta>Steps: 20</x:xmpmeta>")));
  const std::optional<AiMetadata> r = parse_exif_xmp_text(
      std::nullopt,
      std::string(
          R"(<rdf:li>"PROMPT" : {"4":{"class_type":"UNETLoader","inputs":{"unet_name":"f.gguf"}}}</rdf:li>)"));
  ASSERT_TRUE(r);
  // A model name alone makes a record; no prompt text is needed.
  EXPECT_EQ(r->model_name, "f.gguf");
}

// In the first case the depth goes to 1 and 2, the braces inside the string are skipped, and the
// second of the paired closing braces returns it to 0. The cut is made there, leaving " rest}"
// outside.
TEST(FindJsonAfterKey, CutsOutTheBalancedObject) {
  const struct {
    std::string text;
    std::optional<std::string> object;
  } cases[] = {
      {R"(prompt: {"a": {"b": "}\"{"}} rest})", R"({"a": {"b": "}\"{"}})"},
      {R"(x "prompt":{} y)", "{}"},
      {"prompt: {\"\u00e9\": \"\u2603}\"}", "{\"\u00e9\": \"\u2603}\"}"},
      {R"(prompt: {"a": 1)", std::nullopt},
      {R"(prompt: {"a": "\\"} z)", R"({"a": "\\"})"},  // an escaped back-slash ends the string
      {"no key here {}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string_view> found = find_json_after_key(c.text, PROMPT_KEY_RE);
    // Both sides are optionals, so a missing object differs from an empty string. The view is
    // copied to a std::string because that conversion is not implicit.
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.object);
  }
}

}  // namespace
}  // namespace lorvane::metadata
